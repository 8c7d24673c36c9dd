// Switch VLAN matrix: the port<p>vlans settings programmed into switch0
// through swconfig, or into the older /proc/switch driver, and the tagged
// CPU-side vlan<id> interfaces made with vconfig.
#include "lan/lan.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <net/if_arp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Numbers of port<p>vlans from 16000 up are port flags, not VLAN indexes.
enum PortFlag {
	FLAG_TAGGED = 16000,
	FLAG_MANUAL = 17000,
	FLAG_SLOW = 18000, // 10 or 100, autonegotiation off
	FLAG_SPEED10 = 19000,
	FLAG_HALF = 20000,
	FLAG_DISABLED = 21000,
	FLAG_IGMP = 22000,
	FLAG_EEE = 23000,
	FLAG_FLOW = 24000,
};

// Compares whole words as numbers, so 16000 is not found in "1 160001", and a word with trailing
// text such as "16000x" is passed over.
bool has_number(std::string_view list, int n)
{
	bool found = false;
	for_each_word(list, [&](std::string_view w) {
		int v;
		auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
		if (ec == std::errc() && end == w.data() + w.size() && v == n)
			found = true;
	});
	return found;
}

int swconfig_port(const std::string &port, const char *attr, const char *value)
{
	return eval_va("swconfig", "dev", "switch0", "port", port.c_str(), "set", attr, value);
}

// The identifier of each VLAN index: the i-th number of portvlanlist, or i.
std::vector<std::string> vlan_ids(int count)
{
	// Padding starts at the list's own length: "1 2 10" with count 5 gives 1, 2, 10, 3, 4. The
	// result can be longer than count but not shorter, so an index below count is in range.
	std::vector<std::string> ids;
	for_each_word(nvram_safe_get("portvlanlist"), [&](std::string_view w) { ids.emplace_back(w); });
	for (int i = static_cast<int>(ids.size()); i < count; i++)
		ids.push_back(std::to_string(i));
	return ids;
}

// "AA:BB:CC:DD:EE:FF" into six bytes.
bool parse_mac(const char *text, unsigned char out[6])
{
	unsigned int b[6];
	char tail;
	// The final %c catches trailing text: it would make the result 7, so exactly 6 means six bytes
	// and nothing after them.
	if (sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
		return false;
	for (int i = 0; i < 6; i++)
		out[i] = static_cast<unsigned char>(b[i]);
	return true;
}

bool valid_ipv4(const char *text)
{
	in_addr a;
	return inet_pton(AF_INET, text, &a) == 1;
}

// A tagged CPU port's VLAN on the CPU side: vlan<id>, bridged or routed.
void add_cpu_vlan(const char *dev, const std::string &id)
{
	int n;
	auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
	// from_chars accepts a minus sign, hence the lower bound. The words of portvlanlist arrive
	// here unchecked, so this test has to precede their use in a command and an interface name.
	if (ec != std::errc() || end != id.data() + id.size() || n < 0 || n > 4095) {
		orvane_loginfo("setup_vlans", "VLAN identifier '%s' invalid, no interface made", id.c_str());
		return;
	}
	eval_va("vconfig", "add", dev, id.c_str());
	// This name matches what vconfig creates only under VLAN_PLUS_VID_NO_PAD (identifier 5 gives
	// vlan5), which the caller sets first.
	std::string vif = "vlan" + id;
	if (nvram_match("wan_ifname", vif.c_str()))
		return;
	const char *ifname = vif.c_str();
	const char *mac = nvram_nget("vlan%s_hwaddr", id.c_str());
	if (*mac && set_hwaddr(ifname, mac) != 0)
		orvane_loginfo("setup_vlans", "%s: hardware address %s not set", ifname, mac);
	// Only an exact "0" selects the routed branch. An unset setting, or one with another value,
	// leads to the bridge below.
	if (nvram_nmatch("0", "vlan%s_bridged", id.c_str())) {
		const char *addr = nvram_nget("vlan%s_ipaddr", id.c_str());
		const char *mask = nvram_nget("vlan%s_netmask", id.c_str());
		in_addr m;
		if (!*addr) {
			eval_va("ifconfig", ifname, "0.0.0.0", "up");
		} else if (valid_ipv4(addr) && inet_mask_parse(mask, &m) == 0) {
			eval_va("ifconfig", ifname, addr, "netmask", mask, "up");
		} else {
			orvane_loginfo("setup_vlans", "%s: address '%s' netmask '%s' invalid, up without one",
				       ifname, addr, mask);
			eval_va("ifconfig", ifname, "0.0.0.0", "up");
		}
		return;
	}
	// The interface gets no address of its own here; when getBridge yields an empty name it stays
	// up outside a bridge.
	eval_va("ifconfig", ifname, "0.0.0.0", "up");
	char br[IFNAMSIZ + 1];
	getBridge(ifname, br);
	if (*br)
		br_add_interface(br, ifname);
}

} // namespace

