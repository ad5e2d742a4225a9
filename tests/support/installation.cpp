/*
 * Opens the primary message file, then loads the system schema, both inside the initializer of a
 * function-local static, so the first call's outcome, success or failure, answers every later
 * call.
 */
#include "support/installation.h"

#include "qel/schemasys.h"
#include "qel/vekerror.h"

bool useInstalledSettings() {
    static const bool ready = [] {
        VekErrorContext* ctx = VekGetErrorContext();
        if (!ctx) ctx = VekErrorInit();
        if (ctx->openVkx(QEL_TEST_LIBDIR, "qel") != nullptr) return false;
        auto* sys = new QelSchema_Sys(QEL_TEST_LIBDIR, "defaults.qel");
        sys->addReference();  // held for the process's life
        if (VekMsg* r = sys->load()) {
            VekReportWarning(r);
            return false;
        }
        return true;
    }();
    return ready;
}
