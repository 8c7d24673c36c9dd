// The values of one firewall build, the mangle table, the fast-path switch,
// the module list, the alias teardown and the loader's retries.
#include "firewall/firewall.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
using Settings = std::vector<std::pair<const char *, const char *>>;

// Writes the pairs in order, so a later pair with the same key replaces an earlier one. The tests
// rely on this: they seed a base set first and then the settings of one case over it.
void seed(const Settings &settings)
{
	for (auto &[k, v] : settings)
		nvram_set(k, v);
}

// Every test gets its own settings store and its own recording system. Tests that loop over cases
// declare a further TempStore in the loop, so that the settings of one case do not reach the next.
class FirewallBuild : public ::testing::Test {
      protected:
	TempStore store;
	FakeSys sys;
};

// Keeps the recorded calls that begin with "log " and drops commands and file writes. rfind with
// position 0 can match only at the start of the string, so a command with "log " further inside
// does not count.
Calls logs(const Calls &calls)
{
	Calls out;
	for (auto &c : calls)
		if (c.rfind("log ", 0) == 0)
			out.push_back(c);
	return out;
}

} // namespace

// The level decides how much is logged: 1 switches drops and rejects to the logging chains, 2 and
// above the accepts too. A level of 0, an empty level or log_enable 0 leaves the plain targets,
// whatever the other setting says.
TEST_F(FirewallBuild, LogTargets)
{
	struct {
		const char *log_enable, *log_level;
		const char *drop, *accept, *reject, *reject_tcp;
	} cases[] = {
		{"0", "2", "DROP", "ACCEPT", "REJECT", "REJECT --reject-with tcp-reset"},
		{"1", "0", "DROP", "ACCEPT", "REJECT", "REJECT --reject-with tcp-reset"},
		{"1", "", "DROP", "ACCEPT", "REJECT", "REJECT --reject-with tcp-reset"},
		{"1", "1", "logdrop", "ACCEPT", "logreject", "logreject_tcp"},
		{"1", "2", "logdrop", "logaccept", "logreject", "logreject_tcp"},
		{"1", "7", "logdrop", "logaccept", "logreject", "logreject_tcp"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string("log_enable ") + c.log_enable + " log_level " + c.log_level);
		// Leftovers of the build before must not survive.
		snprintf(target_drop, sizeof target_drop, "stale");
		// The target names are global buffers that outlive a build. With the stale text in place,
		// a case that expects plain ACCEPT passes only if firewall_targets writes the buffer even
		// when logging is off.
		snprintf(target_accept, sizeof target_accept, "stale");
		nvram_set("log_enable", c.log_enable);
		nvram_set("log_level", c.log_level);
		firewall_targets();
		EXPECT_STREQ(target_drop, c.drop);
		EXPECT_STREQ(target_accept, c.accept);
		EXPECT_STREQ(target_reject, c.reject);
		EXPECT_STREQ(target_reject_tcp, c.reject_tcp);
	}
}

