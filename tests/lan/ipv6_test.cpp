// The IPv6 group: generated DHCPv6 and radvd files from settings, the DUID
// bytes, and the calls of the kernel switch, radvd's reload and the tunnel.
#include "lan/lan.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char *, const char *>>;
using Calls = std::vector<std::string>;

// Every test below gets its own instance, so the store and the recorded system calls start afresh
// per test. Within one test both are shared by all table cases, which is why the loops call
// settings() before each case.
struct Ipv6 : ::testing::Test {
	TempStore store;
	FakeSys sys;
	// Each case starts from the keys below unset; the LAN bridge is named so
	// that no host interface answers for its address.
	void settings(const Settings &s)
	{
		// A key that a case sets but this list lacks would keep its value into the next case of
		// the same test. Add new keys here, or to the three fixed values below.
		static const char *const keys[] = {"ipv6_enable",
						   "ipv6_typ",
						   "ipv6_prefix",
						   "ipv6_pf_len",
						   "ipv6_mtu",
						   "wan_mtu",
						   "wan_dns",
						   "wan_get_dns",
						   "ipv6_get_dns",
						   "ipv6_get_domain",
						   "dnsipv6_interfaces",
						   "dhcp6c_custom",
						   "dhcp6c_authentication",
						   "dhcp6c_clientid",
						   "dhcp6c_vendorclass",
						   "dhcp6c_userclass",
						   "dhcp6s_enable",
						   "dhcp6s_seq_ips",
						   "dhcp6s_hosts",
						   "dnsmasq_enable",
						   "radvd_enable",
						   "radvd_custom",
						   "et0macaddr_safe",
						   "et1macaddr",
						   "port_swap",
						   "wan_ipaddr",
						   "ipv6_tun_end_ipv4",
						   "ipv6_tun_client_addr",
						   "ipv6_tun_client_addr_pref"};
		for (const char *k : keys)
			nvram_unset(k);
		// These three keys are given a value instead of being unset. They come before the case's
		// own pairs, so a case can still replace them, as the 6to4 cases do with an empty
		// wan_ifname.
		nvram_set("lan_ifname", "brT6");
		nvram_set("wan_proto", "dhcp");
		nvram_set("wan_ifname", "eth1");
		for (auto &[k, v] : s)
			nvram_set(k, v);
	}
};

// Compares the whole generated text, so a change of one blank or of the order of statements fails
// a case.
TEST_F(Ipv6, ClientConfigFromSettings)
{
	// The interface block is left open here: raw options, where a case has them, go in before the
	// "};" that each case adds itself.
	const std::string head = "interface eth1 {\n send ia-pd 0;\n send rapid-commit;\n request "
				 "domain-name-servers;\n script \"/sbin/dhcp6c-state\";\n";
	// Closes the id-assoc pd block that every case opens, then adds the empty address association.
	const std::string tail = "};\nid-assoc na 0 { };\n";
	// sla-len is 64 less the prefix length: 64 - 56 = 8 for the /56, 0 for a /64. sla-id counts
	// only the interfaces written, so with "br;x br1" the dropped word uses up no number and br1
	// gets 0. For the raw options, the text "abc" becomes its length 00:03 and the bytes 61:62:63,
	// and "x" becomes 00:01:78. Hex settings are only split into pairs and keep their letter case,
	// so 0a0B1c gives 0a:0B:1c.
	struct {
		const char *name;
		Settings s;
		std::string want;
	} cases[] = {
		{"two sub-prefix interfaces of a /56",
		 {{"ipv6_pf_len", "56"}, {"dnsipv6_interfaces", "br0 br1"}},
		 head +
			 "};\nid-assoc pd 0 {\nprefix ::/56 infinity;\n prefix-interface br0 {\n  sla-id "
			 "0;\n  sla-len "
			 "8;\n };\n prefix-interface br1 {\n  sla-id 1;\n  sla-len 8;\n };\n" +
			 tail},
		{"custom 0 takes br0 alone",
		 {{"ipv6_pf_len", "64"}, {"dhcp6c_custom", "0"}, {"dnsipv6_interfaces", "br1"}},
		 head +
			 "};\nid-assoc pd 0 {\nprefix ::/64 infinity;\n prefix-interface br0 {\n  sla-id "
			 "0;\n  sla-len "
			 "0;\n };\n" +
			 tail},
		{"length out of range reads 64, a hostile interface word is left out",
		 {{"ipv6_pf_len", "200"}, {"dnsipv6_interfaces", "br;x br1"}},
		 head +
			 "};\nid-assoc pd 0 {\nprefix ::/64 infinity;\n prefix-interface br1 {\n  sla-id "
			 "0;\n  sla-len "
			 "0;\n };\n" +
			 tail},
		{"authenticated provider: raw options",
		 {{"wan_proto", "dhcp_auth"},
		  {"dhcp6c_authentication", "0a0B1c"},
		  {"dhcp6c_clientid", "0001"},
		  {"dhcp6c_vendorclass", "abc"},
		  {"dhcp6c_userclass", "x"}},
		 head +
			 "send raw-option 6 00:0b:00:11:00:17:00:18;\nsend raw-option 11 0a:0B:1c;\nsend "
			 "raw-option 1 "
			 "00:01;\nsend raw-option 16 00:00:04:0e:00:03:61:62:63;\nsend raw-option 15 "
			 "00:01:78;\n"
			 "};\nid-assoc pd 0 {\nprefix ::/64 infinity;\n" +
			 tail},
		{"odd or non-hex authentication and client id are left out",
		 {{"wan_proto", "dhcp_auth"}, {"dhcp6c_authentication", "abc"}, {"dhcp6c_clientid", "0g"}},
		 head +
			 "send raw-option 6 00:0b:00:11:00:17:00:18;\n};\nid-assoc pd 0 {\nprefix ::/64 "
			 "infinity;\n" +
			 tail},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		settings(c.s);
		EXPECT_EQ(dhcp6c_conf_text("eth1"), c.want);
	}
}

