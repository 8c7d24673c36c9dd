/*
 * Calls the command line tools' main routines inside the test process and compares exit status,
 * standard output and standard error with tables. Each table row passes its words to run(), which
 * builds the argument vector, captures both streams and returns the three results together. The
 * ipfmt rows depend on a usage text read from a file next to this source, while the second table
 * also depends on settings stored before its loop.
 */
#include "core/service_table.h"
#include "tests/lan/temp_store.h"
#include "tools/tools.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// What one call left behind; a status of -1 stays -1 here, as no process exit cuts it down to a
// byte.
struct Output {
	int status;
	std::string out, err;
};

// Runs a main routine in-process with the words as its argument vector.
Output run(MainRoutine routine, std::vector<std::string> words)
{
	// The pointers lead into the by-value copy of the words, so a routine may change its arguments
	// without touching the table. The closing null is not counted in argc.
	std::vector<char *> argv;
	for (std::string &w : words)
		argv.push_back(w.data());
	argv.push_back(nullptr);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	int status = routine(static_cast<int>(words.size()), argv.data());
	// Pushes out text still held in stdio's buffers while both captures are in place.
	fflush(stdout);
	fflush(stderr);
	Output o{status, testing::internal::GetCapturedStdout(), ""};
	o.err = testing::internal::GetCapturedStderr();
	return o;
}

std::string usage_fixture()
{
	// The file is found through __FILE__, so the source tree has to be readable at the path used
	// for compiling. If it cannot be opened the result is empty, which the caller's size check
	// turns into a failure.
	std::string text;
	auto path = std::filesystem::path(__FILE__).parent_path() / "ipfmt_usage.txt";
	FILE *f = fopen(path.c_str(), "r");
	char buf[512];
	size_t n;
	while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
		text.append(buf, n);
	if (f)
		fclose(f);
	return text;
}

} // namespace

TEST(Ipfmt, OptionsAddressesAndUsage)
{
	const std::string usage = usage_fixture();
	// Stops here if the fixture is missing or has changed size, before the table is built from it.
	ASSERT_EQ(usage.size(), 172u);
	struct {
		std::vector<std::string> words;
		int status;
		std::string out, err;
	} cases[] = {
		{{"ipfmt"}, 0, usage, ""},
		{{"ipfmt", "c"}, 0, usage, ""},
		{{"ipfmt", "c", "192.168.1.7/24"}, 0, "192.168.1.7/24\n", ""},
		{{"ipfmt", "c", "192.168.1.7", "255.255.255.0"}, 0, "192.168.1.7/24\n", ""},
		{{"ipfmt", "b", "192.168.1.7/24"}, 0, "192.168.1.0\n192.168.1.255\n", ""},
		{{"ipfmt", "b", "10.1.2.3", "255.255.255.255", "extra"}, 0, "10.1.2.3\n10.1.2.3\n", ""},
		{{"ipfmt", "n", "10.1.2.3", "255.0.0.0"}, 0, "10.0.0.0\n", ""},
		{{"ipfmt", "N", "10.1.2.3/12"}, 0, "255.240.0.0\n", ""},
		{{"ipfmt", "cidr", "0.0.0.0/0"}, 0, "0.0.0.0/0\n", ""}, // the first character selects
		{{"ipfmt", "x", "10.0.0.1/8"}, 1, "", "invalid option\n" + usage},
		{{"ipfmt", "", "10.0.0.1/8"}, 1, "", "invalid option\n" + usage},
		{{"ipfmt", "c", "10.0.0.1/33"}, 1, "", "invalid cidr string\n"},
		{{"ipfmt", "c", "10.0.0.1"}, 1, "", "invalid cidr string\n"},
		{{"ipfmt", "x", "10.0.0.1"}, 1, "", "invalid cidr string\n"}, // parsed before the option
		{{"ipfmt", "c", "10.0.0.300", "255.0.0.0"}, 1, "", "invalid address\n"},
		{{"ipfmt", "c", "10.0.0.1", "255.0.255.0"}, 1, "", "invalid netmask\n"},
		{{"ipfmt", "c", "10.0.0.1", "mask"}, 1, "", "invalid netmask\n"},
	};
	for (auto &c : cases) {
		std::string label;
		for (auto &w : c.words)
			label += w + " ";
		SCOPED_TRACE(label);
		Output o = run(ipfmt_main, c.words);
		EXPECT_EQ(o.status, c.status);
		EXPECT_EQ(o.out, c.out);
		EXPECT_EQ(o.err, c.err);
	}
}