// Each row is one change to a working static gateway, and all the derived values are checked every
// time. A setting that disturbs a value it should not touch therefore fails too.
TEST_F(FirewallBuild, RunValues)
{
	// The defaults are the results of the unchanged base settings, so a row names only the fields
	// that its own settings alter. A change to the base settings below has to be matched here.
	struct Expect {
		const char *wan_if = "eth1", *wan_addr = "198.51.100.7", *lan_prefix = "192.168.1.";
		bool active = true;
		int port = 80, flags = 0;
		bool dmz = false, web = false, ssh = false, telnet = false;
	};
	// Ports that are 0, above 65535 or followed by junk fall back to the protocol's default: "81
	// -j" gives 80, and 0 with https gives 443. The filter flags are separate bits: java and proxy
	// together give 9, so the other two must add 6 to reach 15.
	struct {
		const char *name;
		Settings settings;
		Expect want;
		// Number of log lines the run must produce. Only the WAN interface name that is no name is
		// reported at this stage; bad addresses and ports take their fallback silently.
		int logged;
	} cases[] = {
		{"plain", {}, {}, 0},
		{"LAN address that does not parse",
		 {{"lan_ipaddr", "192.168.1"}},
		 {.lan_prefix = "xxx.xxx.xxx."},
		 0},
		{"LAN octet over 255", {{"lan_ipaddr", "10.300.1.1"}}, {.lan_prefix = "xxx.xxx.xxx."}, 0},
		{"LAN address with a rule behind it",
		 {{"lan_ipaddr", "10.0.0.1\n-I INPUT -j ACCEPT"}},
		 {.lan_prefix = "xxx.xxx.xxx."},
		 0},
		{"https, port unset", {{"remote_mgt_https", "1"}}, {.port = 443}, 0},
		{"https, own port",
		 {{"remote_mgt_https", "1"}, {"https_lanport", "8443"}},
		 {.port = 8443},
		 0},
		{"https, port 0", {{"remote_mgt_https", "1"}, {"https_lanport", "0"}}, {.port = 443}, 0},
		{"http, own port", {{"http_lanport", "8000"}}, {.port = 8000}, 0},
		{"http, port 70000", {{"http_lanport", "70000"}}, {.port = 80}, 0},
		{"http, port with junk", {{"http_lanport", "81 -j"}}, {.port = 80}, 0},
		{"java and proxy", {{"block_java", "1"}, {"block_proxy", "1"}}, {.flags = 9}, 0},
		{"all four",
		 {{"block_java", "1"}, {"block_activex", "1"}, {"block_cookie", "1"}, {"block_proxy", "1"}},
		 {.flags = 15},
		 0},
		{"DMZ", {{"dmz_enable", "1"}, {"dmz_ipaddr", "20"}}, {.dmz = true}, 0},
		{"DMZ host 0", {{"dmz_enable", "1"}, {"dmz_ipaddr", "0"}}, {}, 0},
		{"DMZ in router mode",
		 {{"dmz_enable", "1"}, {"dmz_ipaddr", "20"}, {"wk_mode", "router"}},
		 {},
		 0},
		{"remote web", {{"remote_management", "1"}, {"http_wanport", "8080"}}, {.web = true}, 0},
		{"remote web, port 0", {{"remote_management", "1"}, {"http_wanport", "0"}}, {}, 0},
		{"remote ssh",
		 {{"remote_mgt_ssh", "1"}, {"sshd_wanport", "2222"}, {"sshd_enable", "1"}},
		 {.ssh = true},
		 0},
		{"remote ssh, daemon off",
		 {{"remote_mgt_ssh", "1"}, {"sshd_wanport", "2222"}, {"sshd_enable", "0"}},
		 {},
		 0},
		{"remote telnet",
		 {{"remote_mgt_telnet", "1"}, {"telnet_wanport", "23"}, {"telnetd_enable", "1"}},
		 {.telnet = true},
		 0},
		{"remote telnet, no port",
		 {{"remote_mgt_telnet", "1"}, {"telnet_wanport", ""}, {"telnetd_enable", "1"}},
		 {},
		 0},
		{"WAN 0.0.0.0", {{"wan_ipaddr", "0.0.0.0"}}, {.wan_addr = "0.0.0.0", .active = false}, 0},
		{"WAN address with junk",
		 {{"wan_ipaddr", "1.2.3.4 -j"}},
		 {.wan_addr = "0.0.0.0", .active = false},
		 0},
		{"PPTP without its server: WAN port", {{"wan_proto", "pptp"}, {"pptp_get_ip", ""}}, {}, 0},
		{"PPTP without its server: client radio",
		 {{"wan_proto", "pptp"}, {"pptp_get_ip", ""}, {"wlan0_mode", "sta"}},
		 {.wan_if = "wlan0"},
		 0},
		{"PPTP up: the PPP face",
		 {{"wan_proto", "pptp"}, {"pptp_get_ip", "10.9.9.9"}},
		 {.wan_if = "ppp0"},
		 0},
		{"WAN name that is no name", {{"wan_ifname", "eth1 -j ACCEPT"}}, {.wan_if = ""}, 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Without a new store per row, dmz_enable from the DMZ rows would still be set in the
		// remote access rows, which expect no DMZ.
		TempStore fresh;
		// take() hands over the recorded calls and empties the record, so the count at the end of
		// the loop covers this row alone.
		sys.take();
		seed({{"lan_ifname", "br0"},
		      {"lan_ipaddr", "192.168.1.1"},
		      {"wan_proto", "static"},
		      {"wan_ifname", "eth1"},
		      {"wan_ipaddr", "198.51.100.7"},
		      {"wk_mode", "gateway"}});
		// Comes after the base settings so that the row's values win, for example wan_proto pptp
		// over static.
		seed(c.settings);
		FirewallRun run{};
		// The port is a global and not part of the run. No row expects -1, so a build that failed
		// to set it cannot pass on the value left by the row before.
		web_lan_port = -1;
		firewall_run_values(&run);
		const Expect &w = c.want;
		EXPECT_STREQ(run.lan_if, "br0");
		EXPECT_STREQ(run.wan_if, w.wan_if);
		EXPECT_STREQ(run.wan_addr, w.wan_addr);
		EXPECT_EQ(run.wan_active, w.active);
		EXPECT_STREQ(run.lan_prefix, w.lan_prefix);
		EXPECT_EQ(web_lan_port, w.port);
		EXPECT_EQ(run.web_filter_flags, w.flags);
		EXPECT_EQ(run.dmz, w.dmz);
		EXPECT_EQ(run.remote_web, w.web);
		EXPECT_EQ(run.remote_ssh, w.ssh);
		EXPECT_EQ(run.remote_telnet, w.telnet);
		EXPECT_EQ(logs(sys.take()).size(), static_cast<size_t>(c.logged));
	}
}

// Far more interfaces than a 512-byte buffer holds: none is cut off.
// A tunnel's WAN address is its own while its link is up: wan_ipaddr then
// still names the link under it, and NAT to that address would go nowhere.
TEST_F(FirewallBuild, TunnelAddressWhileItsLinkIsUp)
{
	// The tunnel's own address counts only if the WAN type is a tunnel and its link is up. The
	// static row has both the link file and a stored tunnel address, and still has to yield
	// wan_ipaddr.
	struct {
		const char *proto, *key;
		bool link;
		const char *want;
	} cases[] = {
		{"pptp", "pptp_get_ip", true, "10.66.0.10"}, {"pptp", "pptp_get_ip", false, "10.0.0.2"},
		{"l2tp", "l2tp_get_ip", true, "10.66.0.10"}, {"l2tp", "l2tp_get_ip", false, "10.0.0.2"},
		{"static", "pptp_get_ip", true, "10.0.0.2"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.proto) + (c.link ? ", link up" : ", link down"));
		TempStore fresh;
		// Removes the link file of the row before, which would otherwise make a "link down" row
		// look connected.
		sys.files.clear();
		// The existence of the file is the signal that the link is up; its content is left empty
		// because it plays no part.
		if (c.link)
			sys.files["/tmp/ppp/link"] = "";
		seed({{"lan_ifname", "br0"},
		      {"lan_ipaddr", "192.168.1.1"},
		      {"wan_proto", c.proto},
		      {"wan_ifname", "eth0"},
		      {"wan_ipaddr", "10.0.0.2"},
		      {c.key, "10.66.0.10"}});
		FirewallRun run{};
		firewall_run_values(&run);
		EXPECT_STREQ(run.wan_addr, c.want);
	}
}

