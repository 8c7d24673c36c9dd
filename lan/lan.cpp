// The LAN bridge br0, its members, address, hardware address and /tmp/hosts.
#include "core/services.h"

void start_lan() {}

void stop_lan() {}
