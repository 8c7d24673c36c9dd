// The filter table: chain declarations, the flood, port-scan and brute-force
// chains, INPUT, OUTPUT and FORWARD, the tarpit and the log chains.
#include "firewall/firewall.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "services/services.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool on(const char *key) { return nvram_matchi(key, 1); }
bool is(const char *key, const char *v) { return nvram_match(key, v); }
bool has_gateway() { return is("wk_mode", "gateway"); }
bool filter_off() { return is("filter", "off"); }
// header() declares the log chains and closing_chains() fills them under this one test. Both have
// to agree, because a rule for an undeclared chain makes the table fail to load.
bool log_chains() { return on("log_enable") && nvram_geti("log_level") >= 1; }
bool addr_active(const char *a) { return fw_valid_addr(a) && strcmp(a, "0.0.0.0") != 0; }

// A setting of one kind, or "" (logged) when it holds something else.
template <class Check> std::string checked(const char *key, Check ok, const char *def = nullptr)
{
	// Callers treat the empty result as "leave the rule out". An unset key without a default ends
	// there silently; a value that fails the check is logged as well.
	const char *v = def ? nvram_default_get(key, def) : nvram_safe_get(key);
	if (*v && ok(v))
		return v;
	if (*v)
		fw_bad_value(key);
	return {};
}
bool ifname_ok(std::string_view s) { return valid_ifname(std::string(s).c_str()); }

// Calls fn for every valid interface name of the list but WAN and LAN.
template <class Fn> void other_interfaces(const char *if_list, const char *wan_if, const char *lan_if, Fn fn)
{
	for_each_word(if_list ? if_list : "", [&](std::string_view w) {
		// The view is not NUL-terminated, so the name is copied. The pointer passed to fn is valid
		// during that call and must not be kept.
		std::string ifn(w);
		if (ifn == wan_if || ifn == lan_if || !valid_ifname(ifn.c_str()))
			return;
		fn(ifn.c_str());
	});
}

// Words of a list of interface names; a word that is none is logged once.
template <class Fn> void interface_words(const char *key, Fn fn)
{
	int index = 0;
	for_each_word(nvram_safe_get(key), [&](std::string_view w) {
		// Counted before the check, so bad words use up a position too: in a list of three, a bad
		// second word is reported as 1.
		int at = index++;
		std::string ifn(w);
		if (!valid_ifname(ifn.c_str())) {
			fw_skip_entry(key, at, "not an interface name");
			return;
		}
		fn(ifn.c_str());
	});
}

std::string lan_address()
{
	const char *l = get_lan_ipaddr();
	return fw_valid_addr(l) ? l : "";
}

void header()
{
	// Input in iptables-restore form. The built-in chains have the policy ACCEPT, so blocking
	// depends on the closing jump to tarpit that input_rules and filter_forward add. A chain must
	// be declared here before a rule can jump to it, even if it stays empty.
	ipt_raw("*filter\n:INPUT ACCEPT [0:0]\n:FORWARD ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n:SECURITY - "
		"[0:0]\n:tarpit - [0:0]\n:portscan - [0:0]");
	if (log_chains())
		ipt_raw(":logaccept - [0:0]\n:logdrop - [0:0]\n:logreject - [0:0]\n:logreject_tcp - [0:0]");
	ipt_raw(":trigger_out - [0:0]\n:upnp - [0:0]\n:lan2wan - [0:0]");
	// The same 1 to 20 that access_restrictions_in_use walks; change both together.
	for (int n = 1; n <= 20; n++) {
		ipt_raw(":grp_%d - [0:0]", n);
		ipt_raw(":advgrp_%d - [0:0]", n);
	}
}

void brute_force_chain()
{
	// input_rules jumps to logbrute under limit_pptp, limit_ssh or limit_telnet, so the chain has
	// to exist whenever one of them is on.
	if (!on("limit_telnet") && !on("limit_pptp") && !on("limit_ssh") && !on("limit_ftp"))
		return;
	ipt_raw(":logbrute - [0:0]");
	ipt_append("logbrute -m recent --set --name BRUTEFORCE --rsource");
	// A source with fewer than four recorded hits in 60 seconds goes back to INPUT, where the
	// accept rule for its port follows the jump. Above that it falls through towards the drop.
	ipt_append("logbrute -m recent ! --update --seconds 60 --hitcount 4 --name BRUTEFORCE --rsource -j "
		   "RETURN");
	// The limit match counts all sources together, so about one packet a minute still returns even
	// while sources are over the threshold.
	ipt_append("logbrute -m limit --limit 1/min --limit-burst 1 -j RETURN");
	if (on("log_enable") && on("log_dropped"))
		ipt_append("logbrute -j LOG --log-prefix \"[DROP BRUTEFORCE] : \" --log-tcp-options "
			   "--log-ip-options");
	ipt_append("logbrute -j DROP");
}

