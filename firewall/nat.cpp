// The nat table: DNS redirects, remote management, forwards, DMZ, triggers,
// source NAT and NAT loopback.
#include "firewall/firewall.h"

void nat_prerouting(const char *, const char *, const char *, bool, bool, bool, bool, const char *) {}
void nat_postrouting(const char *, const char *, const char *) {}
void dns_redirect_rules(const char *, const char *) {}
void raw_notrack() {}
void port_trigger_rules(const char *) {}
std::string range_to_cidr(const char *, const char *) { return {}; }
