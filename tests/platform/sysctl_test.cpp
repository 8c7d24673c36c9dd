// The walk over a /proc/sys tree and the write callback of the sysctl services.
#include "platform/nvram.h"
#include "platform/sysctl.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"
#include "tests/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {
std::string g_seen;
// Only the last part of dir is logged, because the scratch path differs from run to run.
void record(const char *dir, const char *key, const char *name, const char *, int cleanup)
{
	g_seen += fs::path(dir).filename().string() + "|" + key + "|" + name + "|" + std::to_string(cleanup) +
		  "\n";
}

void touch(const std::string &path, mode_t mode)
{
	fs::create_directories(fs::path(path).parent_path());
	std::ofstream(path).flush();
	// The mode given at creation would be narrowed by the umask, so it is set afterwards.
	chmod(path.c_str(), mode);
}
} // namespace

TEST(Sysctl, WalksWritableFilesInNameOrder)
{
	TempStore store;
	ScratchDir dir("sysctl");
	std::string root = dir.path + "/sys";
	touch(root + "/vm/swappiness", 0644);
	touch(root + "/net/ipv4/ip_forward", 0644);
	touch(root + "/net/ipv4/route/flush", 0200);
	touch(root + "/kernel/version", 0444); // read-only: no setting mirrors it
	touch(root + "/net/core/default_qdisc", 0644);
	fs::create_symlink(root + "/vm", root + "/net/loop"); // a link does not lead out
	g_seen.clear();
	// The result counts the callback's calls: five files exist and the read-only one is left out,
	// while the write-only flush counts. Files and directories are sorted together, so ip_forward
	// comes before what lies in route.
	EXPECT_EQ(4, sysctl_apply(1, record, root.c_str()));
	EXPECT_EQ("core|net.core.default_qdisc|default_qdisc|1\n"
		  "ipv4|net.ipv4.ip_forward|ip_forward|1\n"
		  "route|net.ipv4.route.flush|flush|1\n"
		  "vm|vm.swappiness|swappiness|1\n",
		  g_seen);
}

TEST(Sysctl, WriteAndCleanup)
{
	TempStore store;
	FakeSys sys;
	nvram_set("vm.swappiness", "10");
	nvram_set("vm.dirty_ratio", "");
	sysctl_write("/proc/sys/vm", "vm.swappiness", "swappiness", nullptr, 0);
	sysctl_write("/proc/sys/vm", "vm.dirty_ratio", "dirty_ratio", nullptr, 0); // empty: not written
	// Cleanup without a directory leaves the setting alone; the same call with one, at the end of
	// this test, unsets it and writes nothing.
	sysctl_write(nullptr, "vm.swappiness", "swappiness", nullptr, 1);
	EXPECT_STREQ("10", nvram_safe_get("vm.swappiness"));

	// A path of 128 characters is skipped, one of 127 written: a cut path
	// would name another file.
	std::string longdir = "/proc/sys/" + std::string(107, 'd'), fits = longdir.substr(1);
	// The 10 characters of "/proc/sys/", 107 of filler and 11 of "/swappiness" add up to 128.
	// Dropping the leading slash gives the 127 that still fit.
	ASSERT_EQ((longdir + "/swappiness").size(), 128u);
	sysctl_write(longdir.c_str(), "vm.swappiness", "swappiness", nullptr, 0);
	sysctl_write(fits.c_str(), "vm.swappiness", "swappiness", nullptr, 0);
	EXPECT_EQ(sys.take(), (std::vector<std::string>{"write /proc/sys/vm/swappiness 10",
							"write " + fits + "/swappiness 10"}));

	sysctl_write("/proc/sys/vm", "vm.swappiness", "swappiness", nullptr, 1);
	EXPECT_EQ(nullptr, nvram_get("vm.swappiness"));
	EXPECT_EQ(sys.take(), std::vector<std::string>{});
}
