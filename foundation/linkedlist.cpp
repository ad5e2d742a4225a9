// The linked list: block-allocated nodes addressed by (block, byte offset)
// links, and the QelLinkedList owner.
#include "qel/linkedlist.h"

#include "qel/errorhandler.h"
#include "foundation/mempool.h"
#include "qel/vekerror.h"

namespace {

// A link: the node array that holds the node and the node's byte offset in
// it. An empty link has a null block (and offset -1).
struct Link {
    void* block;
    int32_t offset;
};

constexpr Link kEmpty = {nullptr, -1};

struct Node {
    Link next;
    void* data;
};

// One allocation of n nodes and its descriptor; descriptors chain from the
// newest to the oldest.
struct Block {
    Node* nodes;
    int32_t used;
    Block* older;
};

}  // namespace

// The list's shared state, counted by references. The blocks own the nodes and the links only give
// their order; the data pointers belong to the caller unless a free function is passed.
struct VkList {
    Link head;
    Link tail;
    int32_t count;
    int32_t slots;
    int32_t blockSize;
    Block* blocks;
    Node* current;
    int32_t references;
};

namespace {

// An empty link gives null, which is what ends the loops over the list.
Node* nodeAt(const Link& link) {
    return link.block ? reinterpret_cast<Node*>(static_cast<char*>(link.block) + link.offset)
                      : nullptr;
}

bool isEmpty(const Link& link) { return link.block == nullptr; }

void reportNoMemory() { VekReportWarning(VekErrorArgs(kVekErrOutOfMemory, {})); }

// The next unused slot, with a new block when the newest one is full; null
// (and the warning reported) when no memory is left.
bool newNode(VkList* list, void* data, Link* link) {
    // With a block size of 10, the eleventh slot taken starts a second block. Slots of deleted
    // elements are not taken again, so a list with much insertion and deletion keeps growing until
    // its nodes are freed.
    if (!list->blocks || list->blocks->used >= list->blockSize) {
        auto* nodes = static_cast<Node*>(
            myallocList(sizeof(Node) * static_cast<std::size_t>(list->blockSize), 0));
        auto* block = nodes ? static_cast<Block*>(myallocList(sizeof(Block), 0)) : nullptr;
        if (!block) {
            // Nothing in the list has changed yet, so giving back the node array undoes the failed
            // step completely.
            if (nodes) myfreeList(nodes);
            reportNoMemory();
            return false;
        }
        block->nodes = nodes;
        block->used = 0;
        block->older = list->blocks;
        list->blocks = block;
        list->current = nodes;
        list->slots += list->blockSize;
    }
    Block* block = list->blocks;
    Node* node = &block->nodes[block->used];
    link->block = block->nodes;
    // With a 24-byte Node the fourth slot has offset 72. The product fits 32 bits because
    // vkListCreate bounds the block size.
    link->offset = static_cast<int32_t>(sizeof(Node) * static_cast<std::size_t>(block->used));
    ++block->used;
    node->next = kEmpty;
    node->data = data;
    return true;
}

// Frees the nodes but not the data they point to, then resets the list to empty so that it can be
// filled again. Links and cursors into the old blocks become invalid.
void freeBlocks(VkList* list) {
    for (Block* b = list->blocks; b;) {
        // Read before the descriptor that holds it is freed.
        Block* older = b->older;
        myfreeList(b->nodes);
        myfreeList(b);
        b = older;
    }
    list->head = kEmpty;
    list->tail = kEmpty;
    list->count = 0;
    list->slots = 0;
    list->blocks = nullptr;
    list->current = nullptr;
}

void freeEachData(VkList* list, VkListFree freeData) {
    if (!freeData) return;
    // Must run before freeBlocks, as the data is reached through the nodes. The next link is read
    // after the callback, which therefore must not free the list's nodes.
    for (Node* n = nodeAt(list->head); n; n = nodeAt(n->next)) freeData(n->data);
}

// Unlinks the node at link whose predecessor is prevLink (empty for the head).
void unlink(VkList* list, const Link& prevLink, const Link& link) {
    Node* node = nodeAt(link);
    Node* prev = nodeAt(prevLink);
    if (prev)
        prev->next = node->next;
    else
        list->head = node->next;
    // Both parts are compared because nodes of one block share its address. Removing the only
    // element sets the tail to the empty prevLink, just as the head became empty.
    if (list->tail.block == link.block && list->tail.offset == link.offset) list->tail = prevLink;
    --list->count;
}

}  // namespace

