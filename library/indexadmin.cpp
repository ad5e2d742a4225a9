// The comparison of two indexes (sCompareIndexDB), the verification
// (sVerifyDB, iDB::verifyIndex) and the dumps (sDumpDB, sDumpIndexDB). See
// library/adminreports.h.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/hit.h"
#include "engine/indexverifier.h"
#include "engine/invertedfile.h"
#include "engine/postings.h"
#include "engine/postingsnodes.h"
#include "engine/termlists.h"
#include "foundation/cboundary.h"
#include "language/languagesystem.h"
#include "library/adminreports.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/environment.h"
#include "library/expansion.h"
#include "qel/errorhandler.h"
#include "qel/qelbuffer.h"
#include "qel25m.h"
#include "records/views.h"
#include "schema/fieldtable.h"
#include "storage/orderedlist.h"

namespace {

// Compares, verifies and dumps the term index of open databases and reports the findings as
// messages. Two indexes are compared by walking both dictionaries in step and merging the postings
// of each shared term hit by hit, printing what just one side holds. The full dump walks the
// dictionary and then the field lists with a single reader, while verification fills a settings
// object with limits and callbacks and hands the walk to the engine. The C entry points resolve
// their database and open a read on its latest state first, and that read lasts until the work is
// done.
int32_t fieldCountOf(const iDB* db) {
    const QelSchemaFieldTable* t = db->fieldTable();
    return t ? static_cast<int32_t>(t->definedCount) : 0;
}

// The term under a dictionary cursor as a C string.
VekString currentTerm(QelInvertedFile* inv) { return inv->keyToText(inv->currentKeyBytes(), inv->currentKeyLength()); }

struct Hit {
    int32_t document = 0, field = 0, position = 0, count = 0;
    QelHit asHit() const {
        QelHit h;
        h.document = document;
        h.field = field;
        h.position = position;
        h.count = count;
        return h;
    }
};

// One side of a merge: a reader and the hit it stands on.
struct Side {
    QelPostingsReader reader;
    Hit hit;
    // True only while hit holds a posting. It is false before the first advance, at the end of the
    // list and after a read failure, and hit must not be used then.
    bool on = false;
    // The next hit; false at the end. A read failure is kept in *failure.
    bool advance(VekMsg** failure) {
        // nextHit gives 0 for a hit, a negative number for a failure and anything else for the
        // end. End and failure both clear on, so *failure alone tells them apart; it is left
        // untouched otherwise, which lets one variable serve both sides of a merge.
        VekMsg* m = nullptr;
        const int32_t r = reader.nextHit(&hit.document, &hit.field, &hit.position, &hit.count, &m);
        if (r < 0) *failure = m;
        on = r == 0;
        return on;
    }
};

// ---- the comparison ----

class Comparison {
public:
    Comparison(iDB* a, iDB* b, long options) : a_(a), b_(b), options_(options) {}

    // Returns 1 only when a step failed and has been reported. Differences still return 0, and
    // their number appears in the closing message.
    int run() {
        checkLocales();
        // One database on both sides would also mean one inverted file with one cursor, which each
        // side would move under the other. The walks are skipped and the count stays 0.
        if (a_ != b_) {
            if (!compareFieldLists()) return 1;
            if (!compareDictionaries()) return 1;
        }
        if (differences_)
            sMessage(1L, "%d differences found.", static_cast<int>(differences_));
        else
            sMessage(1L, "No differences found.");
        return 0;
    }

private:
    // The rules by which merge pairs hits. Dictionary terms use kHitOrderThenCount, the field
    // lists start with kHitOrder, and a universal list can drop to kDocumentAndField on its first
    // pair.
    enum Order { kHitOrder, kHitOrderThenCount, kDocumentAndField };

    // Stops at the largest int32_t instead of overflowing, so the printed count cannot turn
    // negative.
    void difference() {
        if (differences_ < 0x7FFFFFFF) ++differences_;
    }