// INPUT and FORWARD both jump to this chain. Packets it does not drop return and meet the rules
// that follow there.
void security_chain(const char *wan)
{
	if (!*wan)
		return;
	if (on("block_syncflood")) {
		std::string hits = checked("tcp_maxhit", fw_valid_count, "100");
		if (!hits.empty()) {
			// Has no target: the rule exists for its side effect, clearing list entries older than
			// 60 seconds.
			ipt_security("-i %s -m recent --rcheck --name synflood --seconds 60 --reap", wan);
			// Records the SYN and tests the count in one rule. With the default of 100, a source
			// is dropped once 100 of its SYNs fall within 60 seconds.
			ipt_security(
				"-i %s -p tcp -m tcp --syn -m recent --set --name synflood -mrecent --rcheck "
				"--seconds 60 --hitcount %s -j %s",
				wan, hits.c_str(), target_drop);
		}
	}
	if (on("block_udpflood")) {
		std::string hits = checked("udp_maxhit", fw_valid_count, "5");
		if (!hits.empty()) {
			// Packets within the rate leave the chain here and the next rule drops the rest, so
			// the pair must stay in this order. The rate is shared by all senders, not kept per
			// source.
			ipt_security("-i %s -p udp -m limit --limit %s/s -j RETURN", wan, hits.c_str());
			ipt_security("-i %s -p udp -j %s", wan, target_drop);
		}
	}
	if (on("block_pod")) {
		std::string hits = checked("icmp_maxhit", fw_valid_count, "5");
		if (!hits.empty()) {
			ipt_security("-i %s -p icmp --icmp-type 8 -m limit --limit %s/s -j RETURN", wan,
				     hits.c_str());
			ipt_security("-i %s -p icmp --icmp-type 8 -j %s", wan, target_drop);
		}
	}
}

// Scanners that touched port 139 are logged, then dropped for 'seconds'.
void portscan_rules(void (*writer)(const char *, ...), const char *wan, const char *seconds)
{
	// Used for INPUT with 86400 seconds (a day) and for FORWARD with 3600 (an hour). The list
	// named portscan is common to both, so a host caught on one chain is barred on the other too.
	if (!on("block_portscan") || !*wan)
		return;
	// rcheck does not renew the time stamp, so the ban runs from the hit on port 139 and not from
	// the latest packet.
	writer("-i %s -m recent --name portscan --rcheck --seconds %s -j %s", wan, seconds, target_drop);
	// Reached once the ban has run out; having no target, it just takes the source off the list.
	writer("-i %s -m recent --name portscan --remove", wan);
	writer("-i %s -p tcp -m tcp --dport 139 -m recent --name portscan --set -j %s", wan, "portscan");
	// With a weight of 3 for each high port, five different high ports reach the threshold of 15.
	writer("-i %s -m psd --psd-weight-threshold 15 --psd-hi-ports-weight 3 -j %s", wan, target_drop);
}

// Guest isolation and the own rules of routed interfaces, on INPUT.
void interface_input_rules(const char *lan_if, const char *if_list)
{
	char face[32] = "";
	// The WAN name is fetched here and not passed in, as filter_table also calls this when the WAN
	// has no active address.
	safe_get_wan_face(face);
	other_interfaces(if_list, face, lan_if, [&](const char *ifn) {
		if (nvram_nmatch("1", "%s_isolation", ifn)) {
			// DHCP and DNS have to be accepted before the drop of new connections, or isolated
			// guests would get neither an address nor name resolution from the router.
			ipt_input("-i %s -p udp --dport 67 -j %s", ifn, target_accept);
			ipt_input("-i %s -p udp --dport 53 -j %s", ifn, target_accept);
			ipt_input("-i %s -p tcp --dport 53 -j %s", ifn, target_accept);
			ipt_input("-i %s -m state --state NEW -j %s", ifn, target_drop);
		}
		if (is_routed_interface(ifn))
			ipt_input("-i %s -j %s", ifn, target_accept);
	});
}

