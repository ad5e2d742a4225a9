// Reading a database-definition (".def") file into the definition collector.
#include "qel/deffile.h"
#include "schema/schemadbdef.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"

VekMsg* readDefinitionFile(QelSchemaDbDefCollector& collector, const VekString& fileName,
                           int acceptFields, int strict) {
    // A database without a definition file has no definitions.
    if (VekFileExists(fileName.c_str())) return nullptr;

    QelDefinitionFile file(fileName);
    if (VekMsg* r = file.open()) return VekErrorArgs(kDefErrOpen, {fileName.c_str()}, r);

    bool inFieldSection = acceptFields != 0;
    // A rule's line number is the count of line ends read so far: the
    // number of its last line.
    long line = 0;
    VekString rule;
    while (!file.atEnd()) {
        long lines = 0;
        if (VekMsg* r = file.getRule(rule, lines)) return r;
        line += lines;
        if (rule.empty()) continue;

        if (inFieldSection) {
            int isField = 0;
            if (VekMsg* r = collector.putField(rule, line, isField)) return r;
            if (isField) continue;
        }

        int isEntry = 0;
        int tolerant = 0;
        VekMsg* r = collector.parseEntry(rule, line, isEntry, tolerant);
        if (!isEntry) {
            if (acceptFields)
                VekReportWarning(VekErrorArgs(kDefWarnNotEntry, {decimal(line).c_str(), rule.c_str()}));
            continue;
        }
        if (r) {
            // Without field rules (a closed database's status) every entry
            // that is not tolerant stops; with them only in strict reading.
            const bool stops = !tolerant && (strict || !acceptFields);
            if (stops) return r;
            VekReportWarning(r);
            continue;
        }
        // The first entry that succeeds ends the field section.
        inFieldSection = false;
    }
    return collector.finish();
}
