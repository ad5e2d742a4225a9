// QelOrdrdListFile: a relative file (relativefile.h) that is also walked in
// record-number order by position: from a record that exists, stepFrom finds
// the record a given number of places before or after it, skipping numbers
// that have no record.
//
// A database keeps one location record per document in one, created as
// "Location File 2.0" with records of 232 bytes; every name file
// (namefile.h) keeps its records in one. Callers visit all records by
// starting at firstNumber and stepping by 1, and number new records from
// highWaterNumber + 1.
//
// Results follow the record-container convention (1 success, 0 failure,
// start 2). Messages of this class:
//   2428  stepFrom cannot flush first (file name)
//   2429  stepFrom from a record that does not exist (n, file name)
//   2430  stepFrom cannot read the record reached (delta, n, file name)
#ifndef QEL_ORDEREDLIST_H
#define QEL_ORDEREDLIST_H

#include "storage/relativefile.h"

class QelOrdrdListFile : public QelRelativeFile {
public:
    // Creates the file (see QelRelativeFile).
    QelOrdrdListFile(QelErrorHandler* handler, QelPageManager* pm, const char* name,
                     uint16_t recordLength, uint16_t dataPageSize, uint16_t indexNodeSize,
                     long cacheBytes)
        : QelRelativeFile(handler, pm, name, recordLength, dataPageSize, indexNodeSize,
                          cacheBytes) {}
    // An existing file, closed until open(mode).
    QelOrdrdListFile(QelErrorHandler* handler, QelPageManager* pm, const char* name,
                     long cacheBytes)
        : QelRelativeFile(handler, pm, name, cacheBytes) {}
    ~QelOrdrdListFile() override = default;

    const char* className() const override { return CLASSNAME(); }
    static const char* CLASSNAME() { return "QelOrdrdListFile"; }

    // The number of the record delta places from record n in record-number
    // order (delta 0: n itself) into result: 1. 0 when record n does not
    // exist (message 2429) or the step leaves the records: silently past the
    // last one, with the B-tree's failure reported as trouble before the
    // first one. result is unchanged on failure.
    virtual int stepFrom(long n, long delta, long& result);
    virtual long lastNumber() { return highest(); }
    virtual long firstNumber() { return lowest(); }
    virtual long highWaterNumber() { return highWater(); }
};

#endif
