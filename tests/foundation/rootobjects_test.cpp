// Root objects, reference counts and the thread stubs.
#include <gtest/gtest.h>

#include "foundation/mempool_stats.h"
#include "foundation/mempool.h"
#include "qel/qelobject.h"
#include "qel/vekerror.h"
#include "qel/vekreference.h"
#include "qel/vekthread.h"

namespace {

// Adds up the blocks of the variable, default and fixed-size pools. A failed snapshot counts as 0.
// Tests compare two readings and don't expect a fixed number, as other blocks may be in use
// already.
long blocksInUse() {
    MemPoolSnapshot s;
    if (!memPoolSnapshot(&s)) return 0;
    long n = s.variable.count + s.defaultPool.count;
    for (int i = 0; i < s.fixedCount; ++i) n += s.fixed[i].count;
    return n;
}

// Gives up to four distinct non-null addresses, for i from 0 to 3. There is no handler behind
// them, so they may be stored and compared but never called through.
QelErrorHandler* fakeHandler(int i) {
    static int slots[4];
    return reinterpret_cast<QelErrorHandler*>(&slots[i]);
}

// ---- QelObject -------------------------------------------------------------------------

class Widget : public QelObject {
public:
    // Counts the constructor runs of Widget and HugeWidget together; implicit copies are not
    // counted.
    static int constructed;
    // With fail set, the object marks itself as not created. That is how a constructor reports
    // failure here, since it has no return value and throws nothing.
    explicit Widget(QelErrorHandler* h, bool fail = false) : QelObject(h) {
        ++constructed;
        if (fail) created(0);
    }
    const char* className() const override { return "Widget"; }
    char payload[40] = {};
};
int Widget::constructed = 0;

class HugeWidget : public QelObject {
public:
    HugeWidget() : QelObject(nullptr) { ++Widget::constructed; }
    char payload[8192];
};

TEST(QelObjectTest, CreatedFlagHandlerAndName) {
    Widget ok(fakeHandler(0));
    EXPECT_EQ(ok.created(), 1);
    EXPECT_EQ(ok.errHandler(), fakeHandler(0));
    // Setting a handler returns the one it replaces, so this line yields handler 0 and the next
    // one reads handler 1.
    EXPECT_EQ(ok.errHandler(fakeHandler(1)), fakeHandler(0));
    EXPECT_EQ(ok.errHandler(), fakeHandler(1));
    EXPECT_STREQ(ok.className(), "Widget");
    // The qualified name bypasses virtual dispatch and reaches the base version even on a Widget.
    EXPECT_STREQ(static_cast<QelObject&>(ok).QelObject::className(), "QelObject");
    EXPECT_STREQ(QelObject::CLASSNAME(), "QelObject");

    Widget failed(nullptr, true);
    EXPECT_EQ(failed.created(), 0);
    EXPECT_EQ(failed.errHandler(), nullptr);

    Widget copy(ok);
    EXPECT_EQ(copy.created(), 1);
    EXPECT_EQ(copy.errHandler(), fakeHandler(1));
    // Assignment carries over both the created flag and the handler, so a good object turns into a
    // failed one.
    copy = failed;
    EXPECT_EQ(copy.created(), 0);
    EXPECT_EQ(copy.errHandler(), nullptr);
}

TEST(QelObjectTest, ObjectsComeFromThePools) {
    long before = blocksInUse();
    QelObject* w = new Widget(nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(blocksInUse(), before + 1);
    delete w;  // through the virtual destructor and the pool
    EXPECT_EQ(blocksInUse(), before);
}

// The payload of 8192 bytes cannot fit under the limit of 1024. A new expression skips the
// constructor on a null block only if the class's operator new is declared non-throwing; otherwise
// the constructor would run on a null pointer. The unchanged counter proves that it was skipped.
TEST(QelObjectTest, NoMemoryYieldsNullAndRunsNoConstructor) {
    ASSERT_EQ(initMemPools(), 1);
    ASSERT_EQ(memPoolSetVariableLimit(1024), 1);
    int constructed = Widget::constructed;
    HugeWidget* w = new HugeWidget;
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(Widget::constructed, constructed);
    memPoolSetVariableLimit(0);
    quitMemPools(nullptr, 1);
}

// ---- QelRoot ---------------------------------------------------------------------------

class Store : public QelRoot {
public:
    Store() = default;
    // Imitates a constructor that fails: a given message is recorded as the construction result,
    // and null leaves the object in good order.
    Store(VekErrorContext* ctx, VekMsg* failure) : QelRoot(ctx) {
        if (failure) ctError(failure);
    }
    ~Store() override = default;
};

TEST(QelRootTest, ContextFallsBackToTheProcessContext) {
    VekErrorContext* process = VekErrorInit();
    ASSERT_NE(process, nullptr);
    Store plain;
    EXPECT_EQ(plain.VekGetErrorContext(), pVekErrContext);
    EXPECT_EQ(plain.VekGetErrorContext(), process);
    EXPECT_EQ(plain.ctError(), nullptr);

    VekErrorContext own;
    Store withOwn(&own, nullptr);
    EXPECT_EQ(withOwn.VekGetErrorContext(), &own);
    // The setter returns the object's own previous context, not the one in effect. After this line
    // the getter reports the process context, yet the next set returns null, because the object
    // itself had none.
    EXPECT_EQ(withOwn.VekSetErrorContext(nullptr), &own);
    EXPECT_EQ(withOwn.VekGetErrorContext(), process);
    EXPECT_EQ(withOwn.VekSetErrorContext(&own), nullptr);
    VekErrorQuit();
}

TEST(QelRootTest, AFailedConstructionKeepsItsResultAndCopiesCarryIt) {
    VekErrorContext own;
    VekMsg* failure = VekError("cannot open", &own);
    Store s(&own, failure);
    EXPECT_EQ(s.ctError(), failure);
    Store copy(s);
    // Message and context are compared by address, so a copy refers to the same ones as its
    // source.
    EXPECT_EQ(copy.ctError(), failure);
    EXPECT_EQ(copy.VekGetErrorContext(), &own);
    Store other;
    other = s;
    EXPECT_EQ(other.ctError(), failure);
}

TEST(QelRootTest, ObjectsComeFromThePoolsAndNullIsIgnored) {
    long before = blocksInUse();
    Store* s = new Store;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(blocksInUse(), before + 1);
    delete s;
    EXPECT_EQ(blocksInUse(), before);
    // Called directly because a delete expression on a null pointer need not call the operator at
    // all.
    QelRoot::operator delete(nullptr);
    EXPECT_EQ(blocksInUse(), before);
}

// ---- VekReference ----------------------------------------------------------------------

class Shared : public VekReference {
public:
    // The destructor reports through this flag, so the flag must outlive the object. Tests keep it
    // in a local variable and can read it after the object is gone.
    explicit Shared(bool* gone) : gone_(gone) {}
    Shared(const Shared&) = default;
    ~Shared() override { *gone_ = true; }
    void watch(bool* gone) { gone_ = gone; }

private:
    bool* gone_;
};

// A new object starts with a count of 0, not 1, so its creator holds no reference until it adds
// one. Two additions need two removals, and after the second the pointer must not be used again.
TEST(VekReferenceTest, TheLastRemovalDeletes) {
    bool gone = false;
    Shared* s = new Shared(&gone);
    EXPECT_EQ(s->references(), 0u);
    EXPECT_EQ(s->addReference(), 1u);
    EXPECT_EQ(s->addReference(), 2u);
    EXPECT_EQ(s->removeReference(), 1u);
    EXPECT_FALSE(gone);
    EXPECT_EQ(s->references(), 1u);
    EXPECT_EQ(s->removeReference(), 0u);
    EXPECT_TRUE(gone);
}

TEST(VekReferenceTest, DestroyIfNoReferencesSparesHeldObjects) {
    bool gone = false;
    Shared* s = new Shared(&gone);
    s->addReference();
    // A refusal returns 0 and leaves the count at 1, so the holder's later removal still deletes
    // the object.
    EXPECT_EQ(s->destroyIfNoReferences(), 0);
    EXPECT_FALSE(gone);
    EXPECT_EQ(s->references(), 1u);
    s->removeReference();
    EXPECT_TRUE(gone);

    gone = false;
    Shared* unheld = new Shared(&gone);
    EXPECT_EQ(unheld->destroyIfNoReferences(), 1);
    EXPECT_TRUE(gone);
}

TEST(VekReferenceTest, ACopyTakesTheCountAlong) {
    bool goneA = false, goneB = false;
    Shared* a = new Shared(&goneA);
    a->addReference();
    a->addReference();
    // The count of 2 is copied although nobody added a reference to b, so b needs two removals of
    // its own. The copy also inherits the flag goneA, and watch() has to redirect it before b is
    // deleted.
    Shared* b = new Shared(*a);
    EXPECT_EQ(b->references(), 2u);
    a->removeReference();
    a->removeReference();
    EXPECT_TRUE(goneA);
    // The copy is counted on its own, from the count it was given.
    b->watch(&goneB);
    b->removeReference();
    EXPECT_FALSE(goneB);
    b->removeReference();
    EXPECT_TRUE(goneB);
}

// ---- VekThread -------------------------------------------------------------------------

class Worker : public VekThread {
public:
    Worker() = default;
    explicit Worker(long& id) : VekThread(id) {}
    void execute() override { ++runs; }
    int sameAs(const long& id) const { return isEqual(id); }
    int runs = 0;
};

// There is no second thread: spawn() calls execute() and returns when it is done, so runs can be
// read at once. join() has nothing to wait for and runs nothing, which keeps the count at 1, while
// a second spawn() raises it to 2.
TEST(VekThreadTest, SpawnRunsTheWorkBeforeItReturns) {
    Worker w;
    EXPECT_EQ(w.spawn(), VekThreadSuccess);
    EXPECT_EQ(w.runs, 1);
    EXPECT_EQ(w.join(), VekThreadSuccess);
    EXPECT_EQ(w.runs, 1);
    EXPECT_EQ(w.spawn(), VekThreadSuccess);
    EXPECT_EQ(w.runs, 2);

    VekThread base;
    EXPECT_EQ(base.spawn(), VekThreadSuccess);
}

// A new object stands for no thread until representTheExecuting() is called. Copies and
// assignments take the identity along and then change independently, as representNull() on the
// copy shows.
TEST(VekThreadTest, IdentitiesAndNames) {
    VekThread t;
    EXPECT_EQ(t.isNull(), 1);
    EXPECT_EQ(t.isTheExecuting(), 0);
    EXPECT_STREQ(t.className(), "VekThread");
    EXPECT_STREQ(t.threadPackage(), "Single Threaded (NO threads)");

    t.representTheExecuting();
    EXPECT_EQ(t.isNull(), 0);
    EXPECT_EQ(t.isTheExecuting(), 1);
    VekThread copy(t);
    EXPECT_EQ(copy.isEqual(t), 1);
    EXPECT_EQ(copy.isEqual(VekThread()), 0);
    copy.representNull();
    EXPECT_EQ(copy.isNull(), 1);
    copy = t;
    EXPECT_EQ(copy.isTheExecuting(), 1);

    // The constructor takes the status by reference and must leave an earlier failure in it.
    VekThreadStatus status = VekThreadLastFailure;
    VekThread fromStatus(status);
    EXPECT_EQ(status, VekThreadLastFailure);
    EXPECT_EQ(fromStatus.isNull(), 1);
    // Only a recognizable non-null address is needed here. It points at no message and must not be
    // dereferenced.
    VekMsg* result = reinterpret_cast<VekMsg*>(&status);
    VekThread fromResult(result);
    EXPECT_EQ(result, reinterpret_cast<VekMsg*>(&status));
    EXPECT_EQ(fromResult.isNull(), 1);

    // The id is passed by reference and needs a variable. An id of 1 stands for the executing
    // thread, so this worker equals t, which was set by representTheExecuting().
    long id = 1;
    Worker executing(id);
    EXPECT_EQ(executing.isTheExecuting(), 1);
    EXPECT_EQ(executing.sameAs(1), 1);
    EXPECT_EQ(executing.sameAs(0), 0);
    EXPECT_EQ(executing.isEqual(t), 1);

    VekString dump = "kept";
    t.debugDump(dump);
    t.debugDump();
    EXPECT_EQ(dump, "kept");

    // There is nothing to observe on the lock; these lines show that it can be made, copied and
    // assigned.
    VekThreadGlobalLock lock;
    VekThreadGlobalLock other(lock);
    other = lock;
}

}  // namespace
