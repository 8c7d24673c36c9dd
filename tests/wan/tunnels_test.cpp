/*
 * Checks the text handed to the PPTP and L2TP programs, the rules for server names, the FIFO write
 * that carries a connect request, and the test for packets that bring up a connection. The option
 * tests share a fixture with basic addresses, lay each case's settings over it and compare the
 * complete text. The FIFO tests work on real files in a scratch directory and measure how long a
 * write took. The packet tests build bare IPv4 headers in memory.
 */
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"
#include "tests/scratch_dir.h"
#include "wan/wan.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char *, const char *>>;

// A null value removes the key instead of storing an empty string, so a case can ask for the
// behaviour of a setting that was never made.
void apply(const Settings &s)
{
	for (auto &[k, v] : s) {
		if (v)
			nvram_set(k, v);
		else
			nvram_unset(k);
	}
}

// gtest makes a new object for each test, but the cases in one test's table share it. Their loops
// therefore have to reset whatever an earlier case may have set.
class TunnelFiles : public ::testing::Test {
      protected:
	TempStore store;
	FakeSys sys;
	void SetUp() override
	{
		// wan_ipaddr becomes the local end of the PPTP call, and the L2TP server's name and
		// address go to different lines of its file. wan_mtu has no effect until a case also sets
		// mtu_enable.
		apply({{"wan_ipaddr", "10.0.0.5"},
		       {"l2tp_server_name", "lns.isp.example"},
		       {"l2tp_server_ip", "10.0.0.1"},
		       {"wan_mtu", "1460"}});
	}
};

// The lines every PPTP file ends with.
const char *const kPptpTail = "default-asyncmap\nnopcomp\nnoaccomp\nnovj\nnobsdcomp\nnodeflate\n"
			      "lcp-echo-failure 20\nlcp-echo-interval 3\nlcp-echo-adaptive\nnoipdefault\n"
			      "lock\nnoauth\n";

// Ends the L2TP options except for +ipv6, which comes after it when IPv6 is on.
const char *const kL2tpTail = "novj\nnobsdcomp\nnodeflate\nlcp-echo-failure 12\nlcp-echo-interval 30\n"
			      "lcp-echo-adaptive\nlock\nnoauth\n";

} // namespace

