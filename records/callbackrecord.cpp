// Record types made of a client's C callbacks.
#include <cstring>
#include <new>

#include "foundation/cboundary.h"
#include "qel/errorhandler.h"
#include "qel/textbuffer.h"
#include "qel25m.h"
#include "records/recordclass.h"
#include "records/recorddatabase.h"
#include "records/recordkeys.h"
#include "records/recordmessages.h"
#include "records/views.h"

namespace {

// Turns two client tables of C function pointers into a record class and its records.
// sRegisterRecHandler checks the tables and builds a QelCallbackRecordClass, whose makeInstance
// builds a QelCallbackRecord, which passes its calls on to the client. Both tables are copied, so
// the client's structs need not outlive the registration. Required callbacks are checked once
// there and called untested later, while optional ones are tested at each use. Keys cross over as
// a C struct filled by get and taken back by set.
constexpr char kPairs[] =
    "QEL_RECORD_PROTOCOL/QEL_ASCII_POL\nQEL_VEK_RECORD_PROTOCOL/QEL_ASCII_POL\nQEL_BLOB_PROTOCOL/QEL_RAWDATA_POL";

// One open record of the client. The client data goes to open alone; each later callback gets the
// handle that open returned.
class QelCallbackRecord : public QelObject,
                          public virtual QelViewableMixin,
                          public QelRecordMixin,
                          public QelVekRecordMixin,
                          public QelBlobMixin {
public:
    QelCallbackRecord(QelErrorHandler* eh, void* clientData, const sRECHANDLERRECORDtag& table,
                      const QelRecordKeys& keys, void* db, long docid)
        : QelObject(eh), table_(table), db_(db), docid_(docid) {
        sSTORAGEKEYtag k;
        keys.get(k);
        // k lives only until the constructor ends, so the client must copy what it wants to keep
        // of it. A null handle marks the record as not created.
        handle_ = table_.open(clientData, &k, db, docid);
        if (!handle_) created(0);
    }
    ~QelCallbackRecord() override {
        // A failed open left no handle, so there is nothing for the client to close.
        if (handle_ && table_.close) table_.close(handle_);
    }

    QelViewableMixin* asProtocol(const char* protocol, const char* policy) override {
        if (!protocol || !policy) return nullptr;
        bool self = (!std::strcmp(protocol, kQelRecordProtocol) && !std::strcmp(policy, kQelAsciiPolicy)) ||
                    (!std::strcmp(protocol, kQelVekRecordProtocol) && !std::strcmp(policy, kQelAsciiPolicy)) ||
                    (!std::strcmp(protocol, kQelBlobProtocol) && !std::strcmp(policy, kQelRawDataPolicy));
        // The client hears of these combined policies before self is decided and whatever the
        // protocol is. For "QEL_ASCII_POL/QEL_TITLE_POL" it is called with "QEL_TITLE_POL", and
        // its answer does not affect the result.
        if (table_.policy) {
            static const char* const kMap[][2] = {{"QEL_ASCII_POL/QEL_DISP_POL", "QEL_DISP_POL"},
                                                  {"QEL_ASCII_POL/QEL_TITLE_POL", "QEL_TITLE_POL"},
                                                  {"QEL_ASCII_POL/QEL_INDEX_POL", "QEL_INDEX_POL"},
                                                  {"QEL_ASCII_POL/QEL_EXPAND_POL", "QEL_EXPAND_POL"}};
            for (const auto& m : kMap)
                if (!std::strcmp(policy, m[0])) table_.policy(handle_, m[1]);
        }
        if (!self) return nullptr;
        link();
        return this;
    }
    const char* getProtocolPolicyPairs() override { return kPairs; }
    void* protocolInterface(const char* protocol) override {
        if (!protocol) return nullptr;
        if (!std::strcmp(protocol, kQelRecordProtocol)) return static_cast<QelRecordMixin*>(this);
        if (!std::strcmp(protocol, kQelVekRecordProtocol)) return static_cast<QelVekRecordMixin*>(this);
        if (!std::strcmp(protocol, kQelBlobProtocol)) return static_cast<QelBlobMixin*>(this);
        return nullptr;
    }
    void* dbhandle() override { return db_; }
    long docid() override { return docid_; }

    int storageKeys(QelRecordKeys& keys) override {
        sSTORAGEKEYtag k;
        keys.get(k);
        if (!table_.keys(handle_, &k)) return 0;
        return keys.set(k);  // lengths out of their fields are refused
    }
    // Without a callback there is nothing to remove, which counts as success.
    int remove() override { return table_.remove ? table_.remove(handle_) : 1; }
    int isEncrypted() override { return 1; }
    int encrypt(QelEncrypter*) override { return 1; }
    int decrypt(QelEncrypter*) override { return 1; }

    long readText(QelTextBuffer& buf, long& field, long& offset) override {
        buf.clear();
        // The client writes straight into the buffer and moves field and offset itself; nothing
        // here advances them.
        long n = table_.readText(handle_, reinterpret_cast<char*>(buf.data()), buf.size(), &field, &offset);
        return taken(buf, n);
    }
    long textLength(long hint) override { return table_.textLength(handle_, hint); }
    long textLength() override { return table_.textLength(handle_, 0); }
    int hardCr() override { return 1; }
    long width() override { return 256; }
    long readRaw(QelTextBuffer& buf, long offset) override {
        buf.clear();
        long n = table_.readRaw(handle_, reinterpret_cast<char*>(buf.data()), buf.size(), offset);
        return taken(buf, n);
    }
    long rawSize() override { return table_.rawSize(handle_); }

private:
    // A client count above the buffer's capacity is a read error.
    long taken(QelTextBuffer& buf, long n) {
        // With a capacity of 512, a count of 600 is reported and becomes -1. Zero and negative
        // counts pass through unchanged, and the buffer's length stays as cleared.
        if (n > buf.size()) {
            if (errHandler())
                errHandler()->internal(kQelMsgClientRecordOverrun, {decimal(n).c_str(), decimal(buf.size()).c_str()});
            return -1;
        }
        if (n > 0) buf.length(n);
        return n;
    }

    void* handle_ = nullptr;
    // A copy for each record, so its callbacks are reached without going through the class object.
    sRECHANDLERRECORDtag table_;
    void* db_;
    long docid_;
};

class QelCallbackRecordClass : public QelRecordClass {
public:
    QelCallbackRecordClass(QelErrorHandler* eh, const sRECHANDLERCLASStag& c, const sRECHANDLERRECORDtag& r)
        : QelRecordClass(eh), class_(c), record_(r) {}
    ~QelCallbackRecordClass() override {
        // Cleanup is the last call made with the class's client data.
        if (class_.cleanup) class_.cleanup(class_.clientData);
    }