// The heartbeat server's UDP to the WAN address, while its login is up.
void heartbeat_rule(const char *wan, const char *wan_addr)
{
	if (!is("wan_proto", "heartbeat") || !*wan)
		return;
	const char *server = nvram_safe_get("hb_connect_server"), *port = nvram_safe_get("hb_connect_port");
	if (!*server || !*port)
		return;
	if (!fw_valid_addr(server) || !fw_valid_port(port)) {
		// At least one of the two is bad. If the address passes, the port must be the culprit; if
		// both are bad, the address is the one reported.
		fw_bad_value(fw_valid_addr(server) ? "hb_connect_port" : "hb_connect_server");
		return;
	}
	// Inserted at the head of INPUT, so it stands before the port-scan rules and the SECURITY jump
	// already written.
	ipt_raw("-I INPUT -i %s -p udp -s %s -d %s --dport %s -j ACCEPT", wan, server, wan_addr, port);
}

// The first matching rule decides, so the order is the policy: existing connections, then the
// services opened to the WAN, then LAN and other interfaces, and last the jump to tarpit for the
// rest.
void input_rules(const char *wan, const char *lan, const char *wan_addr, bool remote_ssh, bool remote_telnet,
		 bool remote_web, const char *if_list)
{
	const std::string l = lan_address();
	const char *la = l.c_str();
	bool w = *wan, lan_ok = *lan;
	bool wan_active = addr_active(wan_addr);
	ipt_input("-m state --state RELATED,ESTABLISHED -j %s", target_accept);
	if (on("filter_invalid"))
		ipt_input("-m state --state INVALID -j %s", target_drop);
	if (on("dtag_vlan8") && on("wan_vdsl")) {
		std::string tv = checked("tvnicfrom", ifname_ok);
		if (!tv.empty())
			ipt_input("-i %s -j %s", tv.c_str(), target_accept);
	}
	// Must precede the accept for port 1723 below: logbrute returns harmless attempts to this
	// point and the accept then takes them.
	if (w && on("pptpd_enable") && on("limit_pptp"))
		ipt_input("-i %s -p tcp --dport %d -j logbrute", wan, 1723);
	// Answers to a broadcast DHCP request are not recognised as replies by connection tracking, so
	// the rule above does not cover them.
	if (w && (is("wan_proto", "dhcp") || is("wan_proto", "dhcp_auth")))
		ipt_input("-i %s -p udp --sport 67 --dport 68 -j %s", wan, target_accept);
	heartbeat_rule(wan, wan_addr);
	if (on("pptpd_enable") || on("pptpd_client_enable") || is("wan_proto", "pptp")) {
		if (w) {
			ipt_input("-i %s -p tcp --dport %d -j %s", wan, 1723, target_accept);
			ipt_input("-i %s -p 47 -j %s", wan, target_accept);
		}
		// A PPTP client's carrier (control connection and GRE) arrives on
		// the link under ppp0. Its GRE directions carry different call IDs,
		// so connection tracking never pairs them: without these rules every
		// rebuild's conntrack flush cuts the tunnel off.
		const char *carrier = nvram_safe_get("wan_ifname");
		// When the carrier is the WAN interface itself, the rules above already cover it.
		if (is("wan_proto", "pptp") && valid_ifname(carrier) && strcmp(carrier, wan) != 0) {
			ipt_input("-i %s -p tcp --sport %d -j %s", carrier, 1723, target_accept);
			ipt_input("-i %s -p 47 -j %s", carrier, target_accept);
		}
		if (lan_ok && on("pptpd_lockdown")) {
			ipt_input("-i %s -p udp --sport 67 --dport 68 -j %s", lan, target_accept);
			// Stands ahead of the general accept for new LAN connections further down and so
			// overrides it.
			ipt_input("-i %s -j %s", lan, target_drop);
		}
	}
	if (on("openvpn_enable")) {
		const char *proto = nvram_safe_get("openvpn_proto");
		// Just these spellings open the port: tcp4-server gives a tcp rule, while any other value
		// gives none.
		bool udp = !strcmp(proto, "udp") || !strcmp(proto, "udp4") || !strcmp(proto, "udp6");
		bool tcp = !strcmp(proto, "tcp-server") || !strcmp(proto, "tcp4-server") ||
			   !strcmp(proto, "tcp6-server");
		if (w && (udp || tcp)) {
			std::string port = checked("openvpn_port", fw_valid_port);
			if (!port.empty())
				ipt_input("-i %s -p %s --dport %s -j %s", wan, udp ? "udp" : "tcp",
					  port.c_str(), target_accept);
		}
		if (is("openvpn_tuntap", "tun")) {
			ipt_input("-i %s2 -j %s", "tun", target_accept);
			// Written before filter_forward adds its rules, so tunnel traffic is accepted ahead of
			// them.
			ipt_forward("-i %s2 -j %s", "tun", target_accept);
		}
	}
	if (w && wan_active && nvram_invmatch("dr_wan_rx", "0"))
		ipt_input("-p udp -i %s --dport %d -j %s", wan, 520, target_accept);
	if (lan_ok && nvram_invmatch("dr_lan_rx", "0"))
		ipt_input("-p udp -i %s --dport %d -j %s", lan, 520, target_accept);
	// Has to come before the broad accepts for further interfaces below, which would let the
	// routing updates in.
	interface_words("no_route_if", [](const char *ifn) {
		ipt_input("-p udp -i %s --dport %d -j %s", ifn, 520, target_drop);
	});
	if (w) {
		if (on("ipv6_enable"))
			ipt_input("-i %s -p 41 -j %s", wan, target_accept);
		if (is("wk_mode", "ospf"))
			ipt_input("-i %s -p ospf -j %s", wan, target_accept);
		else if (is("wk_mode", "bgp"))
			ipt_input("-i %s -p tcp --dport 179 -j %s", wan, target_accept);
		else if (is("wk_mode", "olsr"))
			ipt_input("-i %s -p udp --dport 698 -j %s", wan, target_accept);
	}
	if (on("wl0_br1_enable") && !is("wl0_br1_nat", "1") && !is("wl0_br1_nat", "2"))
		ipt_input("-i br1 -j %s", target_accept);
	if (on("wl1_br1_enable") && !is("wl1_br1_nat", "1") && !is("wl1_br1_nat", "2"))
		ipt_input("-i br1 -j %s", target_accept);
	// The rules match the router's LAN address, so they rely on the destination having been
	// rewritten before INPUT sees the packet.
	if (w && !l.empty()) {
		if (remote_web)
			ipt_input("-i %s -p tcp -d %s --dport %d -j %s", wan, la, web_lan_port,
				  target_accept);
		std::string sshd = remote_ssh ? checked("sshd_port", fw_valid_port) : std::string();
		if (!sshd.empty()) {
			// The jump comes before the accept; a source below the limit returns from logbrute and
			// is accepted by the next rule.
			if (on("limit_ssh"))
				ipt_input("-i %s -p tcp -d %s --dport %s -j logbrute", wan, la, sshd.c_str());
			ipt_input("-i %s -p tcp -d %s --dport %s -j %s", wan, la, sshd.c_str(),
				  target_accept);
		}
		if (remote_telnet) {
			if (on("limit_telnet"))
				ipt_input("-i %s -p tcp -d %s --dport 23 -j logbrute", wan, la);
			ipt_input("-i %s -p tcp -d %s --dport 23 -j %s", wan, la, target_accept);
		}
	}
	if (w) {
		// Answers and errors that belong to known connections were accepted at the top, so
		// block_wan affects unsolicited ICMP such as pings.
		if (wan_active)
			ipt_input("-i %s -p icmp -j %s", wan,
				  !filter_off() && on("block_wan") ? target_drop : target_accept);
		ipt_input("-i %s -p igmp -j %s", wan,
			  nvram_geti("doMultiCast") != 0 ? target_accept : target_drop);
		if (on("snmpd_enable") && (nvram_matchi("block_snmp", 0) || filter_off()))
			ipt_input("-i %s -p udp --dport 161 -j %s", wan, target_accept);
		if (on("vncr_enable")) {
			ipt_input("-p tcp -i %s --dport 5900 -j %s", wan, target_accept);
			ipt_input("-p tcp -i %s --dport 5500 -j %s", wan, target_accept);
		}
		// With nothing listening, an accepted ident request is refused at once, and servers that
		// ask do not have to wait for a timeout.
		if (nvram_matchi("block_ident", 0) || filter_off())
			ipt_input("-i %s -p tcp --dport %d -j %s", wan, 113, target_accept);
	}
	ipt_input("-i lo -m state --state NEW -j ACCEPT");
	if (lan_ok)
		ipt_input("-i %s -m state --state NEW -j %s", lan, target_accept);
	interface_words("no_firewall_if", [](const char *ifn) {
		ipt_input("-i %s -m state --state NEW -j %s", ifn, target_accept);
	});
	interface_input_rules(lan, if_list);
	open_extra_bridges(wan, "INPUT", false);
	// Closes INPUT in place of a DROP policy. A rule appended to INPUT after this is not reached;
	// later additions have to be inserted at the head.
	ipt_input("-j %s", "tarpit");

	if (on("wl0_br1_enable") && !is("wl0_br1_nat", "1") && !is("wl_br1_nat", "2"))
		ipt_append("OUTPUT -o br1 -j %s", target_accept);
	if (on("wl1_br1_enable") && !is("wl1_br1_nat", "1") && !is("wl_br1_nat", "2"))
		ipt_append("OUTPUT -o br1 -j %s", target_accept);
	open_extra_bridges(wan, "OUTPUT", false);
}