TEST_F(TunnelFiles, PptpOptions)
{
	// Unset is not the same as 0 for each key: without pptp_reorder packets are buffered as with
	// 1, and without pptp_encrypt MPPE is required, since just 0 turns it off. Synchronous mode
	// has to appear twice, as --sync for pptp and as sync for pppd, because both ends of the pty
	// must agree. Five idle minutes become idle 300. The owner's extra lines come last, after the
	// fixed tail.
	struct {
		const char *name;
		Settings settings;
		std::string want;
	} cases[] = {
		{"settings unset: buffered, asynchronous, MPPE, redial",
		 {},
		 std::string("defaultroute\nusepeerdns\n"
			     "pty 'pptp vpn.isp.example --localbind 10.0.0.5 --nolaunchpppd'\n"
			     "user \"alice\"\nmppe required,stateless\n") +
			 kPptpTail},
		{"reorder 0",
		 {{"pptp_reorder", "0"}, {"pptp_synchronous", "0"}, {"pptp_encrypt", "0"}},
		 std::string("defaultroute\nusepeerdns\n"
			     "pty 'pptp vpn.isp.example --localbind 10.0.0.5 --nolaunchpppd --nobuffer'\n"
			     "user \"alice\"\nnomppe\nnoccp\n") +
			 kPptpTail},
		{"reorder 0, synchronous",
		 {{"pptp_reorder", "0"}, {"pptp_synchronous", "1"}, {"pptp_encrypt", "1"}},
		 std::string(
			 "defaultroute\nusepeerdns\n"
			 "pty 'pptp vpn.isp.example --localbind 10.0.0.5 --nolaunchpppd --nobuffer --sync'\n"
			 "sync\nuser \"alice\"\nmppe required,stateless\n") +
			 kPptpTail},
		{"reorder 1, synchronous, encrypt 2 is not 0",
		 {{"pptp_reorder", "1"}, {"pptp_synchronous", "1"}, {"pptp_encrypt", "2"}},
		 std::string("defaultroute\nusepeerdns\n"
			     "pty 'pptp vpn.isp.example --localbind 10.0.0.5 --nolaunchpppd --sync'\n"
			     "sync\nuser \"alice\"\nmppe required,stateless\n") +
			 kPptpTail},
		{"demand, idle 5 minutes, MTU",
		 {{"ppp_demand", "1"}, {"ppp_idletime", "5"}, {"mtu_enable", "1"}, {"pptp_encrypt", "0"}},
		 std::string(
			 "defaultroute\nusepeerdns\n"
			 "pty 'pptp vpn.isp.example --localbind 10.0.0.5 --nolaunchpppd'\n"
			 "user \"alice\"\nmtu 1460\nidle 300\ndemand\npersist\n10.64.64.64:10.112.112.112\n"
			 "ipcp-accept-remote\nipcp-accept-local\nconnect true\nnoipdefault\nktune\n"
			 "nomppe\nnoccp\n") +
			 kPptpTail},
		{"the owner's extra lines verbatim, a newline added",
		 {{"pptp_extraoptions", "debug\nrefuse-pap"}},
		 std::string("defaultroute\nusepeerdns\n"
			     "pty 'pptp vpn.isp.example --localbind 10.0.0.5 --nolaunchpppd'\n"
			     "user \"alice\"\nmppe required,stateless\n") +
			 kPptpTail + "debug\nrefuse-pap\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// ppp_idletime is not reset, so the 5 from the demand case is still stored for the one
		// after it, which expects no idle line: the idle time counts only along with demand.
		apply({{"pptp_reorder", nullptr},
		       {"pptp_synchronous", nullptr},
		       {"pptp_encrypt", nullptr},
		       {"ppp_demand", nullptr},
		       {"mtu_enable", nullptr},
		       {"pptp_extraoptions", nullptr}});
		apply(c.settings);
		std::string text;
		ASSERT_TRUE(pptp_options("vpn.isp.example", "alice", &text));
		EXPECT_EQ(text, c.want);
	}
}

// The user goes into pppd's options quoted: a quote or backslash of the
// name cannot end the word.
TEST_F(TunnelFiles, PptpUserQuoted)
{
	std::string text;
	ASSERT_TRUE(pptp_options("10.0.0.1", "a\"b\\c' d", &text));
	// The name a"b\c' d is expected as "a\"b\\c' d": double quote and backslash are escaped, while
	// the single quote and the blank need nothing inside double quotes. The line break in front
	// pins the match to the start of a line.
	EXPECT_NE(text.find("\nuser \"a\\\"b\\\\c' d\"\n"), std::string::npos) << text;
}

// pppd runs the pty line through a shell: a server or local address that is
// no plain name or address, or the 0.0.0.0 of a failed lookup, writes no file.
TEST_F(TunnelFiles, PptpRefusesShellText)
{
	// Each row pairs one bad value with a good one. A leading dash is refused because pptp would
	// take the word for an option. The local side has to be a numeric address, so the name that is
	// fine as a server is refused there.
	struct {
		const char *server, *local;
	} cases[] = {
		{"vpn.isp.example;reboot", "10.0.0.5"},
		{"$(reboot)", "10.0.0.5"},
		{"vpn'x", "10.0.0.5"},
		{"-oProxyCommand=x", "10.0.0.5"},
		{"", "10.0.0.5"},
		{"vpn.isp.example", ""},
		{"vpn.isp.example", "10.0.0.5 --x"},
		{"vpn.isp.example", "10.0.0.5';reboot;'"},
		{"vpn.isp.example", "vpn.isp.example"},
		{"0.0.0.0", "10.0.0.5"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.server) + " / " + c.local);
		nvram_set("wan_ipaddr", c.local);
		std::string text = "stale";
		// Discards what was recorded before, so the single line counted below belongs to this
		// call.
		sys.take();
		EXPECT_FALSE(pptp_options(c.server, "alice", &text));
		// A refusal empties the text here, unlike pppoe_options, which leaves the caller's string
		// alone.
		EXPECT_EQ(text, "");
		auto calls = sys.take();
		// Has to stop the test on failure, since the next line reads the first element.
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].rfind("log pptp: ", 0), 0u) << calls[0];
	}
}

