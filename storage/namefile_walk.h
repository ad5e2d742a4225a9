// Visiting the records of an ordered list file in record-number order.
#ifndef QEL_STORAGE_NAMEFILE_WALK_H
#define QEL_STORAGE_NAMEFILE_WALK_H

#include "storage/orderedlist.h"

// Calls visit(n) for every record n from firstNumber on, moving with
// stepFrom. visit answers 0 to go on, a positive value to stop (the walk
// returns it) or a negative one to fail. The walk returns 0 once the last
// record is done (an empty file included) and -1 when the visitor or a step
// fails.
template <typename Visit>
int qelNameFileWalk(QelOrdrdListFile& file, Visit visit) {
    if (file.count() == 0) return 0;
    long n = file.firstNumber();
    long last = file.lastNumber();
    if (n < 1 || last < 1) return -1;
    for (;;) {
        int r = visit(n);
        if (r != 0) return r > 0 ? r : -1;
        long next = 0;
        // Past the last record the step ends silently.
        if (!file.stepFrom(n, 1, next)) return n >= last ? 0 : -1;
        n = next;
    }
}

#endif