// Without the filter (or as a plain router) only the management ports are
// closed from the WAN.
void management_ports_closed(const char *wan, bool remote_ssh, bool remote_telnet, bool remote_web)
{
	if (!*wan)
		return;
	// INPUT has no closing jump on this path, so ports not named here fall to the ACCEPT policy.
	if (!remote_web) {
		std::string port = checked("http_wanport", fw_valid_port);
		if (!port.empty())
			ipt_input("-p tcp -i %s --dport %s -j %s", wan, port.c_str(), "tarpit");
		ipt_input("-p tcp -i %s --dport 80 -j %s", wan, "tarpit");
		ipt_input("-p tcp -i %s --dport 443 -j %s", wan, "tarpit");
		ipt_input("-p tcp -i %s --dport 69 -j %s", wan, "tarpit");
	}
	if (!remote_ssh) {
		std::string port = checked("sshd_port", fw_valid_port);
		if (!port.empty())
			ipt_input("-i %s -p tcp --dport %s -j %s", wan, port.c_str(), "tarpit");
	}
	if (!remote_telnet)
		ipt_input("-p tcp -i %s --dport 23 -j %s", wan, "tarpit");
}

// Decides where filter_forward accepts established connections: early when nothing is restricted,
// otherwise after lan2wan.
bool access_restrictions_in_use()
{
	for (int n = 1; n <= 20; n++) {
		if (*nvram_nget("filter_web_host%d", n) || *nvram_nget("filter_web_url%d", n))
			return true;
		const char *rule = nvram_nget("filter_rule%d", n);
		// Compares the first seven characters, so the status digit right after the colon decides;
		// a rule starting with $STAT:0 does not count.
		if (!strncmp(rule, "$STAT:1", 7) || !strncmp(rule, "$STAT:2", 7))
			return true;
	}
	return false;
}

