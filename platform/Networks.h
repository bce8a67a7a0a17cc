#pragma once
// IPv4 addresses, networks and their comma lists as settings write them: the
// forms of runtimes/common/Networks.h, which the server transport library
// reads its admission list with too.
#include "runtimes/common/Networks.h"
