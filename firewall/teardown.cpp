// Firewall teardown, the netfilter modules and the fast-path forwarding engine
// (setting sfe).
#include "firewall/firewall.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Empties the firewall rules and switches the fast-path forwarding engine to the one the sfe
// setting selects. kEngines turns an sfe value into three actions for start_sfe: load or unload
// the shortcut modules, write /proc/ctf, log a line. stop_firewall works under the firewall lock:
// it stops the engine before the main tables are flushed and calls start_sfe near the end, so the
// configured engine is in force again when the lock is released.
constexpr const char *kFastPathModules = "fast-classifier shortcut-fe-ipv6 shortcut-fe";

// What start_sfe does per engine; an sfe value without a row has no engine.
struct Engine {
	const char *sfe;
	bool shortcut; ///< loads the shortcut modules instead of unloading them
	const char *ctf;
	const char *tag;
	const char *text;
};
constexpr Engine kEngines[] = {
	{"1", true, "0", "sfe", "shortcut (SFE) forwarding engine successfully started"},
	{"2", false, "1", "ctf", "fast path (CTF) forwarding successfully started"},
	{"3", false, "0", "ecm-nss",
	 "Enhanced Connection Manager (ECM) forwarding engine successfully started"},
	{"4", false, "0", "ecm-nss", "shortcut (NSS-SFE) forwarding engine successfully started"},
	{"5", false, "0", "ecm-nss",
	 "Enhanced Connection Manager (ECM+NSS-SFE) forwarding engine successfully started"},
};

} // namespace

void start_loadfwmodules()
{
	insmod("iptable_raw iptable_mangle nf_conntrack_h323 xt_NFLOG xt_length xt_REDIRECT xt_CT xt_limit "
	       "xt_TCPMSS xt_connbytes xt_connlimit xt_CLASSIFY xt_recent ipv6 xt_geoip xt_TARPIT xt_lscan "
	       "xt_psd ipt_recent xt_conntrack xt_state xt_string xt_LOG xt_iprange xt_tcpmss xt_NETMAP "
	       "compat_xtables ipt_MASQUERADE iptable_filter nf_reject_ipv4 ipt_REJECT nf_nat_h323 "
	       "ipt_TRIGGER "
	       "nf_nat_masquerade_ipv4 ipt_ah");
}

void start_sfe()
{
	const char *sfe = nvram_safe_get("sfe");
	// Stays null for "0" or a value without a row: the modules are then unloaded, /proc/ctf gets 0
	// and nothing is logged. With "2" the modules are unloaded as well, but /proc/ctf gets 1.
	const Engine *engine = nullptr;
	for (const Engine &e : kEngines)
		if (strcmp(e.sfe, sfe) == 0)
			engine = &e;
	if (engine && engine->shortcut) {
		eval_va("modprobe", "ipv6");
		insmod("shortcut-fe shortcut-fe-ipv6 fast-classifier");
		// The module creates the file only once it is loaded.
		writeproc("/sys/fast_classifier/skip_to_bridge_ingress", "1");
	} else {
		// The list is the load order above reversed: fast-classifier uses shortcut-fe, which
		// cannot be unloaded while it has a user.
		rmmod(kFastPathModules);
	}
	writeproc("/proc/ctf", engine ? engine->ctf : "0");
	if (engine)
		orvane_loginfo(engine->tag, "%s", engine->text);
}

void stop_sfe()
{
	rmmod(kFastPathModules);
	writeproc("/proc/ctf", "0");
	orvane_loginfo("sfe", "shortcut forwarding engine successfully stopped");
}

int remove_nat_aliases(const char *wan_if)
{
	int n = 0;
	for_each_word(nvram_safe_get("forward_ip"), [&](std::string_view) {
		char alias[32];
		snprintf(alias, sizeof alias, "%s:%d", wan_if, n++);
		eval_va("ifconfig", alias, "0.0.0.0");
	});
	return n;
}

void stop_firewall()
{
	int lock = firewall_lock();
	stop_qos();
	eval_va("iptables", "-t", "raw", "-F");
	if (nvram_invmatch("sfe", "0"))
		stop_sfe();
	eval_va("iptables", "-F");
	eval_va("iptables", "-t", "nat", "-F");
	eval_va("iptables", "-t", "mangle", "-F");
	rmmod("ipt_webstr ipt_layer7 xt_layer7 ipt_ipp2p xt_ipp2p");
	if (nvram_invmatchi("apd_enable", 0)) {
		rmmod("ipt_mark xt_mark");
		rmmod("ipt_mac xt_mac");
	}
	char wan[32] = "";
	safe_get_wan_face(wan);
	if (valid_ifname(wan))
		remove_nat_aliases(wan);
	start_sfe();
	firewall_unlock(lock);
	eval_va("wrtbwmon", "setup", "/tmp/bw.db");
}