void port_filter(const char *lan)
{
	int index = 0;
	for_each_word(nvram_safe_get("filter_port"), [&](std::string_view entry) {
		int at = index++;
		auto p = entry_field(entry, 0, ">"), first = entry_field(entry, 1, ">"),
		     last = entry_field(entry, 2, ">");
		// Incomplete and disabled entries are passed over silently; just a bad protocol or port is
		// logged.
		if (!p || !first || !last || *p == "disable")
			return;
		int proto = fw_proto(*p);
		if (!proto || !fw_valid_port(*first) || !fw_valid_port(*last)) {
			fw_skip_entry("filter_port", at, "bad protocol or port");
			return;
		}
		std::string f(*first), l(*last);
		// proto is a set of bits, so one entry can give a TCP and a UDP rule. Ports 6000 and 6010
		// become --dport 6000:6010. UDP goes straight to the drop target because TARPIT works on
		// TCP alone.
		if (proto & FW_TCP)
			ipt_forward("-i %s -p tcp --dport %s:%s -j %s", lan, f.c_str(), l.c_str(), "tarpit");
		if (proto & FW_UDP)
			ipt_forward("-i %s -p udp --dport %s:%s -j %s", lan, f.c_str(), l.c_str(),
				    target_drop);
	});
}

void closing_chains()
{
	if (is("block_tarpit", "1"))
		ipt_append("tarpit -p tcp -j TARPIT");
	// Catches what TARPIT did not take: other protocols, and TCP as well when block_tarpit is off.
	ipt_append("tarpit -j %s", target_drop);
	if (log_chains()) {
		const char *opts = "--log-tcp-sequence --log-tcp-options --log-ip-options";
		if (on("log_accepted"))
			ipt_append("logaccept -m state --state NEW -j LOG --log-prefix \"ACCEPT \" %s", opts);
		// Written even when log_accepted is off. LOG does not end a packet's path, so without this
		// rule packets sent here would return undecided.
		ipt_append("logaccept -j ACCEPT");
		if (on("log_dropped")) {
			ipt_append("logdrop -m state --state NEW -j LOG --log-prefix \"DROP \" %s", opts);
			if (has_gateway() && on("filter_invalid"))
				ipt_append(
					"logdrop -m state --state INVALID -j LOG --log-prefix \"DROP \" %s",
					opts);
		}
		ipt_append("logdrop -j DROP");
		if (on("log_rejected")) {
			ipt_append("logreject -j LOG --log-prefix \"REJECT \" --log-ip-options");
			ipt_append("logreject_tcp -p tcp -j LOG --log-prefix \"REJECT \" %s", opts);
		}
		ipt_append("logreject -j REJECT");
		// A TCP reset is valid just in a rule limited to TCP, hence a chain apart from logreject.
		ipt_append("logreject_tcp -p tcp -j REJECT --reject-with tcp-reset");
	}
	// Nothing takes effect until this line; it must be the last one of the table.
	ipt_raw("COMMIT");
}

} // namespace

