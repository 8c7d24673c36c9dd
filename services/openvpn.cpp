// OpenVPN client: /tmp/openvpncl, policy routing table 10, the kill switch.
#include "core/daemons.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "services/services.h"

#include <unistd.h>

// Empties routing table 10 and its rules.
void flush_vpn_policy_routes() {}

namespace {

// After a real stop: the files the client ran with (the account and the
// policy list stay for the next start), its routes and its kill switch.
void clean_up_client(bool ipv6_rule)
{
	static const char *const kFiles[] = {
		"/tmp/openvpncl/ca.crt",
		"/tmp/openvpncl/client.crt",
		"/tmp/openvpncl/client.key",
		"/tmp/openvpncl/ta.key",
		"/tmp/openvpncl/cert.p12",
		"/tmp/openvpncl/static.key",
		"/tmp/openvpncl/openvpn.conf",
		"/tmp/openvpncl/route-up.sh",
		"/tmp/openvpncl/route-down.sh",
		"/tmp/openvpncl_fw.sh",
		"/tmp/OVPNDEL",
	};
	for (const char *f : kFiles)
		unlink(f);
	flush_vpn_policy_routes();
	char wanface[16];
	safe_get_wan_face(wanface);
	eval_va("iptables", "-D", "FORWARD", "-o", wanface, "-j", "DROP");
	if (ipv6_rule)
		eval_va("ip6tables", "-D", "FORWARD", "-o", wanface, "-j", "DROP");
	eval_va("/usr/bin/controlovpnwdog.sh", "0");
}

} // namespace

void start_openvpn() {}

void stop_openvpn()
{
	nvram_unset("openvpn_get_dns");
	if (stop_daemon_process("openvpn", "OpenVPN daemon (Client)"))
		clean_up_client(true);
}

// Before the restart that follows a new WAN address: the DNS servers the
// tunnel handed out stay recorded.
void stop_openvpn_wandone()
{
	if (nvram_matchi("openvpncl_enable", 1) && stop_daemon_process("openvpn", "OpenVPN daemon (Client)"))
		clean_up_client(false);
}