    // Locale mismatches come out as one chained warning and do not enter the difference count, so
    // two databases can differ here and still end with the message that no differences were found.
    void checkLocales() {
        sDBSTATUStag sa, sb;
        std::memset(&sa, 0, sizeof sa);
        std::memset(&sb, 0, sizeof sb);
        if (!qelFillDbStatus(a_, &sa) || !qelFillDbStatus(b_, &sb)) return;
        struct Locale {
            int32_t code;
            const char* a;
            const char* b;
        } locales[] = {{kQelCompareLocale3, sa.locale3, sb.locale3},
                       {kQelCompareLocale1, sa.locale1, sb.locale1},
                       {kQelCompareLocale2, sa.locale2, sb.locale2}};
        VekMsg* chain = nullptr;
        for (const Locale& l : locales) {
            const std::string va(l.a, strnlen(l.a, sizeof sa.locale1)), vb(l.b, strnlen(l.b, sizeof sb.locale1));
            if (va != vb) chain = VekErrorArgs(l.code, {a_->path(), va.c_str(), b_->path(), vb.c_str()}, chain);
        }
        if (chain) VekReportWarning(VekErrorArgs(kQelCompareLocales, {}, chain));
    }

    // Step 2 and 3: the universal and the numeric lists. False after a
    // failure (reported).
    bool compareFieldLists() {
        QelInvertedFile* ia = a_->invertedFile();
        QelInvertedFile* ib = b_->invertedFile();
        const bool fa = ia->fieldFlags() != 0, fb = ib->fieldFlags() != 0;
        if (fa != fb) {
            line(fa ? "< Universal Postings List" : "> Universal Postings List");
        } else if (fa) {
            Side sa, sb;
            bool hasA = false, hasB = false;
            if (!fieldList(a_, 0, sa, &hasA) || !fieldList(b_, 0, sb, &hasB)) return false;
            // The sign names the side that is lacking here: a list found in the first database
            // alone prints '>' for the empty second. Missing list kinds and single hits carry the
            // sign of the side that has them.
            if (hasA && !hasB) line("> Empty Universal Postings List");
            if (hasB && !hasA) line("< Empty Universal Postings List");
            if (hasA && hasB && !merge(sa, sb, kHitOrder, true, "_UPL_", "_UPL_", 0)) return false;
        }
        const bool na = (ia->fieldFlags() & QelInvertedFile::kNumericLists) != 0;
        const bool nb = (ib->fieldFlags() & QelInvertedFile::kNumericLists) != 0;
        if (na != nb) {
            line(na ? "< Numeric Postings Lists" : "> Numeric Postings Lists");
            return true;
        }
        if (!na) return true;
        // The larger count is used so that fields only one schema defines are looked up too.
        // Fields start at 1 because 0 names the universal list, and stop at 0xFFFF because the
        // number is passed as uint16_t: 65536 would turn into 0.
        const int32_t fields = std::max(fieldCountOf(a_), fieldCountOf(b_));
        for (int32_t f = 1; f <= fields && f <= 0xFFFF; ++f) {
            Side sa, sb;
            bool hasA = false, hasB = false;
            if (!fieldList(a_, static_cast<uint16_t>(f), sa, &hasA) || !fieldList(b_, static_cast<uint16_t>(f), sb, &hasB))
                return false;
            if (hasA && !hasB) {
                difference();
                sMessage(1L, "> No numeric list for field %d", static_cast<int>(f));
            } else if (hasB && !hasA) {
                difference();
                sMessage(1L, "< No numeric list for field %d", static_cast<int>(f));
            } else if (hasA && hasB && !merge(sa, sb, kHitOrder, false, nullptr, nullptr, f)) {
                return false;
            }
        }
        return true;
    }

    // A field's list of db in side: *has when there is one. False after a
    // failure (reported).
    bool fieldList(iDB* db, uint16_t field, Side& side, bool* has) {
        // A missing list and a failure both leave *has false, so the message decides between them:
        // without one, the database just has no such list.
        VekMsg* m = nullptr;
        *has = db->invertedFile()->printFieldPostings(db->searchContext(), field, side.reader, &m) == 1;
        if (!m) return true;
        VekReportTrouble(m);
        return false;
    }

    void line(const char* text) {
        difference();
        sMessage(1L, "%s", text);
    }

    // The tuple reads document, field, count, position, so the last two are swapped against their
    // order in Hit. Numeric lists pass a null label and are named by field number; with a label,
    // field is not used.
    void printHit(char side, const char* label, int32_t field, const Hit& h) {
        difference();
        if (label)
            sMessage(1L, "%c %s (%ld, %ld, %ld, %ld)", side, label, static_cast<long>(h.document),
                     static_cast<long>(h.field), static_cast<long>(h.count), static_cast<long>(h.position));
        else
            sMessage(1L, "%c Field %d (%ld, %ld, %ld, %ld)", side, static_cast<int>(field), static_cast<long>(h.document),
                     static_cast<long>(h.field), static_cast<long>(h.count), static_cast<long>(h.position));
    }

