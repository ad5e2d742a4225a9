// QelLssBase: the part of a client language component whose work is done by
// a table of C callbacks the client supplies (one table per instance).
//
// The table is the client's memory (QelClientTable, qel25m.h). Its words
// are pointer-sized (the original layout of 32-bit words cannot hold
// pointers here); the word numbers of the C interface are kept as the
// member order. Every callback
// gets the table as its first argument; a status is 0 for success.
//
// Validation when the base is made (each new result wraps the one before):
// no component spec text 344353 (and nothing else is checked); no width
// callbacks 344355, 344356; no callback in word 14 344358; a minimum width
// above the maximum 344357; storage callbacks (size, store, restore) not all
// present or all absent 344360.
//
// Stored form: the component spec, a 32-bit big-endian length n,
// then the n bytes the client's store callback wrote (a client without
// storage callbacks stores n = 0).
#ifndef QEL_LANGUAGE_LSSBASE_H
#define QEL_LANGUAGE_LSSBASE_H

#include <cstdint>

#include "language/subcomponents.h"
#include "language/texthandle.h"


// The block handed to the client's callbacks, through which they reach the
// owning language system: {own address, language system, own address}.
struct QelLssHolder {
    QelLssHolder* self;
    const QelLanguageSystem* languageSystem;
    QelLssHolder* self2;
};

// The client table itself (QelClientTable) is declared in qel25m.h.

class QelLssBase : public QelLangFrameSubcomponent {
public:
    // Validates the table and reads the component spec from its text; a
    // failure is left in err (nothing is done when err already holds one).
    QelLssBase(VekMsg*& err, QelClientTable* table);
    // Frees the holder and calls the table's release.
    ~QelLssBase() override;

    void* asProtocol(const VekString& p, const VekString& s) override { return baseAsProtocol(p, s); }
    [[nodiscard]] VekMsg* testCompatibility(QelLangSysRTTI& other) const override {
        return baseTestCompatibility(other);
    }
    const char* className() const override { return "QelLssBase"; }
    [[nodiscard]] VekMsg* locale(VekString& a, VekString& b, VekString& c) const override;
    unsigned short minBytesPerCharacter() const override;
    unsigned short maxBytesPerCharacter() const override;
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer&, int) const override { return nullptr; }
    [[nodiscard]] VekMsg* forkInitialize() override;
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    long storageSize() const override;
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override;
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;

    QelClientTable* table() const { return table_; }
    QelLssHolder* holder() const { return holder_; }
    // The result for a client's nonzero status: 356376 (with the client's
    // text when it gives one, else wrapped in 356377), wrapped in 344361
    // when the table cannot release statuses.
    [[nodiscard]] VekMsg* clientResult(int32_t status) const;

private:
    [[nodiscard]] VekMsg* makeHolder(const QelLanguageSystem& owner);

    QelClientTable* table_;
    QelLssHolder* holder_ = nullptr;
};

#endif