std::vector<SwitchPort> switch_ports()
{
	// n counts the WAN port 0 as well, so 5 means the WAN and four LAN ports. Each later test
	// overrides the earlier ones: with sw_lan2 empty the result is 2, even if sw_lan4 is set.
	int n = nvram_exists("sw_lan6") ? 7 : 5;
	if (!*nvram_safe_get("sw_lan4"))
		n = 4;
	if (!*nvram_safe_get("sw_lan3"))
		n = 3;
	if (!*nvram_safe_get("sw_lan2"))
		n = 2;
	// Two CPU ports are used only when both settings are filled; otherwise sw_cpuport, if set,
	// gives the single one. CPU ports follow the LAN ports: with n = 5 and a split, entry 5 is the
	// WAN side and entry 6 the LAN side, and these positions select port5vlans and port6vlans.
	bool split = *nvram_safe_get("sw_lancpuport") && *nvram_safe_get("sw_wancpuport");
	bool single = !split && *nvram_safe_get("sw_cpuport");
	int lan_ports = n;
	n += split ? 2 : single ? 1 : 0;

	std::vector<SwitchPort> ports(n);
	for (int p = 0; p < n; p++) {
		SwitchPort &sp = ports[p];
		if (p == 0) {
			sp.number = nvram_safe_get("sw_wan");
		} else if (p < lan_ports) {
			sp.number = nvram_nget("sw_lan%d", p);
		} else if (split && p == n - 2) {
			sp.number = nvram_safe_get("sw_wancpuport");
			sp.cpu = sp.wan_cpu = true;
		} else if (split) {
			sp.number = nvram_safe_get("sw_lancpuport");
			sp.cpu = true;
		} else {
			sp.number = nvram_safe_get("sw_cpuport");
			sp.cpu = true;
		}
	}
	return ports;
}

std::string switch_link_text(std::string_view portvlans)
{
	if (!has_number(portvlans, FLAG_MANUAL))
		return "autoneg on";
	std::string text = has_number(portvlans, FLAG_HALF) ? "duplex half" : "duplex full";
	// The speed and flow flags count only together with FLAG_SLOW: "17000 18000 19000" gives
	// "duplex full speed 10 autoneg off", while "17000 19000" stays at speed 1000.
	if (!has_number(portvlans, FLAG_SLOW))
		return text + " speed 1000 autoneg on";
	text += has_number(portvlans, FLAG_SPEED10) ? " speed 10" : " speed 100";
	text += " autoneg off";
	if (has_number(portvlans, FLAG_FLOW))
		text += " rxflow txflow";
	return text;
}

void start_config_vlan()
{
	const char *dev = "eth0";
	for (const char *d : {"eth0", "eth1", "eth2"}) {
		if (f_exists(("/proc/switch/" + std::string(d) + "/enable").c_str())) {
			dev = d;
			break;
		}
	}
	std::string base = std::string("/proc/switch/") + dev + "/";
	writeproc((base + "reset").c_str(), "1");
	writeproc((base + "enable_vlan").c_str(), "1");
	for (int i = 0; i < 16; i++) {
		const char *ports = nvram_nget("vlan%dports", i);
		if (*ports)
			writeproc((base + "vlan/" + std::to_string(i) + "/ports").c_str(), ports);
	}
	// Has to come before the vconfig add calls below, as it decides the names of the interfaces
	// they create.
	eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");

	// Any socket serves the interface ioctls; the raw one needs the privilege
	// that changing interfaces needs anyway.
	int s = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
	if (s < 0) {
		perror("config_vlan: socket");
		return;
	}
	for (int i = 0; i < 16; i++) {
		const char *hwname = nvram_nget("vlan%dhwname", i);
		if (!*hwname)
			continue;
		// The parent is found by hardware address, not by name: a vlan1hwname of "et0" leads to
		// et0macaddr, and the loop below looks for the Ethernet interface carrying that address.
		const char *mac = nvram_nget("%smacaddr", hwname);
		unsigned char want[6];
		if (!*mac || !parse_mac(mac, want))
			continue;
		ifreq ifr;
		bool found = false;
		for (int idx = 1; idx <= 16 && !found; idx++) {
			memset(&ifr, 0, sizeof ifr);
			ifr.ifr_ifindex = idx;
			// The first call turns the index into a name, which the second then uses. Gaps in the
			// numbering are normal, so a failure moves on to the next index.
			if (ioctl(s, SIOCGIFNAME, &ifr) != 0 || ioctl(s, SIOCGIFHWADDR, &ifr) != 0)
				continue;
			found = ifr.ifr_hwaddr.sa_family == ARPHRD_ETHER &&
				memcmp(ifr.ifr_hwaddr.sa_data, want, 6) == 0;
		}
		// The loop stops before clearing ifr again, so it still names the matching interface. The
		// flags overwrite the address in the same union, which is no longer needed.
		if (!found || ioctl(s, SIOCGIFFLAGS, &ifr) != 0)
			continue;
		char parent[IFNAMSIZ + 1];
		snprintf(parent, sizeof parent, "%.*s", IFNAMSIZ, ifr.ifr_name);
		if (!(ifr.ifr_flags & IFF_UP))
			eval_va("ifconfig", parent, "0.0.0.0", "up");
		eval_va("vconfig", "add", parent, std::to_string(i).c_str());
	}
	close(s);
}