    // Merges two lists in hit order, printing each hit that one side has
    // and the other lacks. universal: the first pair tells whether one
    // database keeps document lengths and the other 1 in their place; then
    // only documents and fields are compared. False after a read failure
    // (reported).
    bool merge(Side& a, Side& b, Order order, bool universal, const char* labelA, const char* labelB, int32_t field) {
        VekMsg* failure = nullptr;
        // Both sides step onto their first hit here, so the readers must come in unread. An empty
        // list leaves its side off, and the loops at the end then print the whole of the other.
        a.advance(&failure);
        b.advance(&failure);
        bool first = true;
        while (a.on && b.on && !failure) {
            if (first && universal) {
                first = false;
                // The length sits in the position of a universal hit. If both lists start with
                // document 9, field 0 and the positions are 1 and 340, one line reports that the
                // first keeps no counts, and the changed order holds for the rest of this merge,
                // which would otherwise print a mismatch for every such document.
                if (a.hit.document == b.hit.document && a.hit.field == b.hit.field &&
                    a.hit.position != b.hit.position && (a.hit.position == 1 || b.hit.position == 1)) {
                    line(a.hit.position == 1 ? "< No term counts in UPL." : "> No term counts in UPL.");
                    order = kDocumentAndField;
                }
            }
            int c;
            if (order == kDocumentAndField) {
                // Documents run downwards and fields upwards within one. With document 9 in the
                // first list against 7 in the second, c is -1: the second has already passed the
                // place where 9 would stand, so 9 is printed as missing there.
                c = a.hit.document != b.hit.document ? (a.hit.document > b.hit.document ? -1 : 1)
                    : a.hit.field != b.hit.field     ? (a.hit.field < b.hit.field ? -1 : 1)
                                                     : 0;
            } else {
                c = compareHitRecords(a.hit.asHit(), b.hit.asHit());
                // Hits that rank as equal may still differ in count, which is a difference for a
                // dictionary term. The side with the lower count is then printed and moved first.
                if (c == 0 && order == kHitOrderThenCount && a.hit.count != b.hit.count)
                    c = a.hit.count < b.hit.count ? -1 : 1;
            }
            if (c < 0) {
                printHit('<', labelA, field, a.hit);
                a.advance(&failure);
            } else if (c > 0) {
                printHit('>', labelB, field, b.hit);
                b.advance(&failure);
            } else {
                a.advance(&failure);
                b.advance(&failure);
            }
        }
        // What remains in one list after the other has ended has no partner. After a failure both
        // loops are skipped, because the hits behind the break would look like missing ones.
        while (a.on && !failure) {
            printHit('<', labelA, field, a.hit);
            a.advance(&failure);
        }
        while (b.on && !failure) {
            printHit('>', labelB, field, b.hit);
            b.advance(&failure);
        }
        if (!failure) return true;
        VekReportTrouble(failure);
        return false;
    }

    // A cursor that cannot be placed, read or advanced has run out.
    static bool stepped(VekMsg* m) { return m == nullptr; }

