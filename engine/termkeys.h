// QelTermKeys: what the inverted file needs of a database's language
// system, until the language system is wired in: the collator's key
// comparison for the dictionary B-tree, term text to key and back, and a key's
// text as a C string. The names and forms are the language system's own
// (keyCompareFunction, toSortable, fromSortable, toCString), so a language
// system stands in for it through a plain forwarding adapter.
//
// The base is the order and conversion without a collator: keys compare
// bytewise (no comparison function), a key is the text's bytes (cut to the
// limit), a key's text is its bytes, and numbers are ASCII digits.
#ifndef QEL_ENGINE_TERMKEYS_H
#define QEL_ENGINE_TERMKEYS_H

#include "qel/qelbuffer.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

// The collator's comparison of two sort keys: negative, zero or positive.
// The context is the pointer keyCompareFunction handed out.
using QelKeyCompareFn = long (*)(void* context, const void* a, long aLength, const void* b,
                                 long bLength);

class QelLanguageSystem;

class QelTermKeys {
public:
    virtual ~QelTermKeys() = default;

    // The comparison and its context; null (context null) for bytewise.
    virtual QelKeyCompareFn keyCompareFunction(void*& context) const;
    // The key of a text, at most maxLength bytes when maxLength > 0.
    [[nodiscard]] virtual VekMsg* toSortable(const QelTextBuffer& text, QelBuffer& key,
                                             long maxLength, long level) const;
    // The text whose key this is.
    [[nodiscard]] virtual VekMsg* fromSortable(const QelBuffer& key, QelTextBuffer& out) const;
    // The text as a C string; returns its length.
    virtual long toCString(VekString& out, const void* text, long n) const;
    // 1 when the n bytes are a number (value set), else 0. Base: decimal
    // digits only, at most 18 of them.
    virtual int isNumber(long& value, const void* s, long n) const;
    // The language system behind the keys; null for the base.
    virtual const QelLanguageSystem* language() const { return nullptr; }
};

// A language system seen as term keys: every operation forwards to it. The
// language system is not owned and must outlive the adapter.
class QelLanguageKeys : public QelTermKeys {
public:
    explicit QelLanguageKeys(const QelLanguageSystem* ls) : ls_(ls) {}

    QelKeyCompareFn keyCompareFunction(void*& context) const override;
    [[nodiscard]] VekMsg* toSortable(const QelTextBuffer& text, QelBuffer& key, long maxLength,
                                     long level) const override;
    [[nodiscard]] VekMsg* fromSortable(const QelBuffer& key, QelTextBuffer& out) const override;
    long toCString(VekString& out, const void* text, long n) const override;
    int isNumber(long& value, const void* s, long n) const override;
    const QelLanguageSystem* language() const override { return ls_; }

private:
    const QelLanguageSystem* ls_;
};

#endif