// Besides writing rules this brings each existing bridge up and sets its address, so every call
// repeats that.
void open_extra_bridges(const char *wan_if, const char *chain, bool forward)
{
	std::string list = nvram_safe_get("bridges");
	int index = 0;
	bool stop = false;
	for_each_word(list, [&](std::string_view entry) {
		int at = index++;
		if (stop)
			return;
		auto name = entry_field(entry, 0, ">");
		if (!name) {
			// A return from the callback ends just one word, so the flag makes the remaining words
			// fall through unused.
			stop = true;
			return;
		}
		std::string br(*name);
		if (!valid_ifname(br.c_str())) {
			fw_skip_entry("bridges", at, "not an interface name");
			return;
		}
		if (!ifexists(br.c_str()))
			return;
		const char *addr = nvram_nget("%s_ipaddr", br.c_str());
		const char *mask = nvram_nget("%s_netmask", br.c_str());
		// A bridge without a usable address and mask is brought up bare; this is a normal setup
		// and not logged.
		bool none = !*addr || !*mask || !strcmp(addr, "0.0.0.0") || !strcmp(mask, "0.0.0.0");
		if (none)
			eval_va("ifconfig", br.c_str(), "up");
		else if (fw_valid_addr(addr) && fw_valid_mask(mask))
			eval_va("ifconfig", br.c_str(), addr, "netmask", mask, "up");
		else
			fw_bad_value((br + (fw_valid_addr(addr) ? "_netmask" : "_ipaddr")).c_str());
		// Without a WAN name the forward case falls to the last branch and accepts whatever comes
		// from the bridge.
		if (forward && wan_if && *wan_if)
			ipt_forward("-i %s -o %s -j %s", br.c_str(), wan_if, target_accept);
		else if (!strcmp(chain, "OUTPUT"))
			ipt_append("%s -o %s -j %s", chain, br.c_str(), target_accept);
		else
			ipt_append("%s -i %s -j %s", chain, br.c_str(), target_accept);
	});
}

