// Network-interface hotplug events (INTERFACE and ACTION in the environment):
// packet steering of a new interface over the cores, and the per-station
// interfaces of four-address clients put into their radio's bridge with its
// bridgesif port options. One process per event: sysfs writes and bridge
// calls, no command.
#include "lan/lan.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kQueues = 8;
// Flow table entries per receive queue; the kernel reads the text in decimal.
constexpr const char *kFlowCount = "256";

// The event's name as a log can show it: printable, at most 32 characters.
std::string printable(const char *s)
{
	std::string out;
	for (; *s && out.size() < 32; s++)
		out += *s > ' ' && *s < 0x7f ? *s : '?';
	return out;
}

} // namespace

unsigned steer_value(int queue, int cores)
{
	return queue >= 0 && queue < 32 && queue < cores ? 1u << queue : 0;
}

std::vector<std::pair<std::string, std::string>> steer_writes(int cores)
{
	std::vector<std::pair<std::string, std::string>> out;
	if (cores < 2)
		return out;
	char hex[16];
	for (const char *attr : {"rx-%d/rps_cpus", "tx-%d/xps_cpus"}) {
		for (int i = 0; i < kQueues; i++) {
			char leaf[32];
			snprintf(leaf, sizeof leaf, attr, i);
			snprintf(hex, sizeof hex, "%x", steer_value(i, cores));
			out.emplace_back(std::string("queues/") + leaf, hex);
		}
	}
	for (int i = 0; i < kQueues; i++)
		out.emplace_back("queues/rx-" + std::to_string(i) + "/rps_flow_cnt", kFlowCount);
	return out;
}

std::string station_parent(std::string_view ifname)
{
	size_t dot = ifname.rfind('.');
	if (!ifname.starts_with("wlan") || dot == std::string_view::npos ||
	    !ifname.substr(dot + 1).starts_with("sta"))
		return "";
	return std::string(ifname.substr(0, dot));
}

void start_hotplug_net()
{
	const char *ifname = getenv("INTERFACE"), *action = getenv("ACTION");
	if (!ifname || !*ifname || !action || !*action)
		return;
	// The name forms paths under /sys/class/net written as root.
	if (!valid_ifname(ifname)) {
		orvane_loginfo("hotplug_net", "event for \"%s\" ignored: not an interface name",
			       printable(ifname).c_str());
		return;
	}
	bool add = strcmp(action, "add") == 0, remove = strcmp(action, "remove") == 0;
	if (add) {
		std::vector<std::pair<std::string, std::string>> writes = steer_writes(getlogicalcores());
		std::string dir = std::string("/sys/class/net/") + ifname + "/";
		// An interface with fewer queues lacks the files of the others.
		for (const auto &[leaf, value] : writes)
			writeproc((dir + leaf).c_str(), value.c_str());
		if (!writes.empty())
			writeprocsysnet("core/rps_sock_flow_entries", "1024");
	}

	std::string parent = station_parent(ifname);
	if (parent.empty() || (!add && !remove))
		return;
	bool bridged = strcmp(nvram_nget("%s_bridged", parent.c_str()), "1") == 0;
	char br[IFNAMSIZ];
	if (remove) {
		ifconfig(ifname, 0, nullptr, nullptr);
		if (bridged)
			br_del_interface(getBridge(parent.c_str(), br), ifname);
		return;
	}
	ifconfig(ifname, IFUP, nullptr, nullptr);
	if (!bridged)
		return;
	br_add_interface(getBridge(parent.c_str(), br), ifname);
	for_each_word(nvram_safe_get("bridgesif"), [&](std::string_view entry) {
		auto bridge = entry_field(entry, 0, ">:");
		if (!bridge || bridge->starts_with("EOP") ||
		    entry_field(entry, 1, ">:") != std::string_view(parent))
			return;
		std::string name(*bridge);
		if (valid_ifname(name.c_str()))
			apply_port_options(entry, name.c_str(), ifname);
		else
			orvane_loginfo("hotplug_net", "bridgesif entry for %s skipped: bad bridge name",
				       parent.c_str());
	});
}

void stop_hotplug_net() {}
