// Netfilter modules and the fast-path forwarding engine.
#include "core/services.h"

void start_loadfwmodules() {}

void start_sfe() {}

void stop_sfe() {}
