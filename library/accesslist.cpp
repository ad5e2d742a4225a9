// The access list: its stored form, the open-time check and the sealing at
// creation.
#include "library/accesslist.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/mempool.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "library/librarymessages.h"
#include "qel/errorhandler.h"
#include "qel/filehelpers.h"
#include "qel/filename.h"
#include "storage/lockfile.h"
#include "qel/system_strings.h"
#include "qel/vekfile.h"
#include "records/encrypter.h"
#include "schema/fieldtable.h"

namespace {

// Reads, judges and writes the access list that guards a database's opening. At creation,
// sealAccessList reads the plain text, installs the encrypter, records the identity's digest in
// the schema and replaces the file with its transformed lines. At opening, checkAccess reads that
// stored form, turns it back into lines, looks for an entry that admits the identity and then
// copies the granted field rights into the schema's attribute bits. Both directions share one line
// splitter and one transformation, so a change to either affects lists already stored.
constexpr int32_t kSealValueFailed = 327722;
// Attribute sets of the field rights: read (7), write (8 and 6).
constexpr int kSetRead = 7, kSetWrite = 8, kSetWriteToo = 6;

// Serves for sealing and for reading back, because the substitution is its own inverse. Control
// bytes map to themselves, so a transformed line never gains a CR or LF that would split it again.
std::string transformed(std::string s) {
    QelDbEncrypter::obfuscate(reinterpret_cast<unsigned char*>(s.data()), static_cast<long>(s.size()));
    return s;
}

// The plain lines of a text: split at LF, a CR before it dropped.
std::vector<std::string> splitLines(const char* p, std::size_t n) {
    // "a\r\n\r\nb" gives "a", "" and "b": blank lines inside the text are kept, while a final line
    // end adds no empty line after it.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < n) {
        std::size_t end = start;
        while (end < n && p[end] != '\n') ++end;
        std::size_t stop = end;
        // The test against start keeps an empty line from looking at the byte before it, which
        // belongs to the previous line or lies before the text.
        if (stop > start && p[stop - 1] == '\r') --stop;
        lines.emplace_back(p + start, stop - start);
        start = end + 1;
    }
    return lines;
}

// A zero byte is refused too, since the comparisons take C strings and would see only the part
// before it.
bool usableIdentity(const std::string& identity) {
    if (identity.empty()) return false;
    for (char c : identity)
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0) return false;
    return true;
}

// Reads a whole file of at most kQelAccessListMaxBytes bytes.
bool readWhole(const char* name, std::string& out) {
    VekAbsBinaryFile* f = nullptr;
    if (VekMsg* m = VekBinaryFileOpenRead(name, f)) {
        vkIgnore(m);  // the caller reports its own message
        return false;
    }
    VekFileOffset length;
    bool ok = f->getLength(length) == nullptr;
    int64_t n = ok ? length.asInt64() : 0;
    // Checked before the buffer is sized, so the file's length cannot demand more memory than the
    // limit; a file of exactly 1048576 bytes is still accepted.
    ok = ok && n >= 0 && static_cast<uint64_t>(n) <= kQelAccessListMaxBytes;
    if (ok) {
        out.assign(static_cast<std::size_t>(n), '\0');
        long count = 0;
        // An empty file needs no read and counts as success with an empty text.
        if (n > 0) ok = f->read(VekFileOffset(), out.data(), static_cast<unsigned long>(n), count) == nullptr;
    }
    delete f;
    return ok;
}

}  // namespace

std::string qelAccessListSeal(const std::string& plain) {
    std::string out;
    for (const std::string& line : splitLines(plain.data(), plain.size())) out += transformed(line) + "\r\n";
    return out;
}

std::vector<std::string> qelAccessListLines(const unsigned char* bytes, std::size_t n) {
    // Splitting comes before transforming back, which works because the line ends were stored
    // untransformed.
    std::vector<std::string> lines = splitLines(reinterpret_cast<const char*>(bytes), n);
    for (std::string& l : lines) l = transformed(l);
    return lines;
}

