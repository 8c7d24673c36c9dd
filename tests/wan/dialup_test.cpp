// The dial-up pieces that need no daemon: pppd's PPPoE options, the value
// checks and quoting, the private directories, the secrets files, the VDSL
// device choice, pppoecd's argument vector, pppoecd's pid report and the
// heartbeat server with its login file.
#include "platform/nvram.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"
#include "tests/scratch_dir.h"
#include "wan/dialup.h"
#include "wan/wan.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char *, const char *>>;

// Stores the pairs in order, so a later value replaces an earlier one under the same key. The
// tests use this to lay a case's settings over the common ones.
void apply(const Settings &s)
{
	for (const auto &[k, v] : s)
		nvram_set(k, v);
}

// Compares whole lines, not parts, so the expected text has to include the "log" prefix and the
// source name.
bool logged(const std::vector<std::string> &calls, const std::string &line)
{
	for (const auto &c : calls)
		if (c == line)
			return true;
	return false;
}

// The account most cases start from; its values appear in the expected texts, so a change here has
// to be made there too.
const Settings kAccount = {{"ppp_username", "user@isp"}, {"ppp_passwd", "secret"}};

// The lines every session has between the device and the account.
constexpr const char *kFixedLines =
	"noipdefault\nnoauth\ndefaultroute\nnoaccomp\nnobsdcomp\nnodeflate\nnopcomp\n";

} // namespace

