// PPTP and L2TP WAN tunnels.
#include "core/daemons.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "wan/wan.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr const char *kL2tpControl = "/var/run/xl2tpd/l2tp-control";

// The host route to the tunnel server that the start put on the physical
// link. The address comes from the settings or a DHCP lease: only a real
// address names that route (an empty one would name the default route).
void drop_server_route(const char *tag, const char *key)
{
	const char *server = nvram_safe_get(key);
	in_addr addr;
	if (inet_pton(AF_INET, server, &addr) != 1) {
		orvane_loginfo(tag, "%s is not an IPv4 address, no server route removed", key);
		return;
	}
	// Named as the host route it is: without a mask the kernel refuses the
	// address and the route would stay.
	route_del(nvram_safe_get("wan_ifname"), 0, server, nullptr, "255.255.255.255");
}

void stop_tunnel(const char *tag, const char *server_key, const char *daemon, const char *listener)
{
	drop_server_route(tag, server_key);
	unlink("/tmp/ppp/link");
	stop_daemon_process("pppd", "daemon");
	stop_daemon_process(daemon, "daemon");
	stop_daemon_process("listen", listener);
}

} // namespace

int l2tp_connect_request(const char *server)
{
	if (!valid_server_name(server)) {
		orvane_loginfo("l2tp",
			       "l2tp_server_name is no host name or IPv4 address, no connect request");
		return -1;
	}
	std::string request = std::string("c ") + server + "\n";
	int rc = write_fifo(kL2tpControl, request, 5000);
	if (rc == 0)
		return 0;
	orvane_loginfo("l2tp", "connect request not taken by xl2tpd (%s: %s)", kL2tpControl,
		       rc == -EINVAL ? "not a FIFO" : strerror(-rc));
	return -1;
}

void start_wan_pptp(const char *, int)
{
	orvane_loginfo("wan", "connection type %s is not supported yet", "pptp");
}

void start_wan_l2tp(int) { orvane_loginfo("wan", "connection type %s is not supported yet", "l2tp"); }

void start_l2tp(int) { orvane_loginfo("wan", "connection type %s is not supported yet", "l2tp"); }

void start_l2tp_boot() {}

void start_l2tp_redial() {}

void stop_l2tp() { stop_tunnel("l2tp", "l2tp_server_ip", "xl2tpd", "connectivity listener"); }

void stop_pptp() { stop_tunnel("pptp", "pptp_server_ip", "pptp", "activity daemon"); }
