// DNS forwarder and DHCP server dnsmasq.
#include "core/daemons.h"
#include "services/services.h"

#include <unistd.h>

void start_dns_clear_resolv() {}

void stop_dns_clear_resolv() {}

int restart_dns_main(int, char **) { return 0; }

void start_dnsmasq() {}

void stop_dnsmasq()
{
	if (stop_daemon_process("dnsmasq", "daemon"))
		unlink("/tmp/resolv.dnsmasq");
}

void restart_dnsmasq() {}
