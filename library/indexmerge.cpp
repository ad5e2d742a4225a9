// The index merge (indexmerge.h), the set of a database's document numbers,
// and sMergeDB.
#include "library/indexmerge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <new>
#include <string>
#include <vector>

#include "engine/indexer.h"
#include "engine/invertedfile.h"
#include "engine/listfilestream.h"
#include "engine/mergestream.h"
#include "engine/postings.h"
#include "engine/postingsnodes.h"
#include "engine/remapnode.h"
#include "engine/searchcontext.h"
#include "engine/termlists.h"
#include "foundation/bitstrings.h"
#include "foundation/cboundary.h"
#include "language/languagesystem.h"
#include "language/token.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/dbschema.h"
#include "library/environment.h"
#include "library/librarymessages.h"
#include "qel/errorhandler.h"
#include "qel/ktnumber.h"
#include "qel/system_strings.h"
#include "qel/textbuffer.h"
#include "qel25m.h"
#include "records/recordkeys.h"
#include "schema/fieldtable.h"
#include "storage/namefile.h"
#include "storage/orderedlist.h"

// ---- the document set ---------------------------------------------------------------------

QelVirtualBitStrings* iDB::makeDocumentBitSet() {
    // The caller owns the returned set. Null means failure, which has been reported by then; a
    // database without documents gets an empty set instead.
    QelErrorHandler* eh = errHandler();
    const long count = location_ ? location_->count() : 0;
    auto* set = new QelVirtualBitStrings(eh, count, 1024);  // null when no memory is left
    if (!set || !set->created() || !location_) {
        eh->internal(kQelMsgMergeNoDocumentSet, {decimal(count).c_str(), name()});
        delete set;
        return nullptr;
    }
    if (count <= 0) return set;
    long n = location_->firstNumber();
    const long last = location_->lastNumber();
    auto failed = [&](long code, long at) -> QelVirtualBitStrings* {
        eh->internal(code, {decimal(at).c_str(), name()});
        delete set;
        return nullptr;
    };
    if (n <= 0 || last < n) return failed(kQelMsgMergeDocumentNotSet, n);
    // The loop sets the numbers below the last, and the last is set after it, so no step is asked
    // for beyond the end. A step that does not lead to a higher number counts as a failure, since
    // it could keep the loop running for ever.
    while (n < last) {
        long next = 0;
        if (!set->setBit(n) || !location_->stepFrom(n, 1, next) || next <= n)
            return failed(kQelMsgMergeDocumentNotSet, n);
        n = next;
    }
    if (!set->setBit(last)) return failed(kQelMsgMergeLastNotSet, last);
    return set;
}

namespace {

// A system string that is absent or empty counts as no.
bool startsYes(long n) {
    const char* s = vkstring(n);
    return s && (s[0] == 'Y' || s[0] == 'y');
}

// One source: what the merge knows of it and where its walk through the
// dictionary stands.
struct Source {
    // The source's latest committed state, read until the merge ends (the
    // source's own transaction when it runs one).
    std::unique_ptr<QelDbRead> read;
    iDB* db = nullptr;
    QelInvertedFile* inv = nullptr;
    QelSearchContext* context = nullptr;
    QelRemapNode* remap = nullptr;
    QelVirtualBitStrings* documents = nullptr;
    // For each of the three name files, the target's number for a source name, indexed by the
    // source's number. 0 marks a number that no name has. mergeNames fills them and copyLocations
    // reads them.
    std::vector<long> names[3];
    std::vector<int32_t> fieldMap;      // source field -> target field
    std::vector<int32_t> reverseMap;    // target field -> source field
    long highest = 0;
    // Added to a source document number to get its number in the target. It stays 0 when documents
    // are not renumbered.
    int32_t offset = 0;

    // The dictionary walk: the current term's entry, and the target keys
    // and token texts it gives (the current one at keyIndex).
    bool atEnd = true;
    uint8_t entry[256] = {};
    uint16_t entryLength = 0;
    std::vector<std::string> keys, tokens;
    // Indexes keys and tokens alike: the two run in parallel, so tokens[keyIndex] is the text that
    // gave key().
    size_t keyIndex = 0;

    // Valid only while atEnd is false; nextTerm makes sure that keys is not empty then.
    const std::string& key() const { return keys[keyIndex]; }

