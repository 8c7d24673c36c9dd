// Settings repair, migration, the failed-boot counter and the TCP settings,
// each against a store of its own.
#include "core/boot.h"
#include "orvane_build.h"
#include "platform/nvram.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// nullptr as a value: the key must not exist.
using Settings = std::vector<std::pair<const char *, const char *>>;

// A global because the hook takes no argument that could carry a counter; a test that reads it
// must set it to 0 first, as other cases raise it too.
int g_overclockings;
void count_overclocking() { g_overclockings++; }

// Boot inputs for a router with one radio, 100 MiB free and 128 MiB in total. The radio count
// comes first here, so a case that sets memory has to pass the radios as well.
BootFacts facts(int radios = 1, unsigned long long memfree = 100ULL << 20,
		unsigned long long memtotal = 128ULL << 20)
{
	// Initialized by position: the order is that of the fields of BootFacts, with free memory
	// before total, and not that of the parameters above.
	return {memfree, memtotal, radios, 0, false, count_overclocking};
}

// Values given here are real strings; nullptr has its meaning of an absent key only in
// expect_settings.
void preset(const Settings &s)
{
	for (auto &[k, v] : s)
		nvram_set(k, v);
}

// Checks only the keys listed, so a case says nothing about the others. The checks are non-fatal
// and one run reports every mismatch of the list.
void expect_settings(const Settings &want)
{
	for (auto &[k, v] : want) {
		SCOPED_TRACE(k);
		// The "(unset)" text makes a missing key differ visibly from an empty one: an expected ""
		// fails when the key does not exist.
		if (v)
			EXPECT_STREQ(v, nvram_get(k) ? nvram_get(k) : "(unset)");
		else
			EXPECT_EQ(nullptr, nvram_get(k));
	}
}

// An asynchronous commit runs in a detached child: wait for its image before
// the store's directory goes.
void settle(const TempStore &store, bool committed)
{
	fs::path image = store.root + "/persist/nvram.img";
	// Polls every 10 ms, at most 300 times, so about 3 s; running out of time is no failure here.
	// Without a commit the loop ends at once.
	for (int i = 0; committed && i < 300 && !fs::exists(image); i++)
		usleep(10000);
	// A further 5 ms after the image appears leaves the child time to finish.
	usleep(committed ? 5000 : 0);
}

// What an empty store holds after restore_defaults_with. Two things differ from the factory table
// checked in HoldsWhatBootRelies: the interface names are not in that table, and its dhcp_start
// "100" has become a full address with the first three numbers of lan_ipaddr, giving
// 192.168.1.100.
const Settings kFactoryLook = {
	{"router_name", "orvane"},
	{"nvram_ver", "13"},
	{"lan_ipaddr", "192.168.1.1"},
	{"lan_ifname", "br0"},
	{"wan_ifnames", "vlan2"},
	{"lan_ifnames", "vlan1 vlan2 ra0 ba0"},
	{"http_username", DEFAULT_USER_HASH},
	{"http_passwd", DEFAULT_PASSWORD_HASH},
	{"dhcp_start", "192.168.1.100"},
	{"https_enable", "0"},
	{"telnetd_enable", "0"},
	{"os_version", BUILD_REVISION},
	{"os_date", BUILD_DATE},
	{"wanup", "0"},
};

} // namespace

