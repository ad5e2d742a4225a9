// Stop-word lists.
#include "language/stopwords.h"

#include <cstring>
#include <new>

#include "language/std8bit.h"
#include "qel/vekfile.h"
#include "storage/btreepage.h"

namespace {

// Keeps stop words as keys without data in one B-tree page, fills it from a word file or a stored
// buffer, and answers whether a word is in it. File text is split into lines, and each line is
// canonized, checked for a repeat and inserted; a restore inserts the stored bytes as they are.
// The iterator holds no position of its own: it moves the cursor in the list's table, which itemAt
// also sets, so iterators over one list move together. The subcomponent wraps such a list with a
// component spec and finds the word file through its definition entry.
class QelGenericStopWordIterator : public QelStopWordListIterator {
public:
    QelGenericStopWordIterator(const QelGenericStopWordList& list) : list_(list) {}
    VekMsg* num(long& n) const override { return list_.num(n); }
    long position() const override { return cursor(); }
    int atEnd() const override { return cursor() >= list_.length(); }
    int atStart() const override { return cursor() == 0; }
    // Returns 1 with the word in out, or 0 with the message in err, for example when the cursor is
    // past the last word.
    int item(QelTextBuffer& out, VekMsg*& err) const override {
        err = list_.itemAt(cursor(), out);
        return err ? 0 : 1;
    }
    // A lookup only; the cursor stays where it is.
    int contains(const QelTextBuffer& word, VekMsg*& err) const override {
        err = nullptr;
        return list_.isStopWord(word);
    }
    VekMsg* forward(long n) override { return move(n); }
    VekMsg* next() override { return move(1); }
    VekMsg* increment() override { return move(1); }
    VekMsg* back(long n) override { return move(-n); }
    VekMsg* previous() override { return move(-1); }
    VekMsg* toFirst() override { return set(0); }
    // The end is one past the last word: with 5 words the cursor becomes 5, where atEnd is true
    // and item fails.
    VekMsg* toEnd() override { return set(list_.length()); }
    VekMsg* reset() override { return set(0); }

private:
    int32_t cursor() const { return list_.table().cursor; }
    // Takes any value without a range check; itemAt refuses a bad position when the word is asked
    // for.
    VekMsg* set(long v) {
        list_.table().cursor = static_cast<int32_t>(v);
        return nullptr;
    }
    VekMsg* move(long n) { return set(static_cast<long>(cursor()) + n); }

    // A reference, so the iterator must not outlive its list.
    const QelGenericStopWordList& list_;
};

}  // namespace

// The caller has to check err, since a failed allocation leaves the list without a table or page.
// err is written only on failure, so a message already in it from the base class of the
// subcomponent is kept.
QelGenericStopWordList::QelGenericStopWordList(VekMsg*& err)
    : table_(new (std::nothrow) QelStopWordTable) {
    if (!table_) {
        err = VekError(kVekErrOutOfMemory, nullptr);
        return;
    }
    VekMsg* m = nullptr;
    table_->page.reset(new (std::nothrow) QelMultiByteBTreePageIterated(m, kFirstBlock));
    if (!table_->page) {
        err = VekError(kVekErrOutOfMemory, nullptr);
        return;
    }
    if (m) err = m;
}

// A copy constructor has no way to return a message, so any failure, including one from reading or
// inserting a word, is thrown as bad_alloc.
QelGenericStopWordList::QelGenericStopWordList(const QelGenericStopWordList& other)
    : ls_(other.ls_), table_(new QelStopWordTable) {
    VekMsg* m = nullptr;
    // Starting at the source's present block size spares the copy the growth steps the source went
    // through.
    int block = other.table_->page ? static_cast<int>(other.table_->page->blockSize()) : kFirstBlock;
    table_->page.reset(new QelMultiByteBTreePageIterated(m, block));
    if (m) throw std::bad_alloc();
    QelTextBuffer word;
    for (long i = 0; i < other.length(); ++i) {
        if (other.itemAt(i, word) || insert(word)) throw std::bad_alloc();
    }
    // itemAt moved the source's cursor during the loop. It ends at the first word, so an iterator
    // in use on the source loses its place.
    other.table_->cursor = 0;
}

