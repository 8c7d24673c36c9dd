// The nat table's forwards: each entry's exact DNAT lines and the FORWARD
// (or INPUT) lines it leaves for the filter table; CIDR blocks of a range.
#include "firewall/firewall.h"
#include "platform/nvram.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

// Text that ends in a newline gives no empty last element, and empty text gives an empty list, so
// an expected {} means that no rule was written.
Lines split_lines(const std::string &text)
{
	Lines out;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		out.push_back(line);
	return out;
}

class NatRules : public ::testing::Test {
      protected:
	TempStore store;
	FakeSys sys;

	void SetUp() override
	{
		seed({{"wk_mode", "gateway"},
		      {"lan_ifname", "br0"},
		      {"lan_ipaddr", "192.168.1.1"},
		      {"lan_netmask", "255.255.255.0"},
		      {"wan_proto", "static"},
		      {"wan_ifname", "eth1"}});
	}
	// A later value replaces an earlier one of the same name, and names not listed keep what they
	// had. A failed ASSERT_EQ leaves only seed: the caller runs on with the remaining pairs
	// unwritten.
	void seed(const Settings &settings)
	{
		for (auto &[k, v] : settings)
			ASSERT_EQ(0, nvram_set(k.c_str(), v.c_str())) << k;
	}
	// nat_prerouting's lines but the three every gateway build has, and the
	// deferred lines, one per element.
	std::pair<Lines, Lines> prerouting(const char *lan_prefix = "192.168.1.", bool dmz = false,
					   const char *wan_if = "eth1", bool remote_web = false)
	{
		firewall_targets();
		web_lan_port = 80;
		// The rule text and the deferred lines both outlive a call. Clearing the first and taking
		// the second unread leaves only what this run adds; otherwise a case in a loop would also
		// see the rules of the case before it.
		ipt_text().clear();
		take_deferred_forward_rules();
		nat_prerouting(wan_if, "203.0.113.2", lan_prefix, dmz, false, false, remote_web, "");
		Lines nat;
		// The icmp line is matched by its start, the other two as a whole. The TRIGGER line
		// carries the WAN address passed to nat_prerouting above, so the two must change together.
		for (auto &l : split_lines(ipt_text()))
			if (l.rfind("-A PREROUTING -p icmp ", 0) != 0 && l != "-A PREROUTING -j upnp" &&
			    l != "-A PREROUTING -d 203.0.113.2 -j TRIGGER --trigger-type dnat")
				nat.push_back(l);
		return {nat, split_lines(take_deferred_forward_rules())};
	}
	// Takes the whole log, so calls of other programs are lost with it. The blank after the name
	// keeps a longer name with the same start from matching.
	Lines calls_of(const char *prog)
	{
		Lines out;
		for (auto &c : sys.take())
			if (c.rfind(std::string("run ") + prog + " ", 0) == 0)
				out.push_back(c);
		return out;
	}
};

} // namespace

TEST(CidrBlocks, ShortestAscendingCover)
{
	struct {
		const char *start, *end, *want;
	} cases[] = {
		{"192.168.5.3", "192.168.5.10",
		 "192.168.5.3/32 192.168.5.4/30 192.168.5.8/31 192.168.5.10/32 "},
		{"10.0.0.4", "10.0.0.5", "10.0.0.4/31 "},
		{"10.0.0.5", "10.0.0.6", "10.0.0.5/32 10.0.0.6/32 "},
		{"10.1.2.3", "10.1.2.3", "10.1.2.3/32 "},
		{"0.0.0.0", "255.255.255.255", "0.0.0.0/0 "},
		{"10.0.0.0", "10.0.255.255", "10.0.0.0/16 "},
		{"10.0.0.255", "10.0.1.0", "10.0.0.255/32 10.0.1.0/32 "},
		{"255.255.255.254", "255.255.255.255", "255.255.255.254/31 "},
		{"192.168.5.10", "192.168.5.3", ""},
		{"192.168.5", "192.168.5.9", ""},
		{"192.168.5.1", "192.168.5.256", ""},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.start) + " - " + c.end);
		EXPECT_EQ(c.want, range_to_cidr(c.start, c.end));
	}
}