// Covers when the store is erased (no router_name, sv_restore_defaults 1, product_name INSPECTION)
// and what is repaired when it is kept. A bad login name replaces name and password together, even
// if only one is wrong. clkfreq "600,300,150" yields overclocking "600", its first number, unless
// overclocking is already set.
TEST(RestoreDefaults, Cases)
{
	struct Case {
		const char *name;
		Settings before;
		BootFacts f;
		// A key with nullptr must be gone, which is how the erasing rows prove that foreign keys
		// such as foo do not survive.
		Settings after;
	} cases[] = {
		{"first boot", {}, facts(), kFactoryLook},
		{"first boot, one radio",
		 {},
		 facts(1),
		 {{"wl0_ssid", "orvane"}, {"wl1_ssid", nullptr}, {"wl2_ssid", nullptr}}},
		{"two radios", {}, facts(2), {{"wl1_ssid", "orvane_5g"}, {"wl2_ssid", nullptr}}},
		{"three radios", {}, facts(3), {{"wl1_ssid", "orvane_5g"}, {"wl2_ssid", "orvane_6g"}}},
		{"sv_restore_defaults erases",
		 {{"router_name", "mine"},
		  {"sv_restore_defaults", "1"},
		  {"lan_ipaddr", "10.0.0.1"},
		  {"foo", "bar"},
		  {"wl0_wds5_wsec", "x"},
		  {"wl1_wds255_wsec", "y"},
		  {"ppp_username_1", "u"}},
		 facts(),
		 {{"router_name", "orvane"},
		  {"foo", nullptr},
		  {"lan_ipaddr", "192.168.1.1"},
		  {"sv_restore_defaults", "0"},
		  {"wl0_wds5_wsec", nullptr},
		  {"wl1_wds255_wsec", nullptr},
		  {"ppp_username_1", nullptr}}},
		{"sv_restore_defaults is a number",
		 {{"router_name", "mine"}, {"sv_restore_defaults", "00"}},
		 facts(),
		 {{"router_name", "mine"}}},
		{"inspection",
		 {{"router_name", "mine"}, {"product_name", "INSPECTION"}, {"foo", "bar"}},
		 facts(),
		 {{"router_name", "orvane"}, {"product_name", nullptr}, {"foo", nullptr}}},
		{"existing settings kept",
		 {{"router_name", "mine"},
		  {"lan_ifname", "br9"},
		  {"lan_ipaddr", "10.0.0.1"},
		  {"wl1_ssid", "own"},
		  {"http_username", "$1$x"},
		  {"http_passwd", "$1$y"},
		  {"wanup", "1"},
		  {"lan_dhcpaddr", "1.2.3.4"}},
		 facts(1),
		 {{"lan_ifname", "br9"},
		  {"wan_ifnames", "vlan2"},
		  {"lan_ipaddr", "10.0.0.1"},
		  {"wl1_ssid", "own"},
		  {"wl2_ssid", nullptr},
		  {"http_username", "$1$x"},
		  {"http_passwd", "$1$y"},
		  {"wanup", "0"},
		  {"lan_dhcpaddr", nullptr},
		  {"dhcp_start", "10.0.0.100"}}},
		{"login admin repaired",
		 {{"router_name", "mine"}, {"http_username", "admin"}, {"http_passwd", "admin"}},
		 facts(),
		 {{"http_username", DEFAULT_USER_HASH}, {"http_passwd", DEFAULT_PASSWORD_HASH}}},
		{"login empty repaired",
		 {{"router_name", "mine"}, {"http_username", ""}, {"http_passwd", "x"}},
		 facts(),
		 {{"http_username", DEFAULT_USER_HASH}, {"http_passwd", DEFAULT_PASSWORD_HASH}}},
		{"clkfreq",
		 {{"router_name", "mine"}, {"clkfreq", "600,300,150"}},
		 facts(),
		 {{"overclocking", "600"}}},
		{"overclocking kept",
		 {{"router_name", "mine"}, {"clkfreq", "600,300"}, {"overclocking", "300"}},
		 facts(),
		 {{"overclocking", "300"}}},
		{"dhcp_start forms",
		 {{"router_name", "mine"}, {"lan_ipaddr", "10.1.2.3"}, {"dhcp_start", "1234"}},
		 facts(),
		 {{"dhcp_start", "1234"}}},
		{"dhcp_start empty stays empty",
		 {{"router_name", "mine"}, {"dhcp_start", ""}},
		 facts(),
		 {{"dhcp_start", ""}}},
		{"dhcp_start letters",
		 {{"router_name", "mine"}, {"dhcp_start", "ab"}},
		 facts(),
		 {{"dhcp_start", "ab"}}},
		{"big memory",
		 {{"router_name", "mine"}},
		 facts(1, 300ULL << 20, 256ULL << 20),
		 {{"ip_conntrack_max", "65536"},
		  {"sshd_rw", "262144"},
		  {"ip_conntrack_tcp_timeouts", "3600"}}},
		{"middle memory",
		 {{"router_name", "mine"}},
		 facts(1, 65ULL << 21, 128ULL << 20),
		 {{"ip_conntrack_max", "32768"}, {"sshd_rw", "24576"}}},
		{"small memory",
		 {{"router_name", "mine"}},
		 facts(1, 64ULL << 20, 32ULL << 20),
		 {{"ip_conntrack_max", "4096"}}},
		{"memory defaults do not overwrite",
		 {{"router_name", "mine"}, {"ip_conntrack_max", "777"}},
		 facts(1, 300ULL << 20),
		 {{"ip_conntrack_max", "777"}}},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		// A new store for each row, so no setting leaks from one case into the next.
		TempStore store;
		preset(c.before);
		restore_defaults_with(c.f);
		expect_settings(c.after);
		// The rows that keep their settings start from router_name "mine", so "orvane" here shows
		// that a reset took place, and only a reset commits.
		settle(store, nvram_match("router_name", "orvane"));
	}
}