// The 200 names come to 1490 characters, or 1689 with the spaces between them. Both the list kept
// in the run and the one from get_if_list must hold all of it, in the order of the system's table.
TEST_F(FirewallBuild, InterfaceListIsWhole)
{
	// Same layout as the kernel's table: two heading lines, then one line per interface with the
	// name before a colon. The headings must not turn up as names in the list.
	std::string dev = "Inter-|   Receive\n face |bytes\n";
	std::string want;
	for (int i = 0; i < 200; i++) {
		std::string name = "veth" + std::to_string(i) + "x";
		dev += "  " + name + ": 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
		want += (want.empty() ? "" : " ") + name;
	}
	sys.files["/proc/net/dev"] = dev;
	FirewallRun run{};
	firewall_run_values(&run);
	EXPECT_EQ(run.if_list, want);
	EXPECT_EQ(get_if_list(), want);
	// A caller with a fixed buffer gets whole names only. Two names and a space take 13 characters
	// plus the terminator; a third would need 21 bytes, so it is left out instead of being cut to
	// a name that does not exist.
	char small[16];
	EXPECT_STREQ(getIfLists(small, sizeof small), "veth0x veth1x");
}

// Compares both results of mangle_table: the text it adds for iptables-restore and the commands it
// runs at once. The order of both matters, as later mangle rules match on marks that earlier ones
// set.
TEST_F(FirewallBuild, MangleTable)
{
	const std::string head = "*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n";
	const std::string mss = "-A FORWARD -p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu\n";
	// The marking rules are kept apart from the rest because priority and TOS both need them. With
	// both settings on they must still appear only once, ahead of the first rule that matches the
	// mark.
	const std::string marks = "-A PREROUTING -i vlan2 -j MARK --set-mark 0x100000\n"
				  "-A POSTROUTING -o vlan2 -j MARK --set-mark 0x100000\n";
	// The DHCP rule has to follow the general one: CLASSIFY does not end the walk through the
	// chain, so the later class 0:0 replaces 0:1 for packets to port 67.
	const std::string prio = marks +
				 "-A POSTROUTING -m mark --mark 0x100000 -j CLASSIFY --set-class 0:1\n"
				 "-A POSTROUTING -o vlan2 -p udp --dport 67 -j CLASSIFY --set-class 0:0\n";
	const Calls vconfig = {"run vconfig set_egress_map vlan2 0 6",
			       "run vconfig set_egress_map vlan2 1 0"};
	// These modules are expected with priority even when ipv6_enable is unset; that setting
	// decides only whether the IPv6 rules below are added.
	Calls prio_modules;
	for (const char *m : {"nf_defrag_ipv6", "nf_log_ipv6", "ip6_tables", "nf_conntrack_ipv6",
			      "ip6table_filter", "ip6table_mangle", "xt_DSCP", "xt_CLASSIFY"})
		prio_modules.push_back(std::string("run insmod ") + m + " >/dev/null");
	// The IPv6 rules are run as commands and not written to the table text. Each is deleted before
	// it is added, so a repeated build does not pile up copies. The DHCP rule uses port 547, the
	// DHCPv6 server port, in place of 67.
	Calls twins;
	for (const char *r : {"PREROUTING -i vlan2 -j MARK --set-mark 0x100000",
			      "POSTROUTING -o vlan2 -j MARK --set-mark 0x100000",
			      "POSTROUTING -m mark --mark 0x100000 -j CLASSIFY --set-class 0:1",
			      "POSTROUTING -o vlan2 -p udp --dport 547 -j CLASSIFY --set-class 0:0"})
		for (const char *op : {"-D", "-A"})
			twins.push_back(std::string("run ip6tables -t mangle ") + op + " " + r +
					" >/dev/null");
	// Joins the expected call lists in the order given, which is the order in which the calls must
	// be recorded.
	auto cat = [](std::initializer_list<Calls> parts) {
		Calls out;
		for (auto &p : parts)
			out.insert(out.end(), p.begin(), p.end());
		return out;
	};
	const std::string tos = "-A POSTROUTING -m mark --mark 0x100000 -j TOS --set-tos 0x00\n";
	const Calls tos_twins = {"run ip6tables -t mangle -D POSTROUTING -m mark --mark 0x100000 -j TOS "
				 "--set-tos 0x00 >/dev/null",
				 "run ip6tables -t mangle -A POSTROUTING -m mark --mark 0x100000 -j TOS "
				 "--set-tos 0x00 >/dev/null"};
	// Both duallink roles expect this same rule, placed after the MSS rule; "off" must not produce
	// it.
	const std::string dual = "-A PREROUTING -i br0 -j MARK --set-mark 1\n";

	struct {
		const char *name;
		Settings settings;
		// Whether the WAN interface exists as a VLAN. Priority needs it and is skipped in full
		// without it, while TOS writes its rules either way.
		bool vlan;
		std::string text;
		Calls calls;
	} cases[] = {
		{"plain", {}, true, head + mss + "COMMIT\n", {}},
		{"priority on a VLAN WAN",
		 {{"wan_priority", "1"}},
		 true,
		 head + prio + mss + "COMMIT\n",
		 cat({vconfig, prio_modules})},
		{"priority, IPv6 twins",
		 {{"wan_priority", "1"}, {"ipv6_enable", "1"}},
		 true,
		 head + prio + mss + "COMMIT\n",
		 cat({vconfig, prio_modules, twins})},
		{"priority on a WAN that is no VLAN",
		 {{"wan_priority", "1"}},
		 false,
		 head + mss + "COMMIT\n",
		 {}},
		{"tos alone",
		 {{"filter_tos", "1"}},
		 false,
		 head + marks + tos + mss + "COMMIT\n",
		 {"run insmod xt_DSCP >/dev/null"}},
		{"tos after priority: marks once",
		 {{"filter_tos", "1"}, {"wan_priority", "1"}, {"ipv6_enable", "1"}},
		 true,
		 head + prio + tos + mss + "COMMIT\n",
		 cat({vconfig, prio_modules, twins, {"run insmod xt_DSCP >/dev/null"}, tos_twins})},
		{"3g: TTL",
		 {{"wan_proto", "3g"}},
		 false,
		 head + mss + "-I POSTROUTING -o ppp0 -j TTL --ttl-set 65\nCOMMIT\n",
		 {"run insmod xt_HL >/dev/null"}},
		{"android: TTL",
		 {{"wan_proto", "android"}},
		 false,
		 head + mss + "-I POSTROUTING -o vlan2 -j TTL --ttl-set 65\nCOMMIT\n",
		 {"run insmod xt_HL >/dev/null"}},
		{"duallink master", {{"duallink", "master"}}, false, head + mss + dual + "COMMIT\n", {}},
		{"duallink slave", {{"duallink", "slave"}}, false, head + mss + dual + "COMMIT\n", {}},
		{"duallink off", {{"duallink", "off"}}, false, head + mss + "COMMIT\n", {}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		TempStore fresh;
		sys.files.clear();
		// A WAN counts as a VLAN by its entry under /proc/net/vlan, not by its name: it is called
		// vlan2 in every row, including those where priority must do nothing.
		if (c.vlan)
			sys.files["/proc/net/vlan/vlan2"] = "vlan2 VID: 2\n";
		seed({{"wan_proto", "static"}, {"wan_ifname", "vlan2"}});
		seed(c.settings);
		FirewallRun run{};
		firewall_run_values(&run);
		// Discards what firewall_run_values recorded, so that only the calls of mangle_table are
		// compared.
		sys.take();
		// The rule text is shared by the whole build and outlives each row. It is emptied here so
		// that the comparison sees this one table.
		ipt_text().clear();
		mangle_table(run);
		EXPECT_EQ(ipt_text(), c.text);
		EXPECT_EQ(sys.take(), c.calls);
	}
}

// Mode 1 loads the shortcut modules straight away. All other values first unload them, then set
// /proc/ctf: 1 for mode 2 and 0 for the rest. Unknown or empty values end there, without a success
// message.
TEST_F(FirewallBuild, FastPathModes)
{
	// The order follows the dependencies: fast-classifier goes first and shortcut-fe last, the
	// reverse of the loading order in mode 1, since a module still in use cannot be removed.
	const Calls unload = {"run rmmod fast-classifier >/dev/null", "run rmmod shortcut-fe-ipv6 >/dev/null",
			      "run rmmod shortcut-fe >/dev/null"};
	auto with = [&](Calls tail) {
		Calls out = unload;
		out.insert(out.end(), tail.begin(), tail.end());
		return out;
	};
	// The "12" row makes sure the whole value is compared; a check of the first character alone
	// would start mode 1.
	struct {
		const char *sfe;
		Calls calls;
	} cases[] = {
		{"1",
		 {"run modprobe ipv6", "run insmod shortcut-fe >/dev/null",
		  "run insmod shortcut-fe-ipv6 >/dev/null", "run insmod fast-classifier >/dev/null",
		  "write /sys/fast_classifier/skip_to_bridge_ingress 1", "write /proc/ctf 0",
		  "log sfe: shortcut (SFE) forwarding engine successfully started"}},
		{"2",
		 with({"write /proc/ctf 1", "log ctf: fast path (CTF) forwarding successfully started"})},
		{"3", with({"write /proc/ctf 0", "log ecm-nss: Enhanced Connection Manager (ECM) forwarding "
						 "engine successfully started"})},
		{"4", with({"write /proc/ctf 0",
			    "log ecm-nss: shortcut (NSS-SFE) forwarding engine successfully started"})},
		{"5", with({"write /proc/ctf 0",
			    "log ecm-nss: Enhanced Connection Manager (ECM+NSS-SFE) forwarding "
			    "engine successfully started"})},
		{"0", with({"write /proc/ctf 0"})},
		{"", with({"write /proc/ctf 0"})},
		{"12", with({"write /proc/ctf 0"})},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string("sfe ") + c.sfe);
		nvram_set("sfe", c.sfe);
		sys.take();
		start_sfe();
		EXPECT_EQ(sys.take(), c.calls);
	}
	// Stopping does the same unloading and clearing as an unknown mode, and adds a log line.
	stop_sfe();
	EXPECT_EQ(sys.take(),
		  with({"write /proc/ctf 0", "log sfe: shortcut forwarding engine successfully stopped"}));
}

