// QelCNSMorphology: one loaded ".cns" morphology image (see cnsengine.h) and
// its analysis context, the languages it knows, and the image file's bytes,
// which are stored with the language system so that a restored database
// needs no file.
//
// Stored form (big-endian): a 32-bit length n, then the n bytes of the
// ".cns" file; storageSize() is n + 4.
#ifndef QEL_LANGUAGE_CNSMORPHOLOGY_H
#define QEL_LANGUAGE_CNSMORPHOLOGY_H

#include "qel25m.h"
#include "qel/interopbuffer.h"
#include "qel/schemaelt.h"
#include "qel/searchpath.h"
#include "qel/textbuffer.h"
#include "qel/vekstring.h"

class VekMsg;
// The engine's data image and analysis context (cnsengine.h).
struct CnsImage;
struct CnsContext;

class QEL_EXPORT QelCNSMorphology {
public:
    // The known languages (the texts of 344227 and 344226, French 4 and
    // Spanish 1); no data, image or context.
    QelCNSMorphology();
    // A copy takes the association and the data bytes and loads an image
    // and context of its own from the bytes (none when they do not load).
    QelCNSMorphology(const QelCNSMorphology& other);
    QelCNSMorphology& operator=(const QelCNSMorphology& other);
    ~QelCNSMorphology();

    // The known language names in the association's order.
    QelSchemaElt knownLanguages() const;
    VekString className() const { return "QelCNSMorphology"; }
    // 1 once an image and its context are loaded.
    int isLoaded() const { return image_ != nullptr && context_ != nullptr; }
    // The language id of the loaded image, 0 without one.
    long languageId() const;

    // Loads the image for the language from fileName, or the engine's
    // default file name for the language, resolved on the path. Failures:
    // 344231 (class name, language) for an unknown language; 344107 (file
    // name, the path's directories one per line) when no file is found;
    // 0x40000 (path) when it cannot be opened or read; 262173 (path) for
    // content the engine refuses; 0x40020 when memory runs out. A failure
    // leaves the morphology as it was.
    [[nodiscard]] VekMsg* createFromDef(const VekSearchPath& path, const VekString& language,
                                        const unsigned char* fileName);
    // Loads the image from bytes held in memory: 262173 (name) when refused.
    [[nodiscard]] VekMsg* loadImage(const unsigned char* bytes, long n, const VekString& name);

    // The word's stem: the first form of the analysis, or a copy of in when
    // the engine refuses the word or finds nothing. An empty in changes
    // nothing. Without an image: 344270.
    [[nodiscard]] VekMsg* stem(const QelTextBuffer& in, QelTextBuffer& out) const;
    // The forms of the word's paradigm: out holds count forms, each followed
    // by a NUL byte, in code order (a copy of in and count 1 when none is
    // produced); the cursor is 0. An empty in gives an empty out and count 0.
    [[nodiscard]] VekMsg* cognates(const QelTextBuffer& in, QelTextBuffer& out, long& count) const;

    long storageSize() const { return data_.length() + 4; }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const;
    // Reads the stored form and loads its image: 344260 when the bytes are
    // cut short or refused, 0x40020 when memory runs out.
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& in);

    // The engine's default file name for the language; empty when unknown.
    VekString defaultFileName(const VekString& language) const;
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer&, int) const { return nullptr; }

private:
    // The language's id, 0 when it is not known.
    long idOf(const VekString& language) const;
    // Makes an image and context from bytes: null with status 0 or 1.
    static bool load(const unsigned char* bytes, long n, CnsImage*& image, CnsContext*& context, long& status);
    void killData();
    // Runs the engine over in's bytes in the mode; the list (may be null).
    unsigned char* analyze(const QelTextBuffer& in, int mode, VekMsg*& err) const;

    QelSchemaElt known_;
    QelTextBuffer data_;
    CnsImage* image_ = nullptr;
    CnsContext* context_ = nullptr;
};

#endif