QelGenericStopWordList::~QelGenericStopWordList() = default;

// Gives 0 when construction failed, which keeps loops over the words from touching a null page.
long QelGenericStopWordList::length() const {
    return table_ && table_->page ? table_->page->count() : 0;
}

int QelGenericStopWordList::isStopWord(const void* bytes, long n) const {
    if (!table_ || !table_->page || n <= 0 || !bytes) return 0;
    // The same cut as in insert, so an overlong word is found by the first kMaxWord bytes under
    // which it was stored.
    if (n > kMaxWord) n = kMaxWord;
    long position = 0;
    return table_->page->search(bytes, n, position) ? 1 : 0;
}

VekMsg* QelGenericStopWordList::itemAt(long i, QelTextBuffer& out) const {
    // The cursor moves before the range check, so a bad index is kept as the position even though
    // the call fails. The method can be const because the cursor lies behind the table_ pointer.
    table_->cursor = static_cast<int32_t>(i);
    out.clear();
    if (VekMsg* m = out.resizeUp(kMaxWord)) return m;
    // The page takes 16-bit lengths, so a larger buffer is offered as 65535 bytes. keyLength goes
    // in as the room available and comes back as the length of the word.
    uint16_t keyLength = static_cast<uint16_t>(out.size() > 0xFFFF ? 0xFFFF : out.size());
    uint16_t dataLength = 0;
    unsigned char none[1];
    if (i < 0 || i >= length())
        return VekErrorArgs(kQelPageBadIndex, {decimal(length()).c_str(), decimal(i).c_str()});
    if (VekMsg* m = table_->page->entryAt(i, out.data(), keyLength, none, dataLength)) return m;
    out.length(keyLength);
    return nullptr;
}

VekMsg* QelGenericStopWordList::insert(const QelTextBuffer& word) {
    return insert(word.data(), word.length());
}

// When the page is full it grows by one kBlockStep and the insert is tried once more. If that
// would exceed kMaxBlock, the page's no-room message is returned and the word is not added.
VekMsg* QelGenericStopWordList::insert(const void* bytes, long n) {
    if (n > kMaxWord) n = kMaxWord;
    QelMultiByteBTreePageIterated& page = *table_->page;
    long position = 0;
    VekMsg* m = page.insert(bytes, n, nullptr, 0, position);
    if (!m || m->errorCode() != kQelPageNoRoom) return m;
    long grown = static_cast<long>(page.blockSize()) + kBlockStep;
    if (grown > kMaxBlock) return m;
    if (VekMsg* r = page.resize(static_cast<uint16_t>(grown))) return r;
    return page.insert(bytes, n, nullptr, 0, position);
}

// The iterator is allocated for the caller and uses this list's shared cursor. It is null, with
// err set, when memory runs out.
QelStopWordListIterator* QelGenericStopWordList::iterator(VekMsg*& err) const {
    auto* it = new (std::nothrow) QelGenericStopWordIterator(*this);
    if (!it) err = VekError(kVekErrOutOfMemory, nullptr);
    return it;
}

// Four bytes for the count, then four for the length of each word plus its bytes. The words "the"
// and "of" need 4 + 7 + 6 = 17. Must stay in step with storeOn.
long QelGenericStopWordList::storageSize() const {
    long n = 4;
    for (long i = 0; i < length(); ++i) {
        uint16_t k = 0;
        table_->page->keyAt(i, k);
        n += 4 + k;
    }
    return n;
}

