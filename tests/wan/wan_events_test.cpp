/*
 * Drives the WAN event callbacks with environment variables, argument vectors and nvram settings,
 * and checks what they leave behind. FakeSys records commands, kills, logs and file writes; take()
 * hands over that record and empties it, so the tests call it before an event to drop older
 * entries and after it to compare. TempStore holds the settings that a callback reads and changes.
 * Tables that share one store across their cases set the keys they depend on again in each pass.
 */
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"
#include "tests/scratch_dir.h"
#include "wan/wan.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// Matches a whole recorded line, so "kill 1234 TERM" is not satisfied by another pid or signal.
bool has(const Calls &calls, const std::string &line)
{
	return std::find(calls.begin(), calls.end(), line) != calls.end();
}

// Sets (value) or unsets (null) the variables for one test.
struct Env {
	// The destructor unsets these names and does not bring back earlier values, so a variable set
	// before the test is gone after it.
	std::vector<std::string> names;
	// A null value means the variable must be absent, which callbacks can tell from an empty one.
	// The name is noted in both cases; unsetting it a second time does no harm.
	void set(const char *name, const char *value)
	{
		names.push_back(name);
		if (value)
			setenv(name, value, 1);
		else
			unsetenv(name);
	}
	~Env()
	{
		for (const std::string &n : names)
			unsetenv(n.c_str());
	}
};

} // namespace

TEST(WanRouteScript, ClasslessRoutesBecomeReplaceLines)
{
	struct {
		const char *what, *routes, *ifname, *script;
	} cases[] = {
		{"one route", "10.20.0.0/16 10.0.0.1", "vlan2",
		 "ip route replace 10.20.0.0/16 via 10.0.0.1 dev vlan2\n"},
		{"two, host bits cleared, on-link gateway", "10.20.30.40/16 10.0.0.1 192.168.9.0/24 0.0.0.0",
		 "vlan2",
		 "ip route replace 10.20.0.0/16 via 10.0.0.1 dev vlan2\nip route replace 192.168.9.0/24 dev "
		 "vlan2\n"},
		{"default and host routes", "0.0.0.0/0 10.0.0.1 1.2.3.4/32 10.0.0.1", "vlan2",
		 "ip route replace 0.0.0.0/0 via 10.0.0.1 dev vlan2\nip route replace 1.2.3.4/32 via "
		 "10.0.0.1 dev vlan2\n"},
		{"bad pairs left out, the rest kept",
		 "10.1.0.0/33 10.0.0.1 10.2.0.0/16 10.0.0.1;reboot 10.3.0.0/16 10.0.0.1", "vlan2",
		 "ip route replace 10.3.0.0/16 via 10.0.0.1 dev vlan2\n"},
		{"shell text in the network", "$(reboot)/8 10.0.0.1", "vlan2", ""},
		{"odd word count: the last is left out", "10.3.0.0/16 10.0.0.1 10.4.0.0/16", "vlan2",
		 "ip route replace 10.3.0.0/16 via 10.0.0.1 dev vlan2\n"},
		{"no name: no dev", "10.3.0.0/16 10.0.0.1", "",
		 "ip route replace 10.3.0.0/16 via 10.0.0.1\n"},
		{"bad name: no dev", "10.3.0.0/16 10.0.0.1", "x;reboot",
		 "ip route replace 10.3.0.0/16 via 10.0.0.1\n"},
		{"none", "", "vlan2", ""},
	};
	FakeSys sys;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(dhcp_route_script(c.routes, c.ifname), c.script);
	}
}

