// DNS forwarder and DHCP server dnsmasq.
#include "core/services.h"

void start_dns_clear_resolv() {}

void stop_dns_clear_resolv() {}

int restart_dns_main(int, char **) { return 0; }

void start_dnsmasq() {}

void stop_dnsmasq() {}

void restart_dnsmasq() {}
