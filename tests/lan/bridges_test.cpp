/*
 * Checks the commands that create and remove tagged VLAN interfaces, and the packet steering
 * written when a network interface appears. vlan_tag_commands turns a list of
 * parent>id>priority>type entries into argument lists, which are compared as joined lines and not
 * run; addresses come from the temporary settings, and skipped entries show up in the fake
 * system's log. On the hotplug side the online CPU list gives a core count, steer_writes turns
 * that into relative paths and values, and start_hotplug_net writes them below the interface named
 * in the environment.
 */
#include "lan/lan.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

// One command per line, words joined by blanks.
std::vector<std::string> lines(const std::vector<std::vector<std::string>> &cmds)
{
	std::vector<std::string> out;
	for (const auto &argv : cmds) {
		std::string s;
		for (const std::string &w : argv)
			s += (s.empty() ? "" : " ") + w;
		out.push_back(s);
	}
	return out;
}

// present has no argument for the set to search, so it goes through this pointer. It must point to
// a living set before present is called; there is no null check.
const std::set<std::string> *g_present;
bool present(const char *ifname) { return g_present->count(ifname) != 0; }

} // namespace

// Order does not simply follow the list: start emits the 802.1ad entries before the 802.1Q ones,
// and stop removes 802.1Q first. So "eth0>5 eth2>8>0>1" starts with eth2.8. An entry with a parent
// only ends the walk, while a bad name, identifier or priority skips just that entry.
TEST(VlanTags, CommandsOfStartAndStop)
{
	TempStore store;
	FakeSys sys;
	nvram_set("eth1.7_bridged", "0");
	nvram_set("eth1.7_ipaddr", "10.7.0.1");
	nvram_set("eth1.7_netmask", "255.255.255.0");
	const std::set<std::string> all = {"eth0.5", "eth0.6", "eth1.7", "eth2.8", "eth2.9"};
	auto egress = [](const char *name, const char *p) {
		std::vector<std::string> v;
		for (int n = 0; n < 8; n++)
			v.push_back(std::string("vconfig set_egress_map ") + name + " " + std::to_string(n) +
				    " " + p);
		return v;
	};
	// The name type comes first because it makes vconfig call the new interface eth0.5, the name
	// the later commands use.
	auto dot1q = [&](const char *parent, const char *id, const char *p, const char *addr) {
		std::string name = std::string(parent) + "." + id;
		std::vector<std::string> v = {"vconfig set_name_type DEV_PLUS_VID_NO_PAD",
					      std::string("vconfig add ") + parent + " " + id};
		for (auto &e : egress(name.c_str(), p))
			v.push_back(e);
		v.push_back("ifconfig " + name + " " + addr);
		return v;
	};
	auto cat = [](std::vector<std::vector<std::string>> parts) {
		std::vector<std::string> v;
		for (auto &p : parts)
			v.insert(v.end(), p.begin(), p.end());
		return v;
	};
	struct {
		const char *name, *list;
		std::vector<std::string> start, stop;
		// Interfaces that stop finds present. Left empty it stands for all of them, so a case
		// cannot say that none exists.
		std::set<std::string> exists = {};
	} cases[] = {
		{"802.1Q without type: all eight egress priorities to 3, no address of its own",
		 "eth0>5>3",
		 dot1q("eth0", "5", "3", "0.0.0.0 up"),
		 {"vconfig set_name_type DEV_PLUS_VID_NO_PAD", "vconfig rem eth0.5"}},
		{"802.1ad: keyword form, one ip call; then 802.1Q of type 0 with its own address",
		 "eth2>8>5>1 eth1>7>2>0",
		 cat({{"ip link add link eth2 name eth2.8 type vlan proto 802.1ad id 8 egress-qos-map 0:5 "
		       "1:5 2:5 "
		       "3:5 4:5 5:5 6:5 7:5",
		       "ifconfig eth2.8 0.0.0.0 up"},
		      dot1q("eth1", "7", "2", "10.7.0.1 netmask 255.255.255.0 up")}),
		 {"vconfig set_name_type DEV_PLUS_VID_NO_PAD", "vconfig rem eth1.7",
		  "ip link delete eth2.8"}},
		{"priority absent: 0; empty type field is absent: 802.1Q",
		 "eth0>6>>",
		 dot1q("eth0", "6", "0", "0.0.0.0 up"),
		 {"vconfig set_name_type DEV_PLUS_VID_NO_PAD", "vconfig rem eth0.6"}},
		{"a malformed entry (parent only) ends each walk",
		 "eth0>5>3 eth1 eth2>8>0>1 eth1>7",
		 dot1q("eth0", "5", "3", "0.0.0.0 up"),
		 {"vconfig set_name_type DEV_PLUS_VID_NO_PAD", "vconfig rem eth0.5"}},
		{"type neither 0 nor 1 is passed over by both walks",
		 "eth0>5>3>2",
		 {},
		 {"vconfig set_name_type DEV_PLUS_VID_NO_PAD"}},
		{"stop touches only interfaces that exist",
		 "eth0>5 eth2>8>0>1 eth2>9>0>1",
		 cat({{"ip link add link eth2 name eth2.8 type vlan proto 802.1ad id 8 egress-qos-map 0:0 "
		       "1:0 2:0 "
		       "3:0 4:0 5:0 6:0 7:0",
		       "ifconfig eth2.8 0.0.0.0 up",
		       "ip link add link eth2 name eth2.9 type vlan proto 802.1ad id 9 egress-qos-map 0:0 "
		       "1:0 2:0 "
		       "3:0 4:0 5:0 6:0 7:0",
		       "ifconfig eth2.9 0.0.0.0 up"},
		      dot1q("eth0", "5", "0", "0.0.0.0 up")}),
		 {"vconfig set_name_type DEV_PLUS_VID_NO_PAD", "ip link delete eth2.9"},
		 {"eth2.9"}},
		{"bad names, identifiers and priorities skip their entry only",
		 "../x>5 eth0>5;reboot -eth0>5 averyverylongifname>5 eth0>4095 eth0>05 eth0>5>8 eth0>5>-1 "
		 "eth0>5>3",
		 dot1q("eth0", "5", "3", "0.0.0.0 up"),
		 {"vconfig set_name_type DEV_PLUS_VID_NO_PAD", "vconfig rem eth0.5"}},
		{"an empty list: stop only sets the name type",
		 "",
		 {},
		 {"vconfig set_name_type DEV_PLUS_VID_NO_PAD"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		g_present = &all;
		EXPECT_EQ(lines(vlan_tag_commands(c.list, true, present)), c.start);
		g_present = c.exists.empty() ? &all : &c.exists;
		EXPECT_EQ(lines(vlan_tag_commands(c.list, false, present)), c.stop);
	}
	// Every skipped entry says so.
	sys.take();
	// The rejected name "../x" is not repeated in its message. The other two name as much as was
	// already accepted: eth0, then eth0.5.
	vlan_tag_commands("../x>5 eth0>4095 eth0>5>8", true, present);
	EXPECT_EQ(sys.take(),
		  (std::vector<std::string>{
			  "log vlantagging: entry skipped: no interface name of at most 15 characters",
			  "log vlantagging: eth0: identifier is not a number in 0-4094, skipped",
			  "log vlantagging: eth0.5: priority is not a number in 0-7, skipped"}));
	// Its own address only with a valid address and mask.
	nvram_set("eth1.7_ipaddr", "10.7.0.1;reboot");
	EXPECT_EQ(lines(vlan_tag_commands("eth2>9>0>1 eth1>7>0>1", true, present)).back(),
		  "ifconfig eth1.7 up");
}

// Queue i gets the mask with bit i set, in hexadecimal without a prefix: queue 4 on 8 cores is 1
// << 4, written "10". With 2 cores, queues 2 to 7 get 0. A single core has nothing to spread, so
// there are no writes.
TEST(Hotplug, SteeringValuesPerQueue)
{
	struct {
		int cores;
		const char *masks; // queues 0-7, as written
	} cases[] = {
		{1, nullptr},
		{2, "1 2 0 0 0 0 0 0"},
		{8, "1 2 4 8 10 20 40 80"},
		{64, "1 2 4 8 10 20 40 80"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.cores);
		auto writes = steer_writes(c.cores);
		if (!c.masks) {
			EXPECT_TRUE(writes.empty());
			continue;
		}
		// Eight receive masks, eight transmit masks, then eight flow counts. Fatal on a mismatch,
		// since the loop below indexes up to 23.
		ASSERT_EQ(writes.size(), 24u);
		std::string rx, tx;
		for (int i = 0; i < 8; i++) {
			std::string n = std::to_string(i);
			EXPECT_EQ(writes[i].first, "queues/rx-" + n + "/rps_cpus");
			EXPECT_EQ(writes[8 + i].first, "queues/tx-" + n + "/xps_cpus");
			EXPECT_EQ(writes[16 + i],
				  std::make_pair("queues/rx-" + n + "/rps_flow_cnt", std::string("256")));
			rx += (i ? " " : "") + writes[i].second;
			tx += (i ? " " : "") + writes[8 + i].second;
		}
		EXPECT_EQ(rx, c.masks);
		EXPECT_EQ(tx, c.masks);
	}
	// The mask has 32 bits, so core 31 is the last with a bit; 40 gives 0 even with 64 cores.
	EXPECT_EQ(steer_value(31, 64), 0x80000000u);
	EXPECT_EQ(steer_value(40, 64), 0u);
}

// Only the part after the last dot counts as the station suffix, so "wlan0.sta1.2" has no parent
// while "wlan1.2.sta3" keeps "wlan1.2". The number after "sta" may be absent.
TEST(Hotplug, StationNames)
{
	struct {
		const char *ifname, *parent;
	} cases[] = {
		{"wlan0.sta1", "wlan0"}, {"wlan0.1", ""},      {"wlan1.2.sta3", "wlan1.2"},
		{"eth0.sta1", ""},       {"wlan0sta1", ""},    {"wlan0.sta", "wlan0"},
		{"wlan0.xsta1", ""},     {"wlan0.sta1.2", ""},
	};
	for (auto &c : cases)
		EXPECT_EQ(station_parent(c.ifname), c.parent) << c.ifname;
}

// Ranges include both ends: "0-3,6,8-9" is 4 + 1 + 2 = 7. One malformed part spoils the whole
// list, so "0-1," counts as 1 and not 2.
TEST(Hotplug, LogicalCoresFromTheOnlineList)
{
	FakeSys sys;
	struct {
		const char *text; // null: file missing
		int cores;
	} cases[] = {
		{"0\n", 1}, {"0-1\n", 2}, {"0-3,6,8-9\n", 7}, {"0-63\n", 64}, {nullptr, 1},
		{"", 1},    {"3-1\n", 1}, {"0-x\n", 1},       {"0,,1\n", 1},  {"0-1,\n", 1},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text ? c.text : "(missing)");
		sys.files.clear();
		if (c.text)
			sys.files["/sys/devices/system/cpu/online"] = c.text;
		EXPECT_EQ(getlogicalcores(), c.cores);
	}
}

TEST(Hotplug, EventWritesAndRejections)
{
	TempStore store;
	FakeSys sys;
	sys.files["/sys/devices/system/cpu/online"] = "0-1\n";
	// Runs one event and returns only what it logged. Both variables are unset afterwards so that
	// they do not reach later tests in this process.
	auto event = [&](const char *ifname, const char *action) {
		ifname ? setenv("INTERFACE", ifname, 1) : unsetenv("INTERFACE");
		action ? setenv("ACTION", action, 1) : unsetenv("ACTION");
		sys.take();
		start_hotplug_net();
		unsetenv("INTERFACE");
		unsetenv("ACTION");
		return sys.take();
	};
	// Built with steer_writes itself, so this compare checks paths and order; the literal check of
	// want[1] below pins one real value.
	std::vector<std::string> want;
	for (auto &[leaf, value] : steer_writes(2))
		want.push_back("write /sys/class/net/eth9/" + leaf + " " + value);
	want.push_back("write /proc/sys/net/core/rps_sock_flow_entries 1024");
	EXPECT_EQ(event("eth9", "add"), want);
	EXPECT_EQ(want[1], "write /sys/class/net/eth9/queues/rx-1/rps_cpus 2");
	EXPECT_EQ(event("eth9", "remove"), std::vector<std::string>{});
	EXPECT_EQ(event("eth9", nullptr), std::vector<std::string>{});
	EXPECT_EQ(event(nullptr, "add"), std::vector<std::string>{});
	EXPECT_EQ(event("../../../tmp/x", "add"),
		  std::vector<std::string>{
			  "log hotplug_net: event for \"../../../tmp/x\" ignored: not an interface name"});
	// The blank and the newline are logged as question marks, which keeps the message on one line.
	EXPECT_EQ(event("a b\n", "add"),
		  std::vector<std::string>{
			  "log hotplug_net: event for \"a?b?\" ignored: not an interface name"});
	// With one core even the global flow table entry is not written.
	sys.files["/sys/devices/system/cpu/online"] = "0\n";
	EXPECT_EQ(event("eth9", "add"), std::vector<std::string>{});
}
