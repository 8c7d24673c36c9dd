// Netfilter modules and the fast-path forwarding engine.
#include "firewall/firewall.h"

void start_loadfwmodules() {}

void start_sfe() {}

void stop_sfe() {}
