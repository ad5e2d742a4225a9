// Summaries: the sentences of a document that weigh most by the document's
// own ranked terms, copied into one client buffer.
//
// The text is read field by field through the document's expand view (the
// fields marked for display) and split into sentences by three byte sets of
// the system strings: terminators (277), blanks between sentences (the bytes
// 0 to 32 and 278) and starters (279). A terminator ends a sentence when
// blanks and then a starter follow it, or when only blanks follow it to the
// end of the field; a terminator right after a starter (an initial) does
// not. A sentence weighs the sum of the weights of the ranked terms among
// its words; sentences that weigh nothing go with the next one that does,
// with the blanks between them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cboundary.h"
#include "language/languagesystem.h"
#include "language/token.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/dbschema.h"
#include "library/expansion.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "records/recordkeys.h"
#include "records/views.h"

namespace {

constexpr long kRankedTerms = 100;
constexpr long kLeastSlots = 100;
constexpr long kTokenSlots = 100;
constexpr char kExpandPolicy[] = "QEL_ASCII_POL/QEL_EXPAND_POL";

// The three byte sets.
struct SentenceTables {
    bool terminator[256] = {};
    bool blank[256] = {};
    bool starter[256] = {};
    SentenceTables() {
        const auto fill = [](bool* table, long n) {
            if (const char* s = vkstring(n))
                for (; *s; ++s) table[static_cast<unsigned char>(*s)] = true;
        };
        fill(terminator, 277);
        for (int b = 0; b <= 32; ++b) blank[b] = true;
        fill(blank, 278);
        fill(starter, 279);
    }
};

// The next sentence of text[from, length): true with its end (the byte
// after its terminator) and the start of the sentence after it.
bool nextSentence(const SentenceTables& t, const std::string& text, size_t from, size_t* end, size_t* next) {
    const size_t length = text.size();
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    size_t p = from;
    for (;;) {
        while (p < length && !t.terminator[byte(p)]) ++p;
        if (p >= length) return false;
        if (p > from && t.starter[byte(p - 1)]) {
            ++p;  // an initial or an abbreviation
            continue;
        }
        size_t q = p + 1;
        while (q < length && t.blank[byte(q)]) ++q;
        if (q >= length || t.starter[byte(q)]) {
            // Blanks, then a starter or the end of the field's text.
            *end = p + 1;
            *next = q;
            return true;
        }
        p = q;
    }
}

struct Slot {
    std::string text;
    int32_t weight = 0;
};

class Summarizer {
public:
    Summarizer(iDB* db, const sDICTENTRYtag* terms, long termCount, long limit)
        : ls_(db->languageSystem()), terms_(terms), termCount_(termCount), limit_(limit) {
        if (QelSchema_Db* schema = db->schema()) stem_ = schema->stemIndex() ? 1 : 0;
        decompound_ = db->hasDecompounder() ? 1 : 0;
    }

    // Reads the view to its end (or until the slots are full): a failure
    // of the token scan is the result.
    [[nodiscard]] VekMsg* read(QelTextLinesMixin& lines) {
        VekMsg* m = nullptr;
        tokens_.reset(new QelTokenList(m, kTokenSlots));
        if (m) return m;
        QelTextBuffer line(256);
        std::string pending;
        long recorded = 0;
        for (;;) {
            const long field = lines.readLine(line);
            if (field != recorded) {
                if (!pending.empty())
                    if (VekMsg* pm = split(pending)) return pm;
                pending.clear();
                recorded = field;
            }
            if (field <= 0 || full()) return nullptr;
            pending.append(reinterpret_cast<const char*>(line.data()), static_cast<size_t>(line.length()));
        }
    }

    std::vector<Slot>& slots() { return slots_; }
    long filled() const { return filled_; }

private:
    bool full() const { return filled_ >= limit_; }

    // Every sentence of one field's text into the slots.
    [[nodiscard]] VekMsg* split(const std::string& text) {
        size_t at = 0, end = 0, next = 0;
        bool joining = false;  // the open slot holds this text's sentence before
        size_t previousEnd = 0;
        while (!full() && nextSentence(tables_, text, at, &end, &next)) {
            if (static_cast<long>(slots_.size()) <= filled_) slots_.emplace_back();
            Slot& slot = slots_[static_cast<size_t>(filled_)];
            // A sentence joined to the one before keeps the blanks between.
            const size_t from = joining ? previousEnd : at;
            slot.text.append(text, from, end - from);
            int64_t weight = 0;
            if (VekMsg* m = weigh(text.substr(at, end - at), &weight)) return m;
            joining = weight == 0;
            if (weight != 0) {
                slot.weight = static_cast<int32_t>(weight > INT32_MAX ? INT32_MAX : weight);
                ++filled_;
            }
            previousEnd = end;
            at = next;
        }
        return nullptr;
    }

