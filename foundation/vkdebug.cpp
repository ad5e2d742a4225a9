// Debugging options: a trie over the bytes of option names, filled from
// "VKDEBUG" and from vkSetDebugging, and the list of bound VekDebugOpt objects.
//
// Invariant: the table is made once per process and never freed, so bound
// options of static objects may still be destroyed after everything else.
// Every live VekDebugOpt is in the list exactly once and holds the table's
// current value for its name.
//
// Names and values are read straight out of the option text by
// position and length; nothing is copied into a fixed working buffer, so a
// name or value of any length is handled without truncation. A node holds
// 256 child pointers, so each byte of a new name costs about 2 KiB.
#include "qel/vkdebug.h"
#include "foundation/cboundary.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One trie node per byte of a name; the path from the root spells the name.
struct DebugNode {
    char* value;               // private copy (malloc), or null: the name has no value
    DebugNode* child[256];     // by the next byte of the name, null when absent
};

DebugNode* newNode() { return static_cast<DebugNode*>(std::calloc(1, sizeof(DebugNode))); }

char* copyText(const char* text, std::size_t n) {
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// The value read as a decimal number, as atoi reads it (leading blanks, a
// sign, digits up to the first other character), clamped to 32 bits.
int32_t decimalValue(const char* value) {
    if (!value) return 0;
    long n = std::strtol(value, nullptr, 10);
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

bool sameName(const char* bound, const char* name, std::size_t n) {
    return bound && std::strncmp(bound, name, n) == 0 && bound[n] == '\0';
}

}  // namespace

struct VekDebugTable {
    DebugNode* root;        // the empty name; its value is normally null
    VekDebugOpt* options;   // head of the list of live bound options

    // The table, made on first use (and filled from "VKDEBUG" then).
    static VekDebugTable* get();

    // The node of name, or null when no name with that spelling was set.
    DebugNode* find(const char* name) const {
        DebugNode* node = root;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); node && *p; ++p)
            node = node->child[*p];
        return node;
    }

    char* lookup(const char* name) const {
        if (!name) return nullptr;
        DebugNode* node = find(name);
        return node ? node->value : nullptr;
    }

    // The node of the n bytes at name, made as needed; null when a node
    // cannot be allocated (the nodes made so far stay, without values).
    DebugNode* make(const char* name, std::size_t n) {
        DebugNode* node = root;
        for (std::size_t i = 0; i < n; ++i) {
            DebugNode*& next = node->child[static_cast<unsigned char>(name[i])];
            if (!next && !(next = newNode())) return nullptr;
            node = next;
        }
        return node;
    }

    // Gives the n-byte name a copy of the vn-byte value, or no value when
    // value is null, and passes the new value to every option bound to it.
    void set(const char* name, std::size_t n, const char* value, std::size_t vn) {
        DebugNode* node = make(name, n);
        if (!node) return;  // a new name: it had no value and keeps none
        std::free(node->value);
        node->value = value ? copyText(value, vn) : nullptr;
        for (VekDebugOpt* opt = options; opt; opt = opt->next_)
            if (sameName(opt->name_, name, n)) opt->update(node->value);
    }

    void apply(char* text) {
        if (!text) return;
        if (char* hash = std::strchr(text, '#')) *hash = '\0';
        auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
        const char* p = text;
        for (;;) {
            while (*p && blank(*p)) ++p;
            if (!*p) break;
            const char* name = p;
            while (*p && !blank(*p) && *p != '=') ++p;
            std::size_t n = static_cast<std::size_t>(p - name);
            const char* value = "1";
            std::size_t vn = 1;
            if (*p == '=') {
                value = ++p;
                while (*p && !blank(*p)) ++p;
                vn = static_cast<std::size_t>(p - value);
            }
            bool nil = vn == 4 && std::memcmp(value, "@nil", 4) == 0;
            set(name, n, nil ? nullptr : value, vn);
        }
    }

    void link(VekDebugOpt* opt) {
        opt->next_ = options;
        options = opt;
    }

    void unlink(VekDebugOpt* opt) {
        for (VekDebugOpt** at = &options; *at; at = &(*at)->next_) {
            if (*at == opt) {
                *at = opt->next_;
                opt->next_ = nullptr;
                return;
            }
        }
    }
};

namespace {

VekDebugTable* theTable = nullptr;

[[noreturn]] void rootAssertion() {
    std::fputs("vek_assert failed: _root (ctx), file vkdebug\n", stderr);
    std::abort();
}

}  // namespace

VekDebugTable* VekDebugTable::get() {
    if (theTable) return theTable;
    auto* table = static_cast<VekDebugTable*>(std::calloc(1, sizeof(VekDebugTable)));
    if (!table || !(table->root = newNode())) rootAssertion();
    theTable = table;
    // The environment's own text must not be written to (the comment cut
    // writes a NUL), so a copy is applied.
    if (const char* env = std::getenv("VKDEBUG")) {
        if (char* copy = copyText(env, std::strlen(env))) {
            table->apply(copy);
            std::free(copy);
        }
    }
    return theTable;
}

// ---- C interface ------------------------------------------------------------

extern "C" void vkSetDebugging(char* text) {
    vkCBoundaryVoid([&] { VekDebugTable::get()->apply(text); });
}

extern "C" char* vkDebugging(const char* name, const char* value) {
    return vkCBoundaryValue<char*>(nullptr, [&]() -> char* {
        char* v = VekDebugTable::get()->lookup(name);
        if (v && value && std::strcmp(v, value) == 0) return nullptr;
        return v;
    });
}

// ---- VekDebugOpt --------------------------------------------------------------

VekDebugOpt::VekDebugOpt(const char* name) : name_(name), value_(nullptr), number_(0), next_(nullptr) {
    VekDebugTable* table = VekDebugTable::get();
    table->link(this);
    update(table->lookup(name_));
}

VekDebugOpt::VekDebugOpt(const VekDebugOpt& other)
    : name_(other.name_), value_(nullptr), number_(0), next_(nullptr) {
    VekDebugTable* table = VekDebugTable::get();
    table->link(this);
    update(table->lookup(name_));
}

VekDebugOpt& VekDebugOpt::operator=(const VekDebugOpt& other) {
    name_ = other.name_;
    value_ = other.value_;
    number_ = other.number_;
    return *this;
}

VekDebugOpt::~VekDebugOpt() { VekDebugTable::get()->unlink(this); }

void VekDebugOpt::update(char* value) {
    value_ = value;
    number_ = decimalValue(value);
}