// Values that don't fit are dropped together with their line, while the rest of the file is still
// produced.
TEST_F(Ipv6, ServerConfigFromSettings)
{
	// The interface block without an address pool, shared by the cases in which no pool may
	// appear. Its leading line break is the blank line after the options.
	const std::string iface = "\ninterface brT6 {\n\tallow rapid-commit;\n};\n";
	// The pool range is the prefix text with 1000 and ffff appended, so 2001:db8:1:2:: gives
	// 2001:db8:1:2::1000 to 2001:db8:1:2::ffff. Without a prefix there is nothing to append to,
	// and both the pool and its reference in the interface block go. Servers keep their order,
	// wan_dns before ipv6_get_dns, with IPv4 addresses filtered out. A quote in the domain would
	// end the quoted string early, so that line is left out.
	struct {
		const char *name;
		Settings s;
		std::string want;
	} cases[] = {
		{"pool from the prefix, IPv6 servers only, domain, hosts",
		 {{"ipv6_enable", "1"},
		  {"dhcp6s_seq_ips", "1"},
		  {"ipv6_prefix", "2001:db8:1:2::"},
		  {"wan_dns", "192.0.2.53 2001:db8::53"},
		  {"ipv6_get_dns", "2001:db8::54"},
		  {"ipv6_get_domain", "isp.example."},
		  {"dhcp6s_hosts", "host pc { duid 00:01; };"}},
		 "option refreshtime 900;\noption domain-name-servers 2001:db8::53 2001:db8::54;\noption "
		 "domain-name "
		 "\"isp.example.\";\n\ninterface brT6 {\n\tallow rapid-commit;\n\taddress-pool pool1 30 "
		 "86400;\n};\npool "
		 "pool1 {\n \t range 2001:db8:1:2::1000 to 2001:db8:1:2::ffff;\n};\n\nhost pc { duid 00:01; "
		 "};\n"},
		{"pool without a prefix: no pool",
		 {{"dhcp6s_seq_ips", "1"}},
		 "option refreshtime 900;\n" + iface},
		{"only IPv4 upstream servers: no server line",
		 {{"ipv6_enable", "1"}, {"wan_dns", "192.0.2.53"}, {"wan_get_dns", "198.51.100.1"}},
		 "option refreshtime 900;\n" + iface},
		{"quote in the domain: no domain line",
		 {{"ipv6_get_domain", "a\"b.example"}},
		 "option refreshtime 900;\n" + iface},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		settings(c.s);
		EXPECT_EQ(dhcp6s_conf_text(), c.want);
	}
}

