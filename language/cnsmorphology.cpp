// QelCNSMorphology: a loaded morphology image and its context.
#include "language/cnsmorphology.h"

#include <cstring>
#include <memory>

#include "language/cnsengine.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"

namespace {

// Keeps a French or Spanish morphology image ready and turns words into their stem or their list
// of forms. Bytes from a file, from memory or from a stored database all pass through load, which
// builds the engine's image and a context. The raw bytes are kept beside them, because copying and
// storing work from those bytes. createFromDef, loadImage and restoreFrom build the replacement in
// locals and swap it in only once it has loaded. stem and cognates both go through analyze, which
// lends the word to the object's one context for a single call, and both fall back to the word
// itself when the engine returns no list.
constexpr long kFrenchName = 344227;
constexpr long kSpanishName = 344226;

// Reads the whole file into data: null, or 0x40000 with the path.
[[nodiscard]] VekMsg* readWholeFile(const VekString& path, QelTextBuffer& data) {
    VekAbsBinaryFile* file = nullptr;
    if (VekMsg* m = VekBinaryFileOpenRead(path.c_str(), file)) return VekErrorArgs(0x40000, {path.c_str()}, m);
    // Takes ownership right after the open succeeds, so each return below also deletes the file
    // object.
    std::unique_ptr<VekAbsBinaryFile> owner(file);
    VekFileOffset length;
    if (VekMsg* m = file->getLength(length)) return VekErrorArgs(0x40000, {path.c_str()}, m);
    int64_t n = length.asInt64();
    // The upper limit keeps n + 1 below within a 32-bit long: 0x7FFFFFF0 + 1 is 0x7FFFFFF1.
    if (n < 0 || n > 0x7FFFFFF0) return VekErrorArgs(0x40000, {path.c_str()});
    data.clear();
    if (VekMsg* m = data.resizeUp(static_cast<long>(n) + 1)) return m;
    long got = 0;
    if (n > 0) {
        if (VekMsg* m = file->read(VekFileOffset(), data.data(), static_cast<unsigned long>(n), got)) {
            return VekErrorArgs(0x40000, {path.c_str()}, m);
        }
    }
    // The read wrote straight into the storage, so the buffer's length is set afterwards; it
    // leaves out the extra byte requested above.
    data.length(static_cast<long>(n));
    data.atPos(0);
    return nullptr;
}

}  // namespace

// The keys are message texts, so a language is found only under the exact name those two messages
// give.
QelCNSMorphology::QelCNSMorphology() : known_(QelSchemaElt::Create(QelSchEltAssoc)) {
    vkIgnore(known_.putAssoc(QelSchemaElt(VekResultString(kFrenchName)), QelSchemaElt(int32_t{kCnsFrench})));
    vkIgnore(known_.putAssoc(QelSchemaElt(VekResultString(kSpanishName)), QelSchemaElt(int32_t{kCnsSpanish})));
}

QelCNSMorphology::QelCNSMorphology(const QelCNSMorphology& other) : known_(other.known_.deepCopy()), data_(other.data_) {
    long status = kCnsStatusOk;
    if (data_.length() > 0) (void)load(data_.data(), data_.length(), image_, context_, status);
}

// killData has to come first: load sets image_ and context_ to null before filling them, which
// would lose the old pair. If other holds no bytes, this object ends up unloaded.
QelCNSMorphology& QelCNSMorphology::operator=(const QelCNSMorphology& other) {
    if (this == &other) return *this;
    killData();
    known_ = other.known_.deepCopy();
    vkIgnore(data_.copyFrom(other.data_));
    long status = kCnsStatusOk;
    if (data_.length() > 0) (void)load(data_.data(), data_.length(), image_, context_, status);
    return *this;
}

QelCNSMorphology::~QelCNSMorphology() { killData(); }

void QelCNSMorphology::killData() {
    cnsFreeImage(image_);
    cnsFreeContext(context_);
    image_ = nullptr;
    context_ = nullptr;
}

QelSchemaElt QelCNSMorphology::knownLanguages() const {
    QelSchemaElt names = QelSchemaElt::Create(QelSchEltList);
    // nth counts from 1, hence the loop from 1 up to and including elements().
    for (int32_t i = 1; i <= known_.elements(); ++i) (void)names.insert(QelSchemaElt(known_.nth(i).key().string()));
    return names;
}

