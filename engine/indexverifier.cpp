// The verification walk (see indexverifier.h).
#include "engine/indexverifier.h"

#include <cstring>
#include <string>

#include "engine/invertedfile.h"
#include "engine/postingsnodes.h"
#include "qel/system_strings.h"
#include "qel/errorhandler.h"
#include "qel/qelbuffer.h"
#include "qel/vekerror.h"

namespace {

// Bounds the messages from a badly damaged index: once thirty errors are counted the walk ends,
// unless kNoErrorLimit is set. Warnings do not count towards it.
constexpr long kErrorLimit = 30;
constexpr long kProgressEvery = 100;

std::string num(long n) { return std::to_string(n); }

// System string n with "%1" and "%2" replaced.
std::string systemText(long n, const std::string& a1 = "", const std::string& a2 = "") {
    // The array borrows the text of a1 and a2, which live until the call returns; the null ends
    // the list.
    const char* args[] = {a1.c_str(), a2.c_str(), nullptr};
    return vkSubstituteArguments(VekString(vkstring(n)), args);
}

// One pass over the dictionary and, if asked for, the hits of each entry visited. start() places
// the cursor of the inverted file, walk() reads the entry there, checks it and moves on by the
// step, and run() turns the counters into the result. The cursor is shared state: currentKey,
// printCurrentPostings and moveTo all work from it, so an entry's hits must be read before the
// move. A Walk serves one run, since nothing resets its counters and flags.
class Walk {
public:
    Walk(QelInvertedFile& inv, QelSearchContext* context, QelErrorHandler& handler, const QelVerifySettings& s)
        : inv_(inv), context_(context), eh_(handler), s_(s) {
        // A step or maximum below 1 means unset: every entry is visited, or no practical bound
        // applies.
        step_ = s.step < 1 ? 1 : s.step;
        maximum_ = s.maximum < 1 ? 0x7FFFFFFFL : s.maximum;
        verbose_ = (s.flags & QelVerifySettings::kVerbose) != 0;
        const char* quiet = vkstring(294);
        progress_ = !(quiet && (quiet[0] == 'Y' || quiet[0] == 'y'));
        // The checks are cumulative: asking for documents brings in the hits, and asking for hits
        // brings in the keys. With none of these flags run() never calls walk().
        keys_ = (s.flags & (QelVerifySettings::kKeys | QelVerifySettings::kHits | QelVerifySettings::kDocuments |
                            QelVerifySettings::kHitsToo)) != 0;
        hits_ = (s.flags & (QelVerifySettings::kHits | QelVerifySettings::kDocuments | QelVerifySettings::kHitsToo)) != 0;
        documents_ = (s.flags & QelVerifySettings::kDocuments) != 0;
        quietWarnings_ = (s.flags & QelVerifySettings::kQuietWarnings) != 0;
        limited_ = (s.flags & QelVerifySettings::kNoErrorLimit) == 0;
    }

    // The order of the tests is the precedence of the results: a walk stopped at the error limit
    // gives 2 without the summary, an interrupted one gives -2 even if errors were counted, then 2
    // for errors, 1 for warnings alone and 0 for neither.
    long run() {
        start();
        if (keys_) walk();
        if (stopped_) return 2;
        if (verbose_) information(systemText(102, num(errors_), num(warnings_)));
        if (interrupted_) return -2;
        return errors_ ? 2 : warnings_ ? 1 : 0;
    }

private:
    void start() {
        if (s_.start && s_.start->length() > 0) {
            int32_t n = 0;
            VekMsg* m = inv_.findTerm(*s_.start, &n);
            // The walk starts where the failed lookup left the cursor: on the
            // term that would follow.
            if (m && verbose_)
                information(systemText(94, std::string(reinterpret_cast<const char*>(s_.start->data()),
                                                       static_cast<size_t>(s_.start->length()))));
            return;
        }
        // An empty dictionary: the first read below finds the end.
        vkIgnore(inv_.moveTo(0, 0));
    }

