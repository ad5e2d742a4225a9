// Fuzz target: the readers of a database's stored schema and of its access
// list. The first byte chooses the reader, the rest is its input:
//   0  the version-5 object (the bytes a "QelSchema_Db" record locates):
//      what it reads must store and read back to the same bytes;
//   1  the legacy object "DB Schema File 1.1": what it reads is written and
//      read again, and a second writing gives the same bytes as the first;
//   2  a stored access list: its lines are checked for a few identities in
//      both modes, which must answer without reading past the input.
// Any input must be read or refused with a result.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "language_fuzz.h"
#include "library/accesslist.h"
#include "library/dbschema.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 18) return 0;
    (void)fuzzLanguageSystem();  // the installed settings and keywords
    const unsigned char* in = data + 1;
    const long n = static_cast<long>(size - 1);
    switch (data[0] % 3) {
    case 0: {
        QelSchemaElt e;
        if (VekMsg* m = qelDecodeStoredSchema(in, n, e)) {
            FUZZ_CHECK(m->errorCode() != 0);
            return 0;
        }
        // Stored again, it reads back to the same bytes (the first store may
        // differ from the input, which the reader takes in looser forms).
        checkValue(e);
        break;
    }
    case 1: {
        QelSchemaElt e;
        if (QelLegacySchemaFile::decode(in, n, e)) return 0;
        std::vector<unsigned char> first, second;
        if (QelLegacySchemaFile::encode(e, first)) return 0;  // too big for its block
        QelSchemaElt back;
        FUZZ_CHECK(QelLegacySchemaFile::decode(first.data(), static_cast<long>(first.size()), back) == nullptr);
        FUZZ_CHECK(QelLegacySchemaFile::encode(back, second) == nullptr);
        FUZZ_CHECK(first == second);
        break;
    }
    default: {
        const std::vector<std::string> lines = qelAccessListLines(in, static_cast<size_t>(n));
        std::vector<QelAccessGrant> grants;
        for (const char* identity : {"alice", "u", "*", "DATABASE"})
            for (long mode : {0L, 1L}) {
                int admitted = qelAccessListAdmits(lines, identity, mode, grants);
                FUZZ_CHECK(admitted == 0 || admitted == 1);
                FUZZ_CHECK(admitted || grants.empty());
            }
        // Sealing the plain text gives lines that read back as that text.
        std::string plain(reinterpret_cast<const char*>(in), static_cast<size_t>(n));
        std::vector<std::string> plainLines;
        for (const std::string& l : qelAccessListLines(reinterpret_cast<const unsigned char*>(
                                                          qelAccessListSeal(plain).data()),
                                                      qelAccessListSeal(plain).size()))
            plainLines.push_back(l);
        std::string sealedAgain;
        for (const std::string& l : plainLines) sealedAgain += l + "\r\n";
        FUZZ_CHECK(qelAccessListSeal(sealedAgain) == qelAccessListSeal(plain));
        break;
    }
    }
    return 0;
}