long QelCNSMorphology::languageId() const { return image_ ? cnsImageLanguage(image_) : 0; }

// Returns 0 both for an unknown name and for a value that is not numeric; 0 is free for this
// because the known ids are 1 and 4.
long QelCNSMorphology::idOf(const VekString& language) const {
    QelSchemaElt value = known_.getAssocValue(QelSchemaElt(language));
    int32_t id = 0;
    if (value.isNil() || !value.numericValue(id)) return 0;
    return id;
}

VekString QelCNSMorphology::defaultFileName(const VekString& language) const {
    const char* name = cnsDefaultFileName(idOf(language));
    return name ? VekString(name) : VekString();
}

// Hands back either a complete pair or two nulls, so isLoaded never sees an image without its
// context. It overwrites both references without freeing what they held; callers pass locals or
// members already released.
bool QelCNSMorphology::load(const unsigned char* bytes, long n, CnsImage*& image, CnsContext*& context,
                            long& status) {
    image = nullptr;
    context = nullptr;
    status = kCnsStatusOk;
    image = cnsLoadImage(n, bytes, &status);
    if (!image) return false;
    context = cnsCreateContext(cnsImageLanguage(image), &status);
    if (!context) {
        cnsFreeImage(image);
        image = nullptr;
        status = kCnsStatusNoMemory;
        return false;
    }
    return true;
}

VekMsg* QelCNSMorphology::loadImage(const unsigned char* bytes, long n, const VekString& name) {
    QelTextBuffer data(bytes, n, QelTextBuffer::kOwnedMaxsize);
    // The constructor returns no message, so a failed copy shows only as a length that differs
    // from n.
    if (n > 0 && data.length() != n) return VekError(kVekErrOutOfMemory, nullptr);
    CnsImage* image = nullptr;
    CnsContext* context = nullptr;
    long status = kCnsStatusOk;
    if (!load(data.data(), data.length(), image, context, status)) {
        if (status == kCnsStatusNoMemory) return VekError(kVekErrOutOfMemory, nullptr);
        return VekErrorArgs(262173, {name.c_str()});
    }
    // Nothing can fail from here on, which is why the old pair is released only now. The engine
    // copied its blocks out of the bytes, so swapping the buffers does not disturb the new image.
    killData();
    image_ = image;
    context_ = context;
    data_.swapBuffers(data);
    return nullptr;
}

VekMsg* QelCNSMorphology::createFromDef(const VekSearchPath& path, const VekString& language,
                                        const unsigned char* fileName) {
    long id = idOf(language);
    if (id == 0) return VekErrorArgs(344231, {"QelCNSMorphology", language.c_str()});
    VekString name;
    // A null and an empty file name both select the engine's default for the language.
    if (fileName && *fileName) name = reinterpret_cast<const char*>(fileName);
    else if (const char* d = cnsDefaultFileName(id)) name = d;
    else name = defaultFileName(language);
    VekString full = path.resolve(name);
    if (full.empty()) return VekErrorArgs(344107, {name.c_str(), path.path('\n').c_str()});
    QelTextBuffer data;
    if (VekMsg* m = readWholeFile(full, data)) return m;
    return loadImage(data.data(), data.length(), full);
}

VekMsg* QelCNSMorphology::storeOn(QelInteropBuffer& out) const {
    Put(out, static_cast<uint32_t>(data_.length()));
    if (data_.length() > 0) Put(out, data_.data(), static_cast<size_t>(data_.length()));
    return nullptr;
}

