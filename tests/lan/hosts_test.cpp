#include "lan/lan.h"
#include "platform/shutils.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"
#include "tests/scratch_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Calls = std::vector<std::string>;

// The hosts file of a test lives in the fake's table.
struct TempHosts : TempStore {
	FakeSys sys;
	std::string text() const
	{
		auto it = sys.files.find("/tmp/hosts");
		return it == sys.files.end() ? "" : it->second;
	}
};

// The hosts file and its lock as real files below a scratch root.
struct RealHosts : TempStore {
	ScratchDir dir{"hosts"};
	FakeSys sys;
	std::string path;
	RealHosts()
	{
		sys.root = dir.path;
		fs::create_directories(dir.path + "/tmp");
		path = sys.real("/tmp/hosts");
	}
	std::string text() const
	{
		std::string t;
		sys_real_read_file(path.c_str(), &t, 0);
		return t;
	}
	Calls logged()
	{
		Calls out;
		for (const std::string &c : sys.take())
			if (c.compare(0, 4, "log ") == 0)
				out.push_back(c);
		return out;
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
	hosts.sys.take();
	write_hosts_file();
	EXPECT_EQ(hosts.text(), "127.0.0.1\tlocalhost\n192.168.1.1\tgw\n192.168.1.1\tgw.lan\n");
	// Written whole with its final mode, under the lock.
	EXPECT_EQ(hosts.sys.take(), (Calls{"lock hosts", "write_file /tmp/hosts 0644", "unlock"}));

	nvram_unset("wan_hostname");
	nvram_set("lan_domain", "");
	write_hosts_file();
	EXPECT_EQ(hosts.text(), "127.0.0.1\tlocalhost\n192.168.1.1\trouter\n");

	nvram_unset("router_name");
	write_hosts_file();
	EXPECT_EQ(hosts.text(), "127.0.0.1\tlocalhost\n");
}

TEST(HostsFile, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles)
{
	RealHosts hosts;
	write_hosts_file();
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
	// Every reading is a whole file: the localhost line first, then only
	// complete entries.
	int reads = 0, bad = 0;
	std::string first_bad;
	auto well_formed = [](const std::string &t) {
		const std::string head = "127.0.0.1\tlocalhost\n";
		if (t.compare(0, head.size(), head) != 0 || t.back() != '\n')
			return false;
		size_t pos = head.size();
		while (pos < t.size()) {
			size_t end = t.find('\n', pos);
			std::string line = t.substr(pos, end - pos);
			if (line.compare(0, 10, "10.0.0.1\th") != 0 || line.find('-') == std::string::npos)
				return false;
			pos = end + 1;
		}
		return true;
	};
	for (int alive = kWriters; alive;) {
		std::string t;
		reads++;
		if (!sys_real_read_file(hosts.path.c_str(), &t, 0) || !well_formed(t)) {
			if (!bad++)
				first_bad = t;
		}
		alive = 0;
		for (pid_t &pid : pids) {
			if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0)
				alive++;
			else
				pid = -1;
		}
	}
	EXPECT_GT(reads, 10);
	EXPECT_EQ(bad, 0) << "first bad reading: [" << first_bad << "]";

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
	// No temporary files left beside it; the lock is in the lock directory.
	size_t files = 0;
	for (auto &e : fs::directory_iterator(hosts.dir.path + "/tmp"))
		files += e.is_regular_file();
	EXPECT_EQ(files, 1u);
	EXPECT_TRUE(fs::is_regular_file(hosts.dir.path + "/var/lock/hosts.lock"));
}

// What a local user can plant under /tmp neither blocks the writer nor is
// followed: a link at the hosts path is replaced and its target neither read
// nor written; a dangling hosts.lock beside it means nothing.
TEST(HostsFile, PlantedLinksAreReplacedAndTheirTargetsUntouched)
{
	RealHosts hosts;
	std::string secret = hosts.dir.path + "/secret";
	{
		FILE *f = fopen(secret.c_str(), "w");
		ASSERT_TRUE(f);
		fputs("root:hash\n", f);
		fclose(f);
	}
	ASSERT_EQ(symlink(secret.c_str(), hosts.path.c_str()), 0);
	ASSERT_EQ(symlink((hosts.dir.path + "/nowhere").c_str(), (hosts.path + ".lock").c_str()), 0);
	add_hosts_entry("gw", "10.0.0.1", false);
	EXPECT_FALSE(fs::is_symlink(hosts.path));
	EXPECT_EQ(hosts.text(), "10.0.0.1\tgw\n"); // the target's text was not read
	std::string kept;
	ASSERT_TRUE(sys_real_read_file(secret.c_str(), &kept, 0));
	EXPECT_EQ(kept, "root:hash\n");
	EXPECT_EQ(hosts.logged(), Calls{});

	ASSERT_EQ(unlink(hosts.path.c_str()), 0);
	ASSERT_EQ(symlink(secret.c_str(), hosts.path.c_str()), 0);
	write_hosts_file();
	EXPECT_FALSE(fs::is_symlink(hosts.path));
	EXPECT_EQ(hosts.text(), "127.0.0.1\tlocalhost\n");
	ASSERT_TRUE(sys_real_read_file(secret.c_str(), &kept, 0));
	EXPECT_EQ(kept, "root:hash\n");
	struct stat st;
	ASSERT_EQ(stat(hosts.path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A lock directory others may write is refused unless it is sticky (others
// may add names there but not take ours); a hosts file that cannot be written
// is logged; neither is silent.
TEST(HostsFile, FailuresAreLogged)
{
	RealHosts hosts;
	std::string lockdir = hosts.dir.path + "/var/lock";
	fs::create_directories(lockdir);
	chmod(lockdir.c_str(), 0777);
	write_hosts_file();
	EXPECT_EQ(hosts.text(), "127.0.0.1\tlocalhost\n");
	Calls logged = hosts.logged();
	ASSERT_EQ(logged.size(), 2u);
	EXPECT_NE(logged[0].find("is no directory that only we can write"), std::string::npos) << logged[0];
	EXPECT_EQ(logged[1], "log hosts: /tmp/hosts written without its lock");

	chmod(lockdir.c_str(), 01777);
	write_hosts_file();
	EXPECT_EQ(hosts.logged(), Calls{});
	EXPECT_TRUE(fs::is_regular_file(lockdir + "/hosts.lock"));

	fs::remove_all(hosts.dir.path + "/tmp");
	write_hosts_file();
	EXPECT_EQ(hosts.logged(), Calls{"log hosts: cannot write /tmp/hosts: No such file or directory"});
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
