// The library's singly linked list of untyped data pointers.
//
// Nodes are carved out of blocks of n nodes each (n fixed when the list is
// made, never 0), so an append costs one allocation per n elements. Slots are
// used in order and never reused: the node of a deleted element stays
// allocated until the list is emptied (vkListFreeNodes, vkListClearAndFree)
// or freed. A list is shared by reference count (it starts at 1); the last
// release frees the blocks and the header.
//
// The data pointers belong to the caller: the list frees them only through a
// free function the caller passes. Positions and indexes count from 1;
// positions below 1 name no element. An iteration is a caller-held cursor
// (Opaque, all zero before the first element); since vkListNext answers null
// at the end, lists that are iterated hold no null data.
//
// Two layers: the core, free functions on a list header (every one accepts
// a null header and answers 0 or null), and QelLinkedList, a thin owner of
// one core. Results are 1 for success and 0 for failure unless stated. An
// allocation failure is reported as the warning 0x40020.
#ifndef QEL_LINKEDLIST_H
#define QEL_LINKEDLIST_H

#include "qel25m.h"

#include <cstddef>
#include <cstdint>

class QelErrorHandler;

// The list header of the core (layout private to the implementation).
struct VkList;

// The caller-held cursor: the link (node block, byte offset in the block) of
// the element last returned; all zero before the first element.
struct Opaque {
    void* block = nullptr;
    long offset = 0;
};

typedef long (*VkListCompare)(void* a, void* b);
typedef void (*VkListFree)(void* data);
typedef int (*VkListApply)(void* data);
typedef void* (*VkListCopy)(void* data);

// A new list with block size n; null when n is not above 0 or no memory.
VkList* vkListCreate(long n);
long vkListBlockSize(VkList* list);
// The new reference count.
long vkListAddRef(VkList* list);
// Drops one reference; the last one frees every block and the header (the
// data untouched).
int vkListRelease(VkList* list);
// As vkListRelease, but the last reference first calls freeData on each
// element's data, head to tail.
int vkListReleaseAndFree(VkList* list, VkListFree freeData);
// Empties the list and frees its blocks; header and references are kept.
int vkListFreeNodes(VkList* list);
// Calls freeData on each element's data, then empties as vkListFreeNodes.
int vkListClearAndFree(VkList* list, VkListFree freeData);
// Trace messages 1937 and 1938; nothing is locked (one thread at a time).
int vkListLock(VkList* list);
int vkListUnlock(VkList* list);
int vkListAppend(VkList* list, void* data);
// Position 1: the new head; position p of 2 or more: after element p - 1
// (0 and nothing changed when there is no element p - 1).
int vkListInsertAt(VkList* list, void* data, long position);
// Sorted insert: before the first element for which compare(data, element)
// is 0 or less (so before equal elements), else at the tail.
int vkListInsertBy(VkList* list, void* data, VkListCompare compare);
// The first element's data that equals the key as a pointer or, with a
// compare function, for which compare(key, data) is 0; null when none.
void* vkListFindBy(VkList* list, void* key, VkListCompare compare);
// The data of element index; null when there is no such element.
void* vkListAt(VkList* list, long index);
// The data of the element after the cursor (the head for an all-zero
// cursor), the cursor moved onto it; null at the end, the cursor then kept.
void* vkListNext(VkList* list, Opaque& cursor);
// Unlinks element index; freeData (when not null) is called on its data.
int vkListDeleteAt(VkList* list, long index, VkListFree freeData);
// Unlinks the first element for which compare(key, data) is 0 (with a null
// compare, whose data equals the key); freeData as above. 0 when none.
int vkListDeleteBy(VkList* list, void* key, VkListCompare compare, VkListFree freeData);
long vkListSize(VkList* list);
// Calls fn on each element's data from the head; 0 at the first call that
// answers 0, else 1.
int vkListApply(VkList* list, VkListApply fn);
// A new list (same block size) of copy(data) for each element; null when a
// copy or an append fails, after freeing the copies made (freeData).
VkList* vkListDeepCopy(VkList* list, VkListCopy copy, VkListFree freeData);

class QEL_EXPORT QelLinkedList {
public:
    // A new core of block size n; created() is 0 when it cannot be made.
    // The handler is not used.
    QelLinkedList(QelErrorHandler* handler, long n);
    // Wraps an existing core (a reference added); a null core is taken as
    // none.
    explicit QelLinkedList(VkList* core);
    // Shares the other list's core (a reference added).
    QelLinkedList(const QelLinkedList& other);
    QelLinkedList& operator=(const QelLinkedList& other);
    // Releases the core (the data untouched).
    virtual ~QelLinkedList();

    int created() const { return static_cast<int8_t>(created_); }
    VkList* core() const { return core_; }
    long blockSize() const { return blockSize_; }

    // The operations of the core (see the functions above), on this list's
    // core. Defined in the library, since the core's functions are not
    // exported.
    int freeNodes();
    int freeNodes(VkListFree freeData);
    int lock();
    int unlock();
    int insertAt(void* data, long position);
    int insertBy(void* data, VkListCompare compare);
    int append(void* data);
    void* findBy(void* key, VkListCompare compare);
    void* at(long index);
    int deleteAt(long index, VkListFree freeData);
    int deleteBy(void* key, VkListCompare compare, VkListFree freeData);
    long size();
    int apply(VkListApply fn);
    // Clears the cursor and answers the first element's data.
    void* first(Opaque& cursor);
    void* next(Opaque& cursor);
    // A new list of copies; null when the object or the copy cannot be made.
    QelLinkedList* deepCopy(VkListCopy copy, VkListFree freeData);
    // Appends copy(data) of each element of the other list (this one
    // included), in order; 0 at the first null copy or failed append (the
    // elements appended so far stay), else 1.
    int concat(QelLinkedList* other, VkListCopy copy);

    // Pool allocation; null when no memory is left.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

protected:
    // No core, block size 0, created.
    explicit QelLinkedList(QelErrorHandler* handler);

private:
    VkList* core_;
    long blockSize_;
    int8_t created_;
};

#endif
