// The exported case tables of foreign letters (declared in qel25m.h): all
// zero until the environment set-up fills them from system strings 264 and
// 265. The schema parsers read them, so they live below the schema layer.
#include "qel25m.h"

extern "C" {
unsigned char _lcforeign[256] = {};
unsigned char _fren_toupper[128] = {};
}