// Builds the expected radvd text from the parts that vary. The argument base lands inside the
// prefix block and rdnss after it. Both bring their own line break or are empty, so an unused one
// leaves no blank line.
std::string radvd(const char *managed, int mtu, const char *prefix, const char *autonomous, const char *base,
		  const char *rdnss)
{
	// snprintf cuts what doesn't fit, so much longer arguments need a larger buffer or the
	// expected text loses its end.
	char b[1024];
	snprintf(b, sizeof b,
		 "interface brT6\n{\n IgnoreIfMissing on;\n AdvSendAdvert on;\n MinRtrAdvInterval 3;\n "
		 "MaxRtrAdvInterval "
		 "10;\n AdvHomeAgentFlag off;\n AdvManagedFlag %s;\n AdvOtherConfigFlag on;\n AdvLinkMTU "
		 "%d;\n prefix "
		 "%s/64 \n {\n  AdvOnLink on;\n  AdvAutonomous %s;\n  AdvValidLifetime 30;\n  "
		 "AdvPreferredLifetime "
		 "20;\n%s };\n%s};\n",
		 managed, mtu, prefix, autonomous, base, rdnss);
	// The return type is std::string, so the characters are copied before the local array goes
	// away.
	return b;
}

TEST_F(Ipv6, RadvdConfigFromSettings)
{
	// The advertised MTU is ipv6_mtu if that is usable, else the WAN's less 20: 1492 gives 1472,
	// and an unset wan_mtu counts as 1500 and gives 1480. Only the native type takes the WAN MTU
	// unreduced. Managed mode needs dhcp6s_enable together with either the pool or host
	// declarations, and it turns autonomous addressing off in the same step. The server list stops
	// at three, counted after the IPv4 entries are skipped.
	struct {
		const char *name;
		Settings s;
		std::string want;
	} cases[] = {
		{"delegated prefix, MTU of the WAN less 20",
		 {{"ipv6_typ", "ipv6pd"}, {"ipv6_prefix", "2001:db8:1:2::"}, {"wan_mtu", "1492"}},
		 radvd("off", 1472, "2001:db8:1:2::", "on", "", "")},
		{"native: the WAN MTU itself",
		 {{"ipv6_typ", "ipv6native"}, {"ipv6_prefix", "2001:db8:1:2::"}, {"wan_mtu", "1492"}},
		 radvd("off", 1492, "2001:db8:1:2::", "on", "", "")},
		{"ipv6_mtu wins",
		 {{"ipv6_typ", "ipv6pd"}, {"ipv6_mtu", "1280"}, {"wan_mtu", "1492"}},
		 radvd("off", 1280, "::", "on", "", "")},
		{"managed by the pool: M on, autonomous off",
		 {{"dhcp6s_enable", "1"}, {"dhcp6s_seq_ips", "1"}, {"ipv6_prefix", "2001:db8:1:2::"}},
		 radvd("on", 1480, "2001:db8:1:2::", "off", "", "")},
		{"managed by host declarations",
		 {{"dhcp6s_enable", "1"}, {"dhcp6s_hosts", "host a {};"}},
		 radvd("on", 1480, "::", "off", "", "")},
		{"6to4 form",
		 {{"ipv6_typ", "ipv6to4"}},
		 radvd("off", 1480, "0:0:0:1::", "on", "  Base6to4Interface eth1;\n", "")},
		{"an ipv6_mtu that is no MTU: the WAN's less 20",
		 {{"ipv6_mtu", "-5"}, {"wan_mtu", "1492"}},
		 radvd("off", 1472, "::", "on", "", "")},
		{"garbage prefix falls back to ::",
		 {{"ipv6_prefix", "2001:db8::/64\n"}},
		 radvd("off", 1480, "::", "on", "", "")},
		{"first three IPv6 servers of four, IPv4 ones skipped",
		 {{"ipv6_enable", "1"},
		  {"wan_dns", "192.0.2.1 2001:db8::1 2001:db8::2"},
		  {"ipv6_get_dns", "2001:db8::3 2001:db8::4"}},
		 radvd("off", 1480, "::", "on", "", " RDNSS 2001:db8::1 2001:db8::2 2001:db8::3{};\n")},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		settings(c.s);
		EXPECT_EQ(radvd_conf_text(), c.want);
	}
}