    // Step 4 and 5: the two dictionaries walked in step. False after a
    // failure (reported).
    bool compareDictionaries() {
        QelInvertedFile* ia = a_->invertedFile();
        QelInvertedFile* ib = b_->invertedFile();
        QelLanguageSystem* la = a_->languageSystem();
        QelTermKeys* keysA = ia->languageSystem();
        bool onA = stepped(ia->moveTo(0, 0));
        bool onB = stepped(ib->moveTo(0, 0));
        long steps = 0;
        QelBuffer keyA(256), keyB(256);
        QelTextBuffer textB;
        while (onA && onB && (options_ & 2) == 0) {
            int32_t hitsA = 0, hitsB = 0;
            if (!stepped(ia->currentKey(keyA, &hitsA))) {
                onA = false;
                break;
            }
            if (!stepped(ib->currentKey(keyB, &hitsB))) {
                onB = false;
                break;
            }
            const VekString termA = currentTerm(ia), termB = currentTerm(ib);
            // B's term as a term of A's language, keyed as A keys its terms.
            VekMsg* m = nullptr;
            if (!la || la->fromCString(textB, reinterpret_cast<const unsigned char*>(termB.c_str()),
                                       static_cast<long>(termB.size())) < 0)
                m = VekError(kVekErrOutOfMemory, nullptr);
            QelBuffer keyBInA(256);
            if (!m) {
                textB.atPos(0);
                m = keysA ? keysA->toSortable(textB, keyBInA, QelInvertedFile::kMaxKey, -1)
                          : VekError(kVekErrOutOfMemory, nullptr);
            }
            if (m) {
                VekReportTrouble(m);
                return false;
            }
            if (++steps % 1000 == 0) sMessage(1L, "%ld words (%s)", steps, termA.c_str());
            // Keys can be ranked only in one scheme, so the first index compares its own key with
            // the second's term as keyed anew, not with the second's stored key. A negative result
            // means that the first database's term has no partner.
            const int c = ia->compareKeys(keyA.data(), static_cast<int32_t>(keyA.dataSize()), keyBInA.data(),
                                          static_cast<int32_t>(keyBInA.dataSize()));
            if (c < 0) {
                line(("< " + std::string(termA.c_str())).c_str());
                onA = stepped(ia->moveTo(1, 1));
            } else if (c > 0) {
                line(("> " + std::string(termB.c_str())).c_str());
                onB = stepped(ib->moveTo(1, 1));
            } else {
                // A shared term: both lists are attached and merged before either cursor moves,
                // since printCurrentPostings works on the entry under the cursor.
                Side sa, sb;
                if ((m = ia->printCurrentPostings(a_->searchContext(), sa.reader)) ||
                    (m = ib->printCurrentPostings(b_->searchContext(), sb.reader))) {
                    VekReportTrouble(m);
                    return false;
                }
                if (!merge(sa, sb, kHitOrderThenCount, false, termA.c_str(), termB.c_str(), 0)) return false;
                onA = stepped(ia->moveTo(1, 1));
                onB = stepped(ib->moveTo(1, 1));
            }
        }
        leftovers(ia, onA, '<');
        leftovers(ib, onB, '>');
        return true;
    }

    // Prints the terms from the cursor to the end of the dictionary, each counted as one
    // difference; the hits under them are not listed.
    void leftovers(QelInvertedFile* inv, bool on, char side) {
        QelBuffer key(256);
        while (on && stepped(inv->currentKey(key, nullptr))) {
            difference();
            sMessage(1L, "%c %s", side, currentTerm(inv).c_str());
            on = stepped(inv->moveTo(1, 1));
        }
    }