    // The remap node was given the context and the document set, so it goes before both. The read
    // is a member and is released after this body, which keeps the source's transaction open until
    // nothing here uses its index any more.
    ~Source() {
        delete remap;
        delete documents;
        delete context;
    }
};

// Merges source indexes into a target inside the target's update transaction. Names and document
// records go first, because the postings refer to documents under their new numbers; then
// dictionaries and field lists are merged key by key through one remap node per source, and lists
// that a source lacks are made from its documents and terms. An object serves a single run and
// stops at the first failure without undoing what it wrote.
class IndexMerge {
public:
    IndexMerge(iDB* target, bool* wrote) : target_(target), wrote_(wrote) {}
    ~IndexMerge();
    [[nodiscard]] VekMsg* run(iDB* const* sources, long count);

private:
    [[nodiscard]] VekMsg* prepare(iDB* const* sources, long count);
    [[nodiscard]] VekMsg* mapFields(Source& s);
    [[nodiscard]] VekMsg* mergeNames(Source& s);
    [[nodiscard]] VekMsg* copyLocations(Source& s);
    // The term lists of the source's documents, under their numbers in the
    // target, their terms as the target keys them, their fields mapped.
    [[nodiscard]] VekMsg* copyTermLists(Source& s);
    // The numeric fields addNumericPostings gave documents, added to their
    // lists.
    [[nodiscard]] VekMsg* listNumericFields();
    [[nodiscard]] VekMsg* mergeDictionaries();
    [[nodiscard]] VekMsg* mergeFieldLists();
    [[nodiscard]] VekMsg* addUniversalPostings(Source& s);
    [[nodiscard]] VekMsg* addNumericPostings(Source& s);
    // Steps the source to its next term that gives at least one target key
    // (first: from the first term): atEnd at the end of its dictionary.
    [[nodiscard]] VekMsg* nextTerm(Source& s, bool first);
    // The next target key of the source: the current term's next, else the
    // next term's first.
    [[nodiscard]] VekMsg* advance(Source& s);
    // The term text scanned with the target's language system into keys.
    [[nodiscard]] VekMsg* targetKeys(QelTextBuffer& text, std::vector<std::string>& keys,
                                     std::vector<std::string>& tokens);
    // Merges the sources' remap nodes as the postings of the key: stored is
    // the target's list (null for none).
    [[nodiscard]] VekMsg* mergeInto(const uint8_t* key, uint16_t keyLength, const uint8_t* stored,
                                    int32_t storedLength, int32_t postType);
    [[nodiscard]] VekMsg* poll();
    [[nodiscard]] VekMsg* indexer(QelBufferedIndexer** out);
    void progress(const char* text);
    void endSources();

    iDB* target_;
    // Set when the target is about to be changed or has just been, so that after a failure the
    // caller can tell an untouched target from a partly merged one.
    bool* wrote_;
    QelInvertedFile* inv_ = nullptr;
    QelLanguageSystem* ls_ = nullptr;
    QelSearchContext* context_ = nullptr;
    std::vector<std::unique_ptr<Source>> sources_;
    bool silent_ = true;
    bool renumber_ = false;
    int stem_ = 0;
    int decompound_ = 0;
    int32_t postType_ = 0;
    int32_t targetFields_ = 0;
    QelIndexerSettings settings_;
    int32_t capacity_ = 0;
    int32_t workBytes_ = 0;
    uint8_t* work_ = nullptr;
    QelTokenList* tokenList_ = nullptr;
    QelTextBuffer zero_;
    std::unique_ptr<QelBufferedIndexer> indexer_;
    // Target document -> numeric fields made for it from number terms.
    std::map<uint32_t, std::vector<uint16_t>> numericFieldsMade_;
};

// work_ comes from malloc and so goes back through free. After an early failure in prepare some of
// these pointers are still null, which free and delete accept.
IndexMerge::~IndexMerge() {
    endSources();
    std::free(work_);
    delete tokenList_;
    delete context_;
}

void IndexMerge::endSources() {
    sources_.clear();
}

void IndexMerge::progress(const char* text) {
    if (!silent_) target_->errHandler()->information("%s", text);
}

// A nonzero answer from the callback becomes an ordinary error message, so an interruption leaves
// the merge by the same way as a failure. Without a callback the merge cannot be interrupted here.
VekMsg* IndexMerge::poll() {
    QelEnvironment* env = target_->environment();
    QelEnvironment::InterruptFn fn = env ? env->interruptCallback() : nullptr;
    if (fn && fn() != 0) return VekErrorText("User Interrupted", {});
    return nullptr;
}

QelSearchContext* makeContext(QelInvertedFile* inv, int32_t fields, long (*interrupt)()) {
    QelSearchDatabase sd;
    sd.invertedFile = inv;
    sd.languageSystem = inv->languageSystem();
    sd.fieldCount = fields;
    sd.interrupt = interrupt;
    QelSearchContext* c = QelSearchContext::make(sd);
    if (c) c->setHitBudget(-1);
    return c;
}

int32_t fieldsOf(const iDB* db) {
    const QelSchemaFieldTable* t = db->fieldTable();
    return t ? static_cast<int32_t>(t->definedCount) : 0;
}

// Checks the target and the sources and gets the working memory. It does not write to the target,
// so a refusal here leaves the caller's wrote flag false.
VekMsg* IndexMerge::prepare(iDB* const* sources, long count) {
    inv_ = target_->invertedFile();
    ls_ = target_->languageSystem();
    if (!inv_ || !ls_ || !target_->locationFile() || !target_->schema() || !target_->inUpdateTransaction())
        return VekErrorArgs(kMergeNoUpdate, {target_->name()});
    silent_ = startsYes(294);
    renumber_ = startsYes(37);
    stem_ = target_->schema()->stemIndex() ? 1 : 0;
    decompound_ = target_->hasDecompounder();
    postType_ = static_cast<int32_t>(target_->schema()->postType());
    targetFields_ = fieldsOf(target_);
    QelEnvironment* env = target_->environment();
    long (*interrupt)() = env ? env->interruptCallback() : nullptr;
    context_ = makeContext(inv_, targetFields_, interrupt);
    if (!context_) return VekErrorArgs(kMergeNoMemory, {});
    VekMsg* m = nullptr;
    tokenList_ = new (std::nothrow) QelTokenList(m, 10);
    if (!tokenList_ || m) return m ? m : VekErrorArgs(kMergeNoMemory, {});
    const bool withDocumentSet = startsYes(31);
    for (long i = 0; i < count; ++i) {
        iDB* db = sources[i];
        // This must come before any use of db, since the pointer may be stale; the message
        // therefore gives the position in the array and not the name.
        if (!iDB::isLive(db)) return VekErrorArgs(kMergeSourceNotLive, {decimal(i).c_str()});
        if (db == target_) return VekErrorArgs(kMergeSourceIsTarget, {db->name()});
        // A source named twice is refused too, with the same message code as the target named as a
        // source.
        for (auto& other : sources_)
            if (other->db == db) return VekErrorArgs(kMergeSourceIsTarget, {db->name()});
        auto s = std::make_unique<Source>();
        s->db = db;
        s->read = std::make_unique<QelDbRead>(db, QelDbRead::kLatest);
        if (!s->read->entered()) return VekErrorArgs(kMergeSourceTransaction, {db->name()});
        Source* raw = s.get();
        // The list takes ownership before the remaining parts are made, so a failure further down
        // is cleaned up by the destructor; raw stays valid because the object itself does not
        // move.
        sources_.push_back(std::move(s));
        raw->inv = db->invertedFile();
        if (!raw->inv || !db->locationFile() || !db->languageSystem())
            return VekErrorArgs(kMergeSourceTransaction, {db->name()});
        raw->highest = std::max(0L, db->locationFile()->lastNumber());
        // Equal numbers mean that 1 to highest are all in use and no set is needed. With 4
        // documents and a highest number of 5 there is one gap, and the set tells the remap node
        // which numbers exist.
        if (withDocumentSet && db->locationFile()->count() != raw->highest) {
            raw->documents = db->makeDocumentBitSet();
            if (!raw->documents) return VekErrorArgs(kMergeNoMemory, {});
        }
        raw->context = makeContext(raw->inv, fieldsOf(db), interrupt);
        raw->remap = raw->context ? new (std::nothrow) QelRemapNode(raw->context) : nullptr;
        if (!raw->remap) return VekErrorArgs(kMergeNoMemory, {});
        raw->remap->setDocumentSet(raw->documents);
    }
    settings_ = QelIndexerSettings::fromSystemStrings();
    // Held between 1 and 200, whatever the system string says.
    settings_.inlineLimit = std::clamp<long>(settings_.inlineLimit, 1, 200);
    long block = 0;
    if ((m = inv_->pageStore()->blockSizeFor(settings_.blockSetting, block))) return m;
    // One less than the block size, so a block of 1024 gives 1023. The work area follows from both
    // values but is never below 200000 bytes.
    capacity_ = static_cast<int32_t>(block - 1);
    workBytes_ = std::max<int32_t>(200000, QelMergeStream::workAreaBytes(capacity_, static_cast<int32_t>(block)));
    work_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(workBytes_)));
    if (!work_) return VekErrorArgs(kMergeNoMemory, {});
    return nullptr;
}