void filter_forward(const char *wan_if, const char *lan_if, const char *lan_prefix, bool dmz,
		    int web_filter_flags, const char *if_list)
{
	// Checked again because this function is visible outside the file and may be handed unchecked
	// names.
	const char *wan = valid_ifname(wan_if) ? wan_if : "", *lan = valid_ifname(lan_if) ? lan_if : "";
	bool w = *wan, lan_ok = *lan;
	const std::string l = lan_address();
	const char *la = l.c_str();
	const char *lan_mask = get_lan_netmask();
	bool lan_net = !l.empty() && fw_valid_mask(lan_mask);

	if (on("chilli_enable") || on("hotss_enable")) {
		// hotss wins when both portals are enabled.
		const char *key = on("hotss_enable") ? "hotss_interface" : "chilli_interface";
		std::string ifn = checked(key, ifname_ok);
		// The module has to be loaded before the table is, as the rules below use its match.
		insmod("xt_coova");
		if (!ifn.empty()) {
			ipt_forward("-i %s -m coova --name chilli -j ACCEPT", ifn.c_str());
			ipt_forward("-o %s -m coova --name chilli --dest -j ACCEPT", ifn.c_str());
		}
	}
	portscan_rules(ipt_forward, wan, "3600");
	ipt_forward("-j SECURITY");
	bool restricted = access_restrictions_in_use();
	if (w && on("openvpncl_enable") && on("openvpncl_killswitch") && !is("openvpncl_spbr", "1")) {
		// Placed before the accept for established connections, so running connections that leave
		// directly by the WAN are cut too.
		ipt_forward("-o %s -j %s", wan, target_drop);
		orvane_loginfo("openvpn", "General Killswitch for OpenVPN enabled via Firewall");
	}
	if (lan_net)
		other_interfaces(if_list, wan, lan, [&](const char *ifn) {
			if (nvram_nmatch("1", "%s_isolation", ifn))
				ipt_forward("-i %s -d %s/%s -m state --state NEW -j %s", ifn, la, lan_mask,
					    target_drop);
		});
	// With restrictions in use this accept moves below lan2wan. Otherwise a connection opened
	// earlier would skip the restrictions that chain applies.
	if (!restricted)
		ipt_forward("-m state --state RELATED,ESTABLISHED -j %s", target_accept);
	if (w && on("filter_invalid")) {
		std::string own = checked("wan_ipaddr", fw_valid_addr);
		// NAT does not rewrite packets that connection tracking calls invalid, so they would leave
		// with an inner source address. The router's own address is exempt.
		if (!own.empty())
			ipt_forward("! -s %s -o %s -p tcp -m state --state INVALID -j %s", own.c_str(), wan,
				    "tarpit");
	}
	ipt_forward("-j upnp");
	std::string tv = on("dtag_vlan8") && on("wan_vdsl") ? checked("tvnicfrom", ifname_ok) : std::string();
	if (!tv.empty()) {
		ipt_forward("-i %s -j %s", tv.c_str(), target_accept);
		ipt_forward("-o %s -j %s", tv.c_str(), target_accept);
	}
	other_interfaces(if_list, wan, lan, [&](const char *ifn) {
		if (is_routed_interface(ifn) && nvram_nmatch("1", "%s_nat", ifn))
			ipt_forward("-i %s -j lan2wan", ifn);
	});
	ipt_forward("-j lan2wan");
	if (!filter_off() && web_filter_flags && w && lan_ok) {
		insmod("ipt_webstr");
		ipt_forward("-i %s -o %s -p tcp -m webstr --content %d -j %s", lan, wan, web_filter_flags,
			    target_reject_tcp);
	}
	if (restricted)
		ipt_forward("-m state --state RELATED,ESTABLISHED -j %s", target_accept);
	if (lan_ok) {
		ipt_forward("-i %s -o %s -j %s", lan, lan, target_accept);
		// After the LAN-to-LAN accept, so hosts on the LAN still reach each other while other new
		// traffic from them is dropped.
		if (on("pptpd_lockdown"))
			ipt_forward("-i %s -j %s", lan, target_drop);
		// Must come before the accept for new LAN connections near the end, or the port filter
		// would have no effect.
		if (!filter_off())
			port_filter(lan);
	}
	if (is("wk_mode", "ospf")) {
		ipt_forward("-p ospf -j %s", target_accept);
	} else if (is("wk_mode", "bgp")) {
		ipt_forward("-p tcp --sport 179 -j %s", target_accept);
		ipt_forward("-p tcp --dport 179 -j %s", target_accept);
	} else if (is("wk_mode", "olsr")) {
		ipt_forward("-p udp --dport 698 -j %s", target_accept);
		ipt_forward("-p udp --sport 698 -j %s", target_accept);
	}
	if (on("wl0_br1_enable")) {
		// 1 lets br0 open connections to br1 and passes back replies alone, 2 is the reverse, and
		// any other value lets br1 reach br0 freely.
		if (is("wl0_br1_nat", "1")) {
			ipt_forward("-i br0 -o br1 -j %s", target_accept);
			ipt_forward("-o br0 -i br1 -m state --state ESTABLISHED,RELATED -j %s",
				    target_accept);
		} else if (is("wl0_br1_nat", "2")) {
			ipt_forward("-o br0 -i br1 -j %s", target_accept);
			ipt_forward("-i br0 -o br1 -m state --state ESTABLISHED,RELATED -j %s",
				    target_accept);
		} else {
			ipt_forward("-i br1 -o br0 -j %s", target_accept);
		}
		if (w)
			ipt_forward("-i br1 -o %s -j %s", wan, target_accept);
	}
	if (nvram_states("pptp_pass"))
		start_vpn_modules();
	if (!filter_off() && w) {
		if (on("pptp_pass")) {
			if (lan_net) {
				int bits = getmask(lan_mask);
				ipt_forward("-o %s -s %s/%d -p tcp --dport %d -j %s", wan, la, bits, 1723,
					    target_accept);
				ipt_forward("-o %s -s %s/%d -p gre -j %s", wan, la, bits, target_accept);
			}
		} else if (nvram_matchi("pptp_pass", 0)) {
			ipt_forward("-o %s -p tcp --dport %d -j %s", wan, 1723, "tarpit");
		}
		if (nvram_matchi("l2tp_pass", 0))
			ipt_forward("-o %s -p udp --dport %d -j %s", wan, 1701, "tarpit");
		if (nvram_matchi("ipsec_pass", 0))
			ipt_forward("-o %s -p udp --dport %d -j %s", wan, 500, "tarpit");
	}
	bool tv_path =
		(on("dtag_vlan8") && on("wan_vdsl")) ||
		((is("wan_proto", "pptp") || is("wan_proto", "l2tp") || is("wan_proto", "pppoe_dual")) &&
		 on("pptp_iptv") && *nvram_safe_get("tvnicfrom"));
	if (nvram_geti("doMultiCast") > 0) {
		// Multicast streams are no replies to a known connection and need a rule of their own. On
		// a TV path with a bad tvnicfrom no rule is written; the WAN does not step in.
		if (tv_path) {
			std::string tvif = checked("tvnicfrom", ifname_ok);
			if (!tvif.empty())
				ipt_forward("-i %s -p udp --destination %s -j %s", tvif.c_str(),
					    "224.0.0.0/4", target_accept);
		} else if (w) {
			ipt_forward("-i %s -p udp --destination %s -j %s", wan, "224.0.0.0/4", target_accept);
		}
	}
	std::string deferred = take_deferred_forward_rules();
	if (!deferred.empty()) {
		// ipt_raw ends the line itself, so the last newline would leave an empty one.
		if (deferred.back() == '\n')
			deferred.pop_back();
		// Passed as an argument and not as the format, so a percent sign in a rule is taken
		// literally.
		ipt_raw("%s", deferred.c_str());
	}
	if (w && lan_ok) {
		ipt_forward("-i %s -o %s -j TRIGGER --trigger-type in", wan, lan);
		ipt_forward("-i %s -j trigger_out", lan);
	}
	if (dmz && lan_ok) {
		// The prefix must end in a dot: "192.168.1." and 50 give 192.168.1.50. The number is
		// checked alone and the joined address again.
		std::string host = std::string(lan_prefix) + nvram_safe_get("dmz_ipaddr");
		if (fw_valid_host_number(nvram_safe_get("dmz_ipaddr")) && fw_valid_addr(host))
			ipt_forward("-o %s -d %s -j %s", lan, host.c_str(), target_accept);
	}
	other_interfaces(if_list, wan, lan, [&](const char *ifn) {
		if (nvram_nmatch("1", "%s_isolation", ifn)) {
			ipt_forward("-i br0 -o %s -m state --state NEW -j %s", ifn, target_drop);
			if (on("privoxy_transp_enable") && lan_net)
				ipt_raw("-I INPUT -i %s -d %s/%s -p tcp --dport 8118 -j %s", ifn, la,
					lan_mask, target_accept);
		}
		if (w) {
			ipt_forward("-i %s -o %s -j TRIGGER --trigger-type in", wan, ifn);
			ipt_forward("-i %s -j trigger_out", ifn);
			// Accepts new connections to any destination, so the isolation drops must have been
			// written earlier.
			ipt_forward("-i %s -m state --state NEW -j %s", ifn, target_accept);
		}
	});
	if (lan_ok)
		ipt_forward("-i %s -m state --state NEW -j %s", lan, target_accept);
	open_extra_bridges(wan, "FORWARD", true);
	// Closes FORWARD. With the filter off the chain ends in its ACCEPT policy instead.
	if (!filter_off())
		ipt_forward("-j %s", "tarpit");
	access_rules(lan_prefix);
	port_trigger_rules(nvram_safe_get("port_trigger"));
}

