/*
 * Checks how VLAN and port settings turn into switch commands, CPU-side interfaces and link texts.
 * Most cases go through run_setup, which fills a fresh store with the example board, lays the
 * case's settings over it, runs start_setup_vlans against a fake system and returns the recorded
 * calls that the test asks for. The link text and the port layout are read straight from their
 * functions. A port's place in the layout is the number N in its portNvlans setting, so the layout
 * test explains the member lists tested after it.
 */
#include "lan/lan.h"
#include "platform/nvram.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char *, const char *>>;
using Calls = std::vector<std::string>;

// A failed ASSERT leaves only this function, and the caller goes on with the settings made so far.
// The macro also requires the void return type. Pairs are stored in order, so a later one replaces
// an earlier one with the same key.
void set_all(const Settings &settings)
{
	for (auto &[k, v] : settings)
		ASSERT_EQ(nvram_set(k, v), 0) << k;
}

// The board of the five-port example: WAN 4, LAN 3 2 1 0, CPU 6.
const Settings kBoard = {{"sw_wan", "4"},          {"sw_lan1", "3"},
			 {"sw_lan2", "2"},         {"sw_lan3", "1"},
			 {"sw_lan4", "0"},         {"sw_cpuport", "6"},
			 {"portvlan_count", "16"}, {"portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15"}};

// The calls of one run whose line starts with one of the prefixes.
Calls run_setup(const Settings &settings, std::initializer_list<const char *> prefixes)
{
	// Store and fake live for one run only, so nothing carries over between cases and no list of
	// keys to unset is needed.
	TempStore store;
	FakeSys sys;
	// The board goes first so that the case can replace parts of it, such as portvlan_count 16 by
	// 3, or blank a port with an empty value.
	set_all(kBoard);
	set_all(settings);
	start_setup_vlans();
	// Calls keep their recorded order across all prefixes. A line is added once per matching
	// prefix, so prefixes that overlap would list it twice.
	Calls out;
	for (const std::string &c : sys.take())
		for (const char *p : prefixes)
			if (c.starts_with(p))
				out.push_back(c);
	return out;
}

} // namespace

TEST(Switch, LinkTexts)
{
	// 17000 opens the fixed setting and the others refine it, in whatever order they stand. 18000
	// lowers the speed from 1000 to 100 and turns autoneg off, and 19000 on top of it lowers it to
	// 10. 20000 makes the link half duplex and needs only 17000.
	struct {
		const char *portvlans, *text;
	} cases[] = {
		{"", "autoneg on"},
		{"1 2 16000", "autoneg on"},
		{"18000 19000 20000 24000", "autoneg on"}, // nothing without 17000
		{"17000", "duplex full speed 1000 autoneg on"},
		{"17000 20000", "duplex half speed 1000 autoneg on"},
		{"17000 19000 24000", "duplex full speed 1000 autoneg on"}, // 19000, 24000 need 18000
		{"17000 18000", "duplex full speed 100 autoneg off"},
		{"17000 18000 19000", "duplex full speed 10 autoneg off"},
		{"19000 18000 17000 20000 24000", "duplex half speed 10 autoneg off rxflow txflow"},
		{"170000 18000", "autoneg on"}, // whole numbers only
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.portvlans);
		EXPECT_EQ(switch_link_text(c.portvlans), c.text);
	}
}