VkList* vkListCreate(long n) {
    // The upper bound keeps the byte offset of every node in a block within an int32_t.
    if (n <= 0 || n > INT32_MAX / static_cast<long>(sizeof(Node))) return nullptr;
    // The memory is raw, with no constructor run, so each field is set by hand. The first block is
    // allocated only when an element is added.
    auto* list = static_cast<VkList*>(myallocList(sizeof(VkList), 0));
    if (!list) return nullptr;
    list->head = kEmpty;
    list->tail = kEmpty;
    list->count = 0;
    list->slots = 0;
    list->blockSize = static_cast<int32_t>(n);
    list->blocks = nullptr;
    list->current = nullptr;
    list->references = 1;
    return list;
}

long vkListBlockSize(VkList* list) { return list ? list->blockSize : 0; }

long vkListAddRef(VkList* list) { return list ? ++list->references : 0; }

int vkListRelease(VkList* list) { return vkListReleaseAndFree(list, nullptr); }

// Only the last reference frees anything. With two holders the first release lowers the count to 1
// and does not call freeData.
int vkListReleaseAndFree(VkList* list, VkListFree freeData) {
    if (!list) return 0;
    if (list->references > 1) {
        --list->references;
        return 1;
    }
    freeEachData(list, freeData);
    freeBlocks(list);
    myfreeList(list);
    return 1;
}

// Empties the list whatever its reference count, so every holder sees it empty. The data is left
// to the caller; vkListClearAndFree frees it first.
int vkListFreeNodes(VkList* list) {
    if (!list) return 0;
    freeBlocks(list);
    return 1;
}

int vkListClearAndFree(VkList* list, VkListFree freeData) {
    if (!list) return 0;
    freeEachData(list, freeData);
    freeBlocks(list);
    return 1;
}

// Does not use the list at all: it issues a message and returns 1, even for a null list.
// vkListUnlock does the same.
int vkListLock(VkList* list) {
    (void)list;
    vkMessage(6, 1937);
    return 1;
}

int vkListUnlock(VkList* list) {
    (void)list;
    vkMessage(6, 1938);
    return 1;
}

int vkListAppend(VkList* list, void* data) {
    if (!list) return 0;
    Link link;
    if (!newNode(list, data, &link)) return 0;
    if (isEmpty(list->head))
        list->head = link;
    else
        nodeAt(list->tail)->next = link;
    // The tail moves last, since the old one was needed to link the new node.
    list->tail = link;
    ++list->count;
    return 1;
}

// Positions count from 1, and one past the end appends: a list of 3 accepts 1 to 4 and refuses 5.
// Position 1 is handled apart because it has no predecessor.
int vkListInsertAt(VkList* list, void* data, long position) {
    if (!list || position < 1) return 0;
    if (position == 1) {
        Link link;
        if (!newNode(list, data, &link)) return 0;
        nodeAt(link)->next = list->head;
        list->head = link;
        if (isEmpty(list->tail)) list->tail = link;
        ++list->count;
        return 1;
    }
    // Find element position - 1 before taking a slot, so that a position
    // naming no element leaves the list as it was.
    if (position - 1 > list->count) return 0;
    Link prevLink = list->head;
    // For position 3 this takes one step from the head, ending on element 2, the new node's
    // predecessor.
    for (long i = 1; i < position - 1; ++i) prevLink = nodeAt(prevLink)->next;
    Link link;
    if (!newNode(list, data, &link)) return 0;
    Node* prev = nodeAt(prevLink);
    // The predecessor's old link must be copied before the next line overwrites it, or the rest of
    // the list would be lost.
    nodeAt(link)->next = prev->next;
    prev->next = link;
    if (list->tail.block == prevLink.block && list->tail.offset == prevLink.offset)
        list->tail = link;
    ++list->count;
    return 1;
}

// Expects a list already sorted by the same compare, which is called with the new data first.
int vkListInsertBy(VkList* list, void* data, VkListCompare compare) {
    if (!list || !compare) return 0;
    Link prevLink = kEmpty;
    Link at = list->head;
    // Stops at the first element not smaller than the new one, so a new 20 put into 10, 20, 30
    // lands before the old 20.
    while (!isEmpty(at) && compare(data, nodeAt(at)->data) > 0) {
        prevLink = at;
        at = nodeAt(at)->next;
    }
    Link link;
    if (!newNode(list, data, &link)) return 0;
    nodeAt(link)->next = at;
    if (isEmpty(prevLink))
        list->head = link;
    else
        nodeAt(prevLink)->next = link;
    // No successor means the new node is last; in an empty list it becomes head and tail together.
    if (isEmpty(at)) list->tail = link;
    ++list->count;
    return 1;
}

