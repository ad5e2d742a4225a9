// The stem term source.
#include "engine/stemsource.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/searchcontext.h"
#include "language/charview.h"
#include "qel/system_strings.h"

namespace {

// The target is cleared before the copy, so a zero length leaves it empty, and the position goes
// back to 0 once the bytes are in.
[[nodiscard]] VekMsg* copyText(QelTextBuffer& to, const void* bytes, long n) {
    to.clear();
    if (n > 0)
        if (VekMsg* m = to.put(bytes, n)) return m;
    to.atPos(0);
    return nullptr;
}

// Whether system string 191 reads as a number other than 0.
bool widenShortPrefixes() {
    // The whole string has to be a number, with blanks or tabs allowed after it: "1 " gives true,
    // while "0", "1x" and an empty string give false.
    const char* s = vkstring(191);
    if (!s || !*s) return false;
    char* end = nullptr;
    // strtol sets errno only on a range error, so a value left from an earlier call would
    // otherwise make a good number read as false.
    errno = 0;
    long v = std::strtol(s, &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    return errno == 0 && end && *end == '\0' && end != s && v != 0;
}

}  // namespace

QelStemTermSource::QelStemTermSource(const QelLanguageSystem* ls, const QelTextBuffer& word,
                                     VekMsg** status)
    : QelTermSource(&adapter_), adapter_(ls), ls_(ls), start_(1024) {
    VekMsg* m = setUp(word);
    if (m) {
        // Fall back to the word itself.
        if (!copyText(stem_, word.data(), word.length()) &&
            !copyText(prefix_, word.data(), word.length()) && ls_) {
            // Reached only when both copies succeeded and there is a language system; otherwise
            // the prefix length stays 0 or as setUp left it.
            prefixLength_ = static_cast<int32_t>(ls_->charCount(word.data(), word.length()));
            vkIgnore(ls_->toSortable(prefix_, start_, -1, 1));
        }
    }
    if (status) *status = m;
}

VekMsg* QelStemTermSource::stemOf(const QelTextBuffer& word, QelTextBuffer& out,
                                  bool& stemmed) const {
    // The flag reports that the stemmer ran, not that the text changed: a word equal to its own
    // stem still sets it.
    stemmed = false;
    QelToken token = ls_->nullToken();
    if (VekMsg* m = token.copyFrom(word, 0, -1)) return m;
    if (VekMsg* m = token.setFlags(kQelTokenWord)) return m;
    if (ls_->isStemmable(token) && ls_->hasStemmer()) {
        QelToken stemmedToken;
        if (VekMsg* m = ls_->stem(token, stemmedToken)) return m;
        stemmed = true;
        return copyText(out, stemmedToken.data(), stemmedToken.length());
    }
    return copyText(out, word.data(), word.length());
}

VekMsg* QelStemTermSource::setUp(const QelTextBuffer& word) {
    if (!ls_) return VekError(kQelNoMemory, nullptr);
    bool stemmed = false;
    QelTextBuffer s;
    if (VekMsg* m = stemOf(word, s, stemmed)) return m;
    const long c = ls_->charCount(word.data(), word.length());
    if (stemmed) {
        // For "running" with the stem "run", c is 7 and k is 2, so the prefix is "ru", or "run"
        // when short prefixes are widened. A stem two or more characters longer than the word
        // makes c less than k, and the word then serves as both stem and prefix.
        const long k = ls_->charCount(s.data(), s.length()) - 1;
        if (c >= k) {
            if (VekMsg* m = copyText(stem_, s.data(), s.length())) return m;
            long length = k;
            if (k < 3 && widenShortPrefixes()) ++length;
            // A one-character stem gives k = 0, so without widening the whole stem becomes the
            // prefix.
            if (length < 1) {
                prefixLength_ = 1;
                if (VekMsg* m = copyText(prefix_, s.data(), s.length())) return m;
            } else {
                VekMsg* m = nullptr;
                QelCharView view(m, ls_, &stem_);
                if (m) return m;
                if (length > view.length()) length = view.length();
                prefixLength_ = static_cast<int32_t>(length);
                if ((m = view.getCharacters(0, prefix_, length))) return m;
            }
        } else {
            if (VekMsg* m = copyText(stem_, word.data(), word.length())) return m;
            if (VekMsg* m = copyText(prefix_, word.data(), word.length())) return m;
            prefixLength_ = static_cast<int32_t>(c);
        }
    } else {
        if (VekMsg* m = copyText(stem_, word.data(), word.length())) return m;
        if (VekMsg* m = copyText(prefix_, word.data(), word.length())) return m;
        prefixLength_ = static_cast<int32_t>(c);
    }
    // accept compares term heads with this key, so it is built last, from the final prefix.
    return ls_->toSortable(prefix_, start_, -1, 1);
}

void QelStemTermSource::describe(VekString& text) const {
    VekString s;
    if (ls_ && stem_.length() > 0) ls_->toCString(s, stem_.data(), stem_.length());
    text += s;
    text += "+";
}

int32_t QelStemTermSource::accept(const QelBuffer& key, int32_t* score, int32_t field,
                                  int32_t* cont) {
    // Field 0 and a missing field set both skip this filter.
    if (field != 0 && fields_ && !fields_->test(field)) {
        if (cont) *cont = 0;
        return 0;
    }
    if (!ls_) {
        if (cont) *cont = 0;
        return 0;
    }
    QelTextBuffer term;
    // A key that cannot be turned into text is reported and passed over with *cont 1, so it does
    // not end the scan.
    if (VekMsg* m = ls_->fromSortable(key, term)) {
        VekReportWarning(m);
        if (cont) *cont = 1;
        return 0;
    }
    // The prefix test runs only when the caller asks for *cont; without it the stem comparison
    // alone decides.
    if (cont) {
        VekMsg* m = nullptr;
        QelCharView view(m, ls_, &term);
        QelBuffer head(1024);
        // The head is made with the same last two arguments as start_, which keeps the two keys
        // comparable.
        if (!m && prefixLength_ > 0) m = view.toSortable(head, 0, prefixLength_, -1, 1);
        if (m) {
            VekReportWarning(m);
            *cont = 1;
            return 0;
        }
        if (view.length() < prefixLength_ || ls_->compare(head, start_, 1) != 0) {
            *cont = 0;
            return 0;
        }
        *cont = 1;
    }
    bool stemmed = false;
    QelTextBuffer s;
    if (VekMsg* m = stemOf(term, s, stemmed)) {
        VekReportWarning(m);
        return 0;
    }
    // Stems are compared byte for byte. A term such as "rung" may share the prefix and still be
    // refused here, with *cont left at 1.
    if (s.length() != stem_.length() ||
        (s.length() > 0 && std::memcmp(s.data(), stem_.data(), static_cast<size_t>(s.length())) != 0))
        return 0;
    if (score) *score = 1;
    return 1;
}
