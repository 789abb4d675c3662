// The library's module object, as its start-up makes it: every object locks it, and the
// resolvers' table lives in it.
#include "server/HaulservModule.h"

CHaulservModule g_testModule;