VekMsg* QelGenericStopWordList::storeOn(QelInteropBuffer& out) const {
    Put(out, static_cast<int32_t>(length()));
    for (long i = 0; i < length(); ++i) {
        uint16_t k = 0;
        const unsigned char* key = table_->page->keyAt(i, k);
        Put(out, static_cast<int32_t>(k));
        Put(out, key, k);
    }
    return nullptr;
}

// The old words are dropped before anything is read, and a failure part way leaves the words
// inserted so far. The final message wraps the cause with the progress made: if the third of 3
// words is cut short, it reports 2 and 3.
VekMsg* QelGenericStopWordList::restoreFrom(const QelLanguageSystem& ls, QelInteropBuffer& in) {
    ls_ = &ls;
    table_->page->clear();
    table_->cursor = 0;
    int32_t count = 0;
    long read = 0;
    VekMsg* m = nullptr;
    Get(in, count);
    if (!in.isOk()) {
        m = VekError(kQelStopShortBuffer, nullptr);
    } else if (count < 0) {
        m = VekErrorArgs(kQelStopNegativeCount, {decimal(count).c_str()});
    } else {
        for (; read < count; ++read) {
            int32_t n = 0;
            Get(in, n);
            if (!in.isOk()) {
                m = VekError(kQelStopShortBuffer, nullptr);
                break;
            }
            // insert would silently shorten an overlong word, so a length outside 1 to kMaxWord is
            // refused here before the bytes are claimed.
            if (n < 1 || n > kMaxWord) {
                m = VekErrorArgs(kQelStopBadLength, {decimal(n).c_str()});
                break;
            }
            const unsigned char* at = in.claim(static_cast<std::size_t>(n));
            if (!at) {
                m = VekError(kQelStopShortBuffer, nullptr);
                break;
            }
            if ((m = insert(at, n))) break;
        }
    }
    if (m) return VekErrorArgs(kQelStopRestoreFailed, {decimal(read).c_str(), decimal(count).c_str()}, m);
    return nullptr;
}

VekMsg* QelGenericStopWordList::readList(const QelLanguageSystem& ls, const VekString& fileName) {
    ls_ = &ls;
    VekAbsBinaryFile* file = nullptr;
    if (VekMsg* m = VekBinaryFileOpenRead(fileName.c_str(), file))
        return VekErrorArgs(0x40000, {fileName.c_str()}, m);
    std::unique_ptr<VekAbsBinaryFile> holder(file);
    VekFileOffset size;
    if (VekMsg* m = file->getLength(size)) return VekErrorArgs(0x40000, {fileName.c_str()}, m);
    int64_t n = size.asInt64();
    if (n < 0 || n > INT32_MAX) return VekErrorArgs(0x40000, {fileName.c_str()});
    QelTextBuffer text;
    // The extra byte means that an empty file still asks for a buffer of one byte.
    if (VekMsg* m = text.resizeUp(n + 1)) return m;
    long got = 0;
    if (n > 0) {
        VekMsg* m = file->read(VekFileOffset(uint32_t{0}), text.data(), static_cast<unsigned long>(n), got);
        // A read that reports no error but delivers fewer bytes than the file's length is a
        // failure too; m is then null and the message has no cause attached.
        if (m || got < n)
            return VekErrorArgs(kQelStopShortRead,
                                {decimal(got).c_str(), decimal(static_cast<long>(n)).c_str(),
                                 fileName.c_str()},
                                m);
    }
    // The file is released before parsing, as the whole text is now in memory.
    holder.reset();
    text.length(n);
    text.atPos(0);
    return readText(ls, text, fileName);
}

