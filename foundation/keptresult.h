// A result an object keeps as its last one (the page manager's, a B-tree's
// and its node file's result()). Results live in the context's ring of 125
// blocks, which ordinary outcomes (a key absent, an end of file) recycle in
// turn; a kept result is held, so the ring skips its block and the blocks
// of its causes until it is replaced or its holder is gone, and result()
// keeps reading its own text.
//
// When every block of the ring is held, the ring takes the next one anyway
// rather than fail to make a result.
#ifndef QEL_FOUNDATION_KEPTRESULT_H
#define QEL_FOUNDATION_KEPTRESULT_H

#include "qel/vekerror.h"

// Holds, or lets go of, the blocks of a result and of its causes (null is
// accepted). Each hold is matched by one release.
void vkHoldResult(VekMsg* m);
void vkReleaseResult(VekMsg* m);
// How many blocks of the ring are held (for tests).
int vkHeldResultBlocks();

class VekKeptResult {
public:
    VekKeptResult() = default;
    ~VekKeptResult() { vkReleaseResult(m_); }
    VekKeptResult(const VekKeptResult&) = delete;
    VekKeptResult& operator=(const VekKeptResult&) = delete;

    // Keeps m in place of the result kept so far; returns m.
    VekMsg* operator=(VekMsg* m) {
        if (m != m_) {
            vkHoldResult(m);
            vkReleaseResult(m_);
            m_ = m;
        }
        return m;
    }
    operator VekMsg*() const { return m_; }
    [[nodiscard]] VekMsg* get() const { return m_; }

private:
    VekMsg* m_ = nullptr;
};

#endif