// A reset must reach the persistent image, while a normal boot must not write it. The overclocking
// hook runs exactly once either way.
TEST(RestoreDefaults, CommitsOnlyOnReset)
{
	for (bool reset : {false, true}) {
		SCOPED_TRACE(reset ? "reset" : "normal boot");
		TempStore store;
		// Without router_name the store counts as new, so leaving it unset is what triggers the
		// reset.
		if (!reset)
			nvram_set("router_name", "mine");
		g_overclockings = 0;
		restore_defaults_with(facts());
		EXPECT_EQ(1, g_overclockings);
		fs::path image = store.root + "/persist/nvram.img";
		// The asynchronous commit runs in a detached child.
		for (int i = 0; reset && i < 200 && !fs::exists(image); i++)
			usleep(10000);
		// One comparison covers both directions: the image must exist after a reset and must be
		// absent after a normal boot.
		EXPECT_EQ(reset, fs::exists(image));
	}
}

// Entries end with "|", which does not count as a word. "aa:bb 100 200 user" has 4 words and is
// filled with two zeros to reach 6. In "a b c d | x y | p q r s |" the second entry has 2 words,
// fewer than the minimum of 4, so the valid third one is lost as well.
TEST(Migration, QosLists)
{
	struct {
		const char *in;
		// The length each entry is filled up to with "0", and the fewest words an entry may have.
		int words, min;
		bool drop;
		const char *out;
	} cases[] = {
		{"aa:bb 100 200 user |", 6, 4, true, "aa:bb 100 200 user 0 0 |"},
		{"a b c d e f | g h i hostapd | j k l m n |", 6, 4, true, "a b c d e f | j k l m n 0 |"},
		{"a b c pppd |", 6, 4, true, ""},
		{"a b c d | x y | p q r s |", 6, 4, true, "a b c d 0 0 |"}, // a short entry ends it
		{"1.2.3.4 10 20 |", 5, 3, false, "1.2.3.4 10 20 0 0 |"},
		{"1.2.3.4 10 20 hostapd |", 5, 3, false, "1.2.3.4 10 20 hostapd 0 |"},
		{"1.2.3.4 10 |", 5, 3, false, ""},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.in);
		EXPECT_EQ(c.out, qos_list_rebuild(c.in, c.words, c.min, c.drop));
	}
}

// Only a word that starts with ath and a digit is renamed; bath0, athx and a bare ath stay. All
// blanks and line breaks must come through unchanged, since the text may be a script.
TEST(Migration, AthWords)
{
	struct {
		const char *in, *out;
	} cases[] = {
		{"ath0 ath1.1 vlan1", "wlan0 wlan1.1 vlan1"},
		{"bath0  athx ath", "bath0  athx ath"}, // double blank and non-interface words kept
		{"#!/bin/sh\nifconfig ath0 up\n", "#!/bin/sh\nifconfig wlan0 up\n"},
		{"", ""},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.in);
		EXPECT_EQ(c.out, ath_words_renamed(c.in));
	}
}

