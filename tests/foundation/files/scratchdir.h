// ScratchDir now lives among the shared test helpers; this name is kept for
// the tests that still include it here.
#include "support/scratch_dir.h"