TEST_F(TunnelFiles, Xl2tpdConf)
{
	// All three switches follow one rule: "0" reads no, and anything else in the table, including
	// unset and empty, reads yes. The mixed row gives each key another value, so swapped keys
	// would show.
	struct {
		const char *name;
		const char *chap, *pap, *auth; // null: unset
		const char *chap_line, *pap_line, *auth_line;
	} cases[] = {
		{"unset reads yes", nullptr, nullptr, nullptr, "yes", "yes", "yes"},
		{"0 reads no", "0", "0", "0", "no", "no", "no"},
		{"1 reads yes", "1", "1", "1", "yes", "yes", "yes"},
		{"mixed", "0", "1", "", "no", "yes", "yes"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		apply({{"l2tp_req_chap", c.chap}, {"l2tp_ref_pap", c.pap}, {"l2tp_req_auth", c.auth}});
		std::string text;
		ASSERT_TRUE(xl2tpd_conf("alice", &text));
		std::string want =
			std::string("[global]\nport = 1701\ndebug avp = no\ndebug network = no\n"
				    "debug packet = no\ndebug state = no\ndebug tunnel = no\n"
				    "[lac lns.isp.example]\nlns = 10.0.0.1\nrequire chap = ") +
			c.chap_line + "\nrefuse pap = " + c.pap_line +
			"\nredial = yes\nredial timeout = 15\nrequire authentication = " + c.auth_line +
			"\nname = alice\npppoptfile = /tmp/ppp/options.l2tp\nlength bit = yes\n";
		EXPECT_EQ(text, want);
		// Seven lines in the global section and ten in the lac section.
		EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
	}
}

TEST_F(TunnelFiles, Xl2tpdConfRefusesWhatBreaksItsSections)
{
	// The server name stands inside the brackets of a section header, so a ] and a line break in
	// it would close that header and open a section of its own. The lns value must be a numeric
	// address: a name is refused, and so is 0.0.0.0.
	struct {
		const char *server, *lns;
	} cases[] = {
		{"lns.isp.example]\n[global", "10.0.0.1"},
		{"lns isp", "10.0.0.1"},
		{"", "10.0.0.1"},
		{"lns.isp.example", ""},
		{"lns.isp.example", "lns.isp.example"},
		{"lns.isp.example", "10.0.0.1\nport = 1"},
		{"lns.isp.example", "0.0.0.0"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.server);
		apply({{"l2tp_server_name", c.server}, {"l2tp_server_ip", c.lns}});
		std::string text = "stale";
		EXPECT_FALSE(xl2tpd_conf("alice", &text));
		EXPECT_EQ(text, "");
	}
}

TEST_F(TunnelFiles, L2tpOptions)
{
	// The MTU lines come first and need both mtu_enable and a wan_mtu other than 0. Encryption is
	// on unless l2tp_encrypt is 0, and then MS-CHAP v2 is required with it; with 0 the lines are
	// nomppe and noccp. Ten idle minutes become idle 600.
	struct {
		const char *name;
		Settings settings;
		std::string want;
	} cases[] = {
		{"settings unset",
		 {},
		 std::string("defaultroute\nusepeerdns\nuser \"alice\"\n"
			     "default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\n"
			     "mppe required,stateless\nrequire-mschap-v2\n") +
			 kL2tpTail},
		{"MTU, no encryption, IPv6",
		 {{"mtu_enable", "1"}, {"l2tp_encrypt", "0"}, {"ipv6_enable", "1"}},
		 std::string("mtu 1460\nmru 1460\ndefaultroute\nusepeerdns\nuser \"alice\"\n"
			     "default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\nnomppe\nnoccp\n") +
			 kL2tpTail + "+ipv6\n"},
		{"MTU enabled but 0: no MTU lines",
		 {{"mtu_enable", "1"}, {"wan_mtu", "0"}, {"l2tp_encrypt", "0"}},
		 std::string("defaultroute\nusepeerdns\nuser \"alice\"\n"
			     "default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\nnomppe\nnoccp\n") +
			 kL2tpTail},
		{"demand, idle 10 minutes",
		 {{"ppp_demand", "1"}, {"ppp_idletime", "10"}, {"l2tp_encrypt", "1"}},
		 std::string("defaultroute\nusepeerdns\nuser \"alice\"\nidle 600\nipcp-accept-remote\n"
			     "ipcp-accept-local\nnoipdefault\nconnect true\nktune\n"
			     "default-asyncmap\ncrtscts\nnopcomp\nrefuse-eap\nnoaccomp\n"
			     "mppe required,stateless\nrequire-mschap-v2\n") +
			 kL2tpTail},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// wan_mtu goes back to the fixture's 1460 instead of being unset, because the case before
		// may have stored 0.
		apply({{"mtu_enable", nullptr},
		       {"wan_mtu", "1460"},
		       {"l2tp_encrypt", nullptr},
		       {"ipv6_enable", nullptr},
		       {"ppp_demand", nullptr}});
		apply(c.settings);
		EXPECT_EQ(l2tp_options("alice"), c.want);
	}
}

TEST(ServerNames, WhatMayGoOnACommandLine)
{
	// 253 characters is the longest a DNS name can be in text form, so both sides of the limit are
	// tried.
	std::string longest(253, 'a'), too_long(254, 'a');
	// A name starts with a letter or digit; after that hyphens and dots are allowed too, even a
	// dot at the end. Underscores, blanks, quotes and shell characters are refused, and a leading
	// dash as well, since a program would read it as an option.
	struct {
		std::string name;
		bool ok;
	} cases[] = {
		{"vpn.isp.example", true},
		{"10.0.0.1", true},
		{"a", true},
		{"9-x.example.", true},
		{longest, true},
		{too_long, false},
		{"", false},
		{"-x", false},
		{".x", false},
		{"vpn_1.example", false},
		{"a b", false},
		{"a;b", false},
		{"a'b", false},
		{"$(x)", false},
		{"a\nb", false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(valid_server_name(c.name.c_str()), c.ok);
	}
	EXPECT_FALSE(valid_server_name(nullptr));
}

// A literal comes back as it is; what is no server name is never looked up
// and reads 0.0.0.0, as does a buffer too small for an address.
TEST(ServerNames, GetIPFromName)
{
	struct {
		const char *name, *want;
	} cases[] = {
		{"192.0.2.7", "192.0.2.7"}, {"localhost", "127.0.0.1"}, {"", "0.0.0.0"},
		{"a;b", "0.0.0.0"},         {"-x", "0.0.0.0"},          {"$(reboot)", "0.0.0.0"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Filled beforehand, so a call that returned without writing would be noticed. The
		// returned pointer is the caller's own buffer, which lets the call be used directly as an
		// argument.
		char buf[64] = "left over";
		EXPECT_EQ(getIPFromName(c.name, buf, sizeof buf), buf);
		EXPECT_STREQ(buf, c.want);
	}
	char buf[64] = "left over";
	EXPECT_STREQ(getIPFromName(nullptr, buf, sizeof buf), "0.0.0.0");
}

namespace {

// Names a path in a scratch directory but creates nothing there, so each test decides what the
// writer finds. dir has to stay above path, because members are initialised in the order of their
// declaration.
struct Fifo {
	ScratchDir dir{"fifo"};
	std::string path = dir.path + "/ctl";
	long elapsed_ms = 0;
	int write(std::string_view data, int timeout_ms)
	{
		// The steady clock keeps the measured time right even if the system time is set meanwhile.
		auto t0 = std::chrono::steady_clock::now();
		int rc = write_fifo(path.c_str(), data, timeout_ms);
		elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
				     std::chrono::steady_clock::now() - t0)
				     .count();
		return rc;
	}
};

// Gives an empty string for a file that cannot be opened.
std::string slurp(const std::string &path)
{
	std::ifstream f(path);
	return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace

// The connect request's channel: written only to a FIFO that has a reader,
// never created, never through a link, and never waiting past its limit.
TEST(WriteFifo, OnlyToAFifoWithAReader)
{
	{
		SCOPED_TRACE("missing: not created, given up at the limit");
		Fifo f;
		EXPECT_EQ(f.write("c x\n", 300), -ENOENT);
		// Both bounds matter: at least 250 ms shows that the writer kept trying, and less than
		// 1000 that it stopped near its limit of 300, with room for a slow machine. The error
		// returned is that of the missing file, not a timeout of its own.
		EXPECT_GE(f.elapsed_ms, 250);
		EXPECT_LT(f.elapsed_ms, 1000);
		EXPECT_FALSE(std::filesystem::exists(f.path));
	}
	{
		SCOPED_TRACE("regular file: refused at once, unchanged");
		Fifo f;
		std::ofstream(f.path) << "old";
		// The limit is 3000 ms but the answer has to come within 500: waiting cannot turn a
		// regular file into a FIFO, so there is no second try.
		EXPECT_EQ(f.write("c x\n", 3000), -EINVAL);
		EXPECT_LT(f.elapsed_ms, 500);
		EXPECT_EQ(slurp(f.path), "old");
	}
	{
		SCOPED_TRACE("dead reader: no block, given up at the limit");
		Fifo f;
		ASSERT_EQ(mkfifo(f.path.c_str(), 0600), 0);
		// ENXIO is what a non-blocking open for writing gives on a FIFO without a reader. A
		// blocking open would wait here for good and hang the test.
		EXPECT_EQ(f.write("c x\n", 300), -ENXIO);
		EXPECT_LT(f.elapsed_ms, 1000);
	}
	{
		SCOPED_TRACE("a link to a FIFO is not followed");
		Fifo f;
		std::string real = f.dir.path + "/real";
		ASSERT_EQ(mkfifo(real.c_str(), 0600), 0);
		// Opened without blocking, as there is no writer yet. With a reader present, the refusal
		// below can only come from the link.
		int rd = open(real.c_str(), O_RDONLY | O_NONBLOCK);
		ASSERT_GE(rd, 0);
		ASSERT_EQ(symlink(real.c_str(), f.path.c_str()), 0);
		EXPECT_EQ(f.write("c x\n", 3000), -ELOOP);
		char buf[16];
		// On a non-blocking FIFO, 0 means empty with no writer, whereas a writer still holding it
		// open would give -1 and written data its length.
		EXPECT_EQ(read(rd, buf, sizeof buf), 0) << "nothing written, no writer left";
		close(rd);
	}
	{
		SCOPED_TRACE("a reader: the whole line");
		Fifo f;
		ASSERT_EQ(mkfifo(f.path.c_str(), 0600), 0);
		int rd = open(f.path.c_str(), O_RDONLY | O_NONBLOCK);
		ASSERT_GE(rd, 0);
		EXPECT_EQ(f.write("c lns.isp.example\n", 300), 0);
		char buf[64] = {};
		// "c " is 2 bytes, the name 15 and the line break 1, together 18. Reading one byte less
		// than the zeroed buffer holds keeps it terminated for the string comparison. The data
		// outlives the writer because the reader stayed open.
		EXPECT_EQ(read(rd, buf, sizeof buf - 1), 18);
		EXPECT_STREQ(buf, "c lns.isp.example\n");
		close(rd);
	}
	{
		SCOPED_TRACE("a reader that comes late: tried again");
		Fifo f;
		// For the first 250 ms the writer finds no file, and then perhaps a FIFO without a reader
		// for a moment; it has to get over both. The reader then stays open for 400 ms, so that
		// one of the repeated tries falls into that time.
		std::thread late([&] {
			std::this_thread::sleep_for(std::chrono::milliseconds(250));
			mkfifo(f.path.c_str(), 0600);
			int rd = open(f.path.c_str(), O_RDONLY | O_NONBLOCK);
			std::this_thread::sleep_for(std::chrono::milliseconds(400));
			if (rd >= 0)
				close(rd);
		});
		EXPECT_EQ(f.write("c x\n", 2000), 0);
		// Somewhat below the thread's 250 ms, because the thread may start sleeping before the
		// clock is read.
		EXPECT_GE(f.elapsed_ms, 200);
		// The thread uses f by reference and must end before f does; destroying a thread that was
		// not joined would also end the program. That is why the checks above are EXPECT, which
		// does not leave the block early.
		late.join();
	}
}

TEST(Listen, TriggersOnLanHostsToTheInternet)
{
	// Gives the address in network byte order, the way it stands in a packet, so it can be copied
	// into the header unchanged.
	auto ip = [](const char *a) {
		in_addr x;
		inet_pton(AF_INET, a, &x);
		return x.s_addr;
	};
	LanNet lan{ip("192.168.1.1"), ip("255.255.255.0")};
	struct {
		const char *name, *src, *dst;
		bool fires;
	} cases[] = {
		{"host to the Internet", "192.168.1.10", "8.8.8.8", true},
		{"host to another private net", "192.168.1.10", "10.1.2.3", true},
		{"host to the router", "192.168.1.10", "192.168.1.1", false},
		{"host to another host", "192.168.1.10", "192.168.1.20", false},
		{"host to the LAN broadcast", "192.168.1.10", "192.168.1.255", false},
		{"host to everyone", "192.168.1.10", "255.255.255.255", false},
		{"host to a multicast group", "192.168.1.10", "239.255.255.250", false},
		{"DHCP discover", "0.0.0.0", "255.255.255.255", false},
		{"the router itself", "192.168.1.1", "8.8.8.8", false},
		{"not from the LAN", "10.0.0.7", "8.8.8.8", false},
		{"loopback", "192.168.1.10", "127.0.0.1", false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// 0x45 is IP version 4 with a header of 5 words, 5 * 4 = 20 bytes. Source and destination
		// stand at offsets 12 and 16. The rest, checksum and total length included, stays zero, so
		// firing must not depend on it.
		unsigned char pkt[20] = {0x45};
		uint32_t s = ip(c.src), d = ip(c.dst);
		memcpy(pkt + 12, &s, 4);
		memcpy(pkt + 16, &d, 4);
		EXPECT_EQ(listen_triggers(pkt, sizeof pkt, lan), c.fires);
	}
	// The same addresses as the first row, which fires, so each refusal below comes from the one
	// thing changed.
	unsigned char pkt[20] = {0x45};
	uint32_t s = ip("192.168.1.10"), d = ip("8.8.8.8");
	memcpy(pkt + 12, &s, 4);
	memcpy(pkt + 16, &d, 4);
	EXPECT_FALSE(listen_triggers(pkt, 19, lan)) << "short";
	// The upper half of the byte is the version, now 6, while the length stays at 5 words.
	pkt[0] = 0x65;
	EXPECT_FALSE(listen_triggers(pkt, 20, lan)) << "IPv6";
	// Version 4 again, but 4 words are 16 bytes, which would end the header before the destination
	// address.
	pkt[0] = 0x44;
	EXPECT_FALSE(listen_triggers(pkt, 20, lan)) << "header length below 5 words";
}