// Each row starts from a stored version, or from none for version 0, and runs all later steps in
// one call. The rows thereby show where a step ends: wifi_display "ra0" becomes "wlan0" from
// version 5 but stays from version 9, and sv_localdns moves to lan_dns up to version 12 but not
// from 13.
TEST(Migration, Cases)
{
	// Holds after every row, whatever the starting version, because these values are set on each
	// run: a stored hopseq "3" goes back to "0" and forward_port5 is removed.
	const Settings kCommon = {
		{"forward_port5", nullptr}, {"forward_cur", "0"}, {"filter_id", "1"},  {"dist_type", "std"},
		{"hopdwell", "1000"},       {"hopseq", "0"},      {"nvram_ver", "13"},
	};
	// In the version 0 row, bridgesif entry "br1>ath0>1" gains its missing fields and becomes
	// "br1>wlan0>1>0>1>100", while the complete br2 entry only has its interface renamed. In
	// static_route the text after the interface is emptied but its colon stays.
	struct Case {
		const char *name;
		Settings before, after;
	} cases[] = {
		{"version 0: rename and lists",
		 {{"ath0_ssid", "my  net"},
		  {"bat_ath1_mode", "x"},
		  {"lan_ifnames", "vlan1 ath0 ath1.2"},
		  {"athx_keep", "1"},
		  {"bridgesif", "br1>ath0>1 br2>ath1.1>2>5>0>50"},
		  {"static_route", "10.0.0.0:255.0.0.0:1.2.3.4:1:ath0:extra"},
		  {"vlan_tags", "ath0>5>1"},
		  {"mdhcpd", "ath0>On>100>50>3600"},
		  {"sv_localdns", "1.1.1.1"},
		  {"port1vlans", "1 18 21"}},
		 {{"wlan0_ssid", "my  net"},
		  {"ath0_ssid", nullptr},
		  {"bat_wlan1_mode", "x"},
		  {"bat_ath1_mode", nullptr},
		  {"lan_ifnames", "vlan1 wlan0 wlan1.2"},
		  {"athx_keep", "1"},
		  {"bridgesif", "br1>wlan0>1>0>1>100 br2>wlan1.1>2>5>0>50"},
		  {"static_route", "10.0.0.0:255.0.0.0:1.2.3.4:1:wlan0:"},
		  {"vlan_tags", "wlan0>5>1"},
		  {"mdhcpd", "wlan0>On>100>50>3600"},
		  {"olsrd_interfaces", ""},
		  {"block_multicast", "1"},
		  {"portvlan_count", "16"},
		  {"wifi_display", "wlan0"},
		  {"port1vlans", nullptr},
		  {"vlans", "0"},
		  {"lan_dns", "1.1.1.1"},
		  {"sv_localdns", nullptr}}},
		{"version 5",
		 {{"nvram_ver", "5"}, {"ath0_ssid", "x"}, {"wifi_display", "ra0"}},
		 {{"ath0_ssid", "x"},
		  {"block_multicast", nullptr},
		  {"portvlan_count", "16"},
		  {"portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"},
		  {"wifi_display", "wlan0"}}},
		{"version 6",
		 {{"nvram_ver", "6"}, {"port0vlans", "2"}},
		 {{"portvlan_count", nullptr}, {"port0vlans", nullptr}}},
		{"version 9",
		 {{"nvram_ver", "9"}, {"wifi_display", "ra0"}, {"port3vlans", "1"}},
		 {{"wifi_display", "ra0"}, {"port3vlans", nullptr}, {"vlans", "0"}}},
		// From 10 on the port VLAN lists are neither renumbered nor unset.
		{"version 10",
		 {{"nvram_ver", "10"},
		  {"port1vlans", "1 19000 18000"},
		  {"port6vlans", "18 21"},
		  {"sv_localdns", "8.8.8.8"}},
		 {{"port1vlans", "1 19000 18000"},
		  {"port6vlans", "18 21"},
		  {"vlans", nullptr},
		  {"portvlan_count", nullptr},
		  {"lan_dns", "8.8.8.8"},
		  {"sv_localdns", nullptr}}},
		{"version 11",
		 {{"nvram_ver", "11"}, {"port0vlans", "1 18 21"}, {"vlans", "5"}},
		 {{"port0vlans", "1 18 21"}, {"vlans", "5"}, {"lan_dns", ""}, {"sv_localdns", nullptr}}},
		{"version 12",
		 {{"nvram_ver", "12"}, {"port3vlans", "1"}, {"sv_localdns", "9.9.9.9"}},
		 {{"port3vlans", "1"}, {"vlans", nullptr}, {"lan_dns", "9.9.9.9"}, {"sv_localdns", nullptr}}},
		{"version 13",
		 {{"nvram_ver", "13"}, {"sv_localdns", "9.9.9.9"}},
		 {{"sv_localdns", "9.9.9.9"}, {"lan_dns", nullptr}}},
		{"run-time values and old forms",
		 {{"nvram_ver", "13"},
		  {"forward_port5", "x"},
		  {"svqos_aqd", "cake"},
		  {"openvpn_lzo", "1"},
		  {"openvpncl_lzo", "0"},
		  {"svqos_port2bw", "full"},
		  {"tod3_enabled", "1"},
		  {"hopseq", "3"},
		  {"svqos_macs", "aa 1 2 user |"},
		  {"action_service", "x"}},
		 {{"svqos_aqd", "sfq"},
		  {"openvpn_lzo", "adaptive"},
		  {"openvpncl_lzo", "no"},
		  {"svqos_port2bw", "FULL"},
		  {"tod3_enabled", nullptr},
		  {"svqos_macs", "aa 1 2 user 0 0 |"},
		  {"action_service", nullptr}}},
		{"pie stays", {{"nvram_ver", "13"}, {"svqos_aqd", "pie"}}, {{"svqos_aqd", "pie"}}},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		TempStore store;
		preset(c.before);
		nvram_migrate_with(facts());
		// Checked on top of the row's own list, so a row need not repeat the common values.
		expect_settings(kCommon);
		expect_settings(c.after);
	}
}

