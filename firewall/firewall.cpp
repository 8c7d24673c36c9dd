// The packet filter and NAT rule set.
#include "core/services.h"

void start_firewall() {}

void stop_firewall() {}
