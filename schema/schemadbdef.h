// QelSchemaDbDefCollector: applies typed setting rules and collects their
// values into one schema value, its target association; and the reader of
// database-definition (".def") files that feeds it.
//
// A rule names a key, carries a text value and turns the text into a schema
// value (a string, a Y/N flag, a number, a list of numbers, an association,
// a field with attribute properties, ...). Two users feed the collector: the
// system schema (the strings of "defaults.qel", rule by rule) and the
// database schema (the rules of a ".def" file).
//
// Keys and keywords are the texts of schema keys (schemaKey, schemasys.h),
// compared ignoring letter case; the field-rule, entry and language-name
// patterns are the texts of keys 360491, 360506 and 360839.
//
// Every rule stores with the new-key mode: a second value under the same key
// (of the target or of the language part) is refused with 360887 naming the
// key. finish stores with the replacing mode. A failing rule stores nothing
// of its own. Flags given to entries: 0 plain, 4 may replace an existing
// entry when schemas merge, 8 persistent (stored with the database), 12 both.
//
// What the rules collect:
//   key of a string, boolean, number or number-list rule: the value
//   360646 (header kind): list (code) or (code name), code 0 to 3, flags 12
//   360663 (postings level): integer 0 to 3, flags 8
//   360626 (field groups): association group = ( field names ), the rule's flags
//   360807 and other association rules: association name = value
//   360601 (by finish): bracket collection of field names with attribute
//          properties (key = 1), flags 8
//   360748 (by finish): list of partition file names, each with the
//          property integer 1 (index) and/or 2 (locations) = 1, flags 8
//   360670 (by finish): association of 360669, 360805, 360574, 360813, flags 8
//
// Results are null for success, else a numbered result in the process error
// context (the texts are in the library directory's message file). The line
// number given to a rule is only used in messages.
//
// ".def" files (readDefinitionFile): '#' starts a comment that runs to the
// end of the line (also between double quotes); a line that ends with '\'
// continues on the next one (joined with nothing between); blank rules are
// skipped. The file starts with its field section (one field rule a line,
// "NAME [letters]" by the shipped patterns) and goes on with entries
// ("key = value").
#ifndef QEL_SCHEMADBDEF_H
#define QEL_SCHEMADBDEF_H

#include <cstdint>

#include "qel/schemaelt.h"
#include "qel/vekstring.h"

class QelPattern;
class VekMsg;

// Result numbers of the collector and the ".def" reader.
enum : int32_t {
    kDefErrUnknownKey = 360453,     // %1 key, %2 value, %3 line (tolerant)
    kDefErrAttribute = 360456,      // %1 letter, %2 field, %3 line, %4 rule
    kDefErrSAndN = 360457,          // %1 field, %2 line, %3 rule
    kDefErrHitNoKind = 360466,      // %1 line, %2 value
    kDefErrHitNoName = 360467,      // %1 keyword, %2 line, %3 value
    kDefErrHitKind = 360468,        // %1 word, %2 line, %3 value
    kDefErrHitExtra = 360469,       // %1 keyword, %2 line, %3 value
    kDefErrEmptyString = 360470,    // %1 line, %2 value
    kDefErrBoolean = 360472,        // %1 key, %2 line, %3 value (wraps 360896)
    kDefErrNumber = 360474,         // %1 key, %2 line, %3 value (wraps the parser's)
    kDefErrMinimum = 360475,        // %1 key, %2 minimum, %3 line, %4 value
    kDefErrValue = 360476,          // %1 key, %2 line, %3 value
    kDefErrPartitionName = 360477,  // %1 partition key, %2 line, %3 value
    kDefErrPostings = 360485,       // %1 value, %2 line
    kDefErrPartitionKind = 360486,  // %1 word, %2 line
    kDefErrOpen = 360533,           // %1 file name; wraps the open's result
    kDefErrUnusable = 360534,       // %1 file name (the database code's wrapper)
    kDefWarnNotEntry = 360535,      // %1 line, %2 rule
    kDefErrNotRule = 360828,        // %1 line, %2 rule
    kDefErrLanguage = 360838,       // %1 line, %2 value
    kDefErrFieldGroups = 360853,    // %1 line, %2 value
    kDefErrNoNumber = 360859,       // %1 text
    kDefErrNoName = 360862,         // %1 text
    kDefErrNoSecond = 360863,       // %1 text
    kDefErrThird = 360864,          // %1 text
    kDefErrNotYN = 360896,          // %1 text
};

