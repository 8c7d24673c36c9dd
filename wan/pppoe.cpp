// PPPoE WAN connections and the PPP kernel modules.
#include "core/daemons.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "wan/wan.h"

#include <unistd.h>

void start_wan_pppoe(const char *, int)
{
	orvane_loginfo("wan", "connection type %s is not supported yet", "pppoe");
}

void start_wan_pppoe_dual(const char *, int)
{
	orvane_loginfo("wan", "connection type %s is not supported yet", "pppoe_dual");
}

void start_pppoe_dual(int) { orvane_loginfo("wan", "connection type %s is not supported yet", "pppoe_dual"); }

void start_pppoecd(int) { orvane_loginfo("wan", "connection type %s is not supported yet", "pppoecd"); }

void start_pppmodules() {}

void stop_pppmodules() {}

void stop_pppoe()
{
	unlink("/tmp/ppp/link");
	stop_daemon_process("pppd", "pppoe process");
	if (!nvram_matchi("wan_vdsl", 1))
		return;
	// The VLAN the VDSL session ran on goes with it.
	const char *iface = nvram_safe_get("wan_iface");
	if (!valid_ifname(iface)) {
		orvane_loginfo("pppoe", "wan_iface is not an interface name, VDSL VLAN left in place");
		return;
	}
	eval_va("ifconfig", iface, "down");
	eval_va("vconfig", "rem", iface);
}

void stop_pppoe_dual()
{
	unlink("/tmp/ppp/link");
	stop_daemon_process("pppd", "pppoe daemon");
}