TEST(PppoeOptions, WholeFilePerCase)
{
	// The expected files are put together from shared pieces in the order the options must appear.
	// mid holds the lines for compression and MPPE both off, so the case that turns them on spells
	// out its own text around kFixedLines.
	std::string mid = std::string("noccp\nnomppc\n") + kFixedLines + "nomppe\n";
	std::string account = "usepeerdns\nuser 'user@isp'\npassword 'secret'\ndefault-asyncmap\n";
	std::string persist = "persist\nlcp-echo-interval 3\nlcp-echo-failure 20\nlcp-echo-adaptive\n";
	std::string head = "plugin /usr/lib/rp-pppoe.so\n";
	// Rules the rows pin down: the plugin line is followed by a line for service and host-uniq,
	// left empty when neither is set. The idle time is in minutes, so 5 gives idle 300, and the
	// echo interval is twice that, 600. With mtu_enable, wan_mtu wins over pppoe_ppp_mtu and sets
	// both mtu and mru, except that 0 writes neither. Without it, the two own values count
	// separately and a non-number drops just its own line.
	struct {
		const char *name;
		Settings settings;
		bool dual;
		std::string want;
	} cases[] = {
		{"plain, empty service line", {}, false, head + "\nnic-eth1\n" + mid + account + persist},
		{"demand idle 5",
		 {{"ppp_demand", "1"}, {"ppp_idletime", "5"}},
		 false,
		 "connect true\n" + head + "\nnic-eth1\n" + mid + account +
			 "demand\nidle 300\n10.112.112.112:10.112.112.113\nlcp-echo-interval "
			 "600\nlcp-echo-failure 10\n"
			 "lcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\nktune\n"},
		{"dual ignores demand",
		 {{"ppp_demand", "1"}, {"ppp_idletime", "5"}},
		 true,
		 head + "\nnic-eth1\n" + mid + account + persist},
		{"service and host-uniq",
		 {{"pppoe_service", "fast"}, {"pppoe_host_uniq", "ab12"}},
		 false,
		 head + " rp_pppoe_service fast host-uniq ab12\nnic-eth1\n" + mid + account + persist},
		{"host-uniq only",
		 {{"pppoe_host_uniq", "ab12"}},
		 false,
		 head + " host-uniq ab12\nnic-eth1\n" + mid + account + persist},
		{"mppe, compression, multilink, asyncmap, debug",
		 {{"ppp_mppe", "mppe required,stateless"},
		  {"ppp_compression", "1"},
		  {"ppp_mlppp", "1"},
		  {"ppp_asyncmap", "1"},
		  {"ppp_debug", "1"}},
		 false,
		 head + "\nnic-eth1\nmppc\n" + kFixedLines +
			 "mppe required,stateless\nmp\nusepeerdns\nuser 'user@isp'\npassword "
			 "'secret'\nasyncmap 0\n"
			 "debug\n" +
			 persist},
		{"mtu_enable with wan_mtu",
		 {{"mtu_enable", "1"}, {"wan_mtu", "1480"}, {"pppoe_ppp_mtu", "1400"}},
		 false,
		 head + "\nnic-eth1\n" + mid + account + "mtu 1480\nmru 1480\n" + persist},
		{"mtu_enable with wan_mtu 0",
		 {{"mtu_enable", "1"}, {"wan_mtu", "0"}},
		 false,
		 head + "\nnic-eth1\n" + mid + account + persist},
		{"own ppp mtu and mru",
		 {{"pppoe_ppp_mtu", "1452"}, {"pppoe_ppp_mru", "1460"}, {"wan_mtu", "1480"}},
		 false,
		 head + "\nnic-eth1\n" + mid + account + "mtu 1452\nmru 1460\n" + persist},
		{"own mru only, mtu garbage",
		 {{"pppoe_ppp_mtu", "x"}, {"pppoe_ppp_mru", "1460"}},
		 false,
		 head + "\nnic-eth1\n" + mid + account + "mru 1460\n" + persist},
		{"ipv6",
		 {{"ipv6_enable", "1"}},
		 false,
		 head + "\nnic-eth1\n" + mid + account + persist + "+ipv6\n"},
		{"ipv6 with demand",
		 {{"ipv6_enable", "1"}, {"ppp_demand", "1"}, {"ppp_idletime", "1"}},
		 false,
		 "connect true\n" + head + "\nnic-eth1\n" + mid + account +
			 "demand\nidle 60\n10.112.112.112:10.112.112.113\nlcp-echo-interval "
			 "120\nlcp-echo-failure 10\n"
			 "lcp-echo-adaptive\nipcp-accept-remote\nipcp-accept-local\nktune\n+ipv6\nipv6 "
			 ",::123\n"},
		{"ipv6 dual",
		 {{"ipv6_enable", "1"}},
		 true,
		 head + "\nnic-eth1\n" + mid + account + persist + "ipv6 ,\n"},
		{"quotes in the account",
		 {{"ppp_username", "o'neil"}, {"ppp_passwd", "p\\a\"ss"}},
		 false,
		 head + "\nnic-eth1\n" + mid +
			 "usepeerdns\nuser 'o\\'neil'\npassword 'p\\\\a\"ss'\ndefault-asyncmap\n" + persist},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Made inside the loop because the cases rely on settings being absent, such as ppp_demand
		// after a case that set it. The account goes in first so that a case can replace it, as
		// the one with quotes does.
		TempStore store;
		apply(kAccount);
		apply(c.settings);
		std::string text;
		ASSERT_TRUE(pppoe_options(c.dual, "eth1", &text));
		EXPECT_EQ(text, c.want);
	}
}

