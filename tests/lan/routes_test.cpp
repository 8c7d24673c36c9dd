#include "lan/lan.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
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
		const char *argv;	// words joined by '|'; null: entry skipped
		const char *default_gw; // main default route replaced through it
	} cases[] = {
		{"192.168.5.0:255.255.255.0:10.0.0.2:0:any", "ip|route|add|to|192.168.5.0/24|via|10.0.0.2", ""},
		{"10.0.0.0:255.0.0.0:0.0.0.0:5:br0", "ip|route|add|to|10.0.0.0/8|dev|br0|metric|5", ""},
		{"10.1.0.0>255.255.0.0,10.0.0.1:0:any", "ip|route|add|to|10.1.0.0/16|via|10.0.0.1", ""},
		// default routes: replace the main one unless they go to their own table
		{"0.0.0.0:0.0.0.0:0.0.0.0:0:any", nullptr, ""},
		{"0.0.0.0:0.0.0.0:10.0.0.1:0:any", "ip|route|add|to|0.0.0.0/0|via|10.0.0.1", "10.0.0.1"},
		{"0.0.0.0:0.0.0.0:10.0.0.1:0:any:0:4:::100", "ip|route|add|to|0.0.0.0/0|via|10.0.0.1|table|100", ""},
		{"0.0.0.0:0.0.0.0:bogus:0:any", nullptr, ""}, // would only delete the default route
		// option bits and their fields, in the order ip takes them
		{"172.16.0.0:255.240.0.0:10.0.0.1:2:eth1:1:1f:10.0.0.9:link:100:1400:1360",
		 "ip|route|add|to|172.16.0.0/12|via|10.0.0.1|dev|eth1|metric|2|src|10.0.0.9|scope|link|table|100|mtu|1400|"
		 "advmss|1360",
		 ""},
		{"172.16.0.0:255.240.0.0:10.0.0.1:0:any:0:1f", "ip|route|add|to|172.16.0.0/12|via|10.0.0.1", ""},
		{"172.16.0.0:255.240.0.0:10.0.0.1:0:any:0:12:10.0.0.9::::1360",
		 "ip|route|add|to|172.16.0.0/12|via|10.0.0.1|advmss|1360", ""},
		{"172.16.0.0:255.240.0.0:10.0.0.1:0:any:0:0x8::::1400", "ip|route|add|to|172.16.0.0/12|via|10.0.0.1|mtu|1400",
		 ""},
		{"172.16.0.0:255.240.0.0:10.0.0.1:0:any:0:9:10.0.0.9::::", "ip|route|add|to|172.16.0.0/12|via|10.0.0.1|src|10.0.0.9",
		 ""},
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

TEST(PolicyRules, EntryToSelectorWords)
{
	std::string long_table(400, '7');
	std::string long_entry = "80>>>>>>>" + long_table;
	struct {
		std::string entry;
		const char *words; // joined by '|'; null: no command
	} cases[] = {
		{"3>10.1.0.0/16", "not|from|10.1.0.0/16"},
		{"2>10.1.0.0/16", "from|10.1.0.0/16"},
		{"80>>>>>>>100", "table|100"},
		{"1", "not"},
		{"6", nullptr},	    // selectors whose fields are absent
		{"6>>", nullptr},
		{"0>10.0.0.0/8", nullptr}, // fields without bits
		{"", nullptr},
		{"ffff>1>2>3>4>5>6>7>8>9>10>11>12>13>14>15",
		 "not|from|1|to|2|priority|3|tos|4|fwmark|5|realms|6|table|7|suppress_prefixlength|8|iif|9|oif|15|nat|10|"
		 "type|11|ipproto|12|sport|13|dport|14"},
		{"8682>10.0.0.0/8>>>>>>100>>br0>1.2.3.4>>>>>wan0", "from|10.0.0.0/8|table|100|iif|br0|oif|wan0|nat|1.2.3.4"},
		{"2:10.0.0.0/8", "from|10.0.0.0/8"},
		{"2>$(touch${IFS}/tmp/x);", "from|$(touch${IFS}/tmp/x);"},
		{long_entry, nullptr}, // checked below: nothing is cut
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.entry);
		std::vector<std::string> words{"stale"};
		bool ok = policy_rule_words(c.entry, &words);
		if (c.entry == long_entry) {
			ASSERT_TRUE(ok);
			EXPECT_EQ(words, (std::vector<std::string>{"table", long_table}));
			continue;
		}
		EXPECT_EQ(ok, c.words != nullptr);
		EXPECT_EQ(joined(words), c.words ? c.words : "");
	}
}

TEST(RouteScripts, OnlyRootOwnedFilesOnlyRootMayWrite)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "ownership by root needs root";
	char tmpl[] = "/tmp/orvane_routes_test.XXXXXX";
	std::string dir = mkdtemp(tmpl);
	auto file = [&](const char *name, mode_t mode) {
		std::string p = dir + "/" + name;
		FILE *f = fopen(p.c_str(), "w");
		fputs("true\n", f);
		fclose(f);
		chmod(p.c_str(), mode);
		return p;
	};
	std::string good = file("good", 0644), group = file("group", 0664), other = file("other", 0646);
	std::string link = dir + "/link", fifo = dir + "/fifo", sub = dir + "/dir";
	symlink(good.c_str(), link.c_str());
	mkfifo(fifo.c_str(), 0644);
	mkdir(sub.c_str(), 0755);
	std::string theirs = file("theirs", 0644);
	ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);

	EXPECT_TRUE(trusted_route_script(good.c_str()));
	for (const std::string &p : {group, other, link, fifo, sub, theirs, dir + "/missing"})
		EXPECT_FALSE(trusted_route_script(p.c_str())) << p;
	std::filesystem::remove_all(dir);
}
