// Term sources, the word list and the group.
#include "engine/termsource.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/invertedfile.h"
#include "engine/postingsnodes.h"
#include "engine/searchcontext.h"
#include "engine/termkeys.h"

// Decides which dictionary keys count as terms of a query and where a scan over the keys begins
// and may stop. Words enter as text through addWord, become sortable keys and are packed into a
// word list, which also tracks its lowest and highest key. A group asks its members in the order
// they were added and starts at the lowest of their start keys. Both rely on compareTermKeys,
// which settles empty keys before the language system's function is called and otherwise falls
// back to bytes, a prefix sorting before the longer key. Sources are reference counted.
int32_t compareTermKeys(const QelTermKeys* keys, const uint8_t* a, int32_t la, const uint8_t* b,
                        int32_t lb) {
    if (la == 0 || lb == 0) return la < lb ? -1 : la > lb ? 1 : 0;
    void* ctx = nullptr;
    QelKeyCompareFn fn = keys ? keys->keyCompareFunction(ctx) : nullptr;
    if (fn) {
        long r = fn(ctx, a, la, b, lb);
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    int32_t n = la < lb ? la : lb;
    int c = std::memcmp(a, b, static_cast<size_t>(n));
    if (c) return c < 0 ? -1 : 1;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// ---- the source base ----

QelTermSource::~QelTermSource() {
    if (fields_) fields_->release();
}

void QelTermSource::startKey(QelBuffer& key) const { key.clear(); }

QelTermSource* QelTermSource::sourceFor(const QelFieldSet*) { return nullptr; }

// A source is born with one reference, so its creator must release it even after handing it to a
// group.
void QelTermSource::release() {
    if (--references_ <= 0) delete this;
}

void QelTermSource::attachFieldSet(QelFieldSet* fields) {
    // A later field set is ignored without taking a reference, which keeps the destructor's single
    // release balanced.
    if (fields_ || !fields) return;
    fields->addRef();
    fields_ = fields;
}

int32_t QelTermSource::compare(const QelBuffer& a, const QelBuffer& b) const {
    return compareTermKeys(keys_, a.data(), static_cast<int32_t>(a.dataSize()), b.data(),
                           static_cast<int32_t>(b.dataSize()));
}

// ---- word list ----

QelWordListTermSource::QelWordListTermSource(QelTermKeys* languageSystem, QelFieldSet* fields)
    : QelTermSource(languageSystem), lowest_(1024), highest_(1024), words_(1024) {
    attachFieldSet(fields);
}

VekMsg* QelWordListTermSource::addWord(const QelTextBuffer& word) {
    QelBuffer key(256);
    QelTermKeys base;
    const QelTermKeys* keys = keys_ ? keys_ : &base;
    if (VekMsg* m = keys->toSortable(word, key, QelInvertedFile::kMaxKey, -1)) return m;
    if (!addKey(key)) return VekError(kQelNoMemory, nullptr);
    return nullptr;
}

bool QelWordListTermSource::addKey(const QelBuffer& key) {
    unsigned long n = key.dataSize();
    // The length is stored in one byte, so 255 is the longest key the packed format can hold.
    if (n == 0 || n > 255) return false;
    if (!words_.append(static_cast<unsigned char>(n))) return false;
    if (!words_.append(reinterpret_cast<const char*>(key.data()), n)) return false;
    // Before the first key neither bound belongs to the list, so the count decides. Adding "dog"
    // and then "cat" bytewise leaves "cat" as lowest and "dog" as highest.
    if (count_ == 0 || compare(key, lowest_) < 0) lowest_ = key;
    if (count_ == 0 || compare(key, highest_) > 0) highest_ = key;
    ++count_;
    return true;
}

int32_t QelWordListTermSource::accept(const QelBuffer& key, int32_t* score, int32_t field,
                                      int32_t* cont) {
    // Field 0 and a list without a field set skip this test. For a field outside the set no key
    // can match, so the scan may end at once.
    if (field != 0 && fields_ && !fields_->test(field)) {
        if (cont) *cont = 0;
        return 0;
    }
    // Written before the match is known: a rejected key also leaves 1 here, so only the return
    // value tells a match.
    if (score) *score = 1;
    const uint8_t* p = words_.data();
    const uint8_t* end = p + words_.dataSize();
    // Keys lie in insertion order, so the walk cannot stop early at a larger key. Duplicates are
    // harmless, as the first match returns.
    while (p < end) {
        uint8_t n = *p++;
        if (n == key.dataSize() && std::memcmp(p, key.data(), n) == 0) {
            if (cont) *cont = 1;
            return 1;
        }
        p += n;
    }
    // With "cat" and "dog" bytewise, "cow" is refused but the scan goes on, while "eel" lies past
    // the highest key and ends it.
    if (cont) *cont = count_ > 0 && compare(key, highest_) <= 0 ? 1 : 0;
    return 0;
}

void QelWordListTermSource::startKey(QelBuffer& key) const { key = lowest_; }

void QelWordListTermSource::describe(VekString& text) const {
    const uint8_t* p = words_.data();
    const uint8_t* end = p + words_.dataSize();
    QelTermKeys base;
    const QelTermKeys* keys = keys_ ? keys_ : &base;
    bool first = true;
    while (p < end) {
        uint8_t n = *p++;
        QelBuffer key(reinterpret_cast<const char*>(p), n);
        QelTextBuffer t(64);
        VekString s;
        // The text is converted only when fromSortable returns null; otherwise the word stays
        // empty but keeps its place between separators.
        if (!keys->fromSortable(key, t)) keys->toCString(s, t.data(), t.length());
        if (!first) text += ", ";
        text += s;
        first = false;
        p += n;
    }
}

QelTermSource* QelWordListTermSource::sourceFor(const QelFieldSet* fields) {
    // Compares pointers, not contents: two equal but distinct field sets get separate lists, and
    // null matches a list made without one.
    return fields == fields_ ? this : nullptr;
}

// ---- group ----

QelTermSourceGroup::~QelTermSourceGroup() {
    for (int32_t i = 0; i < count_; ++i) members_[i]->release();
    std::free(members_);
}

bool QelTermSourceGroup::add(QelTermSource* source) {
    if (!source) return false;
    if (count_ == capacity_) {
        // The result goes to a temporary first, so a failed realloc leaves the old array and its
        // members intact.
        auto* m = static_cast<QelTermSource**>(
            std::realloc(members_, sizeof(QelTermSource*) * static_cast<size_t>(capacity_ + 10)));
        if (!m) return false;
        members_ = m;
        capacity_ += 10;
    }
    source->addRef();
    members_[count_++] = source;
    return true;
}

VekMsg* QelTermSourceGroup::addWord(const QelTextBuffer& word, QelFieldSet* fields) {
    QelWordListTermSource* list = nullptr;
    // A member of another kind that serves the field set makes the cast null, and the search goes
    // on.
    for (int32_t i = 0; i < count_ && !list; ++i)
        if (QelTermSource* s = members_[i]->sourceFor(fields))
            list = dynamic_cast<QelWordListTermSource*>(s);
    if (!list) {
        list = new (std::nothrow) QelWordListTermSource(keys_, fields);
        if (!list) return VekError(kQelNoMemory, nullptr);
        bool added = add(list);
        // If add failed, this deletes the list, so it must not be used before the check below
        // returns.
        list->release();  // the group's reference is the one left
        if (!added) return VekError(kQelNoMemory, nullptr);
    }
    return list->addWord(word);
}

int32_t QelTermSourceGroup::accept(const QelBuffer& key, int32_t* score, int32_t field,
                                   int32_t* cont) {
    for (int32_t i = 0; i < count_; ++i)
        if (members_[i]->accept(key, score, field, cont)) return 1;
    return 0;
}

void QelTermSourceGroup::startKey(QelBuffer& key) const {
    key.clear();
    QelBuffer k(256);
    for (int32_t i = 0; i < count_; ++i) {
        members_[i]->startKey(k);
        // The first member must be taken unconditionally: key was just cleared, and nothing
        // compares lower than an empty key. One member with the default empty start key makes the
        // scan begin at the front of the dictionary.
        if (i == 0 || compare(k, key) < 0) key = k;
    }
}

void QelTermSourceGroup::describe(VekString& text) const {
    text += "(";
    for (int32_t i = 0; i < count_; ++i) {
        if (i) text += " ";
        members_[i]->describe(text);
    }
    text += ")";
}

// ---- the holder's forwarding ----

int32_t QelObjectHolder::nextTerm(const QelBuffer& key, int32_t* score, int32_t field, int32_t* cont) {
    // An object that is no term source, or none at all, yields 0 and leaves score and cont
    // unwritten.
    auto* source = dynamic_cast<QelTermSource*>(object());
    return source ? source->accept(key, score, field, cont) : 0;
}
