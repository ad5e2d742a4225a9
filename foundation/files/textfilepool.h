// QelTextFilePool: open text files shared by name, for readers that open the
// same files again and again, with a limit on how many unused ones stay open.
//
// Invariant: the pool holds one reference to each of its files, in the order
// they were opened; a file whose count is 1 is held by the pool alone (idle).
// The slots grow 64 at a time.
//
// open() hands out a reference of the caller's own; release() takes it back.
// When a release leaves more idle files than the limit (or is forced), every
// idle file is closed. Files still in use are never closed by the pool.
#ifndef QEL_TEXTFILEPOOL_H
#define QEL_TEXTFILEPOOL_H

#include <vector>

#include "qel/textfile.h"
#include "qel/vekstring.h"

class QelTextFilePool {
public:
    static constexpr long kSlotStep = 64;

    // An empty pool with room for 64 files; the result is null.
    QelTextFilePool(VekMsg*& result, long limit);
    // Drops the pool's references (clear()).
    ~QelTextFilePool();
    QelTextFilePool(const QelTextFilePool&) = delete;
    QelTextFilePool& operator=(const QelTextFilePool&) = delete;

    // The pooled file of that name, else a new one opened for reading with
    // the two sizes and added to the pool; either way with a reference for
    // the caller. The open's result (null when the file came from the pool).
    [[nodiscard]] VekMsg* open(const char* name, VekTextFile*& file, long bufferSize,
                               long readBehind);
    // Takes back the caller's reference; see above. A file that is not in
    // the pool (for instance after clear()) only loses that reference; a
    // pooled file that nobody but the pool holds is left alone (a second
    // release must not close it under the pool). Returns null.
    [[nodiscard]] VekMsg* release(VekTextFile* file, int force);
    // The first pooled file whose name is the name exactly, or null.
    VekTextFile* find(const char* name) const;
    // Drops the pool's reference to every file (closing those nobody else
    // holds) and frees the slots; the next open takes 64 again.
    void clear();

    long count() const { return static_cast<long>(files_.size()); }
    long capacity() const { return capacity_; }
    long limit() const { return limit_; }
    // Files held by the pool alone.
    long idleCount() const;

private:
    void closeIdle();

    long capacity_ = kSlotStep;
    std::vector<VekTextFile*> files_;
    long limit_;
};

#endif