VekMsg* IndexMerge::mapFields(Source& s) {
    const QelSchemaFieldTable* from = s.db->fieldTable();
    const QelSchemaFieldTable* to = target_->fieldTable();
    const int32_t n = fieldsOf(s.db);
    // Field numbers start at 1, so both maps have one element more than there are fields. 0 stands
    // for a field without a counterpart.
    s.fieldMap.assign(static_cast<size_t>(n) + 1, 0);
    s.reverseMap.assign(static_cast<size_t>(targetFields_) + 1, 0);
    // The node gets the address while the map still holds zeros, and the loop below fills the
    // entries in place. The vector must not be resized from here on.
    s.remap->setFieldMap(s.fieldMap.data(), n + 1);
    if (!from || !to) return nullptr;
    const QelBitVector& notIndexed = to->attribute(QelSchemaFieldTable::kAttrN);
    int32_t last = 0;
    for (int32_t f = 1; f <= n; ++f) {
        const QelTextBuffer& name = from->entry(f).name;
        long number = 0;
        if (VekMsg* m = to->findField(name, number, 0, 1, 0)) return m;
        if (number <= 0 || number > targetFields_) continue;
        // The attribute bits count from 0 and the fields from 1. A field that the target does not
        // index stays at 0, as does one that it does not know.
        if (number - 1 < notIndexed.count && notIndexed.testBit(number - 1)) continue;
        // Mapped fields have to rise with the source fields, so that remapped postings keep their
        // field order without sorting. Source fields 1, 2, 3 going to 2, none, 5 pass; going to 2,
        // 5, 3 they are refused at the third, as 3 is not above 5. This also keeps two source
        // fields from sharing a target field.
        if (number <= last) {
            std::string text(reinterpret_cast<const char*>(name.data()), static_cast<size_t>(name.length()));
            return VekErrorArgs(kMergeFieldOrder, {s.db->name(), text.c_str()});
        }
        s.fieldMap[static_cast<size_t>(f)] = static_cast<int32_t>(number);
        s.reverseMap[static_cast<size_t>(number)] = f;
        last = static_cast<int32_t>(number);
    }
    return nullptr;
}

