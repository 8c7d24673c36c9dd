// Whole builds of the rule set: hostile setting values only ever take rules
// away (and say which setting), the heartbeat server's INPUT rule, and the
// FORWARD chain's single RELATED,ESTABLISHED rule and kill switch.
#include "firewall/firewall.h"
#include "platform/nvram.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

const Settings kGateway = {
	{"wk_mode", "gateway"},
	{"lan_ifname", "br0"},
	{"lan_ipaddr", "192.168.1.1"},
	{"lan_netmask", "255.255.255.0"},
	{"wan_proto", "static"},
	{"wan_ifname", "eth1"},
	{"wan_ipaddr", "203.0.113.2"},
	{"wan_netmask", "255.255.255.0"},
	{"filter", "on"},
	{"sfe", "0"},
	{"sshd_enable", "1"},
	{"sshd_port", "22"},
	{"http_lanport", "80"},
	{"br1_ipaddr", "192.168.2.1"},
	{"br1_netmask", "255.255.255.0"},
	{"br1_nat", "1"},
};

// Both parts are copies, as the store and the fake system they came from are gone once build
// returns.
struct Build {
	Lines lines;
	Lines logs;
};

// The whole rule set of the settings (over kGateway), with the log lines; the
// system has lo, eth0, eth1, br0, br1 and the extra interfaces.
Build build(const Settings &settings, const Lines &extra_interfaces = {})
{
	TempStore store;
	FakeSys sys;
	std::string dev = "Inter-|\n face |\n    lo: 0\n  eth0: 0\n  eth1: 0\n   br0: 0\n   br1: 0\n";
	for (auto &ifn : extra_interfaces)
		dev += ifn + ": 0\n";
	sys.files["/proc/net/dev"] = dev;
	// An interface is taken for a bridge when this entry exists, so the empty content is enough.
	sys.files["/sys/class/net/br0/bridge"] = "";
	sys.files["/sys/class/net/br1/bridge"] = "";
	// The defaults go in first so that a test can replace any of them. A setting the store refuses
	// fails the test here, and does not show up later as a puzzling missing rule.
	for (const Settings *s : {&kGateway, &settings})
		for (auto &[k, v] : *s)
			EXPECT_EQ(0, nvram_set(k.c_str(), v.c_str())) << k;
	build_rule_tables();
	Build out;
	std::istringstream in(ipt_text());
	for (std::string line; std::getline(in, line);)
		out.lines.push_back(line);
	for (auto &c : sys.calls)
		if (c.rfind("log ", 0) == 0)
			out.logs.push_back(c);
	return out;
}

// Counts lines that contain the text anywhere, for checks that know only part of a line. Where the
// exact rule is known the tests use std::count, which compares whole lines.
int count_containing(const Lines &lines, const std::string &what)
{
	return static_cast<int>(std::count_if(lines.begin(), lines.end(),
					      [&](auto &l) { return l.find(what) != std::string::npos; }));
}

} // namespace

