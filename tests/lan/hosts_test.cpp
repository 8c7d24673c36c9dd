#include "lan/lan.h"
#include "platform/shutils.h"
#include "tests/lan/temp_store.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The hosts file of a test lives in its temporary store directory.
struct TempHosts : TempStore {
	std::string path = root + "/hosts";
	TempHosts() { hosts_set_path(path.c_str()); }
	~TempHosts() { hosts_set_path("/tmp/hosts"); }
	std::string text() const
	{
		std::string t;
		read_text(path.c_str(), &t);
		return t;
	}
};

} // namespace

TEST(HostsFile, NamesAndAddresses)
{
	std::string n99(99, 'a'), n95(95, 'b');
	struct {
		std::string name;
		const char *address, *domain;
		bool with_domain;
		std::string line; // "" when nothing is added
	} cases[] = {
		{"gw", "192.168.1.1", "", false, "192.168.1.1\tgw\n"},
		{"gw", "192.168.1.1", "lan", true, "192.168.1.1\tgw.lan\n"},
		{"gw", "192.168.1.1", "lan", false, "192.168.1.1\tgw\n"},
		{"gw", "192.168.1.1", "", true, "192.168.1.1\tgw\n"},
		{"localhost", "127.0.0.1", "lan", true, "127.0.0.1\tlocalhost\n"},
		{"My-host_1.x", "::1", "", false, "::1\tMy-host_1.x\n"},
		{n99, "10.0.0.1", "", false, "10.0.0.1\t" + n99 + "\n"},
		{n99 + "a", "10.0.0.1", "", false, ""}, // too long: skipped, never cut
		{n95, "10.0.0.1", "lan", true, "10.0.0.1\t" + n95 + ".lan\n"},
		{n95 + "b", "10.0.0.1", "lan", true, ""},
		{"bad name", "10.0.0.1", "", false, ""},
		{"x\n10.6.6.6\tevil", "10.0.0.1", "", false, ""},
		{"a;reboot", "10.0.0.1", "", false, ""},
		{"gw", "10.0.0.1", "la n", true, ""},
		{"gw", "10.0.0", "", false, ""},
		{"gw", "10.0.0.1\tother", "", false, ""},
		{"gw", "", "", false, ""},
		{"", "10.0.0.1", "", false, ""},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name + " / " + c.address);
		TempHosts hosts;
		nvram_set("lan_domain", c.domain);
		add_hosts_entry(c.name.c_str(), c.address, c.with_domain);
		EXPECT_EQ(hosts.text(), c.line);
	}
}

TEST(HostsFile, EntriesAreAddedOnceByWholeWord)
{
	TempHosts hosts;
	add_hosts_entry("gw.lan", "10.0.0.1", false);
	add_hosts_entry("gw", "10.0.0.2", false); // "gw" is not the word "gw.lan"
	add_hosts_entry("gw", "10.0.0.3", false);
	add_hosts_entry("10.0.0.1", "10.0.0.4", false); // an address is a word too
	EXPECT_EQ(hosts.text(), "10.0.0.1\tgw.lan\n10.0.0.2\tgw\n");
}

TEST(HostsFile, RebuiltWholeWithTheRouterName)
{
	TempHosts hosts;
	nvram_set("lan_ipaddr", "192.168.1.1");
	nvram_set("lan_domain", "lan");
	add_hosts_entry("stale", "10.9.9.9", false);

	nvram_set("wan_hostname", "gw");
	nvram_set("router_name", "router");
	write_hosts_file();
	EXPECT_EQ(hosts.text(), "127.0.0.1\tlocalhost\n192.168.1.1\tgw\n192.168.1.1\tgw.lan\n");
	struct stat st;
	ASSERT_EQ(stat(hosts.path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);

	nvram_unset("wan_hostname");
	nvram_set("lan_domain", "");
	write_hosts_file();
	EXPECT_EQ(hosts.text(), "127.0.0.1\tlocalhost\n192.168.1.1\trouter\n");

	nvram_unset("router_name");
	write_hosts_file();
	EXPECT_EQ(hosts.text(), "127.0.0.1\tlocalhost\n");
}

TEST(HostsFile, ConcurrentWritersLoseNothingAndReadersAlwaysSeeAFile)
{
	TempHosts hosts;
	add_hosts_entry("localhost", "127.0.0.1", false);
	constexpr int kWriters = 8, kEntries = 50;
	pid_t pids[kWriters];
	for (int w = 0; w < kWriters; w++) {
		pids[w] = fork();
		ASSERT_GE(pids[w], 0);
		if (pids[w] == 0) {
			// Only the hosts file is touched here: no settings (the store's
			// handles do not survive fork).
			for (int i = 0; i < kEntries; i++) {
				std::string name = "h" + std::to_string(w) + "-" + std::to_string(i);
				add_hosts_entry(name.c_str(), "10.0.0.1", false);
			}
			_exit(0);
		}
	}
	int missing = 0;
	for (int alive = kWriters; alive;) {
		if (access(hosts.path.c_str(), F_OK) != 0)
			missing++;
		alive = 0;
		for (pid_t &pid : pids) {
			if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0)
				alive++;
			else
				pid = -1;
		}
	}
	EXPECT_EQ(missing, 0);

	std::set<std::string> lines;
	std::string text = hosts.text(), line;
	size_t count = 0;
	for (char ch : text) {
		if (ch != '\n') {
			line += ch;
			continue;
		}
		lines.insert(line);
		line.clear();
		count++;
	}
	EXPECT_EQ(count, 1u + kWriters * kEntries);
	EXPECT_EQ(lines.size(), count);
	EXPECT_TRUE(lines.count("10.0.0.1\th7-49"));
	// No temporary files left beside it.
	size_t files = 0;
	for (auto &e : std::filesystem::directory_iterator(hosts.root))
		files += e.is_regular_file();
	EXPECT_EQ(files, 2u); // hosts and its lock
}

TEST(WanMac, DefaultFromTheSystemMac)
{
	struct {
		const char *proto, *port_swap, *et1, *want;
	} cases[] = {
		{"dhcp", "0", "", "00:11:22:33:44:56"},
		{"disabled", "0", "", "00:11:22:33:44:55"},
		{"dhcp", "1", "00:AA:00:00:00:FF", "00:AA:00:00:01:00"},
		{"dhcp", "1", "", "00:11:22:33:44:57"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.proto) + " swap " + c.port_swap);
		TempStore store;
		nvram_set("et0macaddr_safe", "00:11:22:33:44:55");
		nvram_set("wan_proto", c.proto);
		nvram_set("port_swap", c.port_swap);
		nvram_set("et1macaddr", c.et1);
		char buf[32];
		EXPECT_STREQ(get_default_wan_mac(buf), c.want);
	}
}