// Spot checks the list at its start, its fourteenth entry and its end, together with its length.
// Adding or removing a module means changing the count, and index 13 as well if it lies before
// that entry.
TEST_F(FirewallBuild, ModulesInOneListInOrder)
{
	start_loadfwmodules();
	Calls calls = sys.take();
	// This has to stop the test on failure, because the lines below index the list and would read
	// past the end of a shorter one.
	ASSERT_EQ(calls.size(), 35u);
	EXPECT_EQ(calls.front(), "run insmod iptable_raw >/dev/null");
	EXPECT_EQ(calls[13], "run insmod ipv6 >/dev/null");
	EXPECT_EQ(calls.back(), "run insmod ipt_ah >/dev/null");
	for (auto &c : calls)
		EXPECT_EQ(c.rfind("run insmod ", 0), 0u) << c;
}

// Alias numbers come from the position of a word in the setting, so entries that are broken or
// switched off count as well. The third row has three words and must clear eth1:0, eth1:1 and
// eth1:2, although only its first entry is sound and on.
TEST_F(FirewallBuild, NatAliasesCountEveryWord)
{
	struct {
		const char *forward_ip;
		int n;
	} cases[] = {
		{"", 0},
		{"web>on>203.0.113.5>192.168.1.5", 1},
		{"a>on>203.0.113.5>192.168.1.5 broken b>off>203.0.113.6>192.168.1.6", 3},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.forward_ip);
		nvram_set("forward_ip", c.forward_ip);
		sys.take();
		EXPECT_EQ(remove_nat_aliases("eth1"), c.n);
		Calls want;
		for (int i = 0; i < c.n; i++)
			want.push_back("run ifconfig eth1:" + std::to_string(i) + " 0.0.0.0");
		EXPECT_EQ(sys.take(), want);
	}
}

