// Helpers shared by the schema value sources: the nesting guard and the
// result factories.
//
// Invariant: every recursive walk over a value holds one SchemaDepthGuard
// per container, pair or property list it is inside (atoms do not count), so
// the per-thread depth is the current nesting and no walk goes deeper than
// kQelSchemaMaxDepth. Counting the same way everywhere means that whatever
// the parser or the binary reader accepts can be printed, stored, copied and
// walked.
#ifndef QEL_SCHEMA_SCHEMAELTINTERNAL_H
#define QEL_SCHEMA_SCHEMAELTINTERNAL_H

#include <initializer_list>

#include "schema/schemaeltrep.h"
#include "qel/vekerror.h"

class SchemaDepthGuard {
public:
    SchemaDepthGuard() { ++depth_; }
    ~SchemaDepthGuard() { --depth_; }
    SchemaDepthGuard(const SchemaDepthGuard&) = delete;
    SchemaDepthGuard& operator=(const SchemaDepthGuard&) = delete;
    bool tooDeep() const { return depth_ > kQelSchemaMaxDepth; }
    static int depth() { return depth_; }

private:
    static thread_local int depth_;
};

// Results in the process error context.
[[nodiscard]] inline VekMsg* schError(long code) { return VekErrorArgs(code, {}); }
[[nodiscard]] inline VekMsg* schError(long code, const char* a1) { return VekErrorArgs(code, {a1}); }
[[nodiscard]] inline VekMsg* schErrorKind(long code, int32_t kind) {
    VekString k = decimal(static_cast<long>(kind));
    return VekErrorArgs(code, {k.c_str()});
}
[[nodiscard]] inline VekMsg* schOutOfMemory() { return VekErrorArgs(kVekErrOutOfMemory, {}); }
// 360899 naming the limit.
[[nodiscard]] VekMsg* schTooDeep();

// Drops a reference that a representation holds on one of its parts (an
// element, a key or value, a property list). When that deletes the part
// inside a chain of such deletions already kQelSchemaReleaseDepth deep, the
// deletion waits for the outermost one, which finishes it: freeing a value
// nested a million levels deep (the API builds such values; only the
// readers limit depth) recurses a bounded number of levels.
void schemaReleasePart(QelSchemaEltRep* part);
constexpr int kQelSchemaReleaseDepth = 64;

// Keeps a held representation alive for the holder's scope, so that an
// operation that releases it from a container cannot delete it under the
// caller. A representation nobody holds yet (count 0) is not taken: it is
// still its creator's, and no container releases it.
class SchemaRepHold {
public:
    explicit SchemaRepHold(const QelSchemaEltRep* r)
        : rep_(r && r->references() > 0 ? const_cast<QelSchemaEltRep*>(r) : nullptr) {
        if (rep_) rep_->addReference();
    }
    ~SchemaRepHold() {
        if (rep_) rep_->removeReference();
    }
    SchemaRepHold(const SchemaRepHold&) = delete;
    SchemaRepHold& operator=(const SchemaRepHold&) = delete;
    QelSchemaEltRep* get() const { return rep_; }

private:
    QelSchemaEltRep* rep_;
};

#endif