// A version step whose writes fail (the disk fills up during the rename of
// version 5) changes nothing and leaves nvram_ver where it was, so the next
// boot retries it; the run-time values written before it are kept.
TEST(Migration, FailedStepKeepsTheVersion)
{
	TempStore store;
	// 300 values of 3000 bytes are about 900 kB. The rename has to write them again under new
	// names, far more than the room left to the child below.
	std::string big(3000, 'v');
	// One batch stores all the settings together, and its result shows whether the starting state
	// was really written.
	nvram_batch_begin();
	nvram_set("nvram_ver", "4");
	for (int i = 0; i < 300; i++)
		nvram_set("ath" + std::to_string(i % 8) + "_k" + std::to_string(i), big);
	ASSERT_EQ(0, nvram_batch_end());
	nvram_close(); // not used across the fork
	// Measured after the batch is stored, as the limit below is relative to the file's current
	// size.
	off_t size = fs::file_size(store.root + "/run/data.mdb");
	// The file size limit and the ignored signal stay in the child, so the parent can write freely
	// again afterwards.
	pid_t pid = fork();
	if (pid == 0) {
		// By default SIGXFSZ would kill the child; when it is ignored, a write past the limit
		// fails with an error, as on a full disk.
		signal(SIGXFSZ, SIG_IGN);
		// 64 << 10 is 65536 bytes of growth: enough for the few run-time values, too little for
		// the renamed keys.
		rlimit rl{static_cast<rlim_t>(size + (64 << 10)), static_cast<rlim_t>(size + (64 << 10))};
		setrlimit(RLIMIT_FSIZE, &rl);
		nvram_migrate_with(facts());
		// Leaves without the exit handlers and buffered output inherited from the test process.
		_exit(0);
	}
	int st;
	waitpid(pid, &st, 0);
	// The child has to end by itself: a failed write must be handled and may not crash the
	// migration.
	ASSERT_TRUE(WIFEXITED(st));
	// The store is read from the parent. filter_id and forward_cur show that the earlier run-time
	// values stayed, and the absent wlan keys show that no part of the rename did.
	expect_settings({{"nvram_ver", "4"},
			 {"block_multicast", nullptr},
			 {"filter_id", "1"},
			 {"forward_cur", "0"},
			 {"wlan0_k0", nullptr},
			 {"wlan3_k299", nullptr}});
	EXPECT_EQ(big, nvram_safe_get("ath0_k0"));
	// The last key written: 299 % 8 is 3, hence ath3_k299. Checking the first and the last key
	// shows that the old names still hold their full values.
	EXPECT_EQ(big, nvram_safe_get("ath3_k299"));
	// With room again the step runs whole.
	nvram_migrate_with(facts());
	settle(store, true);
	expect_settings({{"nvram_ver", "13"},
			 {"block_multicast", "1"},
			 {"ath0_k0", nullptr},
			 {"ath3_k299", nullptr}});
	// The values must follow their keys unshortened to the new names.
	EXPECT_EQ(big, nvram_safe_get("wlan0_k0"));
	EXPECT_EQ(big, nvram_safe_get("wlan3_k299"));
}

