// IPv6: kernel support, the DHCPv6 client and server and router advertisements.
#include "core/daemons.h"
#include "lan/lan.h"

#include <unistd.h>

int dhcp6c_state_main(int, char **) { return 0; }

void start_dhcp6c() {}

void stop_dhcp6c() { stop_daemon_process("dhcp6c", "daemon"); }

void start_dhcp6s() {}

void stop_dhcp6s() { stop_daemon_process("dhcp6s", "daemon"); }

void start_ipv6() {}

void stop_ipv6() {}

void start_radvd() {}

void stop_radvd()
{
	stop_daemon_process("radvd", "daemon");
	unlink("/var/run/radvd.pid");
}

void restart_radvd() {}

void stop_ipv6_tunnel(const char *) {}

void start_ipv6in4_tunnel(const char *) {}