VekMsg* IndexMerge::mergeNames(Source& s) {
    for (int i = 0; i < 3; ++i) {
        QelContnrListFile* from = s.db->nameFile(i);
        QelContnrListFile* to = target_->nameFile(i);
        const long highest = from ? from->lastNumber() : 0;
        // Sized even when the source has no such file, so that copyLocations can look up any
        // number and get 0.
        s.names[i].assign(static_cast<size_t>(std::max(0L, highest)) + 1, 0);
        if (!from || highest <= 0) continue;
        if (!to) return VekErrorArgs(kMergeNameNotAdded, {decimal(static_cast<long>(i)).c_str(), "1"});
        for (long n = 1; n <= highest; ++n) {
            char name[512];
            long length = sizeof name;
            if (!from->getName(n, name, length)) continue;  // a number no name has
            const long documents = from->getValue(n);
            long t = to->findNumber(name, length);
            // findNumber gives a positive number for a known name, 0 for an unknown one and a
            // negative one for a failure. A known name has its document counts added, so 3 in the
            // target and 4 in the source make 7; an unknown one is added with the source's count.
            bool ok = documents >= 0 && t >= 0;
            if (ok && t > 0) {
                const long had = to->getValue(t);
                ok = had >= 0 && to->setValue(t, static_cast<int32_t>(had + documents));
            } else if (ok) {
                t = to->addName(name, length, static_cast<int32_t>(documents));
                ok = t > 0;
            }
            *wrote_ = true;
            if (!ok)
                return VekErrorArgs(kMergeNameNotAdded, {decimal(static_cast<long>(i)).c_str(), decimal(n).c_str()});
            s.names[i][static_cast<size_t>(n)] = t;
        }
    }
    return nullptr;
}

VekMsg* IndexMerge::copyLocations(Source& s) {
    QelOrdrdListFile* from = s.db->locationFile();
    QelOrdrdListFile* to = target_->locationFile();
    if (from->count() <= 0) return nullptr;
    const long last = from->lastNumber();
    long n = from->firstNumber();
    // A document that cannot be carried over ends the whole merge with its source number and
    // database; none is skipped.
    auto refuse = [&](long at) { return VekErrorArgs(kMergeLocationNotStored, {decimal(at).c_str(), s.db->name()}); };
    while (n > 0) {
        unsigned char stored[512];
        uint16_t length = 0;
        if (!from->read(n, stored, length)) return refuse(n);
        uint8_t type = 0, subtype = 0;
        uint32_t value = 0;
        unsigned char key[512];
        size_t keyLength = 0;
        // The record holds three name numbers and the key. The numbers mean something only in the
        // source's name files, so they are exchanged for the target's, while the key bytes are
        // taken over as they are.
        if (length < 6 || !getKeyRecord(stored, length, &type, &subtype, &value, key, sizeof key, &keyLength))
            return refuse(n);
        auto mapped = [&](int i, uint32_t number) -> long {
            return number < s.names[i].size() ? s.names[i][number] : 0;
        };
        const long cls = mapped(0, type), app = mapped(1, subtype), cont = mapped(2, value);
        unsigned char record[512];
        size_t size = std::min<size_t>(sizeof record, to->recordLength());
        // The first two numbers are stored in one byte each, so a target number above 255 cannot
        // be written and is refused instead of being cut off. 0 means that no name was merged for
        // the number.
        if (cls <= 0 || cls > 255 || app <= 0 || app > 255 || cont <= 0 ||
            !putKeyRecord(record, &size, static_cast<uint8_t>(cls), static_cast<uint8_t>(app),
                          static_cast<uint32_t>(cont), key, keyLength))
            return refuse(n);
        *wrote_ = true;
        if (!to->add(n + s.offset, record, static_cast<uint16_t>(size))) return refuse(n);
        // The walk ends at the last number before another step is asked for, and it insists that
        // each step leads upwards, or a damaged order could loop for ever.
        if (n >= last) break;
        long next = 0;
        if (!from->stepFrom(n, 1, next) || next <= n) return refuse(n);
        n = next;
    }
    return nullptr;
}