namespace {
// Stands in for the reboot, which would otherwise take the test machine down; each row compares
// the number of calls.
int g_reboots;
void count_reboot() { g_reboots++; }
} // namespace

// The counter goes up by one per boot: 0 gives 1, 3 gives 4. At 4 or 5 the settings are reset, the
// counter ends at 6 and one reboot follows. At 6 nothing is touched any more, so a router that
// still fails does not reset and reboot forever.
TEST(BootFails, Cases)
{
	// A reset disables the radios unless boot_fail_open is 1, which leaves them "mixed".
	// boot_fail_keepip carries address, netmask and gateway across the reset and is itself
	// removed.
	struct Case {
		const char *name;
		Settings before, after;
		int reboots;
	} cases[] = {
		{"first", {{"boot_fails", "0"}}, {{"boot_fails", "1"}, {"boot_last_fail", nullptr}}, 0},
		{"unset counts as 0", {}, {{"boot_fails", "1"}}, 0},
		{"one failed", {{"boot_fails", "1"}}, {{"boot_fails", "2"}, {"boot_last_fail", "2"}}, 0},
		{"three failed", {{"boot_fails", "3"}, {"foo", "1"}}, {{"boot_fails", "4"}, {"foo", "1"}}, 0},
		{"four: reset",
		 {{"boot_fails", "4"}, {"foo", "1"}, {"lan_ipaddr", "10.9.8.7"}},
		 {{"boot_fails", "6"},
		  {"boot_last_fail", "6"},
		  {"foo", nullptr},
		  {"router_name", "orvane"},
		  {"lan_ipaddr", "192.168.1.1"},
		  {"wl0_net_mode", "disabled"},
		  {"wlan3_net_mode", "disabled"},
		  {"wl3_net_mode", "disabled"}},
		 1},
		{"five: reset keeping the address",
		 {{"boot_fails", "5"},
		  {"boot_fail_keepip", "1"},
		  {"lan_ipaddr", "10.9.8.7"},
		  {"lan_netmask", "255.255.0.0"},
		  {"lan_gateway", "10.9.0.1"}},
		 {{"boot_fails", "6"},
		  {"lan_ipaddr", "10.9.8.7"},
		  {"lan_netmask", "255.255.0.0"},
		  {"lan_gateway", "10.9.0.1"},
		  {"boot_fail_keepip", nullptr},
		  {"wl1_net_mode", "disabled"}},
		 1},
		{"reset with open radios",
		 {{"boot_fails", "5"}, {"boot_fail_open", "1"}},
		 {{"boot_fails", "6"}, {"wl0_net_mode", "mixed"}, {"wlan0_net_mode", "mixed"}},
		 1},
		{"hopeless", {{"boot_fails", "6"}, {"foo", "1"}}, {{"boot_fails", "6"}, {"foo", "1"}}, 0},
		{"disabled", {{"boot_fails", "3"}, {"no_bootfails", "1"}}, {{"boot_fails", "3"}}, 0},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		TempStore store;
		preset(c.before);
		// Set back for each row, as the counter is shared by all of them.
		g_reboots = 0;
		// Read before the call: a changed counter is the sign that a commit was started and has to
		// be waited for. The rows at 6 and with no_bootfails leave it alone.
		int before = nvram_geti("boot_fails");
		check_bootfails_with(count_reboot);
		expect_settings(c.after);
		settle(store, nvram_geti("boot_fails") != before);
		EXPECT_EQ(c.reboots, g_reboots);
	}
}

// After the reset the same boot sequence goes on to restore_defaults_with. The reset has stored
// router_name, so this must not count as a new store; a second reset would lose the counter, the
// kept address and the disabled radios.
TEST(BootFails, ResetSurvivesRestoreDefaults)
{
	TempStore store;
	nvram_set("boot_fails", "5");
	nvram_set("boot_fail_keepip", "1");
	nvram_set("lan_ipaddr", "10.9.8.7");
	check_bootfails_with(count_reboot);
	restore_defaults_with(facts());
	settle(store, true);
	expect_settings({{"boot_fails", "6"}, {"lan_ipaddr", "10.9.8.7"}, {"wl0_net_mode", "disabled"}});
}

