// The packet filter and NAT rule set.
#include "firewall/firewall.h"

void start_firewall() {}

void stop_firewall() {}