TEST(WanLease, ExpiryIn64BitsClamped)
{
	// Start plus duration, held at 2147483647. 5 + 2147483642 lands exactly on that limit, and 6 +
	// 2147483642 would be one above it, so both give the same result.
	EXPECT_EQ(lease_expiry_at(100, 120), 220);
	EXPECT_EQ(lease_expiry_at(100, 0), 100);
	EXPECT_EQ(lease_expiry_at(100, 4294967295LL), 2147483647LL);
	EXPECT_EQ(lease_expiry_at(5, 2147483642LL), 2147483647LL);
	EXPECT_EQ(lease_expiry_at(6, 2147483642LL), 2147483647LL);

	FakeSys sys;
	// A duration this large hits the limit whatever the start time is, so the file content can be
	// compared exactly.
	write_lease_expiry(4294967295LL);
	EXPECT_EQ(sys.take(), Calls{"write_file /tmp/udhcpc.expires 0644"});
	EXPECT_EQ(sys.files["/tmp/udhcpc.expires"], "2147483647");

	// A file that cannot be written leaves nothing behind.
	ScratchDir dir;
	// The root now points to a directory that was not created, which makes the write fail. The
	// message goes to stderr and must name the file.
	sys.root = dir.path + "/missing";
	testing::internal::CaptureStderr();
	write_lease_expiry(60);
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("/tmp/udhcpc.expires: "), std::string::npos) << err;
	EXPECT_FALSE(sys_real_exists((dir.path + "/missing/tmp/udhcpc.expires").c_str()));
}

TEST(WanPppTraffic, TotalsIn64BitsAndTheClockStamp)
{
	TempStore store;
	// The variables are added to the stored totals as 64-bit numbers: 5000000000 + 1000 gives
	// 5000001000, past the 32-bit limit of 4294967295. Text that is not a plain decimal counts as
	// 0, on either side of the sum. A time below 1087818160 is stored as stamp "0", while the
	// totals are still updated.
	struct {
		const char *what, *in, *out, *rcvd, *sent;
		time_t now;
		const char *want_in, *want_out, *want_stamp;
	} cases[] = {
		{"beyond 32 bits", "5000000000", "7", "1000", "3", 1700000000, "5000001000", "10",
		 "1700000000"},
		{"clock not yet set", "1", "1", "1", "1", 1087818159, "2", "2", "0"},
		{"one second later", "1", "1", "1", "1", 1087818160, "2", "2", "1087818160"},
		{"missing variables count 0", "42", "43", nullptr, nullptr, 1700000000, "42", "43",
		 "1700000000"},
		{"empty totals start at 0", "", "", "10", "20", 1700000000, "10", "20", "1700000000"},
		{"garbage counts 0", "12x", "5", "-3", "4;reboot", 1700000000, "0", "5", "1700000000"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Lives for one pass, so its destructor clears both variables before the next case.
		Env env;
		env.set("BYTES_RCVD", c.rcvd);
		env.set("BYTES_SENT", c.sent);
		nvram_set("ppp_byte_in", c.in);
		nvram_set("ppp_byte_out", c.out);
		// The time is a parameter, which lets the cases stand one second either side of the
		// stamp's threshold.
		ppp_account_traffic(c.now);
		EXPECT_STREQ(nvram_safe_get("ppp_byte_in"), c.want_in);
		EXPECT_STREQ(nvram_safe_get("ppp_byte_out"), c.want_out);
		EXPECT_STREQ(nvram_safe_get("ppp_byte_stamp"), c.want_stamp);
	}
}

// The callbacks that only run commands: their calls through the seam.
TEST(WanEvents, DuallinkCommands)
{
	TempStore store;
	FakeSys sys;
	struct {
		const char *what;
		std::vector<std::pair<const char *, const char *>> settings;
		Calls calls;
	} cases[] = {
		{"off", {{"duallink", ""}}, {}},
		{"unknown mode", {{"duallink", "both"}}, {}},
		{"master, host bits in the addresses",
		 {{"duallink", "master"},
		  {"wlan0_ipaddr", "192.168.10.7"},
		  {"wlan0_netmask", "255.255.255.0"},
		  {"wlan0_duallink_parent", "192.168.10.1"},
		  {"wlan1_ipaddr", "172.16.3.9"},
		  {"wlan1_netmask", "255.255.0.0"},
		  {"wlan1_duallink_parent", "172.16.0.1"}},
		 {"run ip route flush table 100", "run ip route flush table 200",
		  "run ip rule del fwmark 1 table 100", "run ip rule del fwmark 1 table 200",
		  "run iptables -t mangle -F PREROUTING",
		  "run ip route add 192.168.10.0/24 dev wlan0 src 192.168.10.7 table 100",
		  "run ip route add default via 192.168.10.1 table 100",
		  "run ip route add 172.16.0.0/16 dev wlan1 src 172.16.3.9 table 200",
		  "run ip route add default via 172.16.0.1 table 200",
		  "run iptables -t mangle -A PREROUTING -i br0 -j MARK --set-mark 1",
		  "run ip rule add fwmark 1 table 200"}},
		{"slave marks into table 100, hostile values left out",
		 {{"duallink", "slave"},
		  {"wlan0_ipaddr", "1.2.3.4;reboot"},
		  {"wlan0_netmask", "255.255.255.0"},
		  {"wlan0_duallink_parent", "$(reboot)"},
		  {"wlan1_ipaddr", "172.16.3.9"},
		  {"wlan1_netmask", "255.0.255.0"},
		  {"wlan1_duallink_parent", "172.16.0.1"}},
		 {"run ip route flush table 100", "run ip route flush table 200",
		  "run ip rule del fwmark 1 table 100", "run ip rule del fwmark 1 table 200",
		  "run iptables -t mangle -F PREROUTING",
		  "log duallink: wlan0_ipaddr or wlan0_netmask malformed, no network route",
		  "log duallink: wlan0_duallink_parent is no IPv4 address, no default route",
		  "log duallink: wlan1_ipaddr or wlan1_netmask malformed, no network route",
		  "run ip route add default via 172.16.0.1 table 200",
		  "run iptables -t mangle -A PREROUTING -i br0 -j MARK --set-mark 1",
		  "run ip rule add fwmark 1 table 100"}},
	};
	// The store outlives a case, so settings pile up; the master and slave cases therefore set
	// every key they rely on.
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		for (auto &[k, v] : c.settings)
			nvram_set(k, v);
		// Drops what was recorded so far, so the comparison covers start_duallink alone.
		sys.take();
		start_duallink();
		EXPECT_EQ(sys.take(), c.calls);
	}
}

