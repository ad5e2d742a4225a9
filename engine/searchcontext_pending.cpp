// The search context's side of the node base, until the search context
// exists: no context has a term-source group yet, so a query hands out no
// term matcher.
#include "engine/querynode.h"

QelObjectHolder* takeContextTermSources(QelSearchContext*) { return nullptr; }