    // The name may fill its 100 bytes without a NUL, so the comparison stops there.
    int hasName(const char* name) override { return name && std::strncmp(name, class_.name, 100) == 0; }
    int startup(void* db) override { return class_.startup ? class_.startup(class_.clientData, db) : 1; }
    int shutdown(void* db) override { return class_.shutdown ? class_.shutdown(class_.clientData, db) : 1; }
    int keySizes(void* db, QelRecordKeys& keys) override {
        // Without this callback the keys stay as they came, and the answer is success.
        if (!class_.keySizes) return 1;
        sSTORAGEKEYtag k;
        keys.get(k);
        if (!class_.keySizes(class_.clientData, db, &k)) return 0;
        return keys.set(k);
    }
    long canInstantiate(void* db, QelRecordKeys& keys, long mode) override {
        sSTORAGEKEYtag k;
        keys.get(k);
        long score = class_.canInstantiate(class_.clientData, db, &k, mode);
        // Only a positive score carries the client's changes back into keys; zero or less is
        // returned with keys untouched. Lengths that set refuses turn a positive score into 0.
        if (score > 0 && !keys.set(k)) {
            if (errHandler()) errHandler()->internal(kQelMsgHandlerKeyLength, {name().c_str()});
            return 0;
        }
        return score;
    }
    QelViewableMixin* makeInstance(const QelRecordKeys& keys, void* db, long docid, QelEncrypter*) override {
        QelCallbackRecord* r = new QelCallbackRecord(errHandler(), class_.clientData, record_, keys, db, docid);
        // A record whose client open gave null is reported, then given up through unlink.
        if (r && r->created() == 1) return r;
        if (errHandler()) errHandler()->internal(kQelMsgClientRecordNotOpened);
        if (r) r->unlink();
        return nullptr;
    }

    std::string name() const { return std::string(class_.name, strnlen(class_.name, 100)); }

private:
    sRECHANDLERCLASStag class_;
    sRECHANDLERRECORDtag record_;
};

}  // namespace

extern "C" int sRegisterRecHandler(void* env, const sRECHANDLERCLASStag* classTable,
                                   const sRECHANDLERRECORDtag* recordTable) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        // The cast from void* adjusts nothing, so env must point to the QelRecordEnvironment
        // itself. With a null env the refusals below go without a message.
        QelRecordEnvironment* e = static_cast<QelRecordEnvironment*>(env);
        QelErrorHandler* eh = e ? e->recordErrorHandler() : nullptr;
        if (!classTable || !recordTable) {
            if (eh) eh->internal(kQelMsgHandlerIncomplete);
            return 0;
        }
        std::string name(classTable->name, strnlen(classTable->name, 100));
        vkMessage(7, 4501, {name.c_str()});
        const sRECHANDLERRECORDtag& r = *recordTable;
        // The record and its class call these seven without testing them, so a table lacking one
        // must stop here.
        if (!classTable->canInstantiate || !r.open || !r.keys || !r.readText || !r.textLength || !r.readRaw ||
            !r.rawSize) {
            if (eh) eh->internal(kQelMsgHandlerIncomplete);
            return 0;
        }
        QelCallbackRecordClass* c = new QelCallbackRecordClass(eh, *classTable, r);
        if (!c) return 0;
        if (!c->created()) {
            // The delete also runs the client's cleanup, which the earlier refusals do not.
            delete c;
            return 0;
        }
        return 1;
    });
}
