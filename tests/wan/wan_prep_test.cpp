// The choices the WAN start makes before it touches an interface (MAC
// address, MTU), the face it works on, and the shared WAN helpers: DNS list
// and resolver files, the busy check, blank-free environment reads, the VLAN
// test and the by-name handler runner.
#include "core/dispatcher.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"
#include "wan/wan.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char *, const char *>>;

// Sets the pairs in order, over whatever is stored. Tests call it after their defaults, so a
// case's own value wins.
void apply(const Settings &s)
{
	for (const auto &[k, v] : s)
		nvram_set(k, v);
}

} // namespace

// PPPoE types end up enabled: off gives 1492, on keeps the value within 576 to 1492. PPTP and L2TP
// are held within 1200 to 1460 whether enabled or not, so 1300 stays and 1000 becomes 1200. The
// other types take 1500 when off; when on they have a floor of 576 and keep 9000 as it is.
TEST(WanPrep, MtuClampPerType)
{
	struct {
		const char *proto;
		int enable, mtu;
		int want_mtu, want_enable;
	} cases[] = {
		{"pppoe", 0, 1400, 1492, 1},    {"pppoe", 1, 1500, 1492, 1},
		{"pppoe", 1, 400, 576, 1},      {"pppoe", 1, 1480, 1480, 1},
		{"pppoe_dual", 0, 0, 1492, 1},  {"pppoe_dual", 1, 9000, 1492, 1},
		{"pptp", 0, 1500, 1460, 0},     {"pptp", 1, 1000, 1200, 1},
		{"l2tp", 0, 1300, 1300, 0},     {"l2tp", 1, 0, 1200, 1},
		{"dhcp", 0, 1400, 1500, 0},     {"dhcp", 1, 1400, 1400, 1},
		{"dhcp", 1, 9000, 9000, 1},     {"dhcp", 1, 100, 576, 1},
		{"static", 1, 0, 576, 1},       {"heartbeat", 0, 1200, 1500, 0},
		{"disabled", 1, 1400, 1400, 1},
	};
	for (const auto &c : cases) {
		WanMtu m = wan_mtu_clamp(c.proto, c.enable, c.mtu);
		EXPECT_EQ(m.mtu, c.want_mtu) << c.proto << " enable " << c.enable << " mtu " << c.mtu;
		EXPECT_EQ(m.enable, c.want_enable) << c.proto << " enable " << c.enable << " mtu " << c.mtu;
	}
}

TEST(WanPrep, LinkMtuFollowsWanMtuOnlyWithoutPpp)
{
	// The arguments are the type, the WAN MTU and the device's present MTU. For PPP types the WAN
	// MTU belongs to the PPP interface, and the link below must keep its own size to have room for
	// the added headers.
	EXPECT_EQ(wan_link_mtu("dhcp", 1400, 1500), 1400);
	EXPECT_EQ(wan_link_mtu("static", 9000, 1500), 9000);
	EXPECT_EQ(wan_link_mtu("dhcp", 1500, 1480), 1480); // the device keeps what getMTU reports
	EXPECT_EQ(wan_link_mtu("pppoe", 1492, 1500), 1500);
	EXPECT_EQ(wan_link_mtu("pptp", 1460, 1500), 1500);
}