void* vkListFindBy(VkList* list, void* key, VkListCompare compare) {
    if (!list) return nullptr;
    for (Node* n = nodeAt(list->head); n; n = nodeAt(n->next))
        if (n->data == key || (compare && compare(key, n->data) == 0)) return n->data;
    return nullptr;
}

// Counts from 1 and walks from the head, so calling it for each index in turn is quadratic;
// vkListNext moves on in one step.
void* vkListAt(VkList* list, long index) {
    if (!list || index < 1 || index > list->count) return nullptr;
    Node* n = nodeAt(list->head);
    for (long i = 1; i < index; ++i) n = nodeAt(n->next);
    return n->data;
}

// The cursor names the element returned last, and a null block means the start. At the end it
// stays on the last element, so a later call picks up elements appended meanwhile. A null result
// can also be a stored null.
void* vkListNext(VkList* list, Opaque& cursor) {
    if (!list) return nullptr;
    Link link;
    if (cursor.block) {
        Link at = {cursor.block, static_cast<int32_t>(cursor.offset)};
        link = nodeAt(at)->next;
    } else {
        link = list->head;
    }
    if (isEmpty(link)) return nullptr;
    cursor.block = link.block;
    cursor.offset = link.offset;
    return nodeAt(link)->data;
}

int vkListDeleteAt(VkList* list, long index, VkListFree freeData) {
    if (!list || index < 1 || index > list->count) return 0;
    Link prevLink = kEmpty;
    Link at = list->head;
    for (long i = 1; i < index; ++i) {
        prevLink = at;
        at = nodeAt(at)->next;
    }
    // The data is fetched and the node unlinked before freeData runs, so the callback finds the
    // list already without this element.
    void* data = nodeAt(at)->data;
    unlink(list, prevLink, at);
    if (freeData) freeData(data);
    return 1;
}

int vkListDeleteBy(VkList* list, void* key, VkListCompare compare, VkListFree freeData) {
    if (!list) return 0;
    Link prevLink = kEmpty;
    // Removes only the first match; prevLink trails one node behind because the links run forward
    // only.
    for (Link at = list->head; !isEmpty(at); at = nodeAt(at)->next) {
        void* data = nodeAt(at)->data;
        if (compare ? compare(key, data) == 0 : data == key) {
            unlink(list, prevLink, at);
            if (freeData) freeData(data);
            return 1;
        }
        prevLink = at;
    }
    return 0;
}

long vkListSize(VkList* list) { return list ? list->count : 0; }

// Stops with 0 at the first element for which fn returns 0; an empty list gives 1.
int vkListApply(VkList* list, VkListApply fn) {
    if (!list || !fn) return 0;
    for (Node* n = nodeAt(list->head); n; n = nodeAt(n->next))
        if (fn(n->data) == 0) return 0;
    return 1;
}

VkList* vkListDeepCopy(VkList* list, VkListCopy copy, VkListFree freeData) {
    if (!list || !copy) return nullptr;
    VkList* out = vkListCreate(list->blockSize);
    if (!out) return nullptr;
    Opaque cursor;
    for (long i = 0; i < list->count; ++i) {
        void* data = vkListNext(list, cursor);
        void* c = copy(data);
        // A null copy counts as failure, so copy must return something else even for a null
        // element. The elements copied so far go to freeData along with the new list.
        if (!c) {
            vkListReleaseAndFree(out, freeData);
            return nullptr;
        }
        if (!vkListAppend(out, c)) {
            vkListReleaseAndFree(out, freeData);
            // This copy never got into the new list, so releasing that list did not reach it.
            if (freeData) freeData(c);
            return nullptr;
        }
    }
    return out;
}

// ---- QelLinkedList -------------------------------------------------------------------------

QelLinkedList::QelLinkedList(QelErrorHandler* handler, long n)
    : core_(vkListCreate(n)), blockSize_(n), created_(core_ ? 1 : 0) {
    (void)handler;
}