    // The sum over the sentence's words of the weight of the first ranked
    // term that has the word's bytes.
    [[nodiscard]] VekMsg* weigh(const std::string& sentence, int64_t* weight) {
        if (!ls_ || termCount_ <= 0) return nullptr;
        QelTextBuffer copy(static_cast<long>(sentence.size()) + 16);
        if (VekMsg* m = copy.put(sentence.data(), static_cast<long>(sentence.size()))) return m;
        copy.atPos(0);
        for (;;) {
            const long at = copy.atPos();
            if (VekMsg* m = ls_->scanTokens(copy, *tokens_, decompound_, stem_, 0, 0, 1)) return m;
            for (long i = 0; i < tokens_->length(); ++i) {
                const QelToken& t = (*tokens_)[i];
                if (t.isDelimiters() || t.isStopword()) continue;
                *weight += termWeight(t.data(), t.length());
            }
            // A long sentence may be scanned in pieces.
            if (copy.atPos() <= at || copy.atPos() >= copy.length()) return nullptr;
        }
    }

    int32_t termWeight(const unsigned char* word, long length) const {
        for (long i = 0; i < termCount_; ++i) {
            const sDICTENTRYtag& r = terms_[i];
            const void* zero = std::memchr(r.term, 0, sizeof r.term);
            const long n = zero ? static_cast<const char*>(zero) - r.term : static_cast<long>(sizeof r.term);
            if (n == length && std::memcmp(r.term, word, static_cast<size_t>(n)) == 0) return r.count;
        }
        return 0;
    }

    QelLanguageSystem* ls_;
    const sDICTENTRYtag* terms_;
    long termCount_;
    long limit_;
    int stem_ = 0;
    int decompound_ = 0;
    SentenceTables tables_;
    std::unique_ptr<QelTokenList> tokens_;
    std::vector<Slot> slots_;
    long filled_ = 0;
};

}  // namespace

extern "C" int sSummarizeDocDB(iDB* database, const sSTORAGEKEYtag* keys, long a, long b, long c, sSUMMARYtag* items,
                               long* count, char* text, long capacity) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database, "sSummarizeDocDB");
        if (!db) return 0;
        if (!keys || !count || (*count > 0 && !items) || (capacity > 0 && !text)) {
            VekReportTrouble(VekErrorArgs(QEL_ERR_EXPAND_ARGUMENT, {"sSummarizeDocDB"}));
            return 0;
        }
        QelRecordKeys k(db->errHandler());
        QelDbRead reading(db);
        if (!qelTakeCallKeys(*keys, "sSummarizeDocDB", k) || !qelCanRead(db, reading)) return 0;
        // The document's ranked terms; without them no sentence weighs
        // anything (a failure was reported).
        sDICTENTRYtag terms[kRankedTerms];
        long termCount = kRankedTerms;
        if (!qelExpandDocument(db, k, a, b, c, terms, &termCount)) termCount = 0;

        (void)db->findRecordClass(k);
        QelViewableMixin* view = db->makeRecordView(k, kQelTextLinesProtocol, kExpandPolicy, 1);
        QelTextLinesMixin* lines = view ? qelTextLinesOf(view) : nullptr;
        if (!lines) {
            if (view) view->unlink();
            return 0;
        }
        lines->allFields();
        Summarizer summary(db, terms, termCount, std::max(kLeastSlots, *count));
        VekMsg* m = summary.read(*lines);
        view->unlink();
        if (m) VekReportTrouble(m);  // the sentences weighed so far stand

        std::vector<Slot>& slots = summary.slots();
        const long filled = summary.filled();
        std::stable_sort(slots.begin(), slots.begin() + filled,
                         [](const Slot& x, const Slot& y) { return x.weight > y.weight; });
        const long n = std::max(0L, std::min(filled, *count));
        *count = n;
        const long room = std::min(capacity, static_cast<long>(INT32_MAX));
        long used = 0;
        for (long i = 0; i < n; ++i) {
            const Slot& s = slots[static_cast<size_t>(i)];
            sSUMMARYtag& item = items[i];
            item.weight = s.weight;
            const long length = static_cast<long>(s.text.size());
            if (length <= room - used) {
                item.offset = static_cast<int32_t>(used);
                item.length = static_cast<int32_t>(length);
                std::memcpy(text + used, s.text.data(), static_cast<size_t>(length));
                used += length;
            } else {
                item.offset = 0;
                item.length = 0;
            }
        }
        return 1;
    });
}