int qelAccessListAdmits(const std::vector<std::string>& lines, const std::string& identity, long mode,
                        std::vector<QelAccessGrant>& grants) {
    grants.clear();
    if (!usableIdentity(identity)) return 0;
    // Laid out like the first three fields of a database entry, so that it can be compared with
    // whole lines.
    const std::string probe = identity + " " + vkstring(248) + " " + vkstring(249);
    const char* requested = vkstring(mode == 1 ? 253 : 252);
    std::size_t i = 0;
    bool admitted = false;
    // An entry of the identity whose mode does not grant the request is passed over and the search
    // goes on. The increment runs before the loop test, so when lines[2] admits, i leaves as 3 and
    // the field scan starts just after it.
    for (; i < lines.size() && !admitted; ++i)
        admitted = autSameIdentity(probe.c_str(), lines[i].c_str()) && autModeGranted(requested, lines[i].c_str());
    if (!admitted) return 0;
    // Field entries count only after the database entry that admitted.
    const std::string fieldProbe = identity + " " + vkstring(250);
    for (; i < lines.size(); ++i) {
        const char* line = lines[i].c_str();
        if (!autSameIdentity(fieldProbe.c_str(), line)) continue;
        char field[256];
        if (!autThirdField(line, field, sizeof field)) continue;
        QelAccessGrant g;
        g.field = field;
        g.read = autModeGranted(vkstring(254), line);
        g.write = autModeGranted(vkstring(255), line);
        grants.push_back(g);
    }
    return 1;
}

std::string qelIdentityDigest(const std::string& identity) {
    uint64_t h = 1469598103934665603ULL;
    // The unsigned type matters: a byte above 127 would otherwise be sign-extended and alter the
    // high bits of h.
    for (unsigned char c : identity) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    static const char digits[] = "0123456789abcdef";
    // Only the first 16 places are overwritten below; the last four keep their zero bytes.
    std::string out(20, '\0');
    // Shifts run 60, 56 ... 0, so the most significant digit comes first.
    for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = digits[(h >> (60 - 4 * i)) & 0xF];
    return out;
}

// ---- The handle's part ---------------------------------------------------------------------

int iDB::accessListExists() {
    // -1 means not asked yet; 0 and 1 are kept answers.
    if (accessListPresent_ < 0) {
        VekMsg* m = VekFileExists(accessListName().c_str());
        vkIgnore(m);  // absence is the answer
        accessListPresent_ = m ? 0 : 1;
    }
    return accessListPresent_;
}

int iDB::makeEncrypter() {
    QelDbEncrypter* e = new QelDbEncrypter(errHandler());
    if (!e || !e->created()) {
        errHandler()->internal(kQelMsgAclNoEncrypter, {name()});
        delete e;
        return 0;
    }
    // The old encrypter goes only once the new one is known to work, so a failure leaves the
    // handle as it was.
    delete encrypter_;
    encrypter_ = e;
    return 1;
}