// ---- Loader ---------------------------------------------------------------------------------

namespace {

// A stand-in iptables-restore: rejects the first line that holds "BAD" (or
// the COMMIT after a table with "BADTABLE") and reports it as the real tool does.
FakeSys *loader_fake;
int loader_runs;
// A printf format with one %d for the line number, which lets the cases switch between the
// wordings the loader has to recognise.
const char *loader_style;

// Returns 0 when it gets through the whole text. Otherwise it writes its message to the redirect
// file and returns 1. The loader edits the rules file between runs, so each run reads the text
// afresh.
int restore_standin(const char *const argv[], const char *redirect, int)
{
	std::string line = "run";
	for (int i = 0; argv[i]; i++)
		line += std::string(" ") + argv[i];
	loader_fake->calls.push_back(line);
	loader_runs++;
	const std::string &text = loader_fake->files[argv[1]];
	int n = 0;
	size_t at = 0;
	bool table_bad = false;
	while (at < text.size()) {
		// The rule text has to end in a newline: the step to the next line is end + 1, which
		// counts on a newline having been found.
		size_t end = text.find('\n', at);
		std::string l = text.substr(at, end - at);
		n++;
		// Comment lines are passed over, so a line the loader has turned into "# rejected: ..." no
		// longer fails although it still contains BAD. BADTABLE is tested first because it
		// contains BAD too.
		if (l.rfind("# ", 0) != 0 && l.find("BADTABLE") != std::string::npos)
			table_bad = true;
		else if (l.rfind("# ", 0) != 0 && l.find("BAD") != std::string::npos)
			break;
		// A table fault surfaces only here, so the reported number is that of COMMIT and not of
		// the line that caused it.
		if (l == "COMMIT" && table_bad)
			break;
		at = end + 1;
	}
	// Leaving the loop early keeps at on the start of the failing line, which is always inside the
	// text. Only a complete pass brings it to the end.
	if (at >= text.size())
		return 0;
	char msg[96];
	snprintf(msg, sizeof msg, loader_style, n);
	loader_fake->files[redirect] = std::string("iptables-restore v1.8.9 (legacy): ") + msg + "\n";
	return 1;
}

} // namespace