// Builds each setting twice, once sound and once hostile, and compares the rule sets. The hostile
// build may lack lines but must not contain one that the sound build did not have.
TEST(HostileValues, OnlyTheirOwnRulesGoAndTheSettingIsNamedOnce)
{
	struct {
		const char *key;
		const char *sound, *hostile;
		// Settings needed for the tested value to have any effect, such as dmz_enable for
		// dmz_ipaddr. They are the same in both builds, so any difference comes from the value
		// itself.
		Settings context;
	} cases[] = {
		{"dmz_ipaddr", "50", "10\n-I INPUT -j ACCEPT", {{"dmz_enable", "1"}}},
		{"dmz_ipaddr", "50", "50 -j ACCEPT", {{"dmz_enable", "1"}}},
		{"lan_ipaddr",
		 "192.168.1.1",
		 "192.168.1",
		 {{"dmz_enable", "1"}, {"dmz_ipaddr", "50"}, {"forward_port", "g>on>tcp>27000>27015>20"}}},
		{"forward_spec",
		 "w>on>tcp>8080>192.168.1.10>80 x>on>tcp>81>192.168.1.11>81",
		 "w>on>tcp>8080>192.168.1.10>80 x>on>tcp>81>192.168.1.11\r\n-I>81",
		 {}},
		{"forward_spec",
		 "w>on>tcp>8080>192.168.1.10>80 x>on>tcp>81>192.168.1.11>81",
		 "w>on>tcp>8080>192.168.1.10>80 x>on>tcp>81>192.168.1.11>81\"",
		 {}},
		{"forward_spec",
		 "w>on>tcp>8080>192.168.1.10>80 x>on>udp>81>192.168.1.11>81>198.51.100.0/24",
		 "w>on>tcp>8080>192.168.1.10>80 x>on>udp>81>192.168.1.11>81>198.51.100.0/33",
		 {}},
		{"forward_spec", "w>on>tcp>8080>192.168.1.10>80", "w>on>icmp>8080>192.168.1.10>80", {}},
		{"forward_port", "g>on>tcp>27000>27015>20", "g>on>tcp>27000>70000>20", {}},
		{"forward_port", "g>on>tcp>27000>27015>20", "g>on>tcp>27015>27000>20", {}},
		{"forward_port", "g>on>tcp>27000>27015>20", "g>on>tcp>27000>27015>255", {}},
		{"forward_ip", "cam>on>203.0.113.10>192.168.1.40", "cam>on>203.0.113.10\r>192.168.1.40", {}},
		{"forward_port0",
		 "6000>192.168.1.60:6000:tcp:on:x",
		 "6000>192.168.1.60:6000\n-A:tcp:on:x",
		 {{"upnp_enable", "1"}}},
		{"port_trigger", "irc>on>tcp>6660>6669>113>113", "irc>on>tcp>6660>6669>113>113\"", {}},
		{"filter_port", "tcp>135>139", "tcp>135>139\r", {}},
		{"static_route",
		 "10.8.0.0:255.255.0.0:10.0.0.2:1:br0:1",
		 "10.8.0.0:255.0.255.0:10.0.0.2:1:br0:1",
		 {}},
		{"br1_ipaddr", "192.168.2.1", "192.168.2.1 -j ACCEPT", {}},
		{"remote_ip",
		 "192.168.5.3 10",
		 "192.168.5.3 10\n-I",
		 {{"remote_ip_any", "0"}, {"remote_management", "1"}, {"http_wanport", "8080"}}},
		{"remote_ip",
		 "192.168.5.3 10",
		 "192.168.5.3 10 -j ACCEPT",
		 {{"remote_ip_any", "0"}, {"remote_management", "1"}, {"http_wanport", "8080"}}},
		{"sshd_port",
		 "22",
		 "22 -j ACCEPT",
		 {{"remote_mgt_ssh", "1"}, {"sshd_wanport", "2222"}, {"limit_ssh", "1"}}},
		{"no_route_if", "eth0", "abcdefghijklmnop", {}},
		{"no_firewall_if", "eth0", "eth0\"", {}},
		{"tvnicfrom",
		 "eth2",
		 "abcdefghijklmnop",
		 {{"dtag_vlan8", "1"}, {"wan_vdsl", "1"}, {"tvnicaddr", "10.1.1.1"}}},
		{"tcp_maxhit", "100", "100 -j ACCEPT", {{"block_syncflood", "1"}}},
		{"udp_maxhit", "5", "5\r", {{"block_udpflood", "1"}}},
		{"openvpn_port", "1194", "1194;", {{"openvpn_enable", "1"}, {"openvpn_proto", "udp"}}},
		{"chilli_interface", "wlan0", "wlan0 -j ACCEPT", {{"chilli_enable", "1"}}},
		{"hb_connect_server",
		 "198.51.100.7",
		 "198.51.100.7\n",
		 {{"wan_proto", "heartbeat"}, {"hb_connect_port", "5050"}}},
		{"hb_connect_port",
		 "5050",
		 "70000",
		 {{"wan_proto", "heartbeat"}, {"hb_connect_server", "198.51.100.7"}}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.key) + "=" + c.hostile);
		Settings sound = c.context, hostile = c.context;
		// The tested key is added last, so it also wins where kGateway has a value for it, as with
		// lan_ipaddr and sshd_port.
		sound.push_back({c.key, c.sound});
		hostile.push_back({c.key, c.hostile});
		Build good = build(sound), bad = build(hostile);
		// A set is enough here because only membership matters. Line counts are compared
		// separately below.
		std::set<std::string> allowed(good.lines.begin(), good.lines.end());
		for (auto &l : bad.lines)
			EXPECT_TRUE(allowed.count(l)) << "new line: " << l;
		// Guards the test itself: if the sound value added no rule, the hostile build would pass
		// without having shown anything. A new row therefore needs a context in which the setting
		// is really used.
		EXPECT_LT(bad.lines.size(), good.lines.size()) << "the sound value made no rule of its own";
		// The sound value must not be complained about. The search is for a prefix, so "firewall:
		// forward_port" would also match a message about forward_port0.
		EXPECT_EQ(0, count_containing(good.logs, std::string("firewall: ") + c.key))
			<< good.logs.size();
		// Exactly one message is expected even when several rules depend on the value, as with
		// lan_ipaddr, which both the DMZ host and the port range use.
		EXPECT_EQ(1, count_containing(bad.logs, std::string("firewall: ") + c.key));
	}
}

