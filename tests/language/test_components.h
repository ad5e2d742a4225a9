// Small components for the pipeline tests, registered in the dictionary
// under their own subprotocols: a stop-word list ("the", "of"), a
// decompounder that splits words at '+', a stemmer that drops a final 's'
// from words of at least three bytes, and a canonizer that doubles every
// byte (it changes the length of what it canonizes).
#ifndef QEL_TESTS_LANGUAGE_TEST_COMPONENTS_H
#define QEL_TESTS_LANGUAGE_TEST_COMPONENTS_H

#include <cstring>
#include <string>
#include <vector>

#include "language/dictionary.h"
#include "language/subcomponents.h"

namespace langtest {

// Supplies the overrides the test components have in common, so that a derived class adds little
// more than its own language work. Kind is the subcomponent interface to implement. Since the base
// depends on the template parameter, its members must be reached through this->, or the compiler
// would not find them.
template <class Kind>
class TestPiece : public Kind {
public:
    explicit TestPiece(VekMsg*& err, const char* sub) : Kind(err) {
        this->spec_.name = std::string("test ") + sub;
        this->spec_.subProtocol = sub;
        this->spec_.majorVersion = "1";
    }
    void* asProtocol(const VekString& p, const VekString& s) override {
        return this->baseAsProtocol(p, s);
    }
    VekMsg* testCompatibility(QelLangSysRTTI& o) const override {
        return this->baseTestCompatibility(o);
    }
    const char* className() const override { return "TestPiece"; }
    // All three strings come back empty, so a piece is tied to no locale.
    VekMsg* locale(VekString& a, VekString& b, VekString& c) const override {
        a = b = c = "";
        return nullptr;
    }
    unsigned short minBytesPerCharacter() const override { return 0; }
    unsigned short maxBytesPerCharacter() const override { return 0; }
    VekMsg* debugDump(QelTextBuffer&, int) const override { return nullptr; }
    VekMsg* forkInitialize() override { return nullptr; }
    // The definition is accepted unread, because the behaviour of these pieces is fixed in their
    // code.
    VekMsg* createFromDef(const QelLanguageSystem&, const VekSearchPath&, QelSchemaElt&) override {
        return nullptr;
    }
    // The stored form is that of spec_ alone. A piece that gains state of its own must extend the
    // size, storeOn and restoreFrom together.
    long storageSize() const override { return this->spec_.storageSize(); }
    VekMsg* storeOn(QelInteropBuffer& out) const override { return this->spec_.storeOn(out); }
    VekMsg* restoreFrom(const QelLanguageSystem&, const VekSearchPath&,
                        QelInteropBuffer& in) override {
        return this->spec_.restoreFrom(in);
    }
};

class TestStopWords : public TestPiece<QelStopWordList> {
public:
    explicit TestStopWords(VekMsg*& err) : TestPiece(err, "teststop") {}
    int isStopWord(const QelToken& w) const override { return isStopWord(w.data(), w.length()); }
    int isStopWord(const QelTextBuffer& w) const override { return isStopWord(w.data(), w.length()); }
    // The other two overloads end here. Bytes are compared exactly, so "The" is not a stop word,
    // and n must not be negative because it is cast to an unsigned size.
    int isStopWord(const void* p, long n) const override {
        std::string s(static_cast<const char*>(p), static_cast<std::size_t>(n));
        return s == "the" || s == "of";
    }
    // Here and in num the count is written out by hand, and must change with the words compared in
    // isStopWord.
    long length() const override { return 2; }
    QelStopWordListIterator* iterator(VekMsg*& err) const override {
        err = nullptr;
        return nullptr;
    }
    VekMsg* num(long& n) const override {
        n = 2;
        return nullptr;
    }
    VekMsg* itemAt(long, QelTextBuffer&) const override { return nullptr; }
    VekMsg* insert(QelTextBuffer&) override { return nullptr; }
};

class TestSplitter : public TestPiece<QelDecompounder> {
public:
    explicit TestSplitter(VekMsg*& err) : TestPiece(err, "testsplit") {}
    // An empty list means that the word has no parts. Otherwise "ab+c" gives "ab" and "c": the
    // first pass finds the plus at 2 and moves on to 3, the second finds none and takes the rest.
    // Empty parts are kept, so "ab+" gives "ab" and "".
    VekMsg* decompound(const QelToken& word, QelTokenList& list) const override {
        list.clear();
        std::string s(static_cast<const char*>(word), static_cast<std::size_t>(word.length()));
        if (s.find('+') == std::string::npos) return nullptr;
        std::size_t at = 0;
        for (;;) {
            std::size_t plus = s.find('+', at);
            std::string part = s.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
            QelToken t(word);
            // A failure here leaves the parts appended so far in the list.
            if (VekMsg* m = t.copyFrom(part.data(), static_cast<long>(part.size()))) return m;
            if (VekMsg* m = list.append(t)) return m;
            if (plus == std::string::npos) break;
            at = plus + 1;
        }
        return nullptr;
    }
};

class TestStemmer : public TestPiece<QelStemmer> {
public:
    explicit TestStemmer(VekMsg*& err) : TestPiece(err, "teststem") {}
    // stem does not check this limit itself: called directly with "is" it would give "i".
    long minStemmableLength() const override { return 3; }
    VekMsg* stem(const QelToken& in, QelToken& out) const override {
        out = in;
        // After the assignment out may share its representation with in, so it is made private
        // before its text is cut.
        if (VekMsg* m = out.makePrivate()) return m;
        if (out.length() > 0 && out[out.length() - 1] == 's')
            if (VekMsg* m = out.length(out.length() - 1)) return m;
        // The mark is set even when there was no 's' to drop.
        return out.isStemmed(1);
    }
};

class TestDoubler : public TestPiece<QelCanonizer> {
public:
    explicit TestDoubler(VekMsg*& err) : TestPiece(err, "testdouble") {}
    int isPostCanonize() const override { return 0; }
    int isPreCanonize() const override { return 1; }
    // The bytes are copied out first because the buffer is cleared before the doubled text goes
    // in: "ab" becomes "aabb". The cursor is then put back to 0, also when put fails.
    VekMsg* canonize(QelTextBuffer& text) const override {
        std::string s(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(text.length()));
        std::string d;
        for (char c : s) d += std::string(2, c);
        text.clear();
        VekMsg* m = text.put(d.data(), static_cast<long>(d.size()));
        text.atPos(0);
        return m;
    }
    // The private copy keeps the doubling away from the input token, whose representation out may
    // share.
    VekMsg* canonize(const QelToken& in, QelToken& out) const override {
        out = in;
        if (VekMsg* m = out.makePrivate()) return m;
        return canonize(out.mutableText());
    }
};

// Ties a component type, which the dictionary registers, to the Instance class that makeInstance
// creates for it.
template <class ComponentBase, class Instance>
class TestComponent : public ComponentBase {
public:
    explicit TestComponent(const char* sub) {
        this->spec_.subProtocol = sub;
        this->spec_.name = std::string("test ") + sub;
    }
    // The qualified call runs the base version directly. An unqualified comparison of the same
    // types would come back to this override and never end.
    int operator==(const QelComponentSpec& s) const override { return QelComponent::operator==(s); }
    int operator==(const QelComponent& c) const override { return QelComponent::operator==(c); }
    QelLangSysRTTI* makeInstance(VekMsg*& err) const override {
        return qelMakeInstance<Instance>(err, true);
    }
};

// The initializer of the static runs at the first call only, so each fixture may call this without
// registering the components again. As the function is inline, the test files that include it
// share that one static.
inline void registerTestComponents() {
    static bool done = [] {
        VekMsg* err = nullptr;
        QelComponentDictionary* d = vkComponentDictionary(nullptr, err);
        EXPECT_NE(d, nullptr);
        EXPECT_EQ(d->registerComponent(new TestComponent<QelStopWordListComponent, TestStopWords>("teststop")), nullptr);
        EXPECT_EQ(d->registerComponent(new TestComponent<QelDecompounderComponent, TestSplitter>("testsplit")), nullptr);
        EXPECT_EQ(d->registerComponent(new TestComponent<QelStemmerComponent, TestStemmer>("teststem")), nullptr);
        EXPECT_EQ(d->registerComponent(new TestComponent<QelCanonizerComponent, TestDoubler>("testdouble")), nullptr);
        return true;
    }();
    (void)done;
}

}  // namespace langtest

#endif