    iDB* a_;
    iDB* b_;
    long options_;
    int32_t differences_ = 0;
};

// ---- the dumps ----

// Prints the hits of the reader at the level (1 documents, 2 documents and
// fields, 3 every hit): false after a read failure (reported).
bool printHits(QelPostingsReader& reader, long level) {
    // Any other level prints no hits and is not a failure, so dumpIndex can list the terms with
    // their hit counts alone.
    if (level < 1 || level > 3) return true;
    int32_t lastDocument = -1, lastField = 0;
    Hit h;
    VekMsg* m = nullptr;
    int32_t r;
    while ((r = reader.nextHit(&h.document, &h.field, &h.position, &h.count, &m)) == 0) {
        if (level == 1) {
            // Repeats are found by looking at the last printed hit only, which works because a
            // list keeps the hits of a document together. For (7, 2), (7, 2), (7, 3), (5, 1) level
            // 1 prints 7 and 5, and level 2 prints 7 2, 7 3 and 5 1.
            if (h.document == lastDocument) continue;
            sMessage(1L, "\t%d\n", static_cast<int>(h.document));
        } else if (level == 2) {
            if (h.document == lastDocument && h.field == lastField) continue;
            sMessage(1L, "\t%d\t%d\n", static_cast<int>(h.document), static_cast<int>(h.field));
        } else {
            sMessage(1L, "\t%d\t%d\t%d\t%d\n", static_cast<int>(h.document), static_cast<int>(h.field),
                     static_cast<int>(h.count), static_cast<int>(h.position));
        }
        lastDocument = h.document;
        lastField = h.field;
    }
    if (r < 0) {
        VekReportWarning(m);
        return false;
    }
    return true;
}

// A list that fails is reported and the walk goes on, but a message from moving or reading the
// dictionary cursor ends the term loop, and the field lists follow. Level 4 hands the lists to the
// reader's own dump; other levels print a line with the hit count and leave the hits to printHits.
void dumpIndex(iDB* db, long level) {
    QelInvertedFile* inv = db->invertedFile();
    QelSearchContext* ctx = db->searchContext();
    QelPostingsReader reader;
    QelBuffer key(256);
    for (VekMsg* m = inv->moveTo(0, 0); !m; m = inv->moveTo(1, 1)) {
        int32_t hits = 0;
        if (inv->currentKey(key, &hits)) break;
        const VekString term = currentTerm(inv);
        // A list that cannot be read is reported; its term is still listed.
        VekMsg* unreadable = inv->printCurrentPostings(ctx, reader);
        // One reader serves all terms, so it is detached here to keep an earlier term's list from
        // being printed under this one.
        if (unreadable) reader.attach(nullptr);
        if (level == 4) {
            if (VekMsg* d = reader.dump(term.c_str())) VekReportWarning(d);
        } else {
            sMessage(1L, "%s\t(%ld)\n", term.c_str(), static_cast<long>(hits));
            printHits(reader, level);
        }
        if (unreadable) VekReportWarning(unreadable);
    }
    const int32_t fields = fieldCountOf(db);
    for (int32_t f = 0; f <= fields && f <= 0xFFFF; ++f) {
        VekMsg* m = nullptr;
        if (!inv->printFieldPostings(ctx, static_cast<uint16_t>(f), reader, &m)) {
            if (m) VekReportWarning(m);
            continue;
        }
        const std::string label = f == 0 ? std::string("Universal List") : "Field " + std::to_string(f);
        if (level == 4) {
            if (VekMsg* d = reader.dump(label.c_str())) VekReportWarning(d);
            continue;
        }
        if (f == 0)
            sMessage(1L, "Universal List\t(%ld)\n", static_cast<long>(reader.hitCount()));
        else
            sMessage(1L, "Field %d\t(%ld)\n", static_cast<int>(f), static_cast<long>(reader.hitCount()));
        printHits(reader, level);
    }
}

// The postings of one term, as "-word <term>" names it: 1 when dumped.
int dumpTerm(iDB* db, const char* spec) {
    static const char kWord[] = "-word ";
    // sizeof counts the closing zero, so six characters are compared and the word starts at offset
    // 6: "-word tree" looks up tree. Any other specification returns 0 without a message.
    if (std::strncmp(spec, kWord, sizeof kWord - 1) != 0) return 0;
    const char* word = spec + sizeof kWord - 1;
    QelInvertedFile* inv = db->invertedFile();
    QelLanguageSystem* ls = db->languageSystem();
    QelTextBuffer text;
    QelBuffer key(256);
    VekMsg* m = nullptr;
    if (!ls || ls->fromCString(text, reinterpret_cast<const unsigned char*>(word), static_cast<long>(std::strlen(word))) < 0)
        m = VekError(kVekErrOutOfMemory, nullptr);
    text.atPos(0);
    if (!m) m = inv->languageSystem() ? inv->languageSystem()->toSortable(text, key, QelInvertedFile::kMaxKey, -1)
                                      : VekError(kVekErrOutOfMemory, nullptr);
    int32_t hits = 0;
    // Each step runs only while m is null, so the first failure skips the rest and is the one
    // reported. A term that the dictionary lacks ends here too, with a warning and 0.
    if (!m) m = inv->findKey(key, &hits);
    if (!m) m = inv->currentKey(key, &hits);
    QelPostingsReader reader;
    if (!m) m = inv->printCurrentPostings(db->searchContext(), reader);
    if (m) {
        VekReportWarning(m);
        return 0;
    }
    sMessage(1L, "%s\t(%ld)\n", word, static_cast<long>(hits));
    return printHits(reader, 3) ? 1 : 0;
}

}  // namespace

// The dumps, the comparison and verifyIndex use both objects without testing them again, so this
// has to pass first.
bool qelCanReport(iDB* db) {
    if (db->invertedFile() && db->searchContext()) return true;
    VekReportTrouble(VekError(kVekErrOutOfMemory, nullptr));
    return false;
}

