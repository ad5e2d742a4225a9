// Helpers for the postings tests: hits written as (document, field, count,
// position), hex forms of byte strings, and the number and argument of a
// result.
#ifndef QEL_TESTS_ENGINE_POSTINGS_SUPPORT_H
#define QEL_TESTS_ENGINE_POSTINGS_SUPPORT_H

#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/hit.h"
#include "engine/postings.h"
#include "qel/vekerror.h"

namespace postings_test {

using Bytes = std::vector<uint8_t>;

// The score is fixed at 1, the same value atLevel() sets, so built hits and expected hits agree on
// it.
inline QelHit H(int32_t document, int32_t field, int32_t count, int32_t position) {
    QelHit h;
    h.document = document;
    h.field = field;
    h.count = count;
    h.position = position;
    h.score = 1;
    return h;
}

// "55 02 00" -> bytes.
inline Bytes unhex(const std::string& text) {
    // Tokens are split at white space, so "5502" would be one number, of which the cast keeps only
    // the low byte, 02. A token that does not start as a hex number makes stoul throw.
    Bytes out;
    std::istringstream in(text);
    std::string b;
    while (in >> b) out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

// Upper-case pairs with one space between them and none at the ends; zero bytes give "" without
// reading p.
inline std::string hex(const uint8_t* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}
inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

// Score and extra are left out, so tests that compare hits through text() do not notice a
// difference in those two.
inline std::string text(const QelHit& h) {
    return "(" + std::to_string(h.document) + "," + std::to_string(h.field) + "," +
           std::to_string(h.count) + "," + std::to_string(h.position) + ")";
}
inline std::string text(const std::vector<QelHit>& hits) {
    std::string s;
    for (const QelHit& h : hits) s += text(h);
    return s;
}

inline int code(VekMsg* m) { return m ? m->errorCode() : 0; }
inline std::string arg(VekMsg* m, int i = 0) {
    // The cast gives null both for a null result and for a message without arguments, so either
    // one ends as "".
    auto* a = dynamic_cast<VekArgsMsg*>(m);
    const char* s = a ? a->argument(i) : nullptr;
    return s ? s : "";
}
// "364565/3" for a malformed result, "" for none.
inline std::string refusal(VekMsg* m) {
    if (!m) return "";
    std::string a = arg(m);
    return std::to_string(m->errorCode()) + (a.empty() ? "" : "/" + a);
}

// Extents of a pretend page store, by offset.
using Extents = std::map<int64_t, Bytes>;

// Every hit of a stored list: the entry's bytes, and the extents its
// out-of-line forms point at. Sub-lists of a page form may point at extents
// of their own.
inline VekMsg* decodeWholeList(const uint8_t* entry, size_t size, int32_t threshold,
                               const Extents& extents, std::vector<QelHit>& out, int depth = 0) {
    // The header decides the form and supplies the count that sizes the vectors below. On a
    // failure in a later sub-list, out keeps the hits already appended from the earlier ones.
    QelListHeader h;
    if (VekMsg* m = decodeListHeader(entry, size, threshold, &h)) return m;
    if (h.form == kQelFormInline) {
        std::vector<QelHit> hits(static_cast<size_t>(h.count));
        if (VekMsg* m = decodeInlineHits(h, entry, size, hits.data())) return m;
        out.insert(out.end(), hits.begin(), hits.end());
        return nullptr;
    }
    // The lookup is by exact starting offset, so a damaged offset ends in an error here instead of
    // a read from a neighbouring extent.
    auto it = extents.find(h.extentOffset.asInt64());
    if (it == extents.end()) return VekErrorText("no extent", {});
    const Bytes& x = it->second;
    if (h.form == kQelFormBlock) {
        // The entry itself carries the first and last hit, so the extent holds count - 2 of them:
        // for a count of 10, eight are decoded and put between h.first and h.last.
        std::vector<QelHit> middle(static_cast<size_t>(h.count - 2));
        if (VekMsg* m = decodeBlockMiddle(h, x.data(), x.size(), middle.data())) return m;
        out.push_back(h.first);
        out.insert(out.end(), middle.begin(), middle.end());
        out.push_back(h.last);
        return nullptr;
    }
    // Sub-lists are decoded at depth 1 and may be inline or block only. This limits the recursion
    // to one level, even for a damaged extent that names itself.
    if (depth > 0) return VekErrorText("page in page", {});
    QelSubListWalker w;
    if (VekMsg* m = w.start(h, x.data(), x.size(), threshold)) return m;
    for (;;) {
        QelListHeader sub;
        int32_t at = 0;
        bool done = false;
        if (VekMsg* m = w.next(&sub, &at, &done)) return m;
        if (done) return nullptr;
        // A sub-list is given everything from its start to the end of the sub-list area, not its
        // own length, which its header has to tell. Filler after the area stays out of reach.
        size_t end = static_cast<size_t>(w.subListsStart() + w.subListBytes());
        if (VekMsg* m = decodeWholeList(x.data() + at, end - static_cast<size_t>(at), threshold,
                                        extents, out, depth + 1))
            return m;
    }
}

// Random hit lists in list order, distinct at the level.
inline std::vector<QelHit> randomHits(std::mt19937& rng, int32_t postType, int n) {
    std::vector<QelHit> hits;
    // List order is falling documents, then rising fields, then rising positions, so documents
    // start high and are counted down.
    int32_t document = 100000000 + static_cast<int32_t>(rng() % 2000000);
    int32_t field = 0, position = 0, count = 1;
    auto pick = [&](uint32_t m) { return static_cast<int32_t>(rng() % m); };
    while (static_cast<int>(hits.size()) < n) {
        int step = pick(10);
        // Type 3 takes this branch each time, because its hits differ by document alone; type 2
        // takes this one or the next, because it has no position to tell hits apart.
        if (hits.empty() || step < 3 || postType == 3) {
            int32_t dd = 1 + (pick(4) == 0 ? pick(100000) : pick(40));
            document -= dd;
            field = 1 + pick(pick(3) == 0 ? 255 : 5);
            position = pick(pick(4) == 0 ? 70000 : 50);
            count = 1 + pick(3);
        } else if (step < 5 || postType == 2) {
            // Field 255 is the top of the range, so the step is drawn again; sooner or later a
            // draw below 3 starts a new document and the loop goes on.
            if (field >= 255) continue;
            // The draw is capped by the room left: from field 250, pick(5) adds 1 to 5 and gives
            // at most 255; from field 100, pick(140) gives at most 240.
            field += 1 + pick(255 - field < 140 ? 255 - field : 140);
            position = pick(100);
            count = 1 + pick(3);
        } else {
            // The position grows by at least 1, which keeps two hits in the same field distinct.
            position += 1 + (pick(5) == 0 ? pick(5000) : pick(40));
            if (pick(3) == 0) count += pick(3);
        }
        QelHit h = H(document, field, postType == 0 ? count : 1, position);
        // What the type does not store is flattened here, after the branches have made the hits
        // differ in what it does store.
        if (postType >= 2) h.count = 1, h.position = 0;
        if (postType == 3) h.field = 1;
        hits.push_back(h);
    }
    return hits;
}

// Writes a stored list of the hits in a form; out-of-line bytes go to
// extents at new offsets from *next. Returns the entry.
class ListBuilder {
public:
    // A threshold selects the full level whatever the type is. The extents are held by reference
    // and must outlive the builder; a second builder on the same map starts at the same offset and
    // replaces the first one's extents.
    ListBuilder(Extents& extents, int32_t threshold, int32_t postType)
        : extents_(extents), threshold_(threshold), postType_(postType),
          level_(threshold ? kQelLevelFull : decodeLevelFor(postType)) {}

    Bytes inlineList(const std::vector<QelHit>& hits) const {
        Bytes data = firstAndEntries(hits, 0, hits.size());
        // Room for the longest header is reserved in front of the data, then cut to the length the
        // writer returns.
        Bytes out(data.size() + kQelMaxListHeaderLength);
        int32_t n = writeInlineList(out.data(), static_cast<int32_t>(hits.size()), data.data(),
                                    static_cast<int32_t>(data.size()), threshold_, postType_);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    // The middle entries at the end of an extent with slack bytes of filler.
    Bytes blockList(const std::vector<QelHit>& hits, uint32_t slack) {
        // The range leaves out the first and last hit, which go into the entry. The first middle
        // hit is still encoded against hits[0], so a reader must begin from the entry's first hit.
        Bytes middle = entries(hits, 1, hits.size() - 1);
        // With a threshold there is at least one filler byte, so the middle entries do not start
        // at offset 0 even when slack is 0.
        QelPageExtent e = place(middle, slack + (threshold_ ? 1 : 0));
        Bytes out(kQelMaxListHeaderLength);
        int32_t n = writeBlockListEntry(out.data(), static_cast<int32_t>(hits.size()), hits.front(),
                                        hits.back(), static_cast<int32_t>(middle.size()), e,
                                        threshold_, postType_);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    // Sub-lists of the given sizes, each inline or block.
    Bytes pageList(const std::vector<QelHit>& hits, const std::vector<size_t>& sizes, uint32_t slack) {
        Bytes subs;
        size_t at = 0;
        for (size_t k : sizes) {
            std::vector<QelHit> part(hits.begin() + static_cast<long>(at),
                                     hits.begin() + static_cast<long>(at + k));
            // With a threshold the size alone decides. Without one, lists of up to 2 hits are
            // inline, and longer ones are blocks if they start at an even index or do not fit
            // inline: sizes 5 and 4 start at 0 and 5, giving a block and then, if it fits, an
            // inline list.
            bool block = threshold_ ? static_cast<int32_t>(k) > threshold_
                                    : k > 2 && (at % 2 == 0 || !fitsInline(part));
            Bytes one = block ? blockList(part, slack) : inlineList(part);
            subs.insert(subs.end(), one.begin(), one.end());
            at += k;
        }
        uint8_t head[10];
        int32_t hn = writePageExtentHead(head, static_cast<int32_t>(subs.size()),
                                         static_cast<int32_t>(sizes.size()));
        Bytes content(head, head + hn);
        content.insert(content.end(), subs.begin(), subs.end());
        QelPageExtent e;
        // next_ is read only after the loop, since each block sub-list has taken an offset of its
        // own: two blocks at 0x10000 and 0x20000 put the page at 0x30000.
        e.offset = VekFileOffset::fromInt64(next_);
        e.size = static_cast<uint32_t>(content.size() + slack);
        // The filler follows the sub-lists here, while in a block extent it comes first. The byte
        // total in the head marks where the sub-lists stop.
        content.resize(e.size, 0xEE);
        extents_[next_] = content;
        next_ += 0x10000;
        Bytes out(kQelMaxListHeaderLength);
        int32_t n = writePageListEntry(out.data(), static_cast<int32_t>(hits.size()), hits.front(),
                                       hits.back(), e, threshold_, postType_);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    bool fitsInline(const std::vector<QelHit>& hits) const {
        // The limit covers the first hit and the entries, not the header, and ignores the
        // threshold, which encode() checks separately.
        return firstAndEntries(hits, 0, hits.size()).size() <= 200;
    }

private:
    Bytes entries(const std::vector<QelHit>& hits, size_t from, size_t to) const {
        Bytes out;
        uint8_t tmp[kQelMaxEntryLength];
        for (size_t i = from; i < to; ++i) {
            // Each entry is encoded against the hit before it, so from must be at least 1; an
            // empty range gives no bytes.
            int32_t n = encodeEntry(tmp, level_, hits[i - 1], hits[i]);
            out.insert(out.end(), tmp, tmp + n);
        }
        return out;
    }
    Bytes firstAndEntries(const std::vector<QelHit>& hits, size_t from, size_t to) const {
        uint8_t tmp[kQelMaxFirstHitLength];
        // The first hit stands alone, with no predecessor, which is what lets each sub-list be
        // decoded by itself. The range must hold at least one hit.
        Bytes out(tmp, tmp + encodeFirstHit(tmp, level_, hits[from]));
        Bytes rest = entries(hits, from + 1, to);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }
    QelPageExtent place(const Bytes& middle, uint32_t slack) {
        QelPageExtent e;
        e.offset = VekFileOffset::fromInt64(next_);
        e.size = static_cast<uint32_t>(middle.size() + slack);
        // Filler goes in front so that the entries end with the extent: 12 middle bytes and a
        // slack of 5 make a size of 17, with the entries at 5 to 16.
        Bytes x(slack, 0xEE);
        x.insert(x.end(), middle.begin(), middle.end());
        extents_[next_] = x;
        // The fixed step keeps extents of up to 0x10000 bytes from overlapping.
        next_ += 0x10000;
        return e;
    }

    Extents& extents_;
    int32_t threshold_;
    int32_t postType_;
    int32_t level_;
    int64_t next_ = 0x10000;
};

// The hits as a list of the postings type reads them back.
inline std::vector<QelHit> atLevel(std::vector<QelHit> hits, int32_t threshold, int32_t postType) {
    for (QelHit& h : hits) {
        h.score = 1;
        h.extra = 0;
        // A threshold list keeps field, count and position for any type. Otherwise type 2 keeps
        // document and field, and type 3 the document only. Type 1 counts are not reset here;
        // randomHits() already makes them 1.
        if (threshold || postType < 2) continue;
        h.count = 1;
        h.position = 0;
        if (postType == 3) h.field = 1;
    }
    return hits;
}

}  // namespace postings_test

#endif