    void walk() {
        if (verbose_) {
            int32_t count = 0, at = 0;
            if (inv_.entryCount(&count)) count = 0;
            if (inv_.position(&at)) at = count;  // at the end: nothing left
            // Only an estimate for the progress messages; the loop does not depend on it. With
            // 1000 entries, the cursor at 200 and a step of 4 it is 200.
            toCheck_ = (static_cast<long>(count) - at) / step_;
            if (toCheck_ < 0) toCheck_ = 0;
            information(systemText(95, num(toCheck_)));
        }
        QelPostingsReader reader;
        QelBuffer key(256);
        for (;;) {
            if (poll()) break;
            int32_t hitCount = 0;
            if (VekMsg* m = inv_.currentKey(key, &hitCount)) {
                unreadable(m);
                break;
            }
            // Tested before the count goes up, so the first message reports 0 entries and the next
            // one 100.
            if (verbose_ && progress_ && checked_ % kProgressEvery == 0) {
                // Fewer entries left than the step: the one entry checked is all.
                const long of = toCheck_ > 0 ? toCheck_ : 1;
                information(systemText(96, num(checked_), num(100 * checked_ / of)));
            }
            ++checked_;
            // Catches a limit reached by the key checks or by the last hit of the entry before,
            // which the test inside the hit loop no longer sees.
            if (overLimit()) return;
            keyLength_ = static_cast<uint16_t>(key.dataSize());
            std::memcpy(key_, key.data(), keyLength_);
            // The text cached by term() belongs to the entry before and must be dropped once key_
            // changes.
            termReady_ = false;
            checkOrder();
            if (hitCount == 0) {
                warning(kQelVerifyNoHits, {});
            } else if (hits_) {
                checkHits(reader, hitCount);
                if (stopped_ || interrupted_) return;
            }
            havePrevious_ = true;
            // A copy is needed because the next currentKey call fills the same buffer again. With
            // a step above 1 this is the last entry visited, not the direct neighbour, and the
            // keys must still ascend.
            std::memcpy(previous_, key_, keyLength_);
            previousLength_ = keyLength_;
            if (checked_ >= maximum_) break;
            // moveTo takes a 32-bit distance, so a larger step is capped rather than cut to its
            // low bits. Running past the last entry comes back as a status that unreadable()
            // accepts as the normal end.
            if (VekMsg* m = inv_.moveTo(static_cast<int32_t>(step_ > 0x7FFFFFFFL ? 0x7FFFFFFFL : step_), 1)) {
                unreadable(m);
                break;
            }
        }
    }

    // The key order against the entry before.
    void checkOrder() {
        if (!havePrevious_) return;
        // Strictly ascending: an equal key, that is a term stored twice, is an error too.
        if (inv_.compareKeys(previous_, previousLength_, key_, keyLength_) < 0) return;
        const VekString before = inv_.keyToText(previous_, previousLength_);
        error(kQelVerifyKeyOrder, {term(), before.c_str()});
    }

    void checkHits(QelPostingsReader& reader, int32_t hitCount) {
        // A list that cannot be read costs one error and the walk goes on with the next entry,
        // unlike an unreadable key, which ends it.
        if (VekMsg* m = inv_.printCurrentPostings(context_, reader)) {
            unreadablePostings(m);
            return;
        }
        uint32_t pd = 0, pf = 0, pp = 0, pc = 0;
        bool previous = false;
        long index = 0;
        int32_t lastOpened = 0;
        bool lastOpens = true;
        // Read once: the hit loop calls out to the cursor, and members would
        // be loaded again after every call.
        const uint32_t fields = static_cast<uint32_t>(s_.fieldCount);
        const int32_t highest = s_.highestDocument;
        long (*const interrupt)() = s_.interrupt;
        const long errorStop = limited_ ? kErrorLimit : 0x7FFFFFFFL;
        VekMsg* m = nullptr;
        for (const QelHit* h = reader.next(&m); h; h = reader.next(&m)) {
            if (interrupt && poll()) return;
            if (errors_ >= errorStop) {
                stop();
                return;
            }
            const int32_t d = h->document;
            // As unsigned numbers, a negative field becomes a huge one, so the single upper bound
            // below rejects it as well.
            const uint32_t ud = static_cast<uint32_t>(d), uf = static_cast<uint32_t>(h->field),
                           up = static_cast<uint32_t>(h->position), uc = static_cast<uint32_t>(h->count);
            if (previous) {
                // Documents descend; in one document fields ascend; in one
                // field neither position nor count goes back. The common
                // case (the same field, a later position) is tested first.
                bool outOfOrder = false;
                if (ud == pd) {
                    if (uf == pf) {
                        // After position 7 with count 2, the same pair again is a duplicate and
                        // only a warning; position 7 with count 3 passes; position 9 with count 1
                        // is out of order, because the count went back.
                        if (up == pp && uc == pc)
                            warning(kQelVerifyDuplicateHit, {term(), num(index).c_str(), num(hitCount).c_str(),
                                                             num(d).c_str(), num(h->field).c_str(),
                                                             num(h->position).c_str()});
                        else
                            outOfOrder = up < pp || uc < pc;
                    } else {
                        outOfOrder = uf < pf;
                    }
                } else {
                    outOfOrder = ud > pd;
                }
                if (outOfOrder)
                    error(kQelVerifyHitOrder,
                          {term(), num(index).c_str(), num(hitCount).c_str(), num(d).c_str(), num(h->field).c_str(),
                           num(h->position).c_str(), num(static_cast<int32_t>(pd)).c_str(),
                           num(static_cast<int32_t>(pf)).c_str(), num(static_cast<int32_t>(pp)).c_str()});
            }
            previous = true;
            // Taken over before the range checks, so a hit rejected there is still the one its
            // successor is compared with.
            pd = ud, pf = uf, pp = up, pc = uc;
            if (d < 1 || d > highest) {
                error(kQelVerifyDocumentRange, {num(index).c_str(), term()});
                continue;
            }
            if (uf == 0 || uf > fields) {
                error(kQelVerifyFieldRange, {num(h->field).c_str(), num(index).c_str(), term()});
                continue;
            }
            if (documents_ && s_.documentOpens) {
                // The hits of one document follow one another: it is opened once.
                if (d != lastOpened) {
                    // The initial 0 never matches here, since documents below 1 were turned away
                    // above, so the first valid document is always opened.
                    lastOpened = d;
                    lastOpens = s_.documentOpens(d);
                }
                if (!lastOpens) {
                    error(kQelVerifyNoDocument, {num(d).c_str(), num(index).c_str(), term()});
                    continue;
                }
            }
            ++index;
        }
        if (m) unreadablePostings(m);
    }