VekMsg* IndexMerge::copyTermLists(Source& s) {
    QelTermListFile* from = s.db->termListFile();
    QelTermListFile* to = target_->termListFile();
    if (!from || !to) return nullptr;
    // True when addUniversalPostings will later make this source's universal postings. They carry
    // a count of 1, and the list has to record the same.
    const bool countOne = (inv_->fieldFlags() & QelInvertedFile::kUniversalList) &&
                          !(s.inv->fieldFlags() & QelInvertedFile::kUniversalList);
    QelOrdrdListFile* located = s.db->locationFile();
    // A source key gives the same target keys wherever it occurs.
    std::unordered_map<std::string, std::vector<std::string>> keyed;
    std::vector<std::string> tokens;
    QelDocumentTerms list;
    // Starts from 0 and goes on to the next document that has a list; 0 coming back means that
    // there are no more.
    for (uint32_t d = 0;;) {
        if (VekMsg* m = from->next(d, &d, list)) return m;
        if (d == 0) break;
        unsigned char probe[512];
        uint16_t length = 0;
        if (!located->read(d, probe, length)) continue;  // no document: its list is not copied
        QelDocumentTerms mapped;
        // The target's universal posting of a source without one counts 1.
        mapped.wordCount = countOne ? 1 : list.wordCount;
        for (const std::string& key : list.terms) {
            // One source key can give several target keys, or none, because its text is scanned
            // again under the target's settings. The results are kept for the whole source, so a
            // term found in many documents is scanned once.
            auto it = keyed.find(key);
            if (it == keyed.end()) {
                QelBuffer sortable(key.data(), static_cast<long>(key.size()));
                QelTextBuffer text;
                std::vector<std::string> keys;
                if (VekMsg* m = s.db->languageSystem()->fromSortable(sortable, text)) return m;
                if (VekMsg* m = targetKeys(text, keys, tokens)) return m;
                it = keyed.emplace(key, std::move(keys)).first;
            }
            mapped.terms.insert(mapped.terms.end(), it->second.begin(), it->second.end());
        }
        // Fields without a counterpart are dropped. With 1 going to 2, 2 to none and 4 to 5, the
        // fields 1, 2, 4 become 2, 5.
        for (uint16_t f : list.numericFields)
            if (f < s.fieldMap.size() && s.fieldMap[f] > 0) mapped.numericFields.push_back(static_cast<uint16_t>(s.fieldMap[f]));
        // The terms were appended in the order of the source keys, and two of those can give the
        // same target key, so the list is normalized before it is written.
        mapped.normalize();
        *wrote_ = true;
        if (VekMsg* m = to->write(d + static_cast<uint32_t>(s.offset), mapped)) return m;
    }
    return nullptr;
}

VekMsg* IndexMerge::listNumericFields() {
    QelTermListFile* lists = target_->termListFile();
    if (!lists) return nullptr;
    // addNumericPostings records a field for every hit, so one may be there many times; normalize
    // runs on the new fields before they join the stored list. copyTermLists must have written
    // that list by now.
    for (auto& [d, fields] : numericFieldsMade_) {
        QelDocumentTerms list;
        bool found = false;
        if (VekMsg* m = lists->read(d, list, &found)) return m;
        if (!found) continue;  // a document without a list is removed the old way
        QelDocumentTerms more;
        more.numericFields = fields;
        more.normalize();
        list.add(more);
        if (VekMsg* m = lists->write(d, list)) return m;
    }
    return nullptr;
}

VekMsg* IndexMerge::targetKeys(QelTextBuffer& text, std::vector<std::string>& keys, std::vector<std::string>& tokens) {
    keys.clear();
    tokens.clear();
    const bool pad = (inv_->fieldFlags() & QelInvertedFile::kNumbersNotPadded) == 0;
    if (pad && zero_.length() == 0) ls_->fromCChar(zero_, '0');
    QelBuffer key(256);
    QelTextBuffer number;
    text.atPos(0);
    // Each scan takes tokens from the current position and moves it on. The check at the end of
    // the loop leaves when a scan made no progress, which would otherwise repeat without end.
    while (text.atPos() < text.length()) {
        const long before = text.atPos();
        if (VekMsg* m = ls_->scanTokens(text, *tokenList_, decompound_, stem_, 0, 0, 1)) return m;
        for (long i = 0; i < tokenList_->length(); ++i) {
            QelToken& t = (*tokenList_)[i];
            if (!t.isWord()) continue;
            const QelTextBuffer* word = &t.text();
            // Numbers are keyed as the indexer keys them: zero-padded to ten
            // characters unless the target keeps them as they are.
            if (t.isNumber() && pad) {
                number.clear();
                if (VekMsg* m = number.put(t.data(), t.length())) return m;
                if (VekMsg* m = number.justify(10, zero_, QelJustifyRight, 0)) return m;
                number.atPos(0);
                word = &number;
            }
            if (VekMsg* m = ls_->toSortable(*word, key, 255, -1)) return m;
            std::string k(reinterpret_cast<const char*>(key.data()), key.dataSize());
            // Empty keys and repeats are left out, so a term counts once under each key. The token
            // is added only together with its key, which keeps both lists the same length.
            if (k.empty() || std::find(keys.begin(), keys.end(), k) != keys.end()) continue;
            keys.push_back(k);
            // The text as keyed, so a padded number is kept with its zeros: 42 is stored as
            // 0000000042.
            tokens.emplace_back(reinterpret_cast<const char*>(word->data()), static_cast<size_t>(word->length()));
        }
        if (text.atPos() <= before) break;
    }
    return nullptr;
}

