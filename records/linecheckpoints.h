// Checkpoints of line views: where a line starts, so that seeking back
// rereads at most the lines since the nearest one. Newest first.
#ifndef QEL_RECORDS_LINECHECKPOINTS_H
#define QEL_RECORDS_LINECHECKPOINTS_H

#include <vector>

struct QelLineCheckpoint {
    long line;
    long field;
    long position;  // byte position (transducer) or field-start flag (policy views)
    long extra;     // extra word (transducer) or the source's line (policy views)
};

inline constexpr long kQelCheckpointSpacing = 50;

#endif