int iDB::checkAccess(const char* identity, long mode) {
    QelSchemaFieldTable* table = mutableFieldTable();
    if (!table || !languageSystem_) return 0;
    VekString list = accessListName();
    std::string bytes;
    if (!readWhole(list.c_str(), bytes)) {
        errHandler()->internal(kQelMsgAclUnreadable, {list.c_str()});
        return 0;
    }
    std::vector<QelAccessGrant> grants;
    const std::vector<std::string> lines =
        qelAccessListLines(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // Refusal comes before any attribute bit is touched. From the loop on, a bad field entry costs
    // only that entry, not the admission.
    if (!qelAccessListAdmits(lines, identity ? identity : "", mode, grants)) return 0;
    if (table->definedCount <= 0) return 0;
    VekMsg* conversion = nullptr;
    const std::string every = vkstring(249);
    for (const QelAccessGrant& g : grants) {
        if (g.field == every) {
            errHandler()->internal(kQelMsgAclFieldNotSingle, {list.c_str()});
            continue;
        }
        QelTextBuffer name;
        if (languageSystem_->fromCString(name, reinterpret_cast<const unsigned char*>(g.field.data()),
                                         static_cast<long>(g.field.size())) < 0) {
            // Only the first conversion trouble is kept, to be reported once after the loop.
            if (!conversion) conversion = VekError(kVekErrOutOfMemory, nullptr);
            continue;
        }
        if (VekMsg* m = languageSystem_->canonize(name)) {
            if (!conversion) conversion = m;
            continue;
        }
        long number = 0;
        if (VekMsg* m = table->findField(name, number, 0, 1, 0)) {
            vkIgnore(m);  // a name that cannot be compared is passed over
            continue;
        }
        if (number < 1) {
            errHandler()->internal(kQelMsgAclUnknownField, {g.field.c_str(), ""});
            continue;
        }
        // Field numbers start at 1 and bits at 0: field 3 uses bit 2.
        const long bit = number - 1;
        QelBitVector& readSet = table->attribute(kSetRead);
        QelBitVector& writeSet = table->attribute(kSetWrite);
        QelBitVector& writeToo = table->attribute(kSetWriteToo);
        // All three sets are checked before any is changed, so a field is never updated in only
        // some of them.
        if (bit >= readSet.count || bit >= writeSet.count || bit >= writeToo.count) continue;
        // A right already set stays set when the entry does not grant it, so several entries for
        // one field add up.
        const int r = g.read ? 1 : readSet.testBit(bit);
        const int w = g.write ? 1 : writeSet.testBit(bit);
        if (r) vkIgnore(readSet.setBit(bit)); else readSet.clearBit(bit);  // setBit cannot fail
        if (w) vkIgnore(writeSet.setBit(bit)); else writeSet.clearBit(bit);
        // Follows the bit of set 8, not its own earlier value, which keeps the two write sets
        // equal for this field.
        if (w) vkIgnore(writeToo.setBit(bit)); else writeToo.clearBit(bit);
    }
    if (conversion) VekReportTrouble(conversion);
    return 1;
}

// Must run once per list: the transformation is its own inverse, so a second run would write the
// plain lines back.
int iDB::sealAccessList(const char* identity) {
    VekString list = accessListName();
    std::string plain;
    if (!readWhole(list.c_str(), plain)) {
        errHandler()->internal(kQelMsgAclReadFailed, {list.c_str()});
        return 0;
    }
    if (!makeEncrypter()) {
        errHandler()->internal(kQelMsgAclSealFailed, {name()});
        return 0;
    }
    // Done before the file is touched, so a failure here leaves the list unsealed and unchanged.
    if (schema_) {
        const std::string digest = qelIdentityDigest(identity ? identity : "");
        QelSchemaElt value = QelSchemaElt::Bytes(digest.data(), digest.size());
        VekMsg* m = value.isNil() ? VekError(kVekErrOutOfMemory, nullptr)
                                  : schema_->putAssoc(schemaKeyElt(kDbKeyIdentityValue), value, kQelSchEltPersistentBit);
        if (m) {
            VekReportTrouble(VekErrorArgs(kSealValueFailed, {name()}, m));
            return 0;
        }
    }
    // The sealed list goes to a new file of its owner alone in the same
    // directory and then takes the list's name, so a failure leaves the
    // list as it was.
    std::vector<char> dir(list.size() + 2, 0);
    pathDirectory(list.c_str(), dir.data());
    // A list name without a directory part gives an empty string, for which the current directory
    // stands in.
    char* temp = makeTempPath(dir[0] ? dir.data() : ".", "authXXXXXX");
    if (!temp) {
        errHandler()->internal(kQelMsgAclSealedWriteFailed, {name()});
        return 0;
    }
    const std::string sealed = qelAccessListSeal(plain);
    VekAbsBinaryFile* f = nullptr;
    bool ok = VekBinaryFileOpenReadWrite(temp, f) == nullptr;
    if (ok) {
        long count = 0;
        // An empty list skips the write but still goes through the flush and the rename.
        ok = sealed.empty() || f->write(VekFileOffset(), sealed.data(), sealed.size(), count) == nullptr;
        if (ok) ok = f->flush() == nullptr;
        if (!ok) errHandler()->internal(kQelMsgAclWriteFailed, {list.c_str()});
    } else {
        errHandler()->internal(kQelMsgAclSealedWriteFailed, {name()});
    }
    // Closed before the rename, and also after a failed open, where f is null and the delete does
    // nothing.
    delete f;
    if (ok) {
        if (VekMsg* m = VekFileRename(temp, list.c_str())) {
            VekReportTrouble(m);
            errHandler()->internal(kQelMsgAclSealedWriteFailed, {name()});
            ok = false;
        }
    }
    // After a successful rename the temporary name no longer exists, so only the failure path
    // removes it.
    if (!ok) vkIgnore(VekFileRemove(temp));  // the sealed copy is not needed
    myfree(temp);
    return ok ? 1 : 0;
}