    // The term's text for a message, made once per entry.
    const char* term() {
        // The conversion is left until a message needs it, so an entry without findings costs
        // none. The pointer returned stays good until the next entry's text is made.
        if (!termReady_) {
            term_ = inv_.keyToText(key_, keyLength_);
            termReady_ = true;
        }
        return term_.c_str();
    }

    bool poll() {
        if (!s_.interrupt || s_.interrupt() == 0) return false;
        interrupted_ = true;
        return true;
    }

    bool overLimit() {
        if (!limited_ || errors_ < kErrorLimit) return false;
        stop();
        return true;
    }
    void stop() {
        eh_.warning("%s\n", systemText(103).c_str());
        stopped_ = true;
    }

    // A failure that ends the walk: the end of the dictionary is none.
    void unreadable(VekMsg* m) {
        // No entry under the cursor: a start term beyond the last one.
        if (QelInvertedFile::isEndStatus(m) || m->errorCode() == kQelDictNoCurrent) return;
        // The key that failed has no text to show, so the message names the last entry read before
        // it, or nothing at the first one.
        const VekString why = VekResultMessage(m, "", ": ", "");
        error(kQelVerifyUnreadable, {havePrevious_ ? inv_.keyToText(previous_, previousLength_).c_str() : "",
                                     why.c_str()});
    }

    void unreadablePostings(VekMsg*) {
        ++errors_;
        eh_.warning("Error on word <%s>\n", term());
    }

    void error(long n, std::initializer_list<const char*> args) {
        ++errors_;
        eh_.internal(n, args);
    }
    void warning(long n, std::initializer_list<const char*> args) {
        // Counted even when the message is suppressed, so quiet warnings still give the result 1.
        ++warnings_;
        if (!quietWarnings_) eh_.internal(n, args);
    }
    // The text goes in as an argument, not as the format, because a term in it may contain percent
    // signs.
    void information(const std::string& text) { eh_.information("%s\n", text.c_str()); }

    QelInvertedFile& inv_;
    QelSearchContext* context_;
    QelErrorHandler& eh_;
    // Held by reference: the settings must outlive the Walk.
    const QelVerifySettings& s_;
    long step_ = 1, maximum_ = 0;
    bool verbose_ = false, progress_ = true, keys_ = false, hits_ = false, documents_ = false;
    bool quietWarnings_ = false, limited_ = true;
    long errors_ = 0, warnings_ = 0, checked_ = 0, toCheck_ = 0;
    bool stopped_ = false, interrupted_ = false;
    uint8_t key_[256] = {};
    uint16_t keyLength_ = 0;
    uint8_t previous_[256] = {};
    uint16_t previousLength_ = 0;
    bool havePrevious_ = false;
    VekString term_;
    bool termReady_ = false;
};

}  // namespace

// Moves the cursor of inv and leaves it where the walk ended; a caller that needs its old place
// must restore it.
long qelVerifyIndex(QelInvertedFile& inv, QelSearchContext* context, QelErrorHandler& handler,
                    const QelVerifySettings& settings) {
    Walk w(inv, context, handler, settings);
    return w.run();
}
