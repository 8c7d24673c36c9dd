#include "lan/lan.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string joined(const std::vector<std::string> &words)
{
	std::string s;
	for (const std::string &w : words)
		s += (s.empty() ? "" : "|") + w;
	return s;
}

} // namespace

TEST(StaticRoutes, EntryToCommand)
{
	struct {
		const char *entry;
		const char *argv;       // words joined by '|'; null: entry skipped
		const char *default_gw; // main default route replaced through it
	} cases[] = {
		{"192.168.5.0:255.255.255.0:10.0.0.2:0:any", "ip|route|add|to|192.168.5.0/24|via|10.0.0.2",
		 ""},
		{"10.0.0.0:255.0.0.0:0.0.0.0:5:br0", "ip|route|add|to|10.0.0.0/8|dev|br0|metric|5", ""},
		{"10.1.0.0>255.255.0.0,10.0.0.1:0:any", "ip|route|add|to|10.1.0.0/16|via|10.0.0.1", ""},
		// default routes: replace the main one unless they go to their own table
		{"0.0.0.0:0.0.0.0:0.0.0.0:0:any", nullptr, ""},
		{"0.0.0.0:0.0.0.0:10.0.0.1:0:any", "ip|route|add|to|0.0.0.0/0|via|10.0.0.1", "10.0.0.1"},
		{"0.0.0.0:0.0.0.0:10.0.0.1:0:any:0:4:::100",
		 "ip|route|add|to|0.0.0.0/0|via|10.0.0.1|table|100", ""},
		{"0.0.0.0:0.0.0.0:bogus:0:any", nullptr, ""}, // would only delete the default route
		// option bits and their fields, in the order ip takes them
		{"172.16.0.0:255.240.0.0:10.0.0.1:2:eth1:1:1f:10.0.0.9:link:100:1400:1360",
		 "ip|route|add|to|172.16.0.0/"
		 "12|via|10.0.0.1|dev|eth1|metric|2|src|10.0.0.9|scope|link|table|100|mtu|1400|"
		 "advmss|1360",
		 ""},
		{"172.16.0.0:255.240.0.0:10.0.0.1:0:any:0:1f", "ip|route|add|to|172.16.0.0/12|via|10.0.0.1",
		 ""},
		{"172.16.0.0:255.240.0.0:10.0.0.1:0:any:0:12:10.0.0.9::::1360",
		 "ip|route|add|to|172.16.0.0/12|via|10.0.0.1|advmss|1360", ""},
		{"172.16.0.0:255.240.0.0:10.0.0.1:0:any:0:0x8::::1400",
		 "ip|route|add|to|172.16.0.0/12|via|10.0.0.1|mtu|1400", ""},
		{"172.16.0.0:255.240.0.0:10.0.0.1:0:any:0:9:10.0.0.9::::",
		 "ip|route|add|to|172.16.0.0/12|via|10.0.0.1|src|10.0.0.9", ""},
		// mandatory fields 0-4
		{"10.1.0.0:255.255.0.0:10.0.0.1:0", nullptr, ""},
		{"10.1.0.0:255.255.0.0::0:any", nullptr, ""},
		{":255.255.0.0:10.0.0.1:0:any", nullptr, ""},
		{"", nullptr, ""},
		// shell text stays one argument of ip
		{"10.1.0.0:255.255.0.0:10.0.0.1;reboot:0:$(reboot)",
		 "ip|route|add|to|10.1.0.0/16|via|10.0.0.1;reboot|dev|$(reboot)", ""},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.entry);
		std::vector<std::string> argv;
		std::string gw = "stale";
		bool ok = static_route_command(c.entry, &argv, &gw);
		EXPECT_EQ(ok, c.argv != nullptr);
		if (!ok)
			continue;
		EXPECT_EQ(joined(argv), c.argv);
		EXPECT_EQ(gw, c.default_gw);
	}
}

TEST(PolicyRules, EntryToWords)
{
	std::string long_table(400, '7');
	std::string long_entry = "82>10.0.0.0/8>>>>>>" + long_table;
	struct {
		std::string entry;
		int rc;            // 1: a rule, 0: names nothing, -1: narrows nothing, skipped
		const char *words; // joined by '|', for a rule
	} cases[] = {
		{"3>10.1.0.0/16", 1, "not|from|10.1.0.0/16"},
		{"2>10.1.0.0/16", 1, "from|10.1.0.0/16"},
		{"6", 0, ""}, // selectors whose fields are absent
		{"6>>", 0, ""},
		{"0>10.0.0.0/8", 0, ""}, // fields without bits
		{"", 0, ""},
		// words that narrow nothing: a delete of them takes the kernel's "local"
		{"1", -1, ""},
		{"1>", -1, ""},
		{"8>>>0", -1, ""},
		{"800>>>>>>>>>>>unicast", -1, ""},
		{"80>>>>>>>100", -1, ""},
		{"9c8>>>5>>>7>100>8>>>blackhole", -1, ""},
		{"2>all", -1, ""},
		{"4>>0.0.0.0/0", -1, ""},
		{"2>10.0.0.0/00", -1, ""},
		{"6>default>any", -1, ""},
		{"20>>>>>0", -1, ""},
		{"20>>>>>0x0/0", -1, ""},
		{"10>>>>0x00", -1, ""},
		{"1000>>>>>>>>>>>>0", -1, ""},
		{"6000>>>>>>>>>>>>>0-0>0", -1, ""},
		// each selector on its own
		{"20>>>>>0/0xff", 1, "fwmark|0/0xff"},
		{"10>>>>0x10", 1, "tos|0x10"},
		{"200>>>>>>>>>br0", 1, "iif|br0"},
		{"8082>all>>>>>>100>>>>>>>>wan0", 1, "from|all|table|100|oif|wan0"},
		{"1000>>>>>>>>>>>>tcp", 1, "ipproto|tcp"},
		{"2000>>>>>>>>>>>>>1024-2048", 1, "sport|1024-2048"},
		{"4>>10.0.0.1", 1, "to|10.0.0.1"},
		{"2>0.0.0.0", 1, "from|0.0.0.0"},
		{"2>10.0.0.0/8", 1, "from|10.0.0.0/8"},
		{"ffff>1>2>3>4>5>6>7>8>9>10>11>12>13>14>15", 1,
		 "not|from|1|to|2|priority|3|tos|4|fwmark|5|realms|6|table|7|suppress_prefixlength|8|iif|9|"
		 "oif|15|nat|10|"
		 "type|11|ipproto|12|sport|13|dport|14"},
		{"8682>10.0.0.0/8>>>>>>100>>br0>1.2.3.4>>>>>wan0", 1,
		 "from|10.0.0.0/8|table|100|iif|br0|oif|wan0|nat|1.2.3.4"},
		{"2:10.0.0.0/8", 1, "from|10.0.0.0/8"},
		{"2>$(touch${IFS}/tmp/x);", 1, "from|$(touch${IFS}/tmp/x);"},
		{long_entry, 1, nullptr}, // checked below: nothing is cut
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.entry);
		std::vector<std::string> words{"stale"};
		int rc = policy_rule_words(c.entry, &words);
		EXPECT_EQ(rc, c.rc);
		if (rc != 1 || c.rc != 1)
			continue;
		std::vector<std::string> whole = {"from", "10.0.0.0/8", "table", long_table};
		if (c.entry == long_entry)
			EXPECT_EQ(words, whole);
		else
			EXPECT_EQ(joined(words), c.words);
	}
}