VekMsg* QelGenericStopWordList::readText(const QelLanguageSystem& ls, QelTextBuffer& text,
                                         const VekString& source) {
    ls_ = &ls;
    QelTextBuffer lineEnd;
    long endLength = ls.fromCChar(lineEnd, '\n');
    // The length of a newline as the language system writes it, taken as at least 1 so that a
    // complete line loses its ending.
    if (endLength < 1) endLength = 1;
    QelTextBuffer line;
    int atEnd = 0;
    while (text.atPos() < text.length()) {
        long before = text.atPos();
        int complete = 0;
        if (VekMsg* m = ls.readLine(text, atEnd, line, complete)) return m;
        if (line.length() == 0) {
            // If no line came and the position did not move, the call is repeated with atEnd set,
            // giving readLine the chance to hand out an unfinished last line. Without the second
            // test the loop would never end.
            if (text.atPos() == before) {
                if (atEnd) break;  // nothing more can be taken
                atEnd = 1;
            }
            continue;
        }
        // Only a complete line carries an ending. With a one-byte newline "the" arrives as 4 bytes
        // and is cut to 3; a last line without a newline is kept whole.
        if (complete && line.length() >= endLength) line.length(line.length() - endLength);
        if (line.length() == 0) continue;
        line.atPos(0);
        // Canonizing comes before the lookup, so spellings with the same canonical form count as
        // repeats. It can also empty the line, hence the second length test.
        if (VekMsg* m = ls.canonize(line)) return m;
        if (line.length() == 0) continue;
        if (isStopWord(line)) {
            VekString word(reinterpret_cast<const char*>(line.data()),
                           static_cast<unsigned>(line.length() > kMaxWord ? kMaxWord : line.length()));
            // A repeat is only a warning and reading goes on. The word is shown cut to kMaxWord,
            // the length at which it was compared.
            VekReportWarning(VekErrorArgs(kQelStopRepeatedWord, {word.c_str(), source.c_str()}));
            continue;
        }
        if (VekMsg* m = insert(line)) return m;
    }
    return nullptr;
}

// ---- The subcomponent ----------------------------------------------------------

QelStopWordMultiByte::QelStopWordMultiByte(VekMsg*& err) : QelStopWordList(err), list_(err) {
    spec_ = qelSpecFromTexts(344282, 344283, kQelProtoStopWords, kQelSubStopWords, "1", "0");
}

VekMsg* QelStopWordMultiByte::createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                            QelSchemaElt& entry) {
    owner_ = &owner;
    VekString name;
    QelSchemaElt first = extractComponentSpecific(entry).nth(1);
    if (!first.isNil()) first.stringValue(name);
    // The file name is required; there is no built-in list to fall back on.
    if (name.empty()) return VekError(344111, nullptr);
    if (VekMsg* m = qelResolveLanguageFile(path, name, path_)) return m;
    return list_.readList(owner, path_);
}

VekMsg* QelStopWordMultiByte::storeOn(QelInteropBuffer& out) const {
    vkIgnore(spec_.storeOn(out));
    return list_.storeOn(out);
}

// The spec is replaced only after it was read whole. The words come from the buffer, so neither
// the word file nor the search path is needed.
VekMsg* QelStopWordMultiByte::restoreFrom(const QelLanguageSystem& owner, const VekSearchPath&,
                                          QelInteropBuffer& in) {
    owner_ = &owner;
    QelComponentSpec stored;
    vkIgnore(stored.restoreFrom(in));
    if (!in.isOk()) return VekError(344110, nullptr);
    spec_ = stored;
    return list_.restoreFrom(owner, in);
}

QelStopWordMultiByteComponent::QelStopWordMultiByteComponent()
    : QelStopWordListComponent(
          qelSpecFromTexts(344282, 344283, kQelProtoStopWords, kQelSubStopWords, "1", "0")) {}

// Beyond the usual match, a spec of the same protocol is accepted under either of two
// subprotocols, this component's own or kQelSubStd8Bit, whatever its other fields say.
int QelStopWordMultiByteComponent::matches(const QelComponentSpec& s) const {
    if (QelComponent::matches(s)) return 1;
    if (!qelSameText(s.protocol, spec_.protocol)) return 0;
    return qelSameText(s.subProtocol, spec_.subProtocol) ||
           qelSameText(s.subProtocol, VekResultString(kQelSubStd8Bit));
}
