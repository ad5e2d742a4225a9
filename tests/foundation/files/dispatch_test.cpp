// The URL dispatch: classification of names, the handler table and its
// lookup, and what each dispatching function hands to the kind or handler.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/files/filekinds.h"
#include "foundation/files/iohandlers.h"
#include "qel/vekfile.h"
#include "support/scratch_dir.h"

namespace {

// Checks how a name is resolved to a scheme code, a prefix length and possibly a handler, and what
// the file functions then pass on. FakeHandler and RecordingKind stand in for the real targets and
// log their calls as text, so a test compares the log with the calls it expects. The handler table
// and the kind table outlive a single test, so whatever a test registers has to be taken out or
// put back before it ends. CountedFile keeps a live count that exposes files nobody deleted.
int32_t code(VekMsg* m) { return m ? m->errorCode() : 0; }

// A null message, a message of another type and a missing argument all give "", so a wrong result
// fails the comparison instead of crashing the test.
std::string argument(VekMsg* m, int i) {
    auto* a = dynamic_cast<VekArgsMsg*>(m);
    return a && a->argument(i) ? a->argument(i) : "";
}

// A file that counts how many of its kind are alive.
struct CountedFile : VekAbsBinaryFile {
    // Shared by all tests: one that leaves a file undeleted also upsets the checks for 0 in later
    // ones.
    static int alive;
    CountedFile() { ++alive; }
    ~CountedFile() override { --alive; }
    // The overrides just make the class concrete; read and write succeed with a count of 0.
    VekMsg* getLength(VekFileOffset& l) override { l = VekFileOffset(0); return nullptr; }
    VekMsg* setLength(const VekFileOffset&) override { return nullptr; }
    VekMsg* modificationTime(long& s) override { s = 0; return nullptr; }
    VekString name() override { return "counted"; }
    VekMsg* flush() override { return nullptr; }
    VekMsg* read(const VekFileOffset&, void*, unsigned long, long& c) override { c = 0; return nullptr; }
    VekMsg* write(const VekFileOffset&, const void*, unsigned long, long& c) override { c = 0; return nullptr; }
};
int CountedFile::alive = 0;

// Records every call; answers as told.
struct FakeHandler : VekIoHandler {
    std::string schemeWord, ext;
    std::vector<std::string> calls;
    // Good gives a file and no error, Fail an error alone, FailWithFile both, and Nothing neither.
    enum { Good, Fail, FailWithFile, Nothing } mode = Good;

