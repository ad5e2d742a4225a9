// QelLanguageTermKeys: a language system as the inverted file's key seam
// (termkeys.h), forwarding each operation.
#ifndef QEL_ENGINE_LANGUAGEKEYS_H
#define QEL_ENGINE_LANGUAGEKEYS_H

#include "engine/termkeys.h"
#include "language/languagesystem.h"

// Lets code written against the key interface run on a language system: each override hands its
// arguments unchanged to the operation of the same name on ls_ and returns that result. The
// adapter holds a plain pointer and does not delete it, so the language system must outlive the
// adapter.
class QelLanguageTermKeys : public QelTermKeys {
public:
    explicit QelLanguageTermKeys(const QelLanguageSystem* ls) : ls_(ls) {}

    QelKeyCompareFn keyCompareFunction(void*& context) const override {
        return ls_->keyCompareFunction(context);
    }
    [[nodiscard]] VekMsg* toSortable(const QelTextBuffer& text, QelBuffer& key, long maxLength,
                                     long level) const override {
        return ls_->toSortable(text, key, maxLength, level);
    }
    [[nodiscard]] VekMsg* fromSortable(const QelBuffer& key, QelTextBuffer& out) const override {
        return ls_->fromSortable(key, out);
    }
    long toCString(VekString& out, const void* text, long n) const override {
        return ls_->toCString(out, text, n);
    }

private:
    const QelLanguageSystem* ls_;
};

#endif