TEST(WanPrep, MacChoiceFirstRuleThatApplies)
{
	// System MAC ...:10; the default WAN MAC is one above it.
	struct {
		const char *what;
		// Clone needs both the switch and a usable address; an empty or all-zero one falls back to
		// the default. The default is the system MAC plus 1, and a wireless client that is the
		// link, or runs under PPPoE, gets plus 2. With port swap the base changes: et1macaddr plus
		// 2 (20 to 22), or without it et0macaddr plus 3 (30 to 33). The addition carries into the
		// next byte: 00:FF plus 2 is 01:01.
		Settings settings;
		const char *linkdev, *wl;
		const char *want;
	} cases[] = {
		{"clone",
		 {{"mac_clone_enable", "1"}, {"def_hwaddr", "02:AA:BB:CC:DD:01"}},
		 "vlan2",
		 nullptr,
		 "02:AA:BB:CC:DD:01"},
		{"clone, no address", {{"mac_clone_enable", "1"}}, "vlan2", nullptr, "02:00:00:00:00:11"},
		{"clone, zero address",
		 {{"mac_clone_enable", "1"}, {"def_hwaddr", "00:00:00:00:00:00"}},
		 "vlan2",
		 nullptr,
		 "02:00:00:00:00:11"},
		{"clone off", {{"def_hwaddr", "02:AA:BB:CC:DD:01"}}, "vlan2", nullptr, "02:00:00:00:00:11"},
		{"client beside a wired DHCP link", {}, "vlan2", "wlan0", "02:00:00:00:00:11"},
		{"client is the link", {}, "wlan0", "wlan0", "02:00:00:00:00:12"},
		{"client under PPPoE", {{"wan_proto", "pppoe"}}, "vlan2", "wlan0", "02:00:00:00:00:12"},
		{"port swap",
		 {{"port_swap", "1"}, {"et1macaddr", "02:00:00:00:00:20"}},
		 "wlan0",
		 "wlan0",
		 "02:00:00:00:00:22"},
		{"port swap without et1",
		 {{"port_swap", "1"}, {"et0macaddr", "02:00:00:00:00:30"}},
		 "wlan0",
		 "wlan0",
		 "02:00:00:00:00:33"},
		{"carry", {{"et0macaddr_safe", "02:00:00:00:00:FF"}}, "wlan0", "wlan0", "02:00:00:00:01:01"},
	};
	for (const auto &c : cases) {
		// A new store for each case, as a clone or port swap setting left from an earlier one
		// would change the choice.
		TempStore store;
		FakeSys sys; // no board file: the default board
		nvram_set("et0macaddr_safe", "02:00:00:00:00:10");
		nvram_set("wan_proto", "dhcp");
		apply(c.settings);
		// Filled beforehand to show that the choice overwrites the buffer.
		char buf[32] = "junk";
		EXPECT_STREQ(wan_mac_choice(buf, c.linkdev, c.wl), c.want) << c.what;
	}
}

TEST(WanFace, PppTypesAnswerPppdsInterface)
{
	// PPP types use the name pppd reported, and ppp0 when it is missing or no valid interface
	// name, as with "ppp1 down". The other types ignore that name and use wan_ifname, unless wlan0
	// runs as a client ("sta"), which then is the face.
	struct {
		Settings settings;
		const char *want;
	} cases[] = {
		{{{"wan_proto", "pppoe"}, {"wan_iface", "vlan2"}, {"pppd_pppifname", "ppp1"}}, "ppp1"},
		{{{"wan_proto", "pptp"}, {"wan_iface", "vlan2"}}, "ppp0"},
		{{{"wan_proto", "l2tp"}, {"pppd_pppifname", "ppp1 down"}}, "ppp0"},
		{{{"wan_proto", "dhcp"}, {"wan_ifname", "vlan2"}, {"pppd_pppifname", "ppp1"}}, "vlan2"},
		{{{"wan_proto", "dhcp"}, {"wan_ifname", "vlan2"}, {"wlan0_mode", "sta"}}, "wlan0"},
	};
	for (const auto &c : cases) {
		TempStore store;
		apply(c.settings);
		// 16 bytes hold the longest Linux interface name, 15 characters and the terminator.
		char face[16];
		EXPECT_STREQ(safe_get_wan_face(face), c.want) << c.settings[0].second;
	}
}

TEST(WanDns, ListFamiliesOrderAndDuplicates)
{
	TempStore store;
	nvram_set("wan_dns", "192.0.2.1 nameserver 2001:db8::1 192.0.2.1");
	nvram_set("wan_get_dns", "198.51.100.7 192.0.2.1 10.0.0.1;reboot 2001:db8::1 256.1.1.1");
	nvram_set("ipv6_get_dns", "2001:db8::53");
	// Argument 0 asks for IPv4, 2 for IPv6 and 1 for both with IPv4 first, so 2001:db8::1 comes
	// last although it is second in wan_dns. The user's servers precede the received ones,
	// duplicates keep their first place, and words that are no address are dropped.
	EXPECT_EQ(get_dns_list(0), "192.0.2.1 198.51.100.7");
	EXPECT_EQ(get_dns_list(1), "192.0.2.1 198.51.100.7 2001:db8::1");
	EXPECT_EQ(get_dns_list(2), "2001:db8::1");
	nvram_set("ipv6_enable", "1");
	// Servers in ipv6_get_dns count only while IPv6 is enabled, which is why this one was absent
	// above.
	EXPECT_EQ(get_dns_list(2), "2001:db8::1 2001:db8::53");
	nvram_set("wan_dns", "");
	nvram_set("wan_get_dns", "");
	nvram_set("ipv6_enable", "");
	EXPECT_EQ(get_dns_list(1), "");
}