    FakeHandler(std::string s, std::string e) : schemeWord(std::move(s)), ext(std::move(e)) {}
    VekString scheme() override { return schemeWord; }
    VekString extension() override { return ext; }
    VekMsg* answer(VekAbsBinaryFile*& file) {
        // The file is handed out even when an error follows, which leaves the dispatching function
        // with an object it has to delete.
        if (mode == Good || mode == FailWithFile) file = new CountedFile;
        return (mode == Fail || mode == FailWithFile) ? VekError(4711, nullptr) : nullptr;
    }
    VekMsg* create(const char* n, VekAbsBinaryFile*& f, long kb) override {
        calls.push_back("create " + std::string(n) + " " + std::to_string(kb));
        return answer(f);
    }
    VekMsg* open(const char* n, VekAbsBinaryFile*& f, int w) override {
        // The logged number is the write flag: 0 for an open for reading, 1 for reading and
        // writing.
        calls.push_back("open " + std::string(n) + " " + std::to_string(w));
        return answer(f);
    }
    VekMsg* rename(const char* a, const char* b) override {
        calls.push_back("rename " + std::string(a) + " " + b);
        return nullptr;
    }
    VekMsg* remove(const char* n) override {
        calls.push_back("remove " + std::string(n));
        return nullptr;
    }
    VekMsg* exists(const char* n) override {
        calls.push_back("exists " + std::string(n));
        return nullptr;
    }
};

// Registers handlers for one test and takes them out again.
struct Registered {
    // Borrowed pointers: the handlers have to be declared before this object, so that they are
    // still alive when its destructor unregisters them.
    std::vector<VekIoHandler*> handlers;
    explicit Registered(std::initializer_list<VekIoHandler*> hs) : handlers(hs) {
        for (VekIoHandler* h : handlers) EXPECT_EQ(vkRegisterIoHandler(h), 1);
    }
    // Runs also when a failed ASSERT leaves the test early, so the table does not keep pointers to
    // dead handlers.
    ~Registered() {
        for (VekIoHandler* h : handlers) vkUnregisterIoHandler(h);
    }
};

TEST(UrlSchemeTest, ClassifiesNamesByTheirSchemeWord) {
    // The prefix length includes the colon, so "termio:" gives 7. Letter case does not matter. An
    // unknown word such as "mailto", or a drive letter, makes the whole name a local file with
    // prefix 0. "VkShM" is a known word even with no handler registered: it gets the handler code
    // and a null handler.
    struct Case {
        std::string name;
        int code;
        long prefix;
    } cases[] = {
        {"HTTP://host/x", kSchemeHttp, 5},
        {"http://host/x", kSchemeHttp, 5},
        {"C:\\dir\\x.dat", kSchemeFile, 0},
        {"file:C:\\x.dat", kSchemeFile, 5},
        {"FILE:/tmp/x", kSchemeFile, 5},
        {"termio:stdin", kSchemeTermio, 7},
        {"news:group", kSchemeNews, 5},
        {"gopher://h/1", kSchemeGopher, 7},
        {"ftp://h/f", kSchemeFtp, 4},
        {"vkmem://1-2", kSchemeVkmem, 6},
        {"VkShM:seg", kSchemeHandler, 6},
        {"mailto:x", kSchemeFile, 0},
        {"/tmp/http:x", kSchemeFile, 0},
        {"1http:x", kSchemeFile, 0},
        {"", kSchemeFile, 0},
        {std::string(23, 'a') + ":x", kSchemeFile, 0},
        {std::string(24, 'a') + ":x", kSchemeFile, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that the prefix is also written when it is 0.
        long prefix = -1;
        VekIoHandler* handler = nullptr;
        EXPECT_EQ(vkUrlScheme(c.name.c_str(), &prefix, &handler), c.code) << c.name;
        EXPECT_EQ(prefix, c.prefix) << c.name;
        EXPECT_EQ(handler, nullptr) << c.name;
    }
}

TEST(UrlSchemeTest, HandlersServeSchemeWordsAndExtensions) {
    // The two lengths lie on either side of the limit: 23 letters still form a scheme word, with
    // prefix 24, while 24 letters do not, although a handler is registered for them.
    const std::string word23(23, 'w'), word24(24, 'w');
    FakeHandler byWord("vkshm", ""), longWord(word23, ""), tooLong(word24, ""), byExt("", "fake");
    Registered reg{&byWord, &longWord, &tooLong, &byExt};
    // The extension is what follows the last dot, provided no slash comes after it and something
    // stands before it; so "a.b.fake" matches, but ".fake" and "a.fake/b" do not. A handler found
    // this way gets prefix 0. With the 24-letter word no scheme is recognised, so the lookup goes
    // on to the extension.
    struct Case {
        std::string name;
        int code;
        long prefix;
        VekIoHandler* handler;
    } cases[] = {
        {"vkshm:seg", kSchemeHandler, 6, &byWord},
        {"VKSHM:seg", kSchemeHandler, 6, nullptr},  // the handler's word is exact
        {word23 + ":x", kSchemeHandler, 24, &longWord},
        {word24 + ":x", kSchemeFile, 0, nullptr},  // not a scheme word
        {word24 + ":x.fake", kSchemeHandler, 0, &byExt},
        {"dir/a.fake", kSchemeHandler, 0, &byExt},
        {"a.b.fake", kSchemeHandler, 0, &byExt},
        {"x\\y.fake", kSchemeHandler, 0, &byExt},  // a backslash is a plain character
        {".fake", kSchemeFile, 0, nullptr},
        {"a.fake/b", kSchemeFile, 0, nullptr},
        {"a.fak", kSchemeFile, 0, nullptr},
        {"a.", kSchemeFile, 0, nullptr},
        {"http://h/a.fake", kSchemeHttp, 5, nullptr},  // URL form: no extension lookup
    };
    for (const Case& c : cases) {
        long prefix = -1;
        VekIoHandler* handler = nullptr;
        EXPECT_EQ(vkUrlScheme(c.name.c_str(), &prefix, &handler), c.code) << c.name;
        EXPECT_EQ(prefix, c.prefix) << c.name;
        EXPECT_EQ(handler, c.handler) << c.name;
    }
    EXPECT_EQ(findIoHandler("vkshm", "fake"), &byWord);
    EXPECT_EQ(findIoHandler("", "fake"), &byExt);
    // An empty string matches nothing, although byWord has an empty extension and byExt an empty
    // word.
    EXPECT_EQ(findIoHandler("", ""), nullptr);
    // The word has to match as a whole; a longer one that begins with it is not found.
    EXPECT_EQ(findIoHandler("vkshmx", ""), nullptr);
}

TEST(IoHandlerTableTest, HoldsTwentyHandlersFirstMatchWins) {
    // The table stores addresses, so the handlers live on the heap, where growth of the vector
    // does not move them.
    std::vector<std::unique_ptr<FakeHandler>> hs;
    for (int i = 0; i < kIoHandlerTableSize; ++i) {
        hs.push_back(std::make_unique<FakeHandler>("dup", ""));
        // Filling all the entries works only if earlier tests have left the table empty.
        ASSERT_EQ(vkRegisterIoHandler(hs.back().get()), 1) << i;
    }
    FakeHandler extra("extra", "");
    EXPECT_EQ(vkRegisterIoHandler(&extra), 0);
    // All the handlers share one word, so the result shows the search order: the first registered
    // wins, and the second takes over once the first is out.
    EXPECT_EQ(findIoHandler("dup", ""), hs[0].get());
    EXPECT_EQ(vkUnregisterIoHandler(hs[0].get()), 1);
    EXPECT_EQ(findIoHandler("dup", ""), hs[1].get());
    // The freed entry takes the next handler.
    EXPECT_EQ(vkRegisterIoHandler(&extra), 1);
    EXPECT_EQ(findIoHandler("extra", ""), &extra);
    EXPECT_EQ(vkUnregisterIoHandler(&extra), 1);
    EXPECT_EQ(vkUnregisterIoHandler(&extra), 0);
    // The first handler is already out; its second removal just returns 0, which is ignored here.
    for (auto& h : hs) vkUnregisterIoHandler(h.get());
    EXPECT_EQ(findIoHandler("dup", ""), nullptr);
    // The table is empty again, so this 0 comes from the null pointer and not from a lack of room.
    EXPECT_EQ(vkRegisterIoHandler(nullptr), 0);
}

TEST(DispatchTest, VkshmWithoutHandlerFailsWith100Everywhere) {
    // The variable's own address serves as a non-null value that is never dereferenced, so the
    // later null checks prove that the failing call cleared it.
    VekAbsBinaryFile* f = reinterpret_cast<VekAbsBinaryFile*>(&f);
    EXPECT_EQ(code(VekFileRemove("vkshm:x")), 100);
    EXPECT_EQ(code(VekFileExists("vkshm:x")), 100);
    EXPECT_EQ(code(VekFileRename("vkshm:x", "vkshm:y")), 100);
    EXPECT_EQ(code(VekBinaryFileCreate("vkshm:x", f, 1)), 100);
    EXPECT_EQ(f, nullptr);
    // Set again because the failed create has just made it null.
    f = reinterpret_cast<VekAbsBinaryFile*>(&f);
    EXPECT_EQ(code(VekBinaryFileOpenRead("vkshm:x", f)), 100);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(code(VekBinaryFileOpenReadWrite("VKSHM:x", f)), 100);
    EXPECT_EQ(f, nullptr);
}

// The two renames put the local file once on the target side and once on the source side; its
// content has to survive both.
TEST(DispatchTest, RenameAcrossKindsGives52AndTouchesNothing) {
    ScratchDir dir;
    std::string local = dir.put("c.dat", "keep");
    EXPECT_EQ(code(VekFileRename("HTTP://host/x", local.c_str())), 52);
    EXPECT_EQ(code(VekFileRename(local.c_str(), "termio:stdout")), 52);
    EXPECT_EQ(ScratchDir::contents(local), "keep");
}

TEST(DispatchTest, HandlersGetTheRestOfTheName) {
    // One handler serves both the word and the extension, so the two routes end up in one log, in
    // call order.
    FakeHandler h("vkshm", "fake");
    Registered reg{&h};
    VekAbsBinaryFile* f = nullptr;
    EXPECT_EQ(VekBinaryFileCreate("vkshm:seg", f, 7), nullptr);
    ASSERT_NE(f, nullptr);
    delete f;
    // Only the text up to the colon is cut, so the slashes stay in "//seg". The handler's open has
    // no parameter for the extra text "hdr", which therefore does not appear in the log.
    EXPECT_EQ(VekBinaryFileOpenReadWrite("vkshm://seg", f, "hdr"), nullptr);
    delete f;
    // A name matched by its extension has no prefix and arrives whole.
    EXPECT_EQ(VekBinaryFileOpenRead("x/y.fake", f), nullptr);
    delete f;
    EXPECT_EQ(VekFileExists("vkshm:seg"), nullptr);
    EXPECT_EQ(VekFileRemove("a.fake"), nullptr);
    // The two names reach the same handler by different routes and are cut separately: "vkshm:a"
    // becomes "a", while "b.fake" stays as it is.
    EXPECT_EQ(VekFileRename("vkshm:a", "b.fake"), nullptr);
    std::vector<std::string> expected = {
        "create seg 7", "open //seg 1", "open x/y.fake 0", "exists seg", "remove a.fake",
        "rename a b.fake",
    };
    EXPECT_EQ(h.calls, expected);
    EXPECT_EQ(CountedFile::alive, 0);
}

TEST(DispatchTest, AFailedOpenLeavesNoFileWithTheCaller) {
    FakeHandler h("vkshm", "");
    Registered reg{&h};
    VekAbsBinaryFile* f = nullptr;

    h.mode = FakeHandler::FailWithFile;  // an error with a half-made file
    // The handler's own error code comes through unchanged, but the file it made has to be deleted
    // and the caller's pointer left null.
    EXPECT_EQ(code(VekBinaryFileOpenRead("vkshm:x", f)), 4711);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(code(VekBinaryFileCreate("vkshm:x", f, 0)), 4711);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(CountedFile::alive, 0);

    h.mode = FakeHandler::Nothing;  // neither a file nor an error
    VekMsg* m = VekBinaryFileOpenRead("vkshm:x", f);
    // With no error from the handler, the dispatching function makes its own, which carries the
    // full name, prefix included, and has no earlier message chained to it.
    EXPECT_EQ(code(m), 0x40007);
    EXPECT_EQ(argument(m, 0), "vkshm:x");
    EXPECT_EQ(m->previous(), nullptr);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(code(VekBinaryFileCreate("vkshm:x", f, 0)), 0x40007);
}

// The slots of the kind table: an empty slot refuses with 0x40007 and the
// name; a kind put there gets the rest of the name, and only the HTTP kind
// gets the extra text.
struct RecordingKind {
    // A kind is a set of plain function pointers without an object, so the log has to be static.
    static std::vector<std::string> calls;
    static VekMsg* open(const char* r, VekAbsBinaryFile*& f, int w, const char* extra) {
        // A null extra text is logged as "(none)", since appending a null pointer to a string is
        // undefined.
        calls.push_back("open " + std::string(r) + " " + std::to_string(w) + " " +
                        (extra ? extra : "(none)"));
        f = new CountedFile;
        return nullptr;
    }
    static VekMsg* create(const char* r, VekAbsBinaryFile*& f, long kb) {
        calls.push_back("create " + std::string(r) + " " + std::to_string(kb));
        f = new CountedFile;
        return nullptr;
    }
    static VekMsg* remove(const char* r) { calls.push_back("remove " + std::string(r)); return nullptr; }
    static VekMsg* exists(const char* r) { calls.push_back("exists " + std::string(r)); return nullptr; }
    static VekMsg* rename(const char* a, const char* b) {
        calls.push_back("rename " + std::string(a) + " " + b);
        return nullptr;
    }
};
std::vector<std::string> RecordingKind::calls;
// The order is open, create, remove, exists, rename. remove and exists have the same signature, so
// swapping them would still compile.
const VekFileKind kRecording = {RecordingKind::open, RecordingKind::create, RecordingKind::remove,
                                RecordingKind::exists, RecordingKind::rename};

TEST(DispatchTest, KindSlotsTakeKindsAtRunTime) {
    // Registering returns the previous kind, which is kept for the restore at the end; a null kind
    // empties the slot.
    const VekFileKind* oldHttp = vkRegisterFileKind(kSchemeHttp, nullptr);
    const VekFileKind* oldFtp = vkRegisterFileKind(kSchemeFtp, &kRecording);
    VekAbsBinaryFile* f = reinterpret_cast<VekAbsBinaryFile*>(&f);
    VekMsg* m = VekBinaryFileOpenRead("HTTP://host/x", f, "Accept: x");
    EXPECT_EQ(code(m), 0x40007);
    // The error names the file as the caller wrote it, not the rest after the prefix.
    EXPECT_EQ(argument(m, 0), "HTTP://host/x");
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(code(VekFileExists("http://host/x")), 0x40007);
    EXPECT_EQ(code(VekFileRemove("http://host/x")), 0x40007);
    EXPECT_EQ(code(VekFileRename("http://host/x", "http://host/y")), 0x40007);
    EXPECT_EQ(code(VekBinaryFileCreate("http://host/x", f, 0)), 0x40007);

    vkRegisterFileKind(kSchemeHttp, &kRecording);
    // The log is static, so it is emptied before the calls that are compared below.
    RecordingKind::calls.clear();
    EXPECT_EQ(VekBinaryFileOpenRead("HTTP://host/x", f, "Accept: x"), nullptr);
    delete f;
    // Both slots hold the same kind, so the missing extra text here shows that the choice is made
    // from the scheme before the kind is called.
    EXPECT_EQ(VekBinaryFileOpenReadWrite("ftp://host/y", f, "Accept: x"), nullptr);
    delete f;
    EXPECT_EQ(VekBinaryFileCreate("ftp://host/z", f, 2), nullptr);
    delete f;
    EXPECT_EQ(VekFileExists("ftp://h/e"), nullptr);
    EXPECT_EQ(VekFileRemove("ftp://h/r"), nullptr);
    // "ftp" and "FTP" count as the same kind, so this is not a rename across kinds.
    EXPECT_EQ(VekFileRename("ftp://h/a", "FTP://h/b"), nullptr);
    std::vector<std::string> expected = {
        "open //host/x 0 Accept: x", "open //host/y 1 (none)", "create //host/z 2",
        "exists //h/e", "remove //h/r", "rename //h/a //h/b",
    };
    EXPECT_EQ(RecordingKind::calls, expected);
    EXPECT_EQ(CountedFile::alive, 0);

    // The checks above are all EXPECT, so a failure there does not skip this restore.
    EXPECT_EQ(vkRegisterFileKind(kSchemeHttp, oldHttp), &kRecording);
    vkRegisterFileKind(kSchemeFtp, oldFtp);
    // The handler code takes no kind: registering returns null and the slot still reads as null
    // afterwards.
    EXPECT_EQ(vkRegisterFileKind(kSchemeHandler, &kRecording), nullptr);
    EXPECT_EQ(vkFileKind(kSchemeHandler), nullptr);
    EXPECT_EQ(vkFileKind(kSchemeFile), &vkLocalFileKind);
}

TEST(DispatchTest, FileSchemeReachesLocalFiles) {
    ScratchDir dir;
    std::string name = dir.put("x.dat", "data");
    VekAbsBinaryFile* f = nullptr;
    ASSERT_EQ(VekBinaryFileOpenRead(("file:" + name).c_str(), f), nullptr);
    // Declared after the scratch directory, so the file is closed before the directory goes away.
    std::unique_ptr<VekAbsBinaryFile> owned(f);
    EXPECT_EQ(f->name(), name);  // the prefix is not part of the local name
    char buffer[4];
    long count = 0;
    EXPECT_EQ(f->read(VekFileOffset(0), buffer, 4, count), nullptr);
    // The buffer has no terminating NUL, so the length is given explicitly.
    EXPECT_EQ(std::string(buffer, 4), "data");
}

}  // namespace
