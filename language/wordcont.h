// QelWordContTree: word units defined by data. A definition names character
// classes, maps byte values to them and gives rules over class names
// (letters; letters, apostrophe, letters; ...). The tree converts it into a
// 256-entry byte map and a compiled class graph (charclasstree.h), keeps the
// converted definition as its stored form, and finds the longest word unit
// at each place of a text.
//
// Definition: a list whose second element is an association of
//   classes (schema key 0x58089)  the user class names, codes 4, 5 ...
//   rules   (0x58146)             the rules, each a list of class names
//   chars   (0x580E8)             (byte class) pairs; the byte as a number
//                                 (0x.., O.., decimal) or a single character
// Converted (and stored), the association holds the definition's first
// element (0x5815D), the class dictionary name -> code with the built-in
// names (0x58089), the rules unchanged (0x58146), and the list of the 256
// class names of bytes 0-255 (0x580E8); property 0x5819A marks it.
// A pair whose byte lies outside 0-255 is refused (0x5405E).
#ifndef QEL_LANGUAGE_WORDCONT_H
#define QEL_LANGUAGE_WORDCONT_H

#include <cstddef>
#include <vector>

#include "qel/schemaelt.h"
#include "qel/textbuffer.h"

class QelCharClassTree;
class QelInteropBuffer;
class VekMsg;

// One word unit: byte offsets, end exclusive.
struct QelWordSpan {
    long start;
    long end;
};

class QelWordContTree {
public:
    QelWordContTree();
    ~QelWordContTree();
    QelWordContTree(const QelWordContTree& other);
    QelWordContTree& operator=(const QelWordContTree& other);

    static const char* className() { return "QelWordContTree"; }

    // Builds from a definition; the caller's element is not changed.
    [[nodiscard]] VekMsg* createFromDef(const QelSchemaElt& definition);
    int isBuilt() const { return map_ != nullptr && tree_ != nullptr; }

    // The first word unit at or after the text's cursor, [start, end) (equal
    // offsets: none); the cursor moves to end. atEnd: the text ends at the
    // buffer's end (0: more may follow, so a unit touching the end is not
    // given).
    [[nodiscard]] VekMsg* findWord(QelTextBuffer& text, long& start, long& end, int atEnd) const;
    // Appends every word unit from the cursor on; the cursor ends after the
    // last one appended.
    [[nodiscard]] VekMsg* findWords(QelTextBuffer& text, std::vector<QelWordSpan>& words,
                                    int atEnd) const;

    // The stored form is the converted definition in the binary schema form.
    std::size_t storageSize() const { return static_cast<std::size_t>(stored_.length()); }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& b) const;
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b);

    // The class code of each byte value (null before a build).
    const unsigned char* charMap() const { return map_; }
    const QelCharClassTree* classTree() const { return tree_; }
    const QelTextBuffer& storedDefinition() const { return stored_; }

private:
    [[nodiscard]] VekMsg* build(QelSchemaElt definition, int convert);
    void clear();
    void findOne(const unsigned char* text, long from, long to, long& start, long& end,
                 int atEnd) const;

    unsigned char* map_ = nullptr;
    QelTextBuffer stored_;
    QelCharClassTree* tree_ = nullptr;
};

#endif