TEST(WanDns, ResolverFilesWholeWithSearchAndFallback)
{
	struct {
		const char *dns, *domain;
		const char *dnsmasq, *conf;
	} cases[] = {
		{"192.0.2.1 198.51.100.7", "isp.example", "nameserver 192.0.2.1\nnameserver 198.51.100.7\n",
		 "search isp.example\nnameserver 192.0.2.1\nnameserver 198.51.100.7\n"},
		{"", "isp.example", "", "search isp.example\nnameserver 127.0.0.1\n"},
		{"192.0.2.1", "", "nameserver 192.0.2.1\n", "nameserver 192.0.2.1\n"},
		{"192.0.2.1", "bad domain\nnameserver 6.6.6.6", "nameserver 192.0.2.1\n",
		 "nameserver 192.0.2.1\n"},
		{"1.2.3.4\nnameserver", "-x.example", "nameserver 1.2.3.4\n", "nameserver 1.2.3.4\n"},
	};
	for (const auto &c : cases) {
		TempStore store;
		FakeSys sys;
		nvram_set("wan_get_dns", c.dns);
		nvram_set("wan_get_domain", c.domain);
		EXPECT_EQ(dns_to_resolv(), 0);
		EXPECT_EQ(sys.take(), (std::vector<std::string>{"write_file /tmp/resolv.dnsmasq 0644",
								"write_file /tmp/resolv.conf 0644"}));
		// Must come before the [] lookups: these create an empty entry for a missing file, and the
		// case that expects an empty file would then pass without one.
		ASSERT_TRUE(sys.files.count("/tmp/resolv.dnsmasq")) << c.dns;
		EXPECT_EQ(sys.files["/tmp/resolv.dnsmasq"], c.dnsmasq) << c.dns;
		EXPECT_EQ(sys.files["/tmp/resolv.conf"], c.conf) << c.dns << " / " << c.domain;
	}
}

TEST(WanCallbacks, BusyOnlyForOtherActions)
{
	TempStore store;
	// The connect requests are compared as whole strings: a trailing blank or the suffix _2
	// already counts as another action.
	struct {
		const char *action;
		int busy;
	} cases[] = {{"", 0},           {"start_pppoe", 0},   {"start_pppoe_1", 0}, {"start_pptp", 0},
		     {"start_l2tp", 0}, {"start_pppoe_2", 1}, {"restart_wan", 1},   {"start_pppoe ", 1}};
	for (const auto &c : cases) {
		nvram_set("action_service", c.action);
		EXPECT_EQ(check_action() != 0, c.busy != 0) << "'" << c.action << "'";
	}
	// A key that is not set must read as idle, just like an empty one.
	nvram_unset("action_service");
	EXPECT_EQ(check_action(), 0);
}

TEST(WanCallbacks, EnvironmentWithoutBlanks)
{
	unsetenv("ORVANE_T_UNSET");
	EXPECT_EQ(getenv_nospace("ORVANE_T_UNSET"), nullptr);
	setenv("ORVANE_T_A", " 10.64.0.2 \n", 1);
	setenv("ORVANE_T_B", "192.0.2.53\t\r", 1);
	// Both results are fetched before either is checked, to prove that a second call does not
	// overwrite the first one's text.
	const char *a = getenv_nospace("ORVANE_T_A");
	const char *b = getenv_nospace("ORVANE_T_B");
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_STREQ(a, "10.64.0.2"); // still its own after the second call
	EXPECT_STREQ(b, "192.0.2.53");
	// Set but empty gives an empty string; null is kept for variables that are not set.
	setenv("ORVANE_T_A", "", 1);
	a = getenv_nospace("ORVANE_T_A");
	ASSERT_NE(a, nullptr);
	EXPECT_STREQ(a, "");
	setenv("ORVANE_T_A", (std::string(200, 'x') + " y").c_str(), 1);
	// The result is cut at 127 characters, so the blank and the "y" behind the 200 x's are not
	// reached.
	EXPECT_EQ(std::string(getenv_nospace("ORVANE_T_A")), std::string(127, 'x'));
	unsetenv("ORVANE_T_A");
	unsetenv("ORVANE_T_B");
}

