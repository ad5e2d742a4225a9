// A database's language system: built from its definition, stored in the
// database's page store, and restored from there on every open, so that a
// database cuts the words of its queries exactly as it cut the words of its
// documents.
//
// Definition. The database schema holds the language-system definition
// under the keyword of schema key 360670 (languageSystemKey): an association
// with either a complete language name (360813), or locale strings: the
// first (360669), the second (360805, optional) and the third (360574, the
// character set). loadLanguageSystem completes it (mergeDefinitions) and
// builds the language system from the result (buildLanguageSystem).
//
// Search path of the definition and of every data file it names, at most
// five directories in this order (locale strings in lower case, so the
// directories are spelled in lower case whatever case the definition uses):
//   1 the database directory
//   2 <system>/<third>/<first>/<second>   (when the second is not empty)
//   3 <system>/<third>/<first>            (when the first is not empty)
//   4 <system>/<third>                    (when the third is not empty)
//   5 <system>
// A named language (360813) uses entries 1, 4 and 5 only and reads no file:
// its definition is complete as it is. Otherwise the language definition
// file (message text 327724) found first on the path gives the value, one
// schema text "<keyword of 360670> = value"; the database's own locale
// entries replace the file's, and nothing else of the database's definition
// survives.
//
// Stored form. The language system's storeOn bytes are one extent of the
// page store; the catalogue record named "QelLanguageSystemPageMgrIO" +
// "v1.0" locates it, 9 bytes:
//   0     bits 0-6 the low 7 bits of the offset's high word, bit 7 the sign
//   1-4   the offset's low 32-bit word, big-endian
//   5-8   the object's length, 32-bit big-endian
// store writes a new extent and record, then releases the extent the record
// named before (a failure to put the record releases the new one instead and
// leaves the old object and record in place). Both run inside the caller's
// write transaction of the page store.
#ifndef QEL_LANGUAGE_LANGSYSIO_H
#define QEL_LANGUAGE_LANGSYSIO_H

#include <cstdint>

#include "language/languagesystem.h"
#include "qel/fileoffset.h"

class QelPageManager;
class QelSchema;

enum QelLangSysIoMessage : long {
    kQelLsNothingToStore = 327714,
    kQelLsNoDefinition = 327723,
    kQelLsNoEquals = 327725,
    kQelLsLanguageAndLocale = 327726,
    kQelLsLocaleMissing = 327727,
    kQelLsOtherKeyword = 327728,
    kQelLsMergeFailed = 327729,
    kQelLsBuildFailed = 327730,
    kQelLsFileNotFound = 327738,  // 327737 is the records' remote-container message
    kQelLsFileUnreadable = 327739,
};

// Schema keys of the definition that the completion reads.
enum QelLangSysDefinitionKey : long {
    kQelKeyLanguageSystem = 360670,
    kQelKeyLanguageName = 360813,
    kQelKeySubProtocol = 360797,
};

QelSchemaElt languageSystemKey();

// The definition search path for the locale strings (any case; empty ones
// leave their entries out).
VekSearchPath qelDefinitionPath(const VekString& systemDirectory, const VekString& databaseDirectory,
                                const VekString& first, const VekString& second,
                                const VekString& third);

// Completes the definition pair (key = value) as described above; on
// success definition is the completed pair and path the search path.
[[nodiscard]] VekMsg* mergeDefinitions(const QelSchemaElt& key, QelSchemaElt& definition,
                                       const VekString& systemDirectory,
                                       const VekString& databaseDirectory, VekSearchPath& path);

// The language system of a completed definition pair, with one reference
// for the caller; null with err set.
QelLanguageSystem* buildLanguageSystem(const QelSchemaElt& definition, const VekSearchPath& path,
                                       VekMsg*& err);

// The definition of the schema completed (and put back into the schema) and
// built: 327723 without a definition; a failed completion wrapped in 327729,
// a failed build in 327730. One reference for the caller.
QelLanguageSystem* loadLanguageSystem(const QelSchemaElt& key, VekMsg*& err,
                                      const VekString& systemDirectory,
                                      const VekString& databaseDirectory, QelSchema& databaseSchema);

// A language system from its stored bytes: the component named by the
// component spec they begin with is made and restores them. One reference
// for the caller; null with err set (344139 no component delivered, 344138
// no instance, the restore's own failure).
QelLanguageSystem* qelRestoreLanguageSystem(const unsigned char* bytes, long n,
                                            const VekSearchPath& path, VekMsg*& err);

class QelLanguageSystemPageMgrIO {
public:
    static constexpr const char* kEntryName = "QelLanguageSystemPageMgrIOv1.0";
    static constexpr int kLocatorSize = 9;

    // Takes a reference on ls when given; err is set to null.
    QelLanguageSystemPageMgrIO(QelPageManager* pages, QelLanguageSystem* ls, const VekSearchPath& path,
                               VekMsg*& err);
    QelLanguageSystemPageMgrIO(const QelLanguageSystemPageMgrIO&) = delete;
    QelLanguageSystemPageMgrIO& operator=(const QelLanguageSystemPageMgrIO&) = delete;
    ~QelLanguageSystemPageMgrIO();

    // Stores the language system (see above); 327714 without one.
    [[nodiscard]] VekMsg* store();
    // Restores the stored language system into this object (which must have
    // none yet).
    [[nodiscard]] VekMsg* restore();

    QelLanguageSystem* languageSystem() const { return ls_; }
    const VekString& entryName() const { return entry_; }
    const VekFileOffset& offset() const { return offset_; }
    uint32_t length() const { return length_; }

    // The 9-byte locator record of an offset and a length, and back (false
    // for a record of another size).
    static void encodeLocator(const VekFileOffset& offset, uint32_t length, unsigned char out[9]);
    static bool decodeLocator(const unsigned char* in, long n, VekFileOffset& offset, uint32_t& length);

private:
    QelPageManager* pages_;
    QelLanguageSystem* ls_;
    VekString entry_;
    VekSearchPath path_;
    VekFileOffset offset_;
    uint32_t length_ = 0;
};

#endif