VekMsg* IndexMerge::nextTerm(Source& s, bool first) {
    s.atEnd = false;
    s.keys.clear();
    s.keyIndex = 0;
    // An empty dictionary ends the walk before the cursor is placed on an entry that is not there.
    if (first) {
        int32_t n = 0;
        if (VekMsg* m = s.inv->entryCount(&n)) return m;
        if (n <= 0) {
            s.atEnd = true;
            return nullptr;
        }
    }
    for (bool firstStep = first;; firstStep = false) {
        QelBuffer key(256);
        int32_t hits = 0;
        VekMsg* m = firstStep ? s.inv->moveTo(0, 0) : s.inv->nextTerm(key, &hits);
        // Running off the end comes as a message too. It is used up here and turned into atEnd,
        // while any other message is a real failure and goes to the caller.
        if (m && QelInvertedFile::isEndStatus(m)) {
            vkIgnore(m);
            s.atEnd = true;
            return nullptr;
        }
        if (m) return m;
        s.entryLength = s.inv->currentDataLength();
        std::memcpy(s.entry, s.inv->currentData(), s.entryLength);
        QelBuffer current(reinterpret_cast<const char*>(s.inv->currentKeyBytes()), s.inv->currentKeyLength());
        QelTextBuffer text;
        if ((m = s.db->languageSystem()->fromSortable(current, text))) return m;
        if ((m = targetKeys(text, s.keys, s.tokens))) return m;
        // A term that gives no target key is passed over, so a return without error means either a
        // current key or atEnd.
        if (!s.keys.empty()) return nullptr;
    }
}

VekMsg* IndexMerge::advance(Source& s) {
    if (s.keyIndex + 1 < s.keys.size()) {
        ++s.keyIndex;
        return nullptr;
    }
    return nextTerm(s, false);
}

VekMsg* IndexMerge::mergeInto(const uint8_t* key, uint16_t keyLength, const uint8_t* stored, int32_t storedLength,
                              int32_t postType) {
    QelOrListStream orList(context_);
    VekMsg* m = nullptr;
    // Only sources whose remap node was given a list for this key take part; the caller must have
    // set those nodes up.
    for (auto& s : sources_)
        if (s->remap->hasInner() && !m) m = orList.addOperand(s->remap, 0);
    if (!m) m = orList.limitOutputToOneHit();
    if (!m) {
        // All merges share one work area, starting from its beginning each time, so just one
        // stream may use it at once.
        QelWorkArea area;
        area.base = work_;
        area.size = workBytes_;
        area.used = 0;
        *wrote_ = true;
        QelMergeStream stream(context_, key, keyLength, &orList, inv_, &area, capacity_, stored, storedLength,
                              static_cast<int32_t>(settings_.inlineLimit), postType, &m);
        if (!m) m = stream.mergeTerm();
        stream.chain().clear();
    }
    orList.dropOwnedChildren();
    orList.restoreOutputEnd();
    // Every node is emptied, after a failure as well. A list left in place would be merged again
    // under the next key, where its source may have nothing.
    for (auto& s : sources_) s->remap->setInner(nullptr);
    return m;
}

VekMsg* IndexMerge::mergeDictionaries() {
    progress("Merge: merging dictionary and postings");
    // Starts at 1, so the division below cannot be by zero. The progress is an estimate, since
    // total counts source terms and done counts merged keys: 4999 terms make 5000, and after 1000
    // keys the message shows 20.
    long total = 1;
    for (auto& s : sources_) {
        int32_t n = 0;
        if (VekMsg* m = s->inv->entryCount(&n)) return m;
        total += n;
        if (VekMsg* m = nextTerm(*s, true)) return m;
    }
    long done = 0;
    for (;;) {
        const std::string* low = nullptr;
        for (auto& s : sources_) {
            if (s->atEnd) continue;
            const std::string& k = s->key();
            if (!low || k < *low) low = &k;  // bytewise, the shorter first on a tie
        }
        if (!low) break;
        // A copy is needed because low points into a source's keys, which advance may clear below.
        const std::string key = *low;
        for (auto& s : sources_) {
            // A source gives at most one list per round. If its next term leads to the same target
            // key, that comes up in a later round and is merged with what this one stored.
            if (s->atEnd || s->key() != key) continue;
            VekMsg* m = nullptr;
            QelPostingsNode* leaf = readTermPostings(s->context, s->entry, s->entryLength, nullptr, &m);
            if (m) return m;
            s->remap->setInner(leaf);
            s->remap->setFieldRemapping(true);
            s->remap->setDocumentOffset(s->offset);
            s->remap->setPostType(postType_);
            if ((m = advance(*s))) return m;
        }
        const auto* k = reinterpret_cast<const uint8_t*>(key.data());
        const auto keyLength = static_cast<uint16_t>(key.size());
        const uint8_t* stored = nullptr;
        int32_t storedLength = 0;
        // The key may be there from before the merge or from an earlier round, as the target keys
        // of one source need not rise. Only the not-found code means a new entry; other messages
        // end the merge.
        VekMsg* f = inv_->findKey(k, keyLength, nullptr);
        if (!f) {
            // These bytes belong to the entry under the target's cursor, so the cursor must stay
            // there until mergeInto has them.
            stored = inv_->currentData();
            storedLength = inv_->currentDataLength();
        } else if (f->errorCode() == kQelDictNotFound) {
            vkIgnore(f);
        } else {
            return f;
        }
        if (VekMsg* m = mergeInto(k, keyLength, stored, storedLength, postType_)) return m;
        if (++done % 1000 == 0) {
            char text[64];
            std::snprintf(text, sizeof text, "Merge: %f done", 100.0 * static_cast<double>(done) / total);
            progress(text);
            if (VekMsg* m = poll()) return m;
        }
    }
    return nullptr;
}