TEST(QueryCommands, AnswersUsageAndStatuses)
{
	TempStore store;
	// Read by the get_wanip and get_wanface rows at the end of the table; pppoe is what makes the
	// expected interface ppp0.
	nvram_set("wan_ipaddr", "203.0.113.7");
	nvram_set("wan_proto", "pppoe");
	const std::string nfmark_usage =
		"usage: get_nfmark <service> <mark>\n\n\tservices: FORWARD\n\t\t  HOTSPOT\n"
		"\t\t  QOS\n\n\teg: get_nfmark QOS 10\n";
	// Each service has its own bit field, and the mark is shifted into it: HOTSPOT 1 is 1 << 12 =
	// 0x1000, FORWARD 255 is 255 << 20 = 0xff00000. QOS ends at 0xfff, so 4096 is the first value
	// refused. getmask counts the leading one bits and stops at the first zero, hence 16 for
	// 255.255.0.255.
	struct {
		MainRoutine routine;
		std::vector<std::string> words;
		int status;
		std::string out, err;
	} cases[] = {
		{get_nfmark_main, {"get_nfmark", "QOS", "10"}, 0, "0xa/0xfff\n", ""},
		{get_nfmark_main, {"get_nfmark", "HOTSPOT", "1"}, 0, "0x1000/0xff000\n", ""},
		{get_nfmark_main, {"get_nfmark", "FORWARD", "255"}, 0, "0xff00000/0xff00000\n", ""},
		{get_nfmark_main,
		 {"get_nfmark", "QOS", "4096"},
		 1,
		 "",
		 nfmark_usage}, // would reach HOTSPOT's bits
		{get_nfmark_main, {"get_nfmark", "QOS", "-1"}, 1, "", nfmark_usage},
		{get_nfmark_main, {"get_nfmark", "qos", "1"}, 1, "", nfmark_usage},
		{get_nfmark_main, {"get_nfmark", "QOS"}, 1, "", nfmark_usage},
		{getmask_main, {"getmask", "255.255.255.0"}, 0, "24", ""},
		{getmask_main, {"getmask", "255.255.0.255"}, 0, "16", ""},
		{getmask_main, {"getmask"}, 1, "", "getmask <netmask>\n"},
		{getmask_main, {"/sbin/getmask", "a", "b"}, 1, "", "/sbin/getmask <netmask>\n"},
		{getipmask_main, {"getipmask", "lo"}, 0, "127.0.0.1/8", ""},
		{getipmask_main, {"getipmask", "../lo"}, 1, "", ""},
		{getipmask_main, {"getipmask"}, 1, "", "getipmask <ifname>\n"},
		{getbridge_main, {"getbridge"}, -1, "", "syntax: getbridge [ifname]\n"},
		{setportprio_main, {"setportprio", "br0"}, -1, "", "syntax: setportprio [bridge] [ifname]\n"},
		{setportprio_main, {"setportprio", "tstqbr", "tstq1"}, 0, "", ""}, // no record: nothing to do
		{gpio_main, {"gpio", "poll"}, 1, "", "gpio <poll | enable | disable> <pin>\n"},
		{get_wanip_main, {"get_wanip"}, 0, "203.0.113.7", ""},
		{get_wanface_main, {"get_wanface"}, 0, "ppp0", ""},
	};
	for (auto &c : cases) {
		std::string label;
		for (auto &w : c.words)
			label += w + " ";
		SCOPED_TRACE(label);
		Output o = run(c.routine, c.words);
		EXPECT_EQ(o.status, c.status);
		EXPECT_EQ(o.out, c.out);
		EXPECT_EQ(o.err, c.err);
	}
}