TEST_F(NatRules, ForwardLines)
{
	struct Case {
		const char *name;
		Settings settings;
		const char *lan_prefix;
		// This flag, not dmz_ipaddr alone, decides whether there is a DMZ host: with dmz_ipaddr
		// 50, a disabled range to 50 leaves no line when it is true and a DROP line when it is
		// false.
		bool dmz;
		const char *wan_if;
		// Order counts in both lists. The DMZ's DNAT matches any port and must come last: the
		// first matching rule wins, so placed earlier it would take port 8080 away from its
		// forward.
		Lines nat, deferred;
	} cases[] = {
		{"tcp",
		 {{"forward_spec", "web>on>tcp>8080>192.168.1.10>80"}},
		 "192.168.1.",
		 false,
		 "eth1",
		 {"-A PREROUTING -p tcp -m tcp -d 203.0.113.2 --dport 8080 -j DNAT --to-destination "
		  "192.168.1.10:80"},
		 {"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.10 --dport 80 -j ACCEPT"}},
		{"udp, logged accepts",
		 {{"forward_spec", "dns>on>udp>53>192.168.1.11>5353"},
		  {"log_enable", "1"},
		  {"log_level", "2"}},
		 "192.168.1.",
		 false,
		 "eth1",
		 {"-A PREROUTING -p udp -m udp -d 203.0.113.2 --dport 53 -j DNAT --to-destination "
		  "192.168.1.11:5353"},
		 {"-A FORWARD -i eth1 -p udp -m udp -d 192.168.1.11 --dport 5353 -j logaccept"}},
		{"both, with a source network",
		 {{"forward_spec", "s>on>both>53>192.168.1.11>53>198.51.100.0/24"}},
		 "192.168.1.",
		 false,
		 "eth1",
		 {"-A PREROUTING -p tcp -m tcp -s 198.51.100.0/24 -d 203.0.113.2 --dport 53 -j DNAT "
		  "--to-destination "
		  "192.168.1.11:53",
		  "-A PREROUTING -p udp -m udp -s 198.51.100.0/24 -d 203.0.113.2 --dport 53 -j DNAT "
		  "--to-destination "
		  "192.168.1.11:53"},
		 {"-A FORWARD -p tcp -m tcp -s 198.51.100.0/24 -d 192.168.1.11 --dport 53 -j ACCEPT",
		  "-A FORWARD -p udp -m udp -s 198.51.100.0/24 -d 192.168.1.11 --dport 53 -j ACCEPT"}},
		{"disabled: no DNAT, tarpit",
		 {{"forward_spec", "old>off>tcp>5000>192.168.1.12>5000"}},
		 "192.168.1.",
		 false,
		 "eth1",
		 {},
		 {"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.12 --dport 5000 -j tarpit"}},
		{"to the router itself: an INPUT insert",
		 {{"forward_spec", "self>on>tcp>2022>192.168.1.1>22"}},
		 "192.168.1.",
		 false,
		 "eth1",
		 {"-A PREROUTING -p tcp -m tcp -d 203.0.113.2 --dport 2022 -j DNAT --to-destination "
		  "192.168.1.1:22"},
		 {"-I INPUT -i eth1 -p tcp -m tcp -d 192.168.1.1 --dport 22 -j ACCEPT"}},
		{"dual access: a second DNAT on the interface",
		 {{"forward_spec", "web>on>tcp>8080>192.168.1.10>80"}, {"wan_proto", "pppoe_dual"}},
		 "192.168.1.",
		 false,
		 "ppp0",
		 {"-A PREROUTING -p tcp -m tcp -d 203.0.113.2 --dport 8080 -j DNAT --to-destination "
		  "192.168.1.10:80",
		  "-A PREROUTING -i ppp0 -p tcp -m tcp --dport 8080 -j DNAT --to-destination "
		  "192.168.1.10:80"},
		 {"-A FORWARD -i ppp0 -p tcp -m tcp -d 192.168.1.10 --dport 80 -j ACCEPT"}},
		{"pptp without dual access: one DNAT",
		 {{"forward_spec", "web>on>tcp>8080>192.168.1.10>80"},
		  {"wan_proto", "pptp"},
		  {"wan_dualaccess", "0"}},
		 "192.168.1.",
		 false,
		 "ppp0",
		 {"-A PREROUTING -p tcp -m tcp -d 203.0.113.2 --dport 8080 -j DNAT --to-destination "
		  "192.168.1.10:80"},
		 {"-A FORWARD -i ppp0 -p tcp -m tcp -d 192.168.1.10 --dport 80 -j ACCEPT"}},
		{"incomplete entries are no forwards",
		 {{"forward_spec", "a>on>tcp>80>192.168.1.10 b>on>tcp>>192.168.1.10>80"},
		  {"forward_port", "c>on>tcp>1>2"}},
		 "192.168.1.",
		 false,
		 "eth1",
		 {},
		 {}},
		{"range to host number 20",
		 {{"forward_port", "g>on>both>27000>27015>20"}},
		 "192.168.1.",
		 false,
		 "eth1",
		 {"-A PREROUTING -p tcp -d 203.0.113.2 --dport 27000:27015 -j DNAT --to-destination "
		  "192.168.1.20",
		  "-A PREROUTING -p udp -d 203.0.113.2 --dport 27000:27015 -j DNAT --to-destination "
		  "192.168.1.20"},
		 {"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.20 --dport 27000:27015 -j ACCEPT",
		  "-A FORWARD -i eth1 -p udp -m udp -d 192.168.1.20 --dport 27000:27015 -j ACCEPT"}},
		{"range, dual access: the udp twin matches udp",
		 {{"forward_port", "g>on>udp>100>200>192.168.1.20"},
		  {"wan_proto", "l2tp"},
		  {"wan_dualaccess", "1"}},
		 "192.168.1.",
		 false,
		 "ppp0",
		 {"-A PREROUTING -p udp -d 203.0.113.2 --dport 100:200 -j DNAT --to-destination 192.168.1.20",
		  "-A PREROUTING -i ppp0 -p udp -m udp --dport 100:200 -j DNAT --to-destination "
		  "192.168.1.20"},
		 {"-A FORWARD -i ppp0 -p udp -m udp -d 192.168.1.20 --dport 100:200 -j ACCEPT"}},
		{"host number 254 behind a 12-character prefix is whole",
		 {{"lan_ipaddr", "192.168.100.1"}, {"forward_port", "g>on>tcp>27000>27015>254"}},
		 "192.168.100.",
		 false,
		 "eth1",
		 {"-A PREROUTING -p tcp -d 203.0.113.2 --dport 27000:27015 -j DNAT --to-destination "
		  "192.168.100.254"},
		 {"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.100.254 --dport 27000:27015 -j ACCEPT"}},
		{"disabled range: the DMZ host stays open, another host is dropped",
		 {{"forward_port", "d>off>tcp>9000>9010>50 c>off>tcp>8000>8010>192.168.1.30"},
		  {"dmz_ipaddr", "50"}},
		 "192.168.1.",
		 true,
		 "eth1",
		 {"-A PREROUTING -d 203.0.113.2 -j DNAT --to-destination 192.168.1.50"},
		 {"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.30 --dport 8000:8010 -j DROP"}},
		{"disabled range to the DMZ's number without a DMZ is dropped",
		 {{"forward_port", "d>off>tcp>9000>9010>50"}, {"dmz_ipaddr", "50"}},
		 "192.168.1.",
		 false,
		 "eth1",
		 {},
		 {"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.50 --dport 9000:9010 -j DROP"}},
		{"UPnP: first ports of ranges, off gets tarpit or drop, host 0 and 255 and a missing "
		 "separator skipped",
		 {{"upnp_enable", "1"},
		  {"forward_port0", "6000-6005>192.168.1.60:6100-6105:tcp:on:desktop"},
		  {"forward_port1", "7000>192.168.1.61:7001:both:off:phone"},
		  {"forward_port2", "7100>192.168.1.0:7100:tcp:on:x"},
		  {"forward_port3", "7200>192.168.1.255:7200:tcp:on:x"},
		  {"forward_port4", "7300>192.168.1.62:7300:tcp"},
		  {"forward_port49", "7400>10.0.0.63:7401,udp,on"}},
		 "192.168.1.",
		 false,
		 "eth1",
		 {"-A upnp -i eth1 -p tcp -d 203.0.113.2 --dport 6000 -j DNAT --to-destination "
		  "192.168.1.60:6100",
		  "-A upnp -i eth1 -p udp -d 203.0.113.2 --dport 7400 -j DNAT --to-destination "
		  "192.168.1.63:7401"},
		 {"-A upnp -i eth1 -p tcp -m tcp -d 192.168.1.60 --dport 6100 -j ACCEPT",
		  "-A upnp -i eth1 -p tcp -m tcp -d 192.168.1.61 --dport 7001 -j tarpit",
		  "-A upnp -i eth1 -p udp -m udp -d 192.168.1.61 --dport 7001 -j DROP",
		  "-A upnp -i eth1 -p udp -m udp -d 192.168.1.63 --dport 7401 -j ACCEPT"}},
		{"UPnP without a WAN name names br0; off when upnp_enable is not 1",
		 {{"upnp_enable", "1"}, {"forward_port0", "6000>192.168.1.60:6000:tcp:on:x"}},
		 "192.168.1.",
		 false,
		 "",
		 {"-A upnp -i br0 -p tcp -d 203.0.113.2 --dport 6000 -j DNAT --to-destination "
		  "192.168.1.60:6000"},
		 {"-A upnp -i br0 -p tcp -m tcp -d 192.168.1.60 --dport 6000 -j ACCEPT"}},
		{"UPnP mappings left alone while UPnP is off",
		 {{"upnp_enable", "0"}, {"forward_port0", "6000>192.168.1.60:6000:tcp:on:x"}},
		 "192.168.1.",
		 false,
		 "eth1",
		 {},
		 {}},
		{"one-to-one NAT",
		 {{"forward_ip", "cam>on>203.0.113.10>192.168.1.40 off>off>203.0.113.12>192.168.1.41"}},
		 "192.168.1.",
		 false,
		 "eth1",
		 {"-A PREROUTING -i eth1 -d 203.0.113.10 -j DNAT --to-destination 192.168.1.40"},
		 {"-A FORWARD -i eth1 -d 192.168.1.40 -j ACCEPT",
		  "-A FORWARD -i eth1 -d 192.168.1.41 -j tarpit"}},
		{"DMZ last, to the prefix and host number",
		 {{"forward_spec", "web>on>tcp>8080>192.168.1.10>80"}, {"dmz_ipaddr", "70"}},
		 "192.168.1.",
		 true,
		 "eth1",
		 {"-A PREROUTING -p tcp -m tcp -d 203.0.113.2 --dport 8080 -j DNAT --to-destination "
		  "192.168.1.10:80",
		  "-A PREROUTING -d 203.0.113.2 -j DNAT --to-destination 192.168.1.70"},
		 {"-A FORWARD -i eth1 -p tcp -m tcp -d 192.168.1.10 --dport 80 -j ACCEPT"}},
		{"no forwards in router mode",
		 {{"wk_mode", "router"}, {"forward_spec", "web>on>tcp>8080>192.168.1.10>80"}},
		 "192.168.1.",
		 false,
		 "eth1",
		 {},
		 {}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// seed only overwrites the names it is given, so in a shared store the forward_spec of one
		// case would still add rules to a later case that sets only forward_port. The new store
		// lacks the gateway settings, hence SetUp again; the case's settings follow it so that
		// pppoe_dual can replace static.
		TempStore fresh;
		SetUp();
		seed(c.settings);
		auto [nat, deferred] = prerouting(c.lan_prefix, c.dmz, c.wan_if);
		EXPECT_EQ(c.nat, nat);
		EXPECT_EQ(c.deferred, deferred);
	}
}

// The alias number is the entry's place among the complete entries, enabled or not: a is 0, broken
// has no LAN address and is not counted, b is off but still uses up 1, so c becomes eth1:2. Only
// the enabled ones get an alias and an SNAT line.
TEST_F(NatRules, AliasesCountTheCompleteEntries)
{
	seed({{"forward_ip",
	       "a>on>203.0.113.10>192.168.1.40 broken>on>203.0.113.11 b>off>203.0.113.12>192.168.1.41 "
	       "c>on>203.0.113.13>192.168.1.42"}});
	sys.take();
	prerouting();
	EXPECT_EQ((Lines{"run ifconfig eth1:0 203.0.113.10 netmask 255.255.255.255 up",
			 "run ifconfig eth1:2 203.0.113.13 netmask 255.255.255.255 up"}),
		  calls_of("ifconfig"));

	ipt_text().clear();
	nat_postrouting("eth1", "203.0.113.2", "");
	Lines snat;
	// The address is searched as a prefix: it finds .10 and .13 but not the WAN address .2. It
	// would find .12 too, so an SNAT line for the disabled entry b would fail the compare.
	for (auto &l : split_lines(ipt_text()))
		if (l.find("--to-source 203.0.113.1") != std::string::npos)
			snat.push_back(l);
	EXPECT_EQ((Lines{"-A POSTROUTING -o eth1 -s 192.168.1.40 -j SNAT --to-source 203.0.113.10",
			 "-A POSTROUTING -o eth1 -s 192.168.1.42 -j SNAT --to-source 203.0.113.13"}),
		  snat);
}

TEST_F(NatRules, RemoteManagementSources)
{
	struct {
		const char *name;
		const char *any, *range;
		Lines nat;
	} cases[] = {
		{"any source",
		 "1",
		 "192.168.5.3 10",
		 {"-A PREROUTING -p tcp -d 203.0.113.2 --dport 8000 -j DNAT --to-destination "
		  "192.168.1.1:80"}},
		{"0.0.0.0 still means any",
		 "0",
		 "0.0.0.0 0",
		 {"-A PREROUTING -p tcp -d 203.0.113.2 --dport 8000 -j DNAT --to-destination "
		  "192.168.1.1:80"}},
		{"a range: one rule per block",
		 "0",
		 "192.168.5.3 10",
		 {"-A PREROUTING -p tcp -s 192.168.5.3/32 -d 203.0.113.2 --dport 8000 -j DNAT "
		  "--to-destination "
		  "192.168.1.1:80",
		  "-A PREROUTING -p tcp -s 192.168.5.4/30 -d 203.0.113.2 --dport 8000 -j DNAT "
		  "--to-destination "
		  "192.168.1.1:80",
		  "-A PREROUTING -p tcp -s 192.168.5.8/31 -d 203.0.113.2 --dport 8000 -j DNAT "
		  "--to-destination "
		  "192.168.1.1:80",
		  "-A PREROUTING -p tcp -s 192.168.5.10/32 -d 203.0.113.2 --dport 8000 -j DNAT "
		  "--to-destination "
		  "192.168.1.1:80"}},
		{"a reversed range lets nobody in", "0", "192.168.5.10 3", {}},
		{"an unreadable range lets nobody in", "0", "192.168.5.x 10", {}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case writes the same three names, so nothing is left over from the one before and
		// no fresh store is needed.
		seed({{"http_wanport", "8000"}, {"remote_ip_any", c.any}, {"remote_ip", c.range}});
		EXPECT_EQ(c.nat, prerouting("192.168.1.", false, "eth1", true).first);
	}
}