// Generating the text has a side effect: an unset wan_mtu is written back to the settings as 1500.
TEST_F(Ipv6, RadvdUnsetWanMtuReadsAndStores1500)
{
	settings({});
	// This call must come before the check of the stored value, because it does the storing. The
	// line break in the searched text makes the number match as a whole.
	EXPECT_NE(radvd_conf_text().find(" AdvLinkMTU 1480;\n"), std::string::npos);
	EXPECT_STREQ(nvram_safe_get("wan_mtu"), "1500");
}

// An empty result means that no file is to be written. The first two calls fail on the WAN name,
// which the 6to4 form needs. The third has no 6to4 type and fails on the LAN name alone, whose
// line break would otherwise add a directive of its own to the file.
TEST_F(Ipv6, RadvdWithoutUsableInterfaceIsNotBuilt)
{
	settings({{"ipv6_typ", "ipv6to4"}, {"wan_ifname", ""}});
	EXPECT_EQ(radvd_conf_text(), "");
	settings({{"ipv6_typ", "ipv6to4"}, {"wan_ifname", "eth1 x"}});
	EXPECT_EQ(radvd_conf_text(), "");
	settings({{"lan_ifname", "br0\n AdvSendAdvert off"}});
	EXPECT_EQ(radvd_conf_text(), "");
}

TEST_F(Ipv6, DuidBytes)
{
	// The length is given because the literal holds zero bytes; without it the string would end at
	// the first one and be empty.
	const std::string want("\0\0\0\x03\0\x01\x00\x11\x22\xaa\xbb\xcc", 12);
	std::string got = dhcp6_duid("00:11:22:aa:BB:cc");
	// A fatal check, since the memcpy and substr below need at least two bytes.
	ASSERT_EQ(got.size(), 12u);
	// The first two bytes hold the length in the byte order of the host, so they are read back as
	// a uint16_t instead of being compared with fixed bytes. The length doesn't count itself: 2 +
	// 2 + 6 = 10, out of 12 bytes in all. The two zeros at the start of the wanted string only
	// hold the place and are skipped.
	uint16_t len;
	memcpy(&len, got.data(), 2);
	EXPECT_EQ(len, 10);
	EXPECT_EQ(got.substr(2), want.substr(2));
	// In turn: empty, one byte short, one byte too many, the wrong separator and a digit that is
	// not hex. Each gives an empty string, never a partial DUID.
	for (const char *bad :
	     {"", "00:11:22:aa:bb", "00:11:22:aa:bb:cc:dd", "00-11-22-aa-bb-cc", "0g:11:22:aa:bb:cc"})
		EXPECT_EQ(dhcp6_duid(bad), "") << bad;
}