VekMsg* QelCNSMorphology::restoreFrom(QelInteropBuffer& in) {
    uint32_t n = 0;
    Get(in, n);
    // Checked before allocating, so a damaged length cannot request a huge buffer. With a size of
    // 100 and the position at 4 after the length, n may be at most 96. The 64-bit comparison keeps
    // a large n from turning negative.
    if (!in.isOk() || static_cast<int64_t>(n) > static_cast<int64_t>(in.size()) - in.pos()) {
        return VekError(344260, nullptr);
    }
    QelTextBuffer data;
    if (VekMsg* m = data.resizeUp(static_cast<long>(n) + 1)) return m;
    if (n > 0) Get(in, data.data(), n);
    if (!in.isOk()) return VekError(344260, nullptr);
    data.length(static_cast<long>(n));
    CnsImage* image = nullptr;
    CnsContext* context = nullptr;
    long status = kCnsStatusOk;
    if (!load(data.data(), data.length(), image, context, status)) {
        return status == kCnsStatusNoMemory ? VekError(kVekErrOutOfMemory, nullptr) : VekError(344260, nullptr);
    }
    killData();
    image_ = image;
    context_ = context;
    data_.swapBuffers(data);
    return nullptr;
}

// Needs a loaded image and at least one byte in the word; stem and cognates check both first.
// Although const, it writes to the shared context, so two calls on one object must not overlap.
// The caller frees the returned list.
unsigned char* QelCNSMorphology::analyze(const QelTextBuffer& in, int mode, VekMsg*& err) const {
    err = nullptr;
    context_->mode = static_cast<int16_t>(mode);
    context_->start = in.data();
    // The engine expects the address of the last byte, not one past it: a word of 5 bytes ends at
    // start + 4.
    context_->end = in.data() + in.length() - 1;
    unsigned char* list = cnsAnalyze(context_, image_);
    // The word belongs to the caller, so the context must not keep pointers into it after the
    // call.
    context_->start = nullptr;
    context_->end = nullptr;
    if (context_->status == kCnsStatusNoMemory) {
        cnsMemoryCallback(2, list, 0);
        err = VekError(kVekErrOutOfMemory, nullptr);
        return nullptr;
    }
    return list;
}

VekMsg* QelCNSMorphology::stem(const QelTextBuffer& in, QelTextBuffer& out) const {
    if (in.length() < 1) return nullptr;
    if (!isLoaded()) return VekErrorArgs(344270, {className().c_str()});
    VekMsg* err = nullptr;
    unsigned char* list = analyze(in, kCnsModeStem, err);
    if (err) return err;
    VekMsg* m = nullptr;
    if (list) {
        // strlen stops at the first NUL, so only the first text of the packed list is copied. The
        // list is separate memory, so out may be the same buffer as in.
        m = out.copyFrom(list, static_cast<long>(std::strlen(reinterpret_cast<const char*>(list))));
        cnsMemoryCallback(2, list, 0);
    } else if (&out != &in) {
        m = out.copyFrom(in);
    }
    return m;
}

VekMsg* QelCNSMorphology::cognates(const QelTextBuffer& in, QelTextBuffer& out, long& count) const {
    count = 0;
    // out is cleared before the word is read, which would wipe the input if both were one buffer.
    // The word is therefore copied and the call repeated with the copy.
    if (&out == &in) {
        QelTextBuffer word(in);
        if (word.length() != in.length()) return VekError(kVekErrOutOfMemory, nullptr);
        return cognates(word, out, count);
    }
    out.clear();
    if (in.length() < 1) return nullptr;
    if (!isLoaded()) return VekErrorArgs(344270, {className().c_str()});
    VekMsg* err = nullptr;
    unsigned char* list = analyze(in, kCnsModeGenerate, err);
    if (err) return err;
    VekMsg* m = nullptr;
    if (list) {
        // Each step skips a text and its NUL, and the empty text ends the walk. A list of "ab",
        // "abc" and the empty text moves s from 0 to 3 to 7, where it stops with count 2.
        for (const unsigned char* s = list; *s; s += std::strlen(reinterpret_cast<const char*>(s)) + 1) {
            m = out.put(s, static_cast<long>(std::strlen(reinterpret_cast<const char*>(s))) + 1);
            if (m) break;
            ++count;
        }
        // Reached after a failed put as well, since the loop breaks instead of returning.
        cnsMemoryCallback(2, list, 0);
    } else {
        m = out.put(in);
        if (!m) m = out.put(static_cast<unsigned char>(0));
        if (!m) count = 1;
    }
    out.atPos(0);
    // A failure part way leaves no partial list: out is emptied and count returns to 0.
    if (m) {
        out.clear();
        count = 0;
    }
    return m;
}