TEST(WanCallbacks, VlanTestByKernelListing)
{
	FakeSys sys;
	// All three entries exist, so "config" and "../x" can only be refused for their names: one is
	// the kernel's own listing file, the other leaves the directory.
	sys.files["/proc/net/vlan/vlan2"] = "";
	sys.files["/proc/net/vlan/config"] = "";
	sys.files["/proc/net/vlan/../x"] = "";
	EXPECT_EQ(isvlan("vlan2"), 1);
	EXPECT_EQ(isvlan("eth0"), 0);
	EXPECT_EQ(isvlan("config"), 0);
	EXPECT_EQ(isvlan("../x"), 0);
	EXPECT_EQ(isvlan(""), 0);
	EXPECT_EQ(isvlan(nullptr), 0);
}

TEST(WanCalls, HandlerRunByName)
{
	TempStore store;
	FakeSys sys;
	// Registers a running process, so that the stop handler has something to end; its absence from
	// procs then proves that the handler ran.
	sys.daemon("redial");
	EXPECT_EQ(run_service_handler("redial", "stop"), 0);
	EXPECT_EQ(sys.procs.count("redial"), 0u);
	sys.take();
	// A missing action and a missing service fail alike, with -1 and one log line that names both.
	EXPECT_EQ(run_service_handler("heartbeat", "start"), -1);
	EXPECT_EQ(run_service_handler("no_such_service", "stop"), -1);
	EXPECT_EQ(run_service_handler("heartbeat", "frobnicate"), -1);
	EXPECT_EQ(sys.take(), (std::vector<std::string>{"log service: no start handler for heartbeat",
							"log service: no stop handler for no_such_service",
							"log service: no frobnicate handler for heartbeat"}));
}

TEST(WanDhcpc, ArgumentVectorInOrder)
{
	const std::string base = "udhcpc -i vlan2 -p /var/run/udhcpc.pid -s /tmp/dhcpc -O routes";
	const std::string classless = " -O msstaticroutes -O staticroutes";
	// Longer than the option may be. The whole "hostname:..." text is cut to 127 characters, and
	// the prefix takes 9 of them, which leaves 118.
	const std::string long_name(200, 'h');
	struct {
		const char *what;
		Settings settings;
		const char *ifname;
		// False for a secondary client, which sends no requested address or host name, and a
		// vendor class only under dhcp_auth.
		bool main_client;
		// Under dhcp_auth the authentication and client id are passed on as the hex text they are
		// stored as, while the user class is raw bytes turned into hex: "ab" becomes 6162. Hex
		// text must consist of whole bytes, so "abc" with its three digits is left out and logged.
		std::string want;
		std::vector<std::string> logs;
	} cases[] = {
		{"plain", {}, "vlan2", true, base + classless, {}},
		{"classless off", {{"dhcpc_121", "0"}}, "vlan2", true, base, {}},
		{"classless, empty setting", {{"dhcpc_121", ""}}, "vlan2", true, base + classless, {}},
		{"LAN bridge",
		 {},
		 "br0",
		 true,
		 "udhcpc -i br0 -p /var/run/udhcpc.pid -s /tmp/dhcpc -B -O routes" + classless,
		 {}},
		{"main client options",
		 {{"dhcpc_vendorclass", "vc 1"}, {"dhcpc_requestip", "10.0.0.5"}, {"wan_hostname", "gw"}},
		 "vlan2",
		 true,
		 base + classless + " -V vc 1 -r 10.0.0.5 -x hostname:gw",
		 {}},
		{"secondary client sends none of them",
		 {{"dhcpc_vendorclass", "vc"}, {"dhcpc_requestip", "10.0.0.5"}, {"wan_hostname", "gw"}},
		 "vlan2",
		 false,
		 base + classless,
		 {}},
		{"dhcp_auth",
		 {{"wan_proto", "dhcp_auth"},
		  {"dhcp_authentication", "01aB"},
		  {"dhcp_clientid", "0100BEEF"},
		  {"dhcpc_vendorclass", "vc"},
		  {"dhcp_userclass", "ab"},
		  {"wan_hostname", "gw"}},
		 "vlan2",
		 true,
		 base + classless + " -x 0x5a:01aB -x 0x3d:0100BEEF -V vc -x 0x4d:6162 -x hostname:gw",
		 {}},
		{"dhcp_auth, secondary client",
		 {{"wan_proto", "dhcp_auth"}, {"dhcp_userclass", "\xff\x01"}, {"dhcpc_vendorclass", "vc"}},
		 "vlan2",
		 false,
		 base + classless + " -V vc -x 0x4d:FF01",
		 {}},
		{"options udhcpc dies on",
		 {{"wan_proto", "dhcp_auth"},
		  {"dhcp_authentication", "zz"},
		  {"dhcp_clientid", "abc"},
		  {"dhcpc_requestip", "10.0.0.300"}},
		 "vlan2",
		 true,
		 base + classless,
		 {"log udhcpc: dhcp_authentication is not hex bytes, option 0x5a left out",
		  "log udhcpc: dhcp_clientid is not hex bytes, option 0x3d left out",
		  "log udhcpc: dhcpc_requestip is not an IPv4 address, -r left out"}},
		{"long host name cut",
		 {{"wan_hostname", long_name.c_str()}},
		 "vlan2",
		 true,
		 base + classless + " -x hostname:" + std::string(127 - 9, 'h'),
		 {}},
	};
	for (const auto &c : cases) {
		TempStore store;
		FakeSys sys;
		// Makes br0 the LAN bridge, on which the client gets the extra -B.
		nvram_set("lan_ifname", "br0");
		nvram_set("wan_proto", "dhcp");
		apply(c.settings);
		std::vector<std::string> v =
			dhcpc_command(c.ifname, "/var/run/udhcpc.pid", "/tmp/dhcpc", c.main_client);
		std::string line;
		for (const std::string &w : v)
			line += (line.empty() ? "" : " ") + w;
		EXPECT_EQ(line, c.want) << c.what;
		EXPECT_EQ(sys.take(), c.logs) << c.what;
	}
}