VekMsg* IndexMerge::mergeFieldLists() {
    progress("Merge: merging Universal/Numeric postings");
    const int32_t flags = inv_->fieldFlags();
    for (int32_t f = 0; f <= targetFields_; ++f) {
        if (f == 0 && !(flags & QelInvertedFile::kUniversalList)) continue;
        // This flag covers all numeric fields, so the loop can end here, whereas a missing
        // universal list skips only field 0.
        if (f > 0 && !(flags & QelInvertedFile::kNumericLists)) break;
        bool any = false;
        for (auto& s : sources_) {
            // The loop counts target fields, so the source's own number comes from the reverse
            // map. The universal list is 0 on both sides.
            const int32_t field = f == 0 ? 0 : s->reverseMap[static_cast<size_t>(f)];
            if (f > 0 && field == 0) continue;
            VekMsg* m = nullptr;
            const uint8_t* list = s->inv->findFieldPostings(static_cast<uint16_t>(field), &m);
            if (m) return m;
            if (!list) continue;
            QelPostingsNode* leaf = readTermPostings(s->context, list, s->inv->currentDataLength(), nullptr, &m);
            if (m) return m;
            s->remap->setInner(leaf);
            // Field numbers are mapped for the numeric lists but left as they stand in the
            // universal list, which belongs to no single field.
            s->remap->setFieldRemapping(f != 0);
            s->remap->setDocumentOffset(s->offset);
            s->remap->setPostType(-1);
            any = any || leaf;
        }
        if (VekMsg* m = poll()) return m;
        // With no source list for this field the target's stays as it is and no empty entry is
        // written.
        if (!any) {
            for (auto& s : sources_) s->remap->setInner(nullptr);
            continue;
        }
        uint8_t key[6];
        const auto keyLength = static_cast<uint16_t>(makeNumericKey(key, f));
        VekMsg* m = nullptr;
        const uint8_t* stored = inv_->findFieldPostings(static_cast<uint16_t>(f), &m);
        if (m) return m;
        if (VekMsg* r = mergeInto(key, keyLength, stored, stored ? inv_->currentDataLength() : 0, 1)) return r;
    }
    return nullptr;
}

VekMsg* IndexMerge::indexer(QelBufferedIndexer** out) {
    // The target transaction's own indexer when it has one: its postings
    // are written when the transaction is processed.
    if (QelBufferedIndexer* own = target_->indexer()) {
        *out = own;
        return nullptr;
    }
    // Made on first use and kept for all sources, so that their postings are collected together.
    // run processes this one itself at the end; the transaction's own indexer is left to the
    // transaction.
    if (!indexer_) {
        QelIndexerDatabase d;
        d.invertedFile = inv_;
        d.languageSystem = ls_;
        d.searchContext = context_;
        d.fieldCount = targetFields_;
        d.stemIndex = stem_;
        d.decompound = decompound_;
        QelEnvironment* env = target_->environment();
        d.interrupt = env ? env->interruptCallback() : nullptr;
        VekMsg* m = nullptr;
        indexer_.reset(makeBufferedIndexer(d, 1, settings_, &m));
        if (!indexer_) return m ? m : VekErrorArgs(kMergeNoMemory, {});
    }
    *out = indexer_.get();
    return nullptr;
}

// One universal posting of word count 1 per document of the source, under
// the document's number in the target.
VekMsg* IndexMerge::addUniversalPostings(Source& s) {
    QelOrdrdListFile* from = s.db->locationFile();
    if (from->count() <= 0) return nullptr;
    QelBufferedIndexer* ix = nullptr;
    if (VekMsg* m = indexer(&ix)) return m;
    const long last = from->lastNumber();
    for (long n = from->firstNumber(); n > 0;) {
        *wrote_ = true;
        // The 1 is the word count that copyTermLists puts into the document's list in the same
        // case.
        if (VekMsg* m = ix->recordAdded(1, static_cast<uint32_t>(n + s.offset))) return m;
        if (n >= last) break;
        long next = 0;
        if (!from->stepFrom(n, 1, next) || next <= n)
            return VekErrorArgs(kMergeLocationNotStored, {decimal(n).c_str(), s.db->name()});
        n = next;
    }
    return nullptr;
}

// A numeric posting for every hit of each source term that is a number,
// with the hit's document and field as they are in the target.
VekMsg* IndexMerge::addNumericPostings(Source& s) {
    // Stays null until the first number turns up, so a source without numbers creates no indexer.
    QelBufferedIndexer* ix = nullptr;
    // Starts the walk again from the first term, because mergeDictionaries left the source at its
    // end.
    if (VekMsg* m = nextTerm(s, true)) return m;
    while (!s.atEnd) {
        const std::string& token = s.tokens[s.keyIndex];
        long value = -1;
        // The first character must be a digit, which keeps signed or spelled forms out, and value
        // starts at -1 so that a scan giving no usable value is turned down.
        if (!token.empty() && token[0] >= '0' && token[0] <= '9' &&
            ls_->isNumber(value, token.data(), static_cast<long>(token.size())) && value >= 0) {
            if (!ix)
                if (VekMsg* m = indexer(&ix)) return m;
            VekMsg* m = nullptr;
            QelPostingsNode* leaf = readTermPostings(s.context, s.entry, s.entryLength, nullptr, &m);
            if (m) return m;
            s.remap->setInner(leaf);
            s.remap->setFieldRemapping(true);
            s.remap->setDocumentOffset(s.offset);
            s.remap->setPostType(-1);
            // Hits come in blocks until none is left. They have passed the remap node, so document
            // and field are already the target's and must not be shifted again.
            for (;;) {
                int32_t n = 0;
                const QelHit* hits = s.remap->nextHits(&m, &n, nullptr);
                if (m || !hits) break;
                for (int32_t i = 0; i < n && !m; ++i) {
                    *wrote_ = true;
                    m = ix->addNumber(value, static_cast<uint32_t>(hits[i].document),
                                      static_cast<uint16_t>(hits[i].field), 0);
                    // Kept for listNumericFields, which adds the fields to the documents' term
                    // lists after all sources are through.
                    numericFieldsMade_[static_cast<uint32_t>(hits[i].document)].push_back(
                        static_cast<uint16_t>(hits[i].field));
                }
                if (m) break;
            }
            // Emptied before the error is looked at, so the node does not hold on to this term's
            // list.
            s.remap->setInner(nullptr);
            if (m) return m;
        }
        if (VekMsg* m = advance(s)) return m;
    }
    return poll();
}

