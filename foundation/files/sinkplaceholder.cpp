// Until the message sink is part of the build: numbered messages go nowhere.
#include "qel/errorhandler.h"

__attribute__((weak)) void vkMessage(long, long, std::initializer_list<const char*>) {}