TEST(PppoeOptions, RefusedValuesWriteNothing)
{
	// Each row spoils one value of an otherwise valid setup, so the refusal can be put down to
	// that value. A null value stands for the password of 256 bytes, which is built in the loop.
	struct {
		const char *name;
		const char *key, *value;
		const char *device;
	} cases[] = {
		{"user with a plugin line", "ppp_username", "u\nplugin /x.so", "eth1"},
		{"password with CR", "ppp_passwd", "pw\rdebug", "eth1"},
		{"password of 256 bytes", "ppp_passwd", nullptr, "eth1"},
		{"service with a blank", "pppoe_service", "a b", "eth1"},
		{"host-uniq with a quote", "pppoe_host_uniq", "a\"b", "eth1"},
		{"mppe of two lines", "ppp_mppe", "mppe required\nplugin /x.so", "eth1"},
		{"device no interface name", "ppp_username", "u", "eth1 x"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TempStore store;
		FakeSys sys;
		apply(kAccount);
		std::string long_pw(256, 'p');
		nvram_set(c.key, c.value ? c.value : long_pw.c_str());
		// Starting from a known text shows that a refusal leaves the caller's string as it was,
		// not emptied or half filled.
		std::string text = "old";
		EXPECT_FALSE(pppoe_options(false, c.device, &text));
		EXPECT_EQ(text, "old");
		// The refusal may be logged, but the refused text must not be: neither the smuggled plugin
		// line nor the start of the password may appear in what was recorded.
		for (const auto &line : sys.take()) {
			EXPECT_EQ(line.find("plugin /x.so"), std::string::npos) << line;
			EXPECT_EQ(line.find("pw"), std::string::npos) << line;
		}
	}
	// 255 bytes are kept whole.
	TempStore store;
	apply(kAccount);
	std::string pw(255, 'p');
	nvram_set("ppp_passwd", pw.c_str());
	std::string text;
	ASSERT_TRUE(pppoe_options(false, "eth1", &text));
	// The closing quote and line end are part of the search, so a password cut short or continued
	// would not match.
	EXPECT_NE(text.find("password '" + pw + "'\n"), std::string::npos);
}

TEST(DialupValues, ChecksAndQuoting)
{
	// line_ok refuses what would end a line or a C string: LF, CR and NUL. word_ok refuses these
	// and also blanks, quotes and backslashes; shell characters such as ; and $( pass both.
	// Quoting escapes the backslash and just the quote character in use, so a"b becomes "a\"b" in
	// double quotes but stays 'a"b' in single ones. The NUL row gives its length because a plain
	// literal would end at the a.
	struct {
		const char *name;
		std::string value;
		bool line_ok, word_ok;
		const char *dquoted, *squoted;
	} cases[] = {
		{"plain", "abc", true, true, "\"abc\"", "'abc'"},
		{"double quote", "a\"b", true, false, "\"a\\\"b\"", "'a\"b'"},
		{"single quote", "a'b", true, false, "\"a'b\"", "'a\\'b'"},
		{"backslash", "a\\b", true, false, "\"a\\\\b\"", "'a\\\\b'"},
		{"semicolon", "a;reboot", true, true, "\"a;reboot\"", "'a;reboot'"},
		{"command substitution", "$(reboot)", true, true, "\"$(reboot)\"", "'$(reboot)'"},
		{"blank", "q z", true, false, "\"q z\"", "'q z'"},
		{"LF", "a\nb", false, false, nullptr, nullptr},
		{"CR", "a\rb", false, false, nullptr, nullptr},
		{"NUL", std::string("a\0b", 3), false, false, nullptr, nullptr},
		{"empty", "", true, true, "\"\"", "''"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		FakeSys sys;
		EXPECT_EQ(dialup_single_line("the_key", c.value), c.line_ok);
		EXPECT_EQ(dialup_word("the_key", c.value), c.word_ok);
		// A complaint has to name the key so the owner can find the setting, but must not show the
		// value, which can be a password.
		for (const auto &line : sys.take()) {
			EXPECT_NE(line.find("the_key"), std::string::npos) << line;
			// An empty value is found at position 0 of every string, so without this test the
			// search would fail on any logged line.
			if (!c.value.empty())
				EXPECT_EQ(line.find(c.value), std::string::npos) << "value logged: " << line;
		}
		// Null marks the values that both checks refuse; quoting has no expected result for them.
		if (c.dquoted) {
			EXPECT_EQ(dialup_quoted(c.value), c.dquoted);
			EXPECT_EQ(dialup_quoted(c.value, '\''), c.squoted);
		}
	}
	// The limit is 255 bytes for the user as well as for the password, and 256 is refused in
	// either place.
	EXPECT_TRUE(dialup_account_ok("u", "user", "p", std::string(255, 'x')));
	EXPECT_FALSE(dialup_account_ok("u", "user", "p", std::string(256, 'x')));
	EXPECT_FALSE(dialup_account_ok("u", std::string(256, 'x'), "p", "pw"));
}

TEST(DialupFiles, PrivateDirectory)
{
	ScratchDir dir;
	FakeSys sys;
	std::string d = dir.path + "/ppp";
	// lstat looks at a link itself, not at its target. The mask keeps the setuid, setgid and
	// sticky bits in the comparison, and -1 for a missing path cannot equal a real mode.
	auto mode = [](const std::string &p) {
		struct stat st;
		return lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
	};
	// The first call has to create the directory, the second below finds it existing with a mode
	// open to everyone and has to tighten it.
	ASSERT_TRUE(dialup_private_dir(d.c_str()));
	EXPECT_EQ(mode(d), 0700);
	chmod(d.c_str(), 0777);
	ASSERT_TRUE(dialup_private_dir(d.c_str())) << "a wrong mode is fixed";
	EXPECT_EQ(mode(d), 0700);

	std::string target = dir.path + "/elsewhere";
	mkdir(target.c_str(), 0777);
	// mkdir's mode is reduced by the umask, so chmod sets 0777 exactly; otherwise the later
	// comparison would depend on who runs the test.
	chmod(target.c_str(), 0777);
	std::string link = dir.path + "/link";
	ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
	// Following the link would change the mode of a directory somebody else chose, so the link is
	// refused although it leads to a directory.
	EXPECT_FALSE(dialup_private_dir(link.c_str()));
	EXPECT_EQ(mode(target), 0777) << "the link's target is left alone";

	std::string file = dir.path + "/file";
	FILE *fp = fopen(file.c_str(), "w");
	ASSERT_TRUE(fp);
	fclose(fp);
	// A regular file at the path is refused too, and the log line has to name that path.
	EXPECT_FALSE(dialup_private_dir(file.c_str()));
	EXPECT_TRUE(logged(sys.take(), "log dialup: " + file + " is no directory of ours, refused"));
}

TEST(DialupFiles, SecretsWrittenWholeAndPrivate)
{
	FakeSys sys;
	ASSERT_TRUE(write_ppp_secrets("us\"er", "p\\w"));
	// Each file is written in one call that carries its mode, PAP before CHAP. The comparison
	// covers the whole list, so an additional call would fail the test as well.
	std::vector<std::string> want = {"write_file /tmp/ppp/pap-secrets 0600",
					 "write_file /tmp/ppp/chap-secrets 0600"};
	EXPECT_EQ(sys.take(), want);
	// Both words stand in double quotes with inner quotes and backslashes escaped, the form
	// dialup_quoted gives by default: the user us"er is written as "us\"er". The stars leave the
	// server and the address open. Both files hold the same line.
	EXPECT_EQ(sys.files["/tmp/ppp/pap-secrets"], "\"us\\\"er\" * \"p\\\\w\" *\n");
	EXPECT_EQ(sys.files["/tmp/ppp/chap-secrets"], sys.files["/tmp/ppp/pap-secrets"]);
}

TEST(PppoeDevice, ChoicePerLayout)
{
	// base is the port and device is what the session runs on. vlan2 has the base eth2, and with
	// VDSL the device is the base plus .0007. IPTV needs three settings together: wan_vdsl 1,
	// dtag_vlan8 1 and dtag_bng 0. Linux interface names hold at most 15 characters, so the 11 of
	// abcdefghijk plus the 5 of .0007 are one too many; without VDSL the same port is accepted,
	// but with an empty base.
	struct {
		const char *name;
		const char *linkdev;
		Settings settings;
		bool ok;
		const char *base, *device;
		bool vdsl, iptv;
	} cases[] = {
		{"plain port", "eth1", {}, true, "eth1", "eth1", false, false},
		{"switch VLAN, no VDSL", "vlan2", {}, true, "eth2", "vlan2", false, false},
		{"VDSL on a switch VLAN",
		 "vlan2",
		 {{"wan_vdsl", "1"}},
		 true,
		 "eth2",
		 "eth2.0007",
		 true,
		 false},
		{"VDSL with IPTV",
		 "eth0",
		 {{"wan_vdsl", "1"}, {"dtag_vlan8", "1"}, {"dtag_bng", "0"}},
		 true,
		 "eth0",
		 "eth0.0007",
		 true,
		 true},
		{"VDSL, BNG: no IPTV",
		 "eth0",
		 {{"wan_vdsl", "1"}, {"dtag_vlan8", "1"}, {"dtag_bng", "1"}},
		 true,
		 "eth0",
		 "eth0.0007",
		 true,
		 false},
		{"IPTV without VDSL",
		 "eth0",
		 {{"dtag_vlan8", "1"}, {"dtag_bng", "0"}},
		 true,
		 "eth0",
		 "eth0",
		 false,
		 false},
		{"long port, no VDSL", "abcdefghijk", {}, true, "", "abcdefghijk", false, false},
		{"long port, VDSL", "abcdefghijk", {{"wan_vdsl", "1"}}, false, "", "", false, false},
		{"bad link device", "eth1 reboot", {}, false, "", "", false, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TempStore store;
		apply(c.settings);
		PppoeDevice dev;
		EXPECT_EQ(pppoe_device_choice(c.linkdev, &dev), c.ok);
		// The device's fields are compared just for accepted cases, so the empty strings in the
		// refused rows are not checked.
		if (!c.ok)
			continue;
		EXPECT_EQ(dev.base, c.base);
		EXPECT_EQ(dev.device, c.device);
		EXPECT_EQ(dev.vdsl, c.vdsl);
		EXPECT_EQ(dev.iptv, c.iptv);
	}
}

TEST(Pppoecd, ArgvPerLink)
{
	// Settings for both links at once: link 0 reads the plain keys and link 1 those ending in _1,
	// so a mix-up would show as u0 in place of u1. MTU, idle time and redial period have no second
	// key here and serve both links.
	const Settings common = {{"ppp_username", "u0"},    {"ppp_passwd", "p0"}, {"ppp_username_1", "u1"},
				 {"ppp_passwd_1", "p1"},    {"wan_mtu", "1492"},  {"ppp_idletime", "5"},
				 {"ppp_redialperiod", "30"}};
	auto words = [](std::initializer_list<const char *> l) {
		return std::vector<std::string>(l.begin(), l.end());
	};
	// -R takes no value, so once it is in the list the two-column layout no longer shows pairs:
	// svc belongs to the -s in the row above. -P carries the link number. -i is 0 unless the
	// link's own demand flag is set, and then the idle time in seconds, 5 * 60 = 300. -R appears
	// for link 0 and not for link 1, and a redial period of 0 turns -N into -1. An empty list
	// means the settings were refused.
	struct {
		const char *name;
		int n;
		Settings settings;
		std::vector<std::string> want;
	} cases[] = {
		{"link 0", 0, {}, words({"pppoecd", "vlan2",
					 "-u",      "u0",
					 "-p",      "p0",
					 "-r",      "1492",
					 "-t",      "1492",
					 "-i",      "0",
					 "-I",      "10",
					 "-T",      "20",
					 "-P",      "0",
					 "-N",      "5",
					 "-C",      "disconnected_pppoe",
					 "-R",      "-k"})},
		{"link 1 on demand, no -R",
		 1,
		 {{"ppp_demand_1", "1"}, {"ppp_demand", "0"}},
		 words({"pppoecd", "vlan2",
			"-u",      "u1",
			"-p",      "p1",
			"-r",      "1492",
			"-t",      "1492",
			"-i",      "300",
			"-I",      "10",
			"-T",      "20",
			"-P",      "1",
			"-N",      "5",
			"-C",      "disconnected_pppoe",
			"-k"})},
		{"period 0, service, ac, fixed address",
		 0,
		 {{"ppp_redialperiod", "0"},
		  {"ppp_service", "svc"},
		  {"ppp_ac", "ac1"},
		  {"ppp_static", "1"},
		  {"ppp_static_ip", "10.1.2.3"},
		  {"ppp_demand", "1"}},
		 words({"pppoecd",  "vlan2",
			"-u",       "u0",
			"-p",       "p0",
			"-r",       "1492",
			"-t",       "1492",
			"-i",       "300",
			"-I",       "10",
			"-T",       "20",
			"-P",       "0",
			"-N",       "-1",
			"-C",       "disconnected_pppoe",
			"-R",       "-s",
			"svc",      "-a",
			"ac1",      "-L",
			"10.1.2.3", "-k"})},
		{"link 1 service of its own",
		 1,
		 {{"ppp_service", "svc"}, {"ppp_service_1", "svc1"}},
		 words({"pppoecd", "vlan2",
			"-u",      "u1",
			"-p",      "p1",
			"-r",      "1492",
			"-t",      "1492",
			"-i",      "0",
			"-I",      "10",
			"-T",      "20",
			"-P",      "1",
			"-N",      "5",
			"-C",      "disconnected_pppoe",
			"-s",      "svc1",
			"-k"})},
		{"fixed address that is no address",
		 0,
		 {{"ppp_static", "1"}, {"ppp_static_ip", "1.2.3.4;reboot"}},
		 {}},
		{"password with a line break", 1, {{"ppp_passwd_1", "p\nx"}}, {}},
		{"service with a blank", 0, {{"ppp_service", "a b"}}, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TempStore store;
		apply(common);
		apply(c.settings);
		// Comparing the whole vector fixes the order of the words too, and shows that a refusal
		// returns no words at all, not a partial command.
		EXPECT_EQ(pppoecd_argv(c.n, "vlan2"), c.want);
	}
	// With the common settings in place, the blank in the device name is the one thing left to
	// refuse.
	TempStore store;
	apply(common);
	EXPECT_TRUE(pppoecd_argv(0, "vlan2 x").empty());
}

TEST(Pppoecd, PidReport)
{
	// The words after the command name are link, pid and interface. An accepted report fills the
	// two keys of its own link and leaves the other link's alone; a refused one must store
	// nothing, not even the parts that were valid.
	struct {
		const char *name;
		std::vector<const char *> argv;
		int status;
		const char *pid0, *ifname0, *pid1, *ifname1;
	} cases[] = {
		{"link 0", {"set-pppoepid", "0", "345", "ppp0"}, 0, "345", "ppp0", "", ""},
		{"link 1", {"set-pppoepid", "1", "346", "ppp1"}, 0, "", "", "346", "ppp1"},
		{"link 2", {"set-pppoepid", "2", "345", "ppp0"}, 1, "", "", "", ""},
		{"pid 1", {"set-pppoepid", "0", "1", "ppp0"}, 1, "", "", "", ""},
		{"pid with text", {"set-pppoepid", "0", "34x", "ppp0"}, 1, "", "", "", ""},
		{"bad name", {"set-pppoepid", "0", "345", "ppp0/x"}, 1, "", "", "", ""},
		{"missing name", {"set-pppoepid", "0", "345"}, 1, "", "", "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TempStore store;
		// The pointers lead to string literals with const cast away, so the routine must not write
		// into its arguments. As usual for argv, the null at the end is not part of the count.
		std::vector<char *> argv;
		for (const char *a : c.argv)
			argv.push_back(const_cast<char *>(a));
		argv.push_back(nullptr);
		EXPECT_EQ(set_pppoepid_main(static_cast<int>(c.argv.size()), argv.data()), c.status);
		// An unset key is expected to read as an empty string here, so these lines do not tell
		// unset from set to nothing.
		EXPECT_STREQ(nvram_safe_get("pppoe_pid0"), c.pid0);
		EXPECT_STREQ(nvram_safe_get("pppoe_ifname0"), c.ifname0);
		EXPECT_STREQ(nvram_safe_get("pppoe_pid1"), c.pid1);
		EXPECT_STREQ(nvram_safe_get("pppoe_ifname1"), c.ifname1);
	}
}

TEST(Heartbeat, ServerChoiceAndLoginFile)
{
	struct {
		const char *name;
		Settings settings;
		const char *server, *domain;
		bool gateway_logged;
	} cases[] = {
		{"explicit server",
		 {{"hb_server_ip", "10.9.9.9"}, {"wan_get_domain", "north.hbnet.example"}},
		 "10.9.9.9",
		 "",
		 false},
		{"0.0.0.0 is unset",
		 {{"hb_server_ip", "0.0.0.0"}, {"wan_get_domain", "north.hbnet.example"}},
		 "sm-server",
		 "north.hbnet.example",
		 false},
		{"regional domain",
		 {{"wan_get_domain", "central.hbnet.example"}},
		 "sm-server",
		 "central.hbnet.example",
		 false},
		{"other domain: gateway", {{"wan_get_domain", "isp.example"}}, "10.0.0.1", "", true},
		{"no domain: gateway", {}, "10.0.0.1", "", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TempStore store;
		FakeSys sys;
		apply(kAccount);
		// Set for every case, so those that expect another server also prove that an available
		// gateway was passed over.
		nvram_set("wan_gateway", "10.0.0.1");
		apply(c.settings);
		HbServer hb = hb_server_choice();
		EXPECT_EQ(hb.server, c.server);
		EXPECT_EQ(hb.domain, c.domain);
		EXPECT_EQ(logged(sys.take(), "log heartbeat: Can't find HB server from domain! Use gateway."),
			  c.gateway_logged);
		std::string conf;
		// The file is built from the choice made above, so this checks both steps together: the
		// server goes into the authserver line as chosen.
		ASSERT_TRUE(bpalogin_conf(hb, &conf));
		std::string want =
			std::string("username user@isp\npassword secret\nauthserver ") + c.server + "\n";
		// The authdomain line is left out altogether when the choice has no domain, rather than
		// written with an empty value.
		if (*c.domain)
			want += std::string("authdomain ") + c.domain + "\n";
		want += "localport 5050\nlogging syslog\ndebuglevel 2\nminheartbeatinterval "
			"60\nmaxheartbeatinterval "
			"420\nconnectedprog hb_connect\ndisconnectedprog hb_disconnect\n";
		EXPECT_EQ(conf, want);
	}
	// One bad value per row, each reaching the file by another way: the account, the gateway used
	// as fallback, and the explicit server. A line break in the first two would otherwise add a
	// line of its own to the login file, such as another connectedprog.
	struct {
		const char *name;
		Settings settings;
	} refused[] = {
		{"password with a line break", {{"ppp_passwd", "pw\nconnectedprog /x"}}},
		{"gateway no address", {{"wan_gateway", "10.0.0.1\nx"}}},
		{"server no address", {{"hb_server_ip", "host;reboot"}}},
	};
	for (const auto &c : refused) {
		SCOPED_TRACE(c.name);
		TempStore store;
		apply(kAccount);
		nvram_set("wan_gateway", "10.0.0.1");
		apply(c.settings);
		std::string conf = "old";
		// The result that counts is that of bpalogin_conf, whatever the choice before it made of
		// the bad value; on refusal the caller's text stays as it was.
		EXPECT_FALSE(bpalogin_conf(hb_server_choice(), &conf));
		EXPECT_EQ(conf, "old");
	}
}