VekMsg* IndexMerge::run(iDB* const* sources, long count) {
    if (VekMsg* m = prepare(sources, count)) return m;
    for (auto& s : sources_)
        if (VekMsg* m = mapFields(*s)) return m;

    progress("Merge: merging storage keys");
    // Offsets follow one another from the target's last number. With 100 there and sources
    // reaching 50 and 30, the offsets are 100 and 150, and next ends at 180. The check against
    // INT32_MAX keeps the new numbers within int32_t.
    long next = std::max(0L, target_->locationFile()->lastNumber());
    for (auto& s : sources_) {
        s->offset = renumber_ ? static_cast<int32_t>(next) : 0;
        if (s->highest > INT32_MAX - next)
            return VekErrorArgs(kMergeLocationNotStored, {decimal(s->highest).c_str(), s->db->name()});
        next += s->highest;
    }
    // Within a source the order matters: the records need the name numbers that mergeNames found.
    // All of this needs the offsets set above.
    for (auto& s : sources_) {
        if (VekMsg* m = mergeNames(*s)) return m;
        if (VekMsg* m = copyLocations(*s)) return m;
        if (VekMsg* m = copyTermLists(*s)) return m;
    }
    if (VekMsg* m = mergeDictionaries()) return m;
    if (VekMsg* m = mergeFieldLists()) return m;
    for (auto& s : sources_) {
        inv_->addToTotal(s->inv->totalPostings());
        if (s->inv->totalPostings()) *wrote_ = true;
    }
    const int32_t flags = inv_->fieldFlags();
    // Fills in the list kinds that the target keeps and a source does not. It has to follow
    // mergeDictionaries, because it uses the same remap nodes and restarts the same dictionary
    // walk.
    for (auto& s : sources_) {
        const int32_t own = s->inv->fieldFlags();
        if ((flags & QelInvertedFile::kUniversalList) && !(own & QelInvertedFile::kUniversalList))
            if (VekMsg* m = addUniversalPostings(*s)) return m;
        if ((flags & QelInvertedFile::kNumericLists) && !(own & QelInvertedFile::kNumericLists))
            if (VekMsg* m = addNumericPostings(*s)) return m;
    }
    if (VekMsg* m = listNumericFields()) return m;
    // Postings collected in the merge's own indexer are written only here; leaving this out would
    // lose them.
    if (indexer_)
        if (VekMsg* m = indexer_->process()) return m;
    return nullptr;
}

}  // namespace

// wrote may be null. Otherwise it is reset first, so it is valid after the early returns too. No
// sources at all is a success that does nothing, not even checking the target.
VekMsg* qelMergeIndexes(iDB* target, iDB* const* sources, long count, bool* wrote) {
    bool ignored = false;
    if (!wrote) wrote = &ignored;
    *wrote = false;
    if (count < 0 || (count > 0 && !sources)) return VekErrorArgs(kMergeSourceNotLive, {"0"});
    if (count == 0) return nullptr;
    IndexMerge merge(target, wrote);
    return merge.run(sources, count);
}

int qelMergeInTransaction(sTRANSACTIONtag* t, iDB* const* sources, long count) {
    iDB* target = t->db;
    if (t->phase != 0 || t->state != 0 || !target->inUpdateTransaction()) {
        target->errHandler()->internal(kMergeWrongPhase, {target->name()});
        return 0;
    }
    bool wrote = false;
    VekMsg* m = qelMergeIndexes(target, sources, count, &wrote);
    if (!m) return 1;
    VekReportTrouble(m);
    // A failure before the first write leaves the transaction as it was. After one, state 2 marks
    // it, and the test at the top then refuses another merge in it.
    if (wrote) {
        t->code = 1001;
        t->state = 2;
    }
    return 0;
}

// Returns 1 for a finished merge and 0 for a transaction that is not live or a merge that failed.
extern "C" int sMergeDB(sTRANSACTIONtag* t, iDB** sources, long count) {
    return vkCBoundaryValue(0, [&]() -> int {
        if (!qelLiveTransaction(t, "sMergeDB")) return 0;
        return qelMergeInTransaction(t, sources, count);
    });
}