// Runs against a fake system that records writes, so the paths, the values and their order are all
// compared.
TEST(TcpSettings, Cases)
{
	// Older kernels name the conntrack files ip_conntrack, newer nf_conntrack:
	// both are written, and the timeouts' defaults are stored.
	const std::vector<std::string> kConntrack = {
		"write /proc/sys/net/ipv4/ip_conntrack_max 4096",
		"write /proc/sys/net/ipv4/netfilter/ip_conntrack_max 4096",
		"write /proc/sys/net/nf_conntrack_max 4096",
		"write /proc/sys/net/ipv4/netfilter/ip_conntrack_tcp_timeout_established 3600",
		"write /proc/sys/net/netfilter/nf_conntrack_tcp_timeout_established 3600",
		"write /proc/sys/net/ipv4/netfilter/ip_conntrack_udp_timeout 180",
		"write /proc/sys/net/netfilter/nf_conntrack_udp_timeout 180",
	};
	struct Case {
		const char *name;
		// The presence of this file tells the two kernel kinds apart: with it the algorithm is
		// written by name, without it each algorithm has a switch of its own.
		bool selectable; // tcp_available_congestion_control present
		Settings settings;
		// On old kernels all three switches are written, so choosing bic also turns westwood and
		// vegas off. The two vegas parameters are written for every algorithm, as 3 and 3 unless
		// settings give other values.
		std::vector<std::string> calls; // after the conntrack lines
		// The algorithm that must be in the settings afterwards; an unset one is stored as
		// westwood.
		const char *stored;
	} cases[] = {
		{"new kernel, unset",
		 true,
		 {},
		 {"write /proc/sys/net/ipv4/tcp_congestion_control westwood"},
		 "westwood"},
		{"new kernel, bbr",
		 true,
		 {{"tcp_congestion_control", "bbr"}},
		 {"write /proc/sys/net/ipv4/tcp_congestion_control bbr"},
		 "bbr"},
		{"old kernel, westwood",
		 false,
		 {{"tcp_congestion_control", "westwood"}},
		 {"write /proc/sys/net/ipv4/tcp_westwood 1",
		  "write /proc/sys/net/ipv4/tcp_vegas_cong_avoid 0", "write /proc/sys/net/ipv4/tcp_bic 0",
		  "write /proc/sys/net/ipv4/tcp_vegas_alpha 3", "write /proc/sys/net/ipv4/tcp_vegas_beta 3"},
		 "westwood"},
		{"old kernel, bic",
		 false,
		 {{"tcp_congestion_control", "bic"}},
		 {"write /proc/sys/net/ipv4/tcp_westwood 0",
		  "write /proc/sys/net/ipv4/tcp_vegas_cong_avoid 0", "write /proc/sys/net/ipv4/tcp_bic 1",
		  "write /proc/sys/net/ipv4/tcp_vegas_alpha 3", "write /proc/sys/net/ipv4/tcp_vegas_beta 3"},
		 "bic"},
		{"old kernel, vegas with its parameters",
		 false,
		 {{"tcp_congestion_control", "vegas"},
		  {"net.ipv4.vegas_alpha", "2"},
		  {"net.ipv4.vegas_beta", "6"}},
		 {"write /proc/sys/net/ipv4/tcp_westwood 0",
		  "write /proc/sys/net/ipv4/tcp_vegas_cong_avoid 1", "write /proc/sys/net/ipv4/tcp_bic 0",
		  "write /proc/sys/net/ipv4/tcp_vegas_alpha 2", "write /proc/sys/net/ipv4/tcp_vegas_beta 6"},
		 "vegas"},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		TempStore store;
		FakeSys sys;
		// The content names neither westwood nor bbr, yet both are expected to be written: only
		// the existence of the file counts.
		if (c.selectable)
			sys.files["/proc/sys/net/ipv4/tcp_available_congestion_control"] = "reno cubic";
		preset(c.settings);
		// Fixed for every row so that it matches the 4096 in kConntrack.
		nvram_set("ip_conntrack_max", "4096");
		apply_tcp_settings();
		std::vector<std::string> want = kConntrack;
		want.insert(want.end(), c.calls.begin(), c.calls.end());
		// Compares whole lists, so an extra, missing or reordered write fails the row.
		EXPECT_EQ(sys.take(), want);
		// The timeouts were not set beforehand, so these are defaults that apply_tcp_settings
		// wrote to the store.
		EXPECT_STREQ("180", nvram_safe_get("ip_conntrack_udp_timeouts"));
		EXPECT_STREQ("3600", nvram_safe_get("ip_conntrack_tcp_timeouts"));
		EXPECT_STREQ(c.stored, nvram_safe_get("tcp_congestion_control"));
	}
}