void filter_table(const char *wan_if, const char *lan_if, const char *wan_addr, const char *lan_prefix,
		  bool dmz, int web_filter_flags, bool remote_ssh, bool remote_telnet, bool remote_web,
		  const char *if_list)
{
	// Names that could not stand in a rule line leave their rules out.
	const char *wan = valid_ifname(wan_if) ? wan_if : "", *lan = valid_ifname(lan_if) ? lan_if : "";
	header();
	brute_force_chain();
	// LOG lets the packet go on, so the drop after it is what ends the scan.
	ipt_append("portscan -j LOG --log-prefix \"portscan:\"");
	ipt_append("portscan -j %s", target_drop);
	// Without an active WAN address the flood, port-scan and forwarding rules are left out; INPUT
	// gets the SECURITY jump, which finds an empty chain, and the interface rules.
	if (addr_active(wan_addr)) {
		security_chain(wan);
		portscan_rules(ipt_input, wan, "86400");
		ipt_input("-j SECURITY");
		if (!filter_off() && has_gateway())
			input_rules(wan, lan, wan_addr, remote_ssh, remote_telnet, remote_web, if_list);
		else
			management_ports_closed(wan, remote_ssh, remote_telnet, remote_web);
		filter_forward(wan, lan, lan_prefix, dmz, web_filter_flags, if_list);
	} else {
		ipt_input("-j SECURITY");
		interface_input_rules(lan, if_list);
	}
	// Ends with COMMIT, so no rule may be written after it.
	closing_chains();
	fw_report_done();
}