// Switch port numbers by settings port; "c" marks a CPU port, "w" the WAN-side one.
TEST(Switch, PortLayouts)
{
	const Settings lan4 = {
		{"sw_wan", "4"}, {"sw_lan1", "3"}, {"sw_lan2", "2"}, {"sw_lan3", "1"}, {"sw_lan4", "0"}};
	// The LAN ports end at the first gap among sw_lan2 to sw_lan4, even if a later one is set.
	// sw_lan6 without sw_lan5 keeps an empty entry, seen as two blanks in the layout, so the ports
	// behind it don't move to another index. The split form needs the LAN-side CPU port; the
	// WAN-side one alone gives no CPU port.
	struct {
		const char *name;
		Settings settings;
		const char *layout;
	} cases[] = {
		{"four LAN ports, one CPU port", {{"sw_cpuport", "6"}}, "4 3 2 1 0 6c"},
		{"no CPU port setting", {}, "4 3 2 1 0"},
		{"split CPU ports", {{"sw_wancpuport", "5"}, {"sw_lancpuport", "6"}}, "4 3 2 1 0 5cw 6c"},
		{"split wins over sw_cpuport",
		 {{"sw_cpuport", "8"}, {"sw_wancpuport", "5"}, {"sw_lancpuport", "6"}},
		 "4 3 2 1 0 5cw 6c"},
		{"only the WAN-side CPU port: none", {{"sw_wancpuport", "5"}}, "4 3 2 1 0"},
		{"six LAN ports",
		 {{"sw_lan5", "7"}, {"sw_lan6", "8"}, {"sw_cpuport", "6"}},
		 "4 3 2 1 0 7 8 6c"},
		{"sw_lan6 without sw_lan5", {{"sw_lan6", "8"}, {"sw_cpuport", "6"}}, "4 3 2 1 0  8 6c"},
		{"no sw_lan4: three LAN ports", {{"sw_lan4", ""}, {"sw_cpuport", "6"}}, "4 3 2 1 6c"},
		{"no sw_lan3 (sw_lan4 set): two", {{"sw_lan3", ""}, {"sw_cpuport", "6"}}, "4 3 2 6c"},
		{"no sw_lan2, sw_lan6 set: one",
		 {{"sw_lan2", ""}, {"sw_lan6", "8"}, {"sw_cpuport", "6"}},
		 "4 3 6c"},
		{"no sw_lan4, sw_lan6 set: three",
		 {{"sw_lan4", ""}, {"sw_lan6", "8"}, {"sw_cpuport", "6"}},
		 "4 3 2 1 6c"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		TempStore store;
		set_all(lan4);
		set_all(c.settings);
		std::string layout;
		for (const SwitchPort &p : switch_ports())
			layout += (layout.empty() ? "" : " ") + p.number + (p.cpu ? "c" : "") +
				  (p.wan_cpu ? "w" : "");
		EXPECT_EQ(layout, c.layout);
	}
}

TEST(Switch, MemberLists)
{
	// Null for ports means that no ports command is expected, while an empty string expects the
	// command with an empty list. The two differ: an empty VLAN is still sent to the switch.
	auto vlan = [](const char *id, const char *based, const char *ports) {
		std::string pre = std::string("run swconfig dev switch0 vlan ") + id + " set ";
		Calls c = {pre + "port_based " + based};
		if (ports)
			c.push_back(pre + "ports " + ports);
		return c;
	};
	auto join = [](std::initializer_list<Calls> parts) {
		Calls all;
		for (auto &p : parts)
			all.insert(all.end(), p.begin(), p.end());
		return all;
	};
	// By the layout, port 0 is switch port 4, ports 1 to 4 are 3 2 1 0, and port 5 is the CPU port
	// 6. 16000 tags port 5 in each of its VLANs, hence 6t.
	const Settings example = {{"port0vlans", "2"},     {"port1vlans", "1"},   {"port2vlans", "1"},
				  {"port3vlans", "1"},     {"port4vlans", "1"},   {"port5vlans", "1 2 16000"},
				  {"wan_ifname", "vlan2"}, {"vlan1_bridged", "0"}};
	// Ports 1 to 4 name VLAN 1 and the tagged port 5 joins them, which gives "3 2 1 0 6t". A VLAN
	// with a tagged member gets port_based 0, one without gets 1. With portvlanlist "10 20",
	// indexes 0 and 1 become 10 and 20, and index 2 stays 2. The W3 case still gets its port_based
	// command; only the ports command is missing.
	struct {
		const char *name;
		Settings settings;
		Calls calls;
	} cases[] = {
		{"the five-port example",
		 {{"portvlan_count", "3"}},
		 join({vlan("0", "1", ""),
		       vlan("1", "0", "3 2 1 0 6t"),
		       vlan("2", "0", "4 6t"),
		       {"run swconfig dev switch0 set enable_vlan 1"}})},
		{"untagged only",
		 {{"portvlan_count", "3"}, {"port5vlans", "1 2"}},
		 join({vlan("0", "1", ""),
		       vlan("1", "1", "3 2 1 0 6"),
		       vlan("2", "1", "4 6"),
		       {"run swconfig dev switch0 set enable_vlan 0"}})},
		{"identifiers from portvlanlist, index itself past its end",
		 {{"portvlan_count", "3"}, {"portvlanlist", "10 20"}},
		 join({vlan("10", "1", ""),
		       vlan("20", "0", "3 2 1 0 6t"),
		       vlan("2", "0", "4 6t"),
		       {"run swconfig dev switch0 set enable_vlan 1"}})},
		// Indexes K and K+1 collect members but are not applied; K+2 and up are ignored.
		{"indexes at and beyond K",
		 {{"portvlan_count", "1"}, {"port0vlans", "2 3 0"}},
		 join({vlan("0", "1", "4"), {"run swconfig dev switch0 set enable_vlan 1"}})},
		{"a list beginning with W is not applied",
		 {{"portvlan_count", "3"}, {"sw_lan1", "W3"}},
		 join({vlan("0", "1", ""),
		       vlan("1", "0", nullptr),
		       vlan("2", "0", "4 6t"),
		       {"run swconfig dev switch0 set enable_vlan 1"}})},
		{"a missing switch port number is left out",
		 {{"portvlan_count", "3"}, {"port0vlans", "1 2"}, {"sw_lan1", ""}},
		 join({vlan("0", "1", ""),
		       vlan("1", "0", "4 2 1 0 6t"),
		       vlan("2", "0", "4 6t"),
		       {"run swconfig dev switch0 set enable_vlan 1"}})},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The case's pairs are appended, so they win over the example's when stored in order.
		Settings s = example;
		s.insert(s.end(), c.settings.begin(), c.settings.end());
		EXPECT_EQ(run_setup(s, {"run swconfig dev switch0 vlan",
					"run swconfig dev switch0 set enable_vlan"}),
			  c.calls);
	}
}

// The CPU side of tagged CPU ports: the device, then the interface routed or
// left alone. (The bridged form joins a real bridge: the sandbox scenario.)
TEST(Switch, CpuVlans)
{
	// The number in portNvlans is an index and the interface is named by the identifier found
	// there; on this board both are 3 in the first case. With portvlan_count 1, index 2 is K+1 and
	// makes vlan2, while index 3 makes nothing. In the split cases port 5 is the WAN side and port
	// 6 the LAN side: wan_default eth1 puts the WAN side on eth1 and the LAN side on eth0, and
	// wan_default eth0 puts the LAN side on eth1.
	struct {
		const char *name;
		Settings settings;
		Calls calls;
	} cases[] = {
		{"routed, with its address",
		 {{"port5vlans", "3 16000"},
		  {"vlan3_bridged", "0"},
		  {"vlan3_ipaddr", "10.0.3.1"},
		  {"vlan3_netmask", "255.255.255.0"}},
		 {"run vconfig add eth0 3", "run ifconfig vlan3 10.0.3.1 netmask 255.255.255.0 up"}},
		{"routed without an address",
		 {{"port5vlans", "3 16000"}, {"vlan3_bridged", "0"}},
		 {"run vconfig add eth0 3", "run ifconfig vlan3 0.0.0.0 up"}},
		{"routed, address not one",
		 {{"port5vlans", "3 16000"},
		  {"vlan3_bridged", "0"},
		  {"vlan3_ipaddr", "down"},
		  {"vlan3_netmask", "255.255.255.0"}},
		 {"run vconfig add eth0 3",
		  "log setup_vlans: vlan3: address 'down' netmask '255.255.255.0' invalid, up without one",
		  "run ifconfig vlan3 0.0.0.0 up"}},
		{"the WAN's VLAN is left alone",
		 {{"port5vlans", "3 16000"}, {"wan_ifname", "vlan3"}},
		 {"run vconfig add eth0 3"}},
		{"index K+1 still makes its interface, K+2 none",
		 {{"portvlan_count", "1"}, {"port5vlans", "3 2 16000"}, {"vlan2_bridged", "0"}},
		 {"run vconfig add eth0 2", "run ifconfig vlan2 0.0.0.0 up"}},
		{"untagged CPU port: no interface", {{"port5vlans", "3"}}, {}},
		{"tagged LAN port: no interface", {{"port1vlans", "3 16000"}}, {}},
		{"identifier that is no number",
		 {{"port5vlans", "1 16000"}, {"portvlanlist", "0 1/x"}},
		 {"log setup_vlans: VLAN identifier '1/x' invalid, no interface made"}},
		{"split CPU ports, wan_default eth1: the WAN side on eth1",
		 {{"sw_cpuport", ""},
		  {"sw_wancpuport", "5"},
		  {"sw_lancpuport", "6"},
		  {"wan_default", "eth1"},
		  {"port5vlans", "2 16000"},
		  {"port6vlans", "1 16000"},
		  {"wan_ifname", "vlan2"},
		  {"lan_ifname", ""},
		  {"vlan1_bridged", "0"}},
		 {"run vconfig add eth1 2", "run vconfig add eth0 1", "run ifconfig vlan1 0.0.0.0 up"}},
		{"WAN-side CPU port setting, wan_default eth0: the CPU port on eth1",
		 {{"sw_wancpuport", "5"},
		  {"wan_default", "eth0"},
		  {"port5vlans", "2 16000"},
		  {"wan_ifname", "vlan2"}},
		 {"run vconfig add eth1 2"}},
		{"WAN-side CPU port, wan_default eth0, LAN-side CPU port: eth1 for the LAN side",
		 {{"sw_wancpuport", "5"},
		  {"sw_lancpuport", "6"},
		  {"wan_default", "eth0"},
		  {"port6vlans", "4 16000"},
		  {"wan_ifname", "vlan4"}},
		 {"run vconfig add eth1 4"}},
		{"switchphy names the switch device",
		 {{"switchphy", "eth9"}, {"port5vlans", "4 16000"}, {"wan_ifname", "vlan4"}},
		 {"run vconfig add eth9 4"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Log lines are included, so an unexpected complaint fails a case too. The swconfig calls
		// are left to the member list test.
		EXPECT_EQ(run_setup(c.settings, {"run vconfig add", "run ifconfig", "log "}), c.calls);
	}
}

TEST(Switch, EarlyStops)
{
	struct {
		const char *name;
		Settings settings;
		Calls calls;
	} cases[] = {
		{"dsa", {{"dsa", "1"}}, {}},
		{"vlans 0", {{"vlans", "0"}}, {"run swconfig dev switch0 set leds 1"}},
		{"vlans 0, LEDs off",
		 {{"vlans", "0"}, {"switch_leds", "0"}},
		 {"run swconfig dev switch0 set leds 0"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The empty prefix matches every line, so the whole record is compared and an empty list
		// means that nothing at all was called.
		EXPECT_EQ(run_setup(c.settings, {""}), c.calls);
	}
	// run_setup can't serve here because its board sets sw_cpuport. This store holds only the WAN
	// port, and the setup must then make no call.
	TempStore store;
	FakeSys sys;
	nvram_set("sw_wan", "4");
	start_setup_vlans();
	EXPECT_EQ(sys.take(), Calls{}) << "no CPU port setting";
}