TEST(Banner, LinesAndNames)
{
	EXPECT_EQ("10/13/25", release_date("Oct 13 2025"));
	// A one-digit day is padded with a blank in this date form, and the result needs a zero in its
	// place.
	EXPECT_EQ("01/02/24", release_date("Jan  2 2024"));
	// Revision and maker come from the build macros, joined to the text at compile time, while the
	// year and the release date are fixed text here.
	EXPECT_EQ("Orvane v3.0-r" BUILD_REVISION " std (c) 2025 " FIRMWARE_MAKER
		  "\nRelease: 10/13/25\nBoard: Test Board\n",
		  login_banner("Test Board"));
	EXPECT_TRUE(valid_host_name("orvane"));
	// 63 characters, the longest label DNS allows, is still valid; 64 is the first length refused.
	EXPECT_TRUE(valid_host_name(std::string(63, 'a')));
	EXPECT_FALSE(valid_host_name(std::string(64, 'a')));
	EXPECT_FALSE(valid_host_name(""));
	EXPECT_FALSE(valid_host_name("a\nb"));
	// The explicit length of 3 keeps the zero byte inside the name; as a plain C string it would
	// end after "a" and pass.
	EXPECT_FALSE(valid_host_name(std::string_view("a\0b", 3)));
}

TEST(FactoryTable, HoldsWhatBootRelies)
{
	// Without router_name every boot resets, without nvram_ver a reset store
	// migrates again; an unset https_enable or telnetd_enable reads as on.
	const Settings kRequired = {
		{"router_name", "orvane"},
		{"nvram_ver", "13"},
		{"sv_restore_defaults", "0"},
		{"lan_ipaddr", "192.168.1.1"},
		{"lan_netmask", "255.255.255.0"},
		{"lan_gateway", "0.0.0.0"},
		{"dhcp_start", "100"},
		{"wan_proto", "dhcp"},
		{"filter", "on"},
		{"block_wan", "1"},
		{"http_username", DEFAULT_USER_HASH},
		{"http_passwd", DEFAULT_PASSWORD_HASH},
		{"https_enable", "0"},
		{"telnetd_enable", "0"},
		{"sshd_enable", "1"},
		{"syslogd_enable", "1"},
	};
	// Names that differ between boards: boot has to fill them in itself, so the table may not
	// carry a value for them.
	const char *kInterfaceNames[] = {"lan_ifname", "lan_ifnames", "wan_ifname2",
					 "wan_ifname", "wan_default", "wan_ifnames"};
	std::map<std::string, std::string> table;
	// The table ends with an entry whose name is null.
	for (const nvram_pair *p = load_defaults(); p->name; p++) {
		// emplace refuses a key that is already there, so its second member is false for a name
		// listed twice.
		EXPECT_TRUE(table.emplace(p->name, p->value).second) << "twice: " << p->name;
		EXPECT_EQ(nullptr, nvram_key_error(p->name)) << p->name;
	}
	// A key missing from the table reads as "" through the map's [] and fails, as no required
	// value is empty.
	for (auto &[k, v] : kRequired)
		EXPECT_EQ(v, table[k]) << k;
	for (const char *k : kInterfaceNames)
		EXPECT_EQ(0u, table.count(k)) << k;
	// The factory login exists only as hashes.
	EXPECT_EQ(34u, table["http_passwd"].size());
	// The first 12 characters are the scheme and the salt, so name and password must be hashed
	// with the same salt.
	EXPECT_EQ(table["http_passwd"].substr(0, 12), table["http_username"].substr(0, 12));
}
