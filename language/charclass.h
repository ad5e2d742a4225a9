// Character classes of 8-bit text: the table of class names (a class's code
// is its position in the table) and the 256-entry map from byte values to
// class codes.
//
// Codes 0-3 are built in and present in every names table: 0 has no special
// role, 1 ends a rule (and, as a line of a class-name file, the list), 2 is
// the class of every byte no rule names and never part of a word, 3 is the
// class of byte 0 and ends the text being scanned. Their names are message
// texts. Classes loaded from files take codes from 4.
//
// Stored form of a names table (big-endian): the count N (32-bit), then N
// times the name's byte length (32-bit) and its bytes, in code order.
#ifndef QEL_LANGUAGE_CHARCLASS_H
#define QEL_LANGUAGE_CHARCLASS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qel/schemaelt.h"
#include "qel/vekstring.h"

class QelDefinitionFile;
class QelInteropBuffer;
class QelTextBuffer;
class VekMsg;

enum : unsigned {
    kCharClassAny = 0,
    kCharClassEnd = 1,
    kCharClassDefault = 2,
    kCharClassEndOfText = 3,
    kCharClassFirstUser = 4,
};

// The name of built-in class 0-3 (a message text).
VekString charClassBuiltinName(unsigned code);

class QelCharClassNames {
public:
    // capacity empty slots, then the four built-in names at codes 0-3; the
    // result is the first insertion that failed, else null.
    QelCharClassNames(VekMsg*& result, unsigned long capacity);
    QelCharClassNames(const QelCharClassNames& other) = default;
    // The target is emptied and takes every name of the source in code
    // order.
    QelCharClassNames& operator=(const QelCharClassNames& other);

    static const char* className() { return "QelCharClassNames"; }

    // Puts a name at a code; the table grows with empty names up to it.
    // 0x5405F when the name is held at another code (or at this one),
    // 0x54060 when the code holds another name; nothing changes then.
    [[nodiscard]] VekMsg* insert(unsigned long code, const VekString& name);
    // A class-name file, one name per rule: new names take codes 4, 5 ...
    // in file order; a rule equal to the name of code 1 ends the list;
    // 0x54013 at a name already present.
    [[nodiscard]] VekMsg* load(QelDefinitionFile& file);
    // A schema list of names, appended after the highest code in use;
    // 0x54013 at a name already present.
    [[nodiscard]] VekMsg* load(const QelSchemaElt& list);

    // The caller keeps code below entries().
    VekString name(unsigned long code) const { return names_[code]; }
    // The code of a name, or -1.
    long code(const VekString& name) const;
    int isContained(const VekString& name) const { return code(name) >= 0; }
    unsigned long entries() const { return entries_; }
    unsigned long capacity() const { return names_.size(); }
    // Entries 0; the slots stay and are reused.
    void clear();

    // name -> code and code -> name associations in code order; nil when
    // the table is empty.
    QelSchemaElt nameDictionary() const;
    QelSchemaElt codeDictionary() const;

    std::size_t storageSize() const;
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& b) const;
    // Inserts the i-th stored name at code i; clear() the table first.
    // 0x5402E when the buffer ends before a name.
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b);

    // One line per code: the code, a tab, the name, a newline.
    void debugDump(QelTextBuffer& out, int level) const;

private:
    std::vector<VekString> names_;  // the slots; size() is the capacity
    unsigned long entries_ = 0;
};

class QelCharClassMapper {
public:
    // Every entry class 2, entry 0 class 3.
    explicit QelCharClassMapper(VekMsg*& result);
    ~QelCharClassMapper();
    QelCharClassMapper(const QelCharClassMapper&) = delete;
    QelCharClassMapper& operator=(const QelCharClassMapper& other);

    static const char* className() { return "QelCharClassMapper"; }

    // Byte-map rules "value class-name"; a negative value ends the table.
    // 0x5405C without a class name, 0x5405E for a value of 256 or more,
    // 0x5400F for a class the names table lacks.
    [[nodiscard]] VekMsg* load(QelDefinitionFile& file, const QelCharClassNames& names);

    // The table (256 entries) or null after releaseMap.
    const unsigned char* map() const { return table_; }
    // Hands the table and its ownership (free with delete[]) to the caller.
    const unsigned char* releaseMap();

private:
    [[nodiscard]] VekMsg* putRule(const VekString& rule, const QelCharClassNames& names, int& end);

    unsigned char* table_ = nullptr;
};

#endif