TEST_F(Ipv6, ClientMac)
{
	// Raising by one carries into the next byte: 44:FF becomes 45:00. An explicit et1macaddr is
	// taken as it stands, without the raise.
	struct {
		const char *name;
		Settings s;
		const char *want;
	} cases[] = {
		{"system MAC", {{"et0macaddr_safe", "00:11:22:33:44:55"}}, "00:11:22:33:44:55"},
		{"port swap takes et1macaddr",
		 {{"et0macaddr_safe", "00:11:22:33:44:55"},
		  {"port_swap", "1"},
		  {"et1macaddr", "00:11:22:33:44:99"}},
		 "00:11:22:33:44:99"},
		{"port swap without et1macaddr raises by one",
		 {{"et0macaddr_safe", "00:11:22:33:44:FF"}, {"port_swap", "1"}},
		 "00:11:22:33:45:00"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		settings(c.s);
		// A MAC address in text form takes 17 characters and the terminating zero.
		char buf[32];
		EXPECT_STREQ(get_dhcp6c_mac(buf), c.want);
	}
}

TEST_F(Ipv6, HandlersCallTheSystemAsListed)
{
	// The field running names the daemons present before the call, which decides between reload
	// and start: both rewrite the file, then one sends HUP and the other runs radvd. In the last
	// case forwarding is already on when the missing WAN name is noticed, so that write is
	// expected although no file and no process follow.
	struct {
		const char *name;
		void (*fn)();
		Settings s;
		std::vector<const char *> running;
		Calls calls;
	} cases[] = {
		{"ipv6 unset counts as off",
		 start_ipv6,
		 {},
		 {},
		 {"write /proc/sys/net/ipv6/conf/all/disable_ipv6 1"}},
		{"ipv6 0",
		 start_ipv6,
		 {{"ipv6_enable", "0"}},
		 {},
		 {"write /proc/sys/net/ipv6/conf/all/disable_ipv6 1"}},
		{"radvd off stops it", start_radvd, {{"ipv6_enable", "1"}}, {}, {}},
		{"radvd running is reloaded",
		 start_radvd,
		 {{"ipv6_enable", "1"}, {"radvd_enable", "1"}},
		 {"radvd"},
		 {"write /proc/sys/net/ipv6/conf/all/forwarding 1", "write_file /tmp/radvd.conf 0644",
		  "kill 100 HUP", "log radvd: config reloaded"}},
		{"radvd started",
		 restart_radvd,
		 {{"ipv6_enable", "1"}, {"radvd_enable", "1"}},
		 {},
		 {"write /proc/sys/net/ipv6/conf/all/forwarding 1", "write_file /tmp/radvd.conf 0644",
		  "run radvd -C /tmp/radvd.conf"}},
		{"radvd 6to4 without WAN face: nothing started",
		 start_radvd,
		 {{"ipv6_enable", "1"}, {"radvd_enable", "1"}, {"ipv6_typ", "ipv6to4"}, {"wan_ifname", ""}},
		 {},
		 {"write /proc/sys/net/ipv6/conf/all/forwarding 1",
		  "log radvd: 6to4 without a WAN interface, not started"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		settings(c.s);
		// The fake lives through the whole table, so a radvd from the reload case would otherwise
		// still be running in the start case.
		sys.procs.clear();
		for (const char *p : c.running)
			sys.daemon(p);
		// Drops what the preparation recorded, so that the comparison sees only the handler's
		// calls.
		sys.take();
		c.fn();
		EXPECT_EQ(sys.take(), c.calls);
	}
}

// The module lists as the kernel switch must load and unload them, in order.
Calls modules(const char *tool, const char *list)
{
	Calls out;
	// The redirection is part of the recorded command, so insmod with "ipv6 sit" yields "run
	// insmod ipv6 >/dev/null" and then the same for sit.
	for_each_word(list, [&](std::string_view m) {
		out.push_back(std::string("run ") + tool + " " + std::string(m) + " >/dev/null");
	});
	return out;
}

TEST_F(Ipv6, KernelSwitch)
{
	settings({{"ipv6_enable", "1"}});
	sys.take();
	start_ipv6();
	// Order matters: ipv6 is loaded first because later modules build on it, and the entries below
	// /proc/sys/net/ipv6 exist only once it is there.
	Calls want =
		modules("insmod",
			"ipv6 tunnel4 ip_tunnel sit xfrm_algo esp6 ah6 mip6 tunnel6 ip6_tunnel "
			"xfrm6_mode_beet xfrm6_mode_ro xfrm6_mode_transport xfrm6_mode_tunnel xfrm6_tunnel "
			"xfrm_ipcomp ipcomp6");
	want.insert(want.end(),
		    {"write /proc/sys/net/ipv6/conf/eth1/accept_ra 2",
		     "write /proc/sys/net/ipv6/conf/all/disable_ipv6 0", "log ipv6: successfully started"});
	EXPECT_EQ(sys.take(), want);

	// With the WAN disabled, accept_ra is written for the bridge brT6 instead of eth1. This call
	// also unsets ipv6_enable again.
	settings({{"wan_proto", "disabled"}});
	stop_ipv6();
	want = modules("rmmod", "ipcomp6 xfrm6_tunnel xfrm6_mode_tunnel xfrm6_mode_transport xfrm6_mode "
				"xfrm6_mode_beet ip6_tunnel tunnel6 mip6 ah6 esp6 ipv6");
	want.insert(want.end(),
		    {"write /proc/sys/net/ipv6/conf/brT6/accept_ra 1",
		     "write /proc/sys/net/ipv6/conf/all/disable_ipv6 1", "log ipv6: successfully stopped"});
	EXPECT_EQ(sys.take(), want);

	// A face that could leave the conf directory is never written to.
	settings({{"ipv6_enable", "1"}, {"wan_ifname", ".."}});
	// With ".." as the name the path would be conf/../accept_ra, one level above the interface
	// directories. Only such writes are looked for; the other calls of this start are not
	// compared.
	start_ipv6();
	for (const std::string &l : sys.take())
		EXPECT_FALSE(l.starts_with("write ") && l.find("accept_ra") != std::string::npos) << l;
}

TEST_F(Ipv6, TunnelCommands)
{
	// The old tunnel is deleted first, since adding a name that exists fails. That deletion
	// happens even when the end points are then refused. The tunnel MTU is the WAN's less the 20
	// bytes of the outer IPv4 header, 1492 - 20 = 1472. The 6in4 device has the fixed name ip6tun,
	// while the 6rd and 6to4 teardown deletes the device named by the argument.
	struct {
		const char *name;
		void (*fn)(const char *);
		Settings s;
		Calls calls;
	} cases[] = {
		{"6in4 up",
		 start_ipv6in4_tunnel,
		 {{"ipv6_typ", "ipv6in4"},
		  {"wan_ipaddr", "192.0.2.2"},
		  {"ipv6_tun_end_ipv4", "198.51.100.1"},
		  {"ipv6_tun_client_addr", "2001:db8:f::2"},
		  {"ipv6_tun_client_addr_pref", "64"},
		  {"ipv6_prefix", "2001:db8:1::"},
		  {"ipv6_pf_len", "48"},
		  {"wan_mtu", "1492"}},
		 {"run ip tunnel del ip6tun",
		  "run ip tunnel add ip6tun mode sit ttl 64 local 192.0.2.2 remote 198.51.100.1",
		  "run ip link set ip6tun mtu 1472", "run ip link set ip6tun up",
		  "run ip -6 addr add 2001:db8:f::2/64 dev ip6tun",
		  "run ip -6 addr add 2001:db8:1::/48 dev brT6", "run ip -6 route add 2000::/3 dev ip6tun"}},
		{"6in4 with a bad end point: no tunnel",
		 start_ipv6in4_tunnel,
		 {{"ipv6_typ", "ipv6in4"},
		  {"wan_ipaddr", "192.0.2.2"},
		  {"ipv6_tun_end_ipv4", "1.2.3.4 remote 5.6.7.8"}},
		 {"run ip tunnel del ip6tun",
		  "log ipv6: tunnel end points are no IPv4 addresses, no tunnel"}},
		{"6rd teardown",
		 stop_ipv6_tunnel,
		 {{"ipv6_typ", "ipv6rd"}},
		 {"run ip tunnel del eth1", "run ip -6 addr flush dev brT6 scope global"}},
		{"6to4 teardown",
		 stop_ipv6_tunnel,
		 {{"ipv6_typ", "ipv6to4"}},
		 {"run ip tunnel del eth1", "run ip -6 addr flush dev brT6 scope global"}},
		{"native: nothing to tear down", stop_ipv6_tunnel, {{"ipv6_typ", "ipv6native"}}, {}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		settings(c.s);
		sys.take();
		c.fn("eth1");
		EXPECT_EQ(sys.take(), c.calls);
	}
}

TEST_F(Ipv6, TunnelStoresWanMtuWhenUnset)
{
	settings({{"ipv6_typ", "ipv6in4"},
		  {"wan_ipaddr", "192.0.2.2"},
		  {"ipv6_tun_end_ipv4", "198.51.100.1"}});
	// No client address or prefix is set here, so the record is searched for the one MTU line,
	// 1500 - 20 = 1480, and not compared as a whole.
	start_ipv6in4_tunnel("eth1");
	EXPECT_STREQ(nvram_safe_get("wan_mtu"), "1500");
	Calls got = sys.take();
	EXPECT_NE(std::find(got.begin(), got.end(), "run ip link set ip6tun mtu 1480"), got.end());
}

} // namespace