TEST(WanEvents, DisconnectedPppoeActsOnlyForItsLink)
{
	TempStore store;
	FakeSys sys;
	// The index in argv picks the link, and that link's own demand setting must be "1": link 1
	// stays idle when only ppp_demand is set. A missing index or one other than 0 and 1 does
	// nothing, nor does anything happen while another action is pending.
	struct {
		const char *what;
		std::vector<const char *> argv;
		const char *demand, *demand_1, *action, *pid0, *pid1;
		const char *kill; // the kill line, null: none
		bool restarted;   // pppoecd restarted and the DNS key emptied
	} cases[] = {
		{"link 0", {"disconnected_pppoe", "0"}, "1", "0", "", "1234", "99", "kill 1234 TERM", true},
		{"link 1", {"disconnected_pppoe", "1"}, "0", "1", "", "1", "4321", "kill 4321 TERM", true},
		{"link 1 without demand",
		 {"disconnected_pppoe", "1"},
		 "1",
		 "0",
		 "",
		 "1234",
		 "4321",
		 nullptr,
		 false},
		{"busy",
		 {"disconnected_pppoe", "1"},
		 "1",
		 "1",
		 "start_pppoe",
		 "1234",
		 "4321",
		 nullptr,
		 false},
		{"no index", {"disconnected_pppoe"}, "1", "1", "", "1234", "4321", nullptr, false},
		{"index 2", {"disconnected_pppoe", "2"}, "1", "1", "", "1234", "4321", nullptr, false},
		{"index -1", {"disconnected_pppoe", "-1"}, "1", "1", "", "1234", "4321", nullptr, false},
		{"pid 0", {"disconnected_pppoe", "0"}, "1", "1", "", "0", "4321", nullptr, true},
		{"pid -1", {"disconnected_pppoe", "0"}, "1", "1", "", "-1", "4321", nullptr, true},
		{"pid 1", {"disconnected_pppoe", "0"}, "1", "1", "", "1", "4321", nullptr, true},
		{"pid empty", {"disconnected_pppoe", "0"}, "1", "1", "", "", "4321", nullptr, true},
		{"pid with text", {"disconnected_pppoe", "0"}, "1", "1", "", "12 13", "4321", nullptr, true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		nvram_set("ppp_demand", c.demand);
		nvram_set("ppp_demand_1", c.demand_1);
		nvram_set("action_service", c.action);
		nvram_set("pppoe_pid0", c.pid0);
		nvram_set("pppoe_pid1", c.pid1);
		// A restart empties the DNS and interface keys of its link, so they are filled again in
		// each pass; otherwise a later case would find them empty already.
		nvram_set("wan_get_dns", "10.0.0.53");
		nvram_set("wan_get_dns_1", "10.1.0.53");
		nvram_set("pppoe_ifname0", "ppp8");
		nvram_set("pppoe_ifname1", "ppp9");
		sys.take();
		std::vector<char *> argv;
		for (const char *a : c.argv)
			argv.push_back(const_cast<char *>(a));
		// Ends the vector as main() receives it. The count passed below comes from c.argv and
		// leaves this null out.
		argv.push_back(nullptr);
		EXPECT_EQ(disconnected_pppoe_main(static_cast<int>(c.argv.size()), argv.data()), 0);
		Calls calls = sys.take();
		// Counting the kills as well as looking for the expected line shows that no second process
		// was signalled.
		int kills = 0;
		for (const std::string &l : calls)
			kills += l.compare(0, 5, "kill ") == 0;
		// A stored pid of 1 or less, an empty one or one with text gives no kill, yet the link is
		// restarted. Signalling such numbers would hit far more than one daemon: 0 means the
		// caller's process group, -1 every process it may signal, and 1 is init.
		EXPECT_EQ(kills, c.kill ? 1 : 0);
		if (c.kill)
			EXPECT_TRUE(has(calls, c.kill));
		EXPECT_EQ(has(calls, "write_file /tmp/resolv.conf 0644"), c.restarted);
		// Tells which link's keys may change; the keys of the other link must keep their values
		// even after a restart.
		bool link1 = c.argv.size() > 1 && std::string(c.argv[1]) == "1";
		EXPECT_STREQ(nvram_safe_get("wan_get_dns"), c.restarted && !link1 ? "" : "10.0.0.53");
		EXPECT_STREQ(nvram_safe_get("wan_get_dns_1"), c.restarted && link1 ? "" : "10.1.0.53");
		// A pppoecd start forgets its link's interface first.
		EXPECT_STREQ(nvram_safe_get("pppoe_ifname0"), c.restarted && !link1 ? "" : "ppp8");
		EXPECT_STREQ(nvram_safe_get("pppoe_ifname1"), c.restarted && link1 ? "" : "ppp9");
	}
}

// Unknown, missing and refused DHCP events change nothing and run nothing.
TEST(WanEvents, DhcpEventsRefused)
{
	TempStore store;
	FakeSys sys;
	// Result 22 marks an event that is unknown, missing or has malformed input, and -1 a pending
	// action. The leasefail case has start_pppoe pending and still gives 22, so the busy check let
	// it through and the event itself was refused. The TV deconfig is accepted with 0 but must
	// leave no trace either.
	struct {
		const char *what;
		int (*fn)(int, char **);
		std::vector<const char *> argv;
		const char *action, *interface, *ip;
		int result;
	} cases[] = {
		{"unknown event", dhcpc_main, {"dhcpc", "frobnicate"}, "", "tv0", "10.1.2.3", 22},
		{"no event", dhcpc_main, {"dhcpc"}, "", "tv0", "10.1.2.3", 22},
		{"busy", dhcpc_main, {"dhcpc", "bound"}, "start_firewall", "tv0", "10.1.2.3", -1},
		{"busy, a connect request is no action",
		 dhcpc_main,
		 {"dhcpc", "leasefail"},
		 "start_pppoe",
		 "tv0",
		 "10.1.2.3",
		 22},
		{"hostile interface", dhcpc_main, {"dhcpc", "bound"}, "", "tv0;reboot", "10.1.2.3", 22},
		{"missing interface", dhcpc_main, {"dhcpc", "deconfig"}, "", nullptr, "10.1.2.3", 22},
		{"hostile ip", dhcpc_main, {"dhcpc", "renew"}, "", "tv0", "10.1.2.3 -j", 22},
		{"tv: unknown", dhcpc_tv_main, {"dhcpc_tv", "mbim"}, "", "tv0", "10.1.2.3", 22},
		{"tv: no event", dhcpc_tv_main, {"dhcpc_tv"}, "", "tv0", "10.1.2.3", 22},
		{"tv: busy", dhcpc_tv_main, {"dhcpc_tv", "bound"}, "x", "tv0", "10.1.2.3", -1},
		{"tv: hostile ip", dhcpc_tv_main, {"dhcpc_tv", "bound"}, "", "tv0", "$(reboot)", 22},
		{"tv: deconfig", dhcpc_tv_main, {"dhcpc_tv", "deconfig"}, "", "tv0", "10.1.2.3", 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		Env env;
		env.set("interface", c.interface);
		env.set("ip", c.ip);
		// Subnet and router are well formed in each case, so they cannot be the cause of a
		// refusal.
		env.set("subnet", "255.255.255.0");
		env.set("router", "10.1.2.1");
		nvram_set("action_service", c.action);
		// Values to be found unchanged afterwards: an event that went ahead by mistake would show
		// up here.
		nvram_set("wan_ipaddr", "192.0.2.7");
		nvram_set("dhcpc_done", "1");
		sys.take();
		std::vector<char *> argv;
		for (const char *a : c.argv)
			argv.push_back(const_cast<char *>(a));
		argv.push_back(nullptr);
		EXPECT_EQ(c.fn(static_cast<int>(c.argv.size()), argv.data()), c.result);
		// Log lines are allowed; a command, kill or file write fails the case.
		for (const std::string &l : sys.take())
			EXPECT_EQ(l.compare(0, 4, "log "), 0) << l;
		EXPECT_STREQ(nvram_safe_get("wan_ipaddr"), "192.0.2.7");
		EXPECT_STREQ(nvram_safe_get("dhcpc_done"), "1");
	}
}

TEST(WanEvents, DhcpTvConfiguresTheVlan)
{
	TempStore store;
	FakeSys sys;
	Env env;
	env.set("interface", "tv0");
	// The newline at the end must not reach the ifconfig command or the stored address.
	env.set("ip", "10.8.7.6\n");
	env.set("subnet", "255.255.252.0");
	env.set("staticroutes", "239.0.0.0/8 10.8.4.1");
	env.set("msstaticroutes", "10.99.0.0/16 10.8.4.1");
	char *argv[] = {const_cast<char *>("dhcpc_tv"), const_cast<char *>("renew"), nullptr};
	EXPECT_EQ(dhcpc_tv_main(2, argv), 0);
	// The broadcast address follows from the mask: 7 & 252 is 4 in the third byte, and setting the
	// host bits gives 10.8.7.255. The routes are written to a script that is not run here.
	EXPECT_EQ(sys.take(),
		  (Calls{"run ifconfig tv0 10.8.7.6 netmask 255.255.252.0 broadcast 10.8.7.255 multicast",
			 "write_file /tmp/tvrouting 0600"}));
	EXPECT_EQ(sys.files["/tmp/tvrouting"], "ip route replace 239.0.0.0/8 via 10.8.4.1 dev tv0\n");
	EXPECT_STREQ(nvram_safe_get("tvnicaddr"), "10.8.7.6");
	// Without option 121 the Microsoft form is used.
	env.set("staticroutes", nullptr);
	EXPECT_EQ(dhcpc_tv_main(2, argv), 0);
	EXPECT_EQ(sys.files["/tmp/tvrouting"], "ip route replace 10.99.0.0/16 via 10.8.4.1 dev tv0\n");
}