long iDB::verifyIndex(long flags, const QelTextBuffer& start, long step, long maximum) {
    if (!qelCanReport(this)) return 2;
    QelVerifySettings s;
    s.flags = flags;
    // The settings keep the address of the caller's text, and the callbacks below capture this
    // object, so they must not be used beyond this call.
    s.start = &start;
    s.step = step;
    s.maximum = maximum;
    s.fieldCount = fieldCountOf(this);
    const long highest = locationFile() ? locationFile()->lastNumber() : 0;
    // A last number above the int32_t range is held at the maximum; a plain cast could make it
    // negative.
    s.highestDocument = highest > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(highest);
    s.interrupt = environment() ? environment()->interruptCallback() : nullptr;
    s.documentOpens = [this](int32_t document) {
        QelViewableMixin* record = openRecordView(document, kQelRecordProtocol, "QEL_ASCII_POL");
        if (!record) return false;
        record->unlink();
        return true;
    };
    QelTermListFile* lists = termListFile();
    if (lists && (flags & (QelVerifySettings::kHits | QelVerifySettings::kDocuments | QelVerifySettings::kHitsToo))) {
        // Each document's list is read once and kept for the walk: the
        // entries name the same documents again and again.
        struct Listed {
            bool found = false;
            bool readable = true;
            QelDocumentTerms terms;
        };
        auto read = std::make_shared<std::unordered_map<int32_t, Listed>>();
        s.listNames = [lists, read](int32_t document, const uint8_t* key, int32_t keyLength) {
            auto [it, fresh] = read->try_emplace(document);
            Listed& l = it->second;
            // try_emplace creates an entry once per document, so the list is read at the first
            // question about it. A read failure is warned about once, and later questions are
            // answered false from readable.
            if (fresh) {
                if (VekMsg* m = lists->read(static_cast<uint32_t>(document), l.terms, &l.found)) {
                    VekReportWarning(m);
                    l.readable = false;
                }
            }
            if (!l.readable) return false;
            // A document with no stored list gives nothing to hold against the index entry, so it
            // passes.
            if (!l.found) return true;
            const int32_t field = numericKeyField(key, static_cast<size_t>(keyLength));
            if (field == 0) return true;  // the universal list holds every document
            // Both searches are binary and need ascending lists. The terms are compared as byte
            // strings, so they must be sorted bytewise and not by language.
            if (field > 0)
                return std::binary_search(l.terms.numericFields.begin(), l.terms.numericFields.end(),
                                          static_cast<uint16_t>(field));
            const std::string term(reinterpret_cast<const char*>(key), static_cast<size_t>(keyLength));
            return std::binary_search(l.terms.terms.begin(), l.terms.terms.end(), term);
        };
    }
    return qelVerifyIndex(*invertedFile(), searchContext(), *errHandler(), s);
}

extern "C" {

int sCompareIndexDB(iDB* first, iDB* second, long options) {
    return vkCBoundaryValue<int>(1, [&]() -> int {
        iDB* a = qelSingleDatabase(first, "sCompareIndexDB");
        iDB* b = a ? qelSingleDatabase(second, "sCompareIndexDB") : nullptr;
        if (!a || !b) return 1;
        QelDbRead readingA(a, QelDbRead::kLatest);
        if (!qelCanRead(a, readingA) || !qelCanReport(a)) return 1;
        QelDbRead readingB(b, QelDbRead::kLatest);
        if (!qelCanRead(b, readingB) || !qelCanReport(b)) return 1;
        Comparison c(a, b, options);
        return c.run();
    });
}

// maximum comes before step here but after it in verifyIndex, which is why the two change places
// in the call at the end. A database that cannot be resolved or read gives 2.
long sVerifyDB(iDB* database, long flags, const char* start, long maximum, long step) {
    return vkCBoundaryValue<long>(2, [&]() -> long {
        iDB* db = qelSingleDatabase(database, "sVerifyDB");
        if (!db) return 2;
        vkMessage(7, 3114, {db->name(), decimal(flags).c_str(), start ? start : "", decimal(maximum).c_str(),
                            decimal(step).c_str()});
        QelDbRead reading(db, QelDbRead::kLatest);
        if (!qelCanRead(db, reading)) return 2;
        QelTextBuffer term;
        if (start && db->languageSystem()) {
            const long n = db->languageSystem()->stringLength(start, -1);
            if (n > 0) term.iterate(reinterpret_cast<unsigned char*>(const_cast<char*>(start)), n);
        }
        return db->verifyIndex(flags, term, step, maximum);
    });
}

// Returns 1 once the dump has run, even when single lists failed and were warned about, because
// dumpIndex gives no result; 0 means that it did not start.
int sDumpDB(iDB* database, long level) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database, "sDumpDB");
        if (!db) return 0;
        QelDbRead reading(db, QelDbRead::kLatest);
        if (!qelCanRead(db, reading) || !qelCanReport(db)) return 0;
        dumpIndex(db, level);
        return 1;
    });
}

int sDumpIndexDB(iDB* database, const char* specification) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database, "sDumpIndexDB");
        if (!db || !specification) return 0;
        QelDbRead reading(db, QelDbRead::kLatest);
        if (!qelCanRead(db, reading) || !qelCanReport(db)) return 0;
        return dumpTerm(db, specification);
    });
}

}  // extern "C"