void start_setup_vlans()
{
	if (nvram_match("dsa", "1") || (!nvram_exists("sw_cpuport") && !nvram_exists("sw_wancpuport")))
		return;
	// Set before the vlans test, so the LED choice applies even when VLAN setup is turned off.
	eval_va("swconfig", "dev", "switch0", "set", "leds", nvram_match("switch_leds", "0") ? "0" : "1");
	if (nvram_matchi("vlans", 0))
		return;
	eval_va("swconfig", "dev", "switch0", "set", "reset", "1");
	eval_va("swconfig", "dev", "switch0", "set", "igmp_v3", "1");

	std::vector<SwitchPort> ports = switch_ports();
	// More indexes than VLAN identifiers exist make no sense.
	int count = std::clamp(nvram_geti("portvlan_count"), 0, 4096);
	// Both vectors cover indexes 0 to count + 1, the same bound the port loop checks before it
	// uses members[v] and ids[v].
	std::vector<std::string> members(count + 2);
	std::vector<std::string> ids = vlan_ids(count + 2);

	bool wancpu = nvram_exists("sw_wancpuport");
	// With two CPU ports the LAN and WAN sides take opposite devices: wan_default "eth0" puts the
	// WAN on eth0 and the LAN on eth1, "eth1" the reverse. Without sw_wancpuport both are eth0. A
	// switchphy setting replaces only the LAN-side device.
	const char *switch_dev = wancpu && nvram_match("wan_default", "eth0") ? "eth1" : "eth0";
	const char *wan_dev = wancpu && nvram_match("wan_default", "eth1") ? "eth1" : "eth0";
	if (*nvram_safe_get("switchphy"))
		switch_dev = nvram_safe_get("switchphy");

	bool any_tagged = false;
	for (size_t p = 0; p < ports.size(); p++) {
		const SwitchPort &sp = ports[p];
		std::string list = nvram_nget("port%zuvlans", p);
		// Looked up before the walk, so the flag works wherever it stands in the list. For switch
		// port 6, "1 2 16000" adds "6t" to the members of indexes 1 and 2.
		bool tagged = has_number(list, FLAG_TAGGED);
		any_tagged |= tagged;
		bool disabled = false;
		for_each_word(list, [&](std::string_view w) {
			int v;
			auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
			if (ec != std::errc() || end != w.data() + w.size() || v < 0)
				return;
			if (v < FLAG_TAGGED) {
				if (v >= count + 2)
					return;
				// A missing switch port number would spoil the whole list.
				if (!sp.number.empty()) {
					if (!members[v].empty())
						members[v] += ' ';
					members[v] += sp.number + (tagged ? "t" : "");
				}
				eval_va("vconfig", "set_name_type", "VLAN_PLUS_VID_NO_PAD");
				// An untagged CPU port needs no vlan interface, since its frames reach the device
				// without a tag.
				if (tagged && sp.cpu)
					add_cpu_vlan(sp.wan_cpu ? wan_dev : switch_dev, ids[v]);
			} else if (v == FLAG_DISABLED) {
				disabled = true;
			} else if (v == FLAG_IGMP) {
				swconfig_port(sp.number, "igmp_snooping", "1");
			} else if (v == FLAG_EEE && !sp.cpu) {
				swconfig_port(sp.number, "enable_eee", "1");
			}
		});
		if (!sp.cpu) {
			swconfig_port(sp.number, "link", switch_link_text(list).c_str());
			// Written for both outcomes, so a port disabled by an earlier run comes back once its
			// flag is gone.
			swconfig_port(sp.number, "disable", disabled ? "1" : "0");
		}
	}

	for (int i = 0; i < count; i++) {
		const std::string &list = members[i];
		const char *id = ids[i].c_str();
		// The letter t comes from the tagged suffix: "1 2 6t" makes the VLAN tag-based, "1 2 3"
		// port-based.
		bool has_tagged = list.find('t') != std::string::npos;
		eval_va("swconfig", "dev", "switch0", "vlan", id, "set", "port_based",
			has_tagged ? "0" : "1");
		if (!list.starts_with('W'))
			eval_va("swconfig", "dev", "switch0", "vlan", id, "set", "ports", list.c_str());
	}
	// One tagged port anywhere turns VLAN mode on for the whole switch. The apply stays last so
	// that it covers the member lists and this setting.
	eval_va("swconfig", "dev", "switch0", "set", "enable_vlan", any_tagged ? "1" : "0");
	eval_va("swconfig", "dev", "switch0", "set", "apply");
}