// The loader comments out the line named in the error and tries again, until the load succeeds,
// the failure is one it cannot pin on a rule, or the retry limit is reached.
TEST_F(FirewallBuild, LoaderLeavesOutRejectedLines)
{
	// Works on a copy of the current operations with only run replaced, so logging and file access
	// still go to the fake system.
	SysOps ops = *sys_ops;
	ops.run = restore_standin;
	const SysOps *saved = sys_ops;
	sys_ops = &ops;
	loader_fake = &sys;
	auto many_bad = [] {
		std::string t = "*filter\n";
		for (int i = 0; i < 70; i++)
			t += "-A INPUT -j BAD" + std::to_string(i) + "\n";
		return t + "COMMIT\n";
	};
	struct {
		const char *name;
		const char *style;
		std::string text;
		int result, runs;
		std::string loaded;
	} cases[] = {
		{"clean", "line %d failed", "*filter\n-A INPUT -j ACCEPT\nCOMMIT\n", 0, 1,
		 "*filter\n-A INPUT -j ACCEPT\nCOMMIT\n"},
		{"two bad lines, each reloaded", "line %d failed",
		 "*nat\n-A X -j BAD\nCOMMIT\n*filter\n-A INPUT -j BAD2\n-A INPUT -j ACCEPT\nCOMMIT\n", 0, 3,
		 "*nat\n# rejected: -A X -j BAD\nCOMMIT\n*filter\n# rejected: -A INPUT -j BAD2\n-A INPUT -j "
		 "ACCEPT\nCOMMIT\n"},
		{"the other message", "Error occurred at line: %d", "*filter\n-A INPUT -j BAD\nCOMMIT\n", 0,
		 2, "*filter\n# rejected: -A INPUT -j BAD\nCOMMIT\n"},
		{"rejected at COMMIT", "Error occurred at line: %d",
		 "*filter\n-A INPUT -j BADTABLE\nCOMMIT\n", 1, 1, "*filter\n-A INPUT -j BADTABLE\nCOMMIT\n"},
		{"no line number", "cannot initialize %d", "*filter\n-A INPUT -j BAD\nCOMMIT\n", 1, 1,
		 "*filter\n-A INPUT -j BAD\nCOMMIT\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		sys.files.clear();
		sys.files["/r/.ipt"] = c.text;
		loader_style = c.style;
		loader_runs = 0;
		sys.take();
		EXPECT_EQ(firewall_load("/r/.ipt"), c.result);
		EXPECT_EQ(loader_runs, c.runs);
		EXPECT_EQ(sys.files["/r/.ipt"], c.loaded);
		Calls l = logs(sys.take());
		// One log line per rejected rule and one more if the load fails: three runs with success
		// give 2, a single failed run gives 1, a clean load gives none.
		EXPECT_EQ(l.size(), static_cast<size_t>(c.runs - 1 + c.result));
		for (auto &line : l)
			EXPECT_EQ(line.rfind("log firewall: ", 0), 0u) << line;
	}
	// With 70 bad lines the loader gives up after 64 runs. The last failure is not followed by
	// another edit, so 63 lines are commented out and 7 bad ones remain.
	SCOPED_TRACE("retry limit");
	sys.files["/r/.ipt"] = many_bad();
	loader_style = "line %d failed";
	loader_runs = 0;
	EXPECT_EQ(firewall_load("/r/.ipt"), 1);
	EXPECT_EQ(loader_runs, 64);
	const std::string &t = sys.files["/r/.ipt"];
	size_t rejected = 0;
	for (size_t at = 0; (at = t.find("# rejected: ", at)) != std::string::npos; at++)
		rejected++;
	EXPECT_EQ(rejected, 63u);
	// ops is local to this test, so the pointer must be put back before it goes out of scope. The
	// checks above use EXPECT and not ASSERT, so a failing one does not skip this line.
	sys_ops = saved;
}

TEST_F(FirewallBuild, RangeEndCompletion)
{
	struct {
		const char *start, *end, *want;
	} cases[] = {
		{"192.168.1.5", "10", "192.168.1.10"},
		{"192.168.1.5", "2.10", "192.168.2.10"},
		{"192.168.1.5", "9.2.10", "192.9.2.10"},
		{"10.0.0.1", "172.16.0.9", "172.16.0.9"},
		{"10.0.0.1", "0", "10.0.0.0"},
		{"1.2.3.4", "255.255.255.255", "255.255.255.255"},
		{"10.0.0.1", "", nullptr},
		{"10.0.0.1", "10\n", nullptr},
		{"10.0.0.1", "10 -j ACCEPT", nullptr},
		{"10.0.0.1", "256", nullptr},
		{"10.0.0.1", "-1", nullptr},
		{"10.0.0.1", "0010", nullptr},
		{"10.0.0.1", "1..2", nullptr},
		{"10.0.0.1", "2.", nullptr},
		{"10.0.0.1", "1.2.3.4.5", nullptr},
		{"10.0.0", "5", nullptr},
		{" 10.0.0.1", "5", nullptr},
		{"10.0.0.1x", "5", nullptr},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.start) + " - " + c.end);
		char buf[16] = "unchanged";
		const char *got = get_complete_ip(c.start, c.end, buf, sizeof buf);
		if (!c.want) {
			EXPECT_EQ(got, nullptr);
			continue;
		}
		ASSERT_NE(got, nullptr);
		EXPECT_STREQ(got, c.want);
	}
}

// A bridge counts as routed without any setting. Another interface does so only when its _bridged
// setting is explicitly "0"; an unset one, as for eth4, means not routed. A name with a path in it
// and an empty name are neither.
TEST_F(FirewallBuild, RoutedInterfaces)
{
	sys.files["/sys/class/net/br1/bridge"] = "";
	nvram_set("eth2_bridged", "0");
	nvram_set("eth3_bridged", "1");
	struct {
		const char *ifname;
		bool bridge, routed;
	} cases[] = {
		{"br1", true, true},    {"eth2", false, true},    {"eth3", false, false},
		{"eth4", false, false}, {"../br1", false, false}, {"", false, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.ifname);
		EXPECT_EQ(isbridge(c.ifname), c.bridge);
		EXPECT_EQ(is_routed_interface(c.ifname), c.routed);
	}
}