// Value parsers: each gives the value, or nil and a result.
// "Y" (1) or "N" (0) as the whole text, ignoring case; else 360896.
QelSchemaElt parseRuleBoolean(const VekString& text, VekMsg*& result);
// An optional "-" and decimal digits give that number; any other text,
// the empty one included, gives 0. Fails only when memory runs out.
QelSchemaElt parseRuleNumber(const VekString& text, VekMsg*& result);
// Numbers separated by runs of blank, tab, line feed, carriage return and
// comma, each read as parseRuleNumber does, in a list; no number: 360859.
QelSchemaElt parseRuleNumList(const VekString& text, VekMsg*& result);
// Two words (separators blank, tab, LF, CR, comma), each optionally in
// double quotes: the pair first = second, both strings. No first word
// 360862, no second 360863, a third 360864.
QelSchemaElt parseRuleAssoc(const VekString& text, VekMsg*& result);
// A first word (separators blank, tab, LF, CR, comma), then words separated
// by those and '=' and ':': the pair first = ( the others ). No first word
// 360862, no further one 360863.
QelSchemaElt parseRuleFieldList(const VekString& text, VekMsg*& result);

class QelSchemaDbDefCollector {
public:
    // Compiles the three patterns from their key texts and makes the six
    // attribute property keys and the value 1; target and lists nil.
    QelSchemaDbDefCollector();
    ~QelSchemaDbDefCollector();
    QelSchemaDbDefCollector(const QelSchemaDbDefCollector&) = delete;
    QelSchemaDbDefCollector& operator=(const QelSchemaDbDefCollector&) = delete;

    // The field rule: isField 1 for a field rule (the field is appended to
    // the field list with the properties of its attribute letters), 0 for an
    // entry (nothing done); neither: 360828.
    [[nodiscard]] VekMsg* putField(const VekString& rule, long line, int& isField);
    // One entry "key = value" of a definition file, by the key table.
    // isEntry 0 when the rule has no key or no '=' after its first
    // character (nothing done, success); tolerant 1 when a failure of this
    // entry is only a warning for the reader.
    [[nodiscard]] VekMsg* parseEntry(const VekString& rule, long line, int& isEntry, int& tolerant);

    [[nodiscard]] VekMsg* putString(const VekString& key, const VekString& value, long flags, long line);
    [[nodiscard]] VekMsg* putBoolean(const VekString& key, const VekString& value, long flags, long line);
    [[nodiscard]] VekMsg* putNumber(const VekString& key, const VekString& value, long flags, long line,
                      long minimum);
    [[nodiscard]] VekMsg* putNumList(const VekString& key, const VekString& value, long flags, long line);
    [[nodiscard]] VekMsg* addAssoc(const VekString& key, const VekString& value, long flags, long line);
    [[nodiscard]] VekMsg* addFieldList(const VekString& key, const VekString& value, long flags, long line);
    // Adds the pair to the association under the key (made first, with the
    // flags, when there is none); a second pair of the same name: 360887.
    [[nodiscard]] VekMsg* addToAssoc(const VekString& key, const QelSchemaElt& pair, long flags);
    // addFieldList with key 360626 and flags 12, a failure wrapped in 360853.
    [[nodiscard]] VekMsg* putFieldList(const VekString& value, long line);
    [[nodiscard]] VekMsg* putHitList(const VekString& value, long line);
    [[nodiscard]] VekMsg* putPartition(const VekString& value, long line);
    [[nodiscard]] VekMsg* putIndexSize(const VekString& value, long line);
    [[nodiscard]] VekMsg* putLanguage(const VekString& value, long line);
    // Accepts an operator rule and does nothing.
    [[nodiscard]] VekMsg* putOperator(const VekString& key, const VekString& value, long line);

    // Stores the field list under 360601, the partition list under 360748
    // and the language part under 360670, each that exists, with flags 8,
    // replacing; the first failure is the result.
    [[nodiscard]] VekMsg* finish();

    // The collected association (shared); nil when nothing was stored.
    QelSchemaElt target() const { return target_; }

private:
    [[nodiscard]] VekMsg* store(const VekString& key, const QelSchemaElt& value, long flags);
    [[nodiscard]] VekMsg* storeLanguage(long key, const VekString& value);
    int isKey(const VekString& word, long key) const;

    QelPattern* fieldPattern_;
    QelPattern* entryPattern_;
    QelPattern* languagePattern_;
    QelSchemaElt target_;
    QelSchemaElt fields_;
    QelSchemaElt partitions_;
    QelSchemaElt language_;
    QelSchemaElt propertyKeys_[6];  // D, H, K, N, S, T
    QelSchemaElt one_;
};

// Reads a database-definition file into the collector, then finishes it.
//
// A file that does not exist gives no definitions and no message (success,
// the collector left empty). An open failure is 360533 wrapping the open's
// result. With acceptFields set the file starts with its field section:
// every rule goes to putField first, a field rule stays in the section, a
// failure of putField stops the reading; the first entry that succeeds ends
// the section. After it a rule that is not an entry is warning 360535.
// Without acceptFields, rules that are not entries are skipped silently.
// A failing entry stops the reading when it is not tolerant and strict is
// set (or always, without acceptFields); otherwise it is reported as a
// warning and reading goes on. The stopping failure is the result.
[[nodiscard]] VekMsg* readDefinitionFile(QelSchemaDbDefCollector& collector, const VekString& fileName,
                           int acceptFields, int strict);

#endif