// The rule needs the heartbeat WAN type, a server with a port, and the filter switched on. Each
// row after the first takes one of these away and expects the rule to be gone.
TEST(HeartbeatRule, OpenWhileTheLoginIsUp)
{
	// The source and port come from the hb_connect settings, the interface and destination from
	// kGateway. It is compared as a whole line, so a rule open to more than this server is not
	// counted.
	const std::string rule =
		"-I INPUT -i eth1 -p udp -s 198.51.100.7 -d 203.0.113.2 --dport 5050 -j ACCEPT";
	struct {
		const char *name;
		Settings settings;
		int count;
	} cases[] = {
		{"connected",
		 {{"wan_proto", "heartbeat"},
		  {"hb_connect_server", "198.51.100.7"},
		  {"hb_connect_port", "5050"}},
		 1},
		{"disconnected (cleared)", {{"wan_proto", "heartbeat"}}, 0},
		{"another WAN type",
		 {{"wan_proto", "dhcp"}, {"hb_connect_server", "198.51.100.7"}, {"hb_connect_port", "5050"}},
		 0},
		{"filter off (INPUT accepts anyway)",
		 {{"wan_proto", "heartbeat"},
		  {"hb_connect_server", "198.51.100.7"},
		  {"hb_connect_port", "5050"},
		  {"filter", "off"}},
		 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		Build b = build(c.settings);
		EXPECT_EQ(c.count, std::count(b.lines.begin(), b.lines.end(), rule));
	}
}

// iptables stops at the first match, so the position of this rule decides whether running
// connections are still checked. With an active restriction it must come after the jump to
// lan2wan, otherwise accepted connections would never reach the restrictions; with none it comes
// first.
TEST(ForwardChain, OneRelatedEstablishedRuleBeforeOrAfterTheRestrictions)
{
	struct {
		const char *name;
		Settings settings;
		// Expected order of the two rules. A filter rule counts as a restriction only when active:
		// $STAT:2 moves the accept behind lan2wan, $STAT:0 does not.
		bool after_lan2wan;
	} cases[] = {
		{"no restriction", {}, false},
		{"a web host blocked", {{"filter_web_host3", "example.com"}}, true},
		{"an active rule", {{"filter_rule20", "$STAT:2$NAME:kids"}}, true},
		{"an inactive rule", {{"filter_rule1", "$STAT:0$NAME:kids"}}, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		Build b = build(c.settings);
		auto related = std::find(b.lines.begin(), b.lines.end(),
					 "-A FORWARD -m state --state RELATED,ESTABLISHED -j ACCEPT");
		auto lan2wan = std::find(b.lines.begin(), b.lines.end(), "-A FORWARD -j lan2wan");
		// Both rules must exist before their positions are compared, as an iterator at the end
		// would make a missing rule look like the later one.
		ASSERT_NE(related, b.lines.end());
		ASSERT_NE(lan2wan, b.lines.end());
		// Leaves out the target on purpose, so a second rule for the same states with another
		// target is counted too.
		EXPECT_EQ(1, count_containing(b.lines, "-A FORWARD -m state --state RELATED,ESTABLISHED"));
		EXPECT_EQ(c.after_lan2wan, related > lan2wan);
	}
}

// The drop covers forwarded traffic that leaves by eth1, the plain WAN. The log line must go with
// the rule: both present with the switch on, both absent once policy routing is set.
TEST(ForwardChain, OpenVpnKillSwitchDropsThePlainWanAndSaysSo)
{
	const std::string drop = "-A FORWARD -o eth1 -j DROP";
	const std::string log = "log openvpn: General Killswitch for OpenVPN enabled via Firewall";
	Settings on = {{"openvpncl_enable", "1"}, {"openvpncl_killswitch", "1"}};
	Build b = build(on);
	EXPECT_EQ(1, std::count(b.lines.begin(), b.lines.end(), drop));
	EXPECT_EQ(1, std::count(b.logs.begin(), b.logs.end(), log));

	on.push_back({"openvpncl_spbr", "1"}); // policy routing: only some clients use the tunnel
	b = build(on);
	EXPECT_EQ(0, std::count(b.lines.begin(), b.lines.end(), drop));
	EXPECT_EQ(0, std::count(b.logs.begin(), b.logs.end(), log));
}

// The names alone take 790 characters. wlan9 is added last, so it is the first to be lost if the
// list is cut anywhere on its way to the rules, and its isolation would be lost with it.
TEST(InterfaceList, LateInterfacesOfALongListKeepTheirIsolation)
{
	Lines many;
	for (int i = 0; i < 80; i++)
		many.push_back("guestvif" + std::to_string(i)); // 80 names of 9-10 characters: over 512 bytes
	many.push_back("wlan9");
	Build b = build({{"wlan9_isolation", "1"}}, many);
	// Isolation takes all four rules: guests may ask for an address by DHCP, but may open no other
	// new connection to the router or to the LAN, nor the LAN to them. The DHCP accept is of use
	// only ahead of the drop; this check does not cover their order.
	for (const char *rule :
	     {"-A INPUT -i wlan9 -p udp --dport 67 -j ACCEPT",
	      "-A INPUT -i wlan9 -m state --state NEW -j DROP",
	      "-A FORWARD -i wlan9 -d 192.168.1.1/255.255.255.0 -m state --state NEW -j DROP",
	      "-A FORWARD -i br0 -o wlan9 -m state --state NEW -j DROP"}) {
		SCOPED_TRACE(rule);
		EXPECT_EQ(1, std::count(b.lines.begin(), b.lines.end(), rule));
	}
}

// A PPTP client's control connection and GRE arrive on the link under ppp0:
// conntrack cannot pair the GRE directions, so they need rules of their own.
TEST(InputChain, PptpClientCarrierIsLetIn)
{
	// 1723 is the PPTP control port; it is matched as the source port since these are the server's
	// replies. Protocol 47 is GRE, which has no ports to match.
	const std::string tcp = "-A INPUT -i eth1 -p tcp --sport 1723 -j ACCEPT",
			  gre = "-A INPUT -i eth1 -p 47 -j ACCEPT";
	struct {
		const char *name;
		Settings settings;
		// Exact number of copies of each rule. When the tunnel is not up, eth1 is both the face
		// and the carrier, so a 1 for GRE also shows that the rule is not written twice.
		int tcp, gre;
	} cases[] = {
		{"tunnel up: face ppp0, carrier eth1",
		 {{"wan_proto", "pptp"}, {"wan_ifname", "eth1"}, {"pptp_get_ip", "10.66.0.10"}},
		 1,
		 1},
		{"tunnel not up: the face is eth1 itself, rules once",
		 {{"wan_proto", "pptp"}, {"wan_ifname", "eth1"}, {"pptp_get_ip", ""}},
		 0,
		 1},
		{"another WAN type", {{"wan_proto", "dhcp"}, {"wan_ifname", "eth1"}}, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		Build b = build(c.settings);
		EXPECT_EQ(c.tcp, std::count(b.lines.begin(), b.lines.end(), tcp));
		EXPECT_EQ(c.gre, std::count(b.lines.begin(), b.lines.end(), gre));
	}
}