// Starts without a list. Until a core is set, operations meet the null checks of the vkList
// functions and return 0 or null.
QelLinkedList::QelLinkedList(QelErrorHandler* handler) : core_(nullptr), blockSize_(0), created_(1) {
    (void)handler;
}

// Shares the given list and adds its own reference, so the caller still has to release the one it
// holds.
QelLinkedList::QelLinkedList(VkList* core)
    : core_(core), blockSize_(vkListBlockSize(core)), created_(1) {
    vkListAddRef(core_);
}

// Copies the handle, not the elements: a change made through one copy shows in the other.
// deepCopy() makes separate elements.
QelLinkedList::QelLinkedList(const QelLinkedList& other)
    : core_(other.core_), blockSize_(other.blockSize_), created_(other.created_) {
    vkListAddRef(core_);
}

QelLinkedList& QelLinkedList::operator=(const QelLinkedList& other) {
    vkListAddRef(other.core_);  // first, so that self-assignment keeps the core
    vkListRelease(core_);
    core_ = other.core_;
    blockSize_ = other.blockSize_;
    created_ = other.created_;
    return *this;
}

// The last owner frees the nodes but not the data; call freeNodes with a free function beforehand
// if the list owns it.
QelLinkedList::~QelLinkedList() { vkListRelease(core_); }

int QelLinkedList::freeNodes() { return vkListFreeNodes(core_); }
int QelLinkedList::freeNodes(VkListFree freeData) { return vkListClearAndFree(core_, freeData); }
int QelLinkedList::lock() { return vkListLock(core_); }
int QelLinkedList::unlock() { return vkListUnlock(core_); }
int QelLinkedList::insertAt(void* data, long position) { return vkListInsertAt(core_, data, position); }
int QelLinkedList::insertBy(void* data, VkListCompare compare) { return vkListInsertBy(core_, data, compare); }
int QelLinkedList::append(void* data) { return vkListAppend(core_, data); }
void* QelLinkedList::findBy(void* key, VkListCompare compare) { return vkListFindBy(core_, key, compare); }
void* QelLinkedList::at(long index) { return vkListAt(core_, index); }
int QelLinkedList::deleteAt(long index, VkListFree freeData) { return vkListDeleteAt(core_, index, freeData); }
int QelLinkedList::deleteBy(void* key, VkListCompare compare, VkListFree freeData) {
    return vkListDeleteBy(core_, key, compare, freeData);
}
long QelLinkedList::size() { return vkListSize(core_); }
int QelLinkedList::apply(VkListApply fn) { return vkListApply(core_, fn); }
void* QelLinkedList::next(Opaque& cursor) { return vkListNext(core_, cursor); }

// Clears the cursor so that the walk starts at the head, whatever it named before.
void* QelLinkedList::first(Opaque& cursor) {
    cursor = Opaque();
    return vkListNext(core_, cursor);
}

QelLinkedList* QelLinkedList::deepCopy(VkListCopy copy, VkListFree freeData) {
    auto* out = new QelLinkedList(static_cast<QelErrorHandler*>(nullptr));
    // The class's operator new is noexcept, so a failed allocation gives null here instead of
    // throwing.
    if (!out) {
        reportNoMemory();
        return nullptr;
    }
    // The new handle has no core yet, so it can take over the single reference of the copied list
    // without releasing anything.
    out->core_ = vkListDeepCopy(core_, copy, freeData);
    if (!out->core_) {
        delete out;
        return nullptr;
    }
    out->blockSize_ = blockSize_;
    return out;
}

// Appends copies of the other list's elements and leaves that list as it was. If a step fails, the
// elements appended before it stay.
int QelLinkedList::concat(QelLinkedList* other, VkListCopy copy) {
    if (!other || !copy) return 0;
    VkList* from = other->core_;
    // Only the elements present now: concatenating a list with itself
    // doubles it once instead of running on into its own new elements.
    long n = vkListSize(from);
    Opaque cursor;
    for (long i = 0; i < n; ++i) {
        void* c = copy(vkListNext(from, cursor));
        if (!c || !vkListAppend(core_, c)) return 0;
    }
    return 1;
}

// Objects come from myalloc, so the delete below must hand them to myfree.
void* QelLinkedList::operator new(std::size_t size) noexcept { return myalloc(size); }

void QelLinkedList::operator delete(void* p) noexcept { myfree(p); }