TEST(WanDhcpc, VlanPriorityRulesDeletedThenAppended)
{
	// The egress map set below sends packet priority 0 out with VLAN priority 6 and packet
	// priority 1 with 0. These rules mark the interface's traffic and give marked packets class
	// 0:1, which is packet priority 1.
	const char *v4[] = {"PREROUTING -i vlan2 -j MARK --set-mark 0x100000",
			    "POSTROUTING -o vlan2 -j MARK --set-mark 0x100000",
			    "POSTROUTING -m mark --mark 0x100000 -j CLASSIFY --set-class 0:1"};
	// Has to be last: CLASSIFY does not end the chain, so this rule overrides class 0:1 for DHCPv6
	// requests and puts them back to priority 0, hence VLAN priority 6.
	const char *dhcp6 = "POSTROUTING -o vlan2 -p udp --dport 547 -j CLASSIFY --set-class 0:0";
	for (int ipv6 : {0, 1}) {
		TempStore store;
		FakeSys sys;
		nvram_set("ipv6_enable", ipv6 ? "1" : "");
		dhcpc_vlan_priority("vlan2");
		std::vector<std::string> want = {"run vconfig set_egress_map vlan2 0 6",
						 "run vconfig set_egress_map vlan2 1 0"};
		// The modules are loaded in both passes, even with IPv6 off.
		for (const char *m : {"nf_defrag_ipv6", "nf_log_ipv6", "ip6_tables", "nf_conntrack_ipv6",
				      "ip6table_filter", "ip6table_mangle", "xt_DSCP", "xt_CLASSIFY"})
			want.push_back(std::string("run insmod ") + m + " >/dev/null");
		// Adds the expected commands, two for each rule in list order. Deleting a rule right
		// before appending it keeps a repeated call from stacking up copies.
		auto rules = [&](const char *tool, bool with_dhcp6) {
			std::vector<const char *> list(std::begin(v4), std::end(v4));
			if (with_dhcp6)
				list.push_back(dhcp6);
			for (const char *r : list)
				for (const char *op : {"-D", "-A"})
					want.push_back(std::string("run ") + tool + " -t mangle " + op + " " +
						       r);
		};
		rules("iptables", false);
		// With IPv6 off no ip6tables command may appear; with it on, the same three rules and the
		// DHCPv6 one follow the IPv4 set.
		if (ipv6)
			rules("ip6tables", true);
		EXPECT_EQ(sys.take(), want) << "ipv6_enable " << ipv6;
	}
}
