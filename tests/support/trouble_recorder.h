// TroubleRecorder: a report processor for tests that consumes every result
// reported through its context, keeping each one's number and destination.
#ifndef QEL_TESTS_SUPPORT_TROUBLE_RECORDER_H
#define QEL_TESTS_SUPPORT_TROUBLE_RECORDER_H

#include <cstdint>
#include <vector>

#include "qel/vekerror.h"

class TroubleRecorder : public VekErrorProcessor {
public:
    explicit TroubleRecorder(VekErrorContext* ctx) : VekErrorProcessor(ctx) {}
    [[nodiscard]] VekMsg* process(VekMsg* m) override {
        codes.push_back(m->errorCode());
        destinations.push_back(m->destination());
        return nullptr;
    }
    std::vector<int32_t> codes;
    std::vector<int> destinations;
};

#endif
