// User-defined bridges (setting bridges), their member interfaces with port
// options (bridgesif) and the 802.1Q/802.1ad tagged interfaces (vlan_tags).
// Every name that reaches a /sys path or a command passes valid_ifname; a bad
// one skips its entry with a log line.
#include "lan/lan.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <arpa/inet.h>
#include <charconv>
#include <climits>
#include <cstring>

namespace {

constexpr std::string_view kDelims = ">:";
// Longer entries are skipped whole, as the list readers of the firmware do.
constexpr size_t kMaxEntry = 256;
// Bridge times in seconds that still fit in centiseconds; the kernel judges
// the range (it depends on whether spanning tree is on).
constexpr long kMaxSecs = INT_MAX / 100;

std::optional<std::string_view> field(std::string_view entry, int idx)
{
	return entry_field(entry, idx, kDelims);
}

// A decimal number without sign or leading zeros, lo..hi.
bool parse_number(std::string_view text, long lo, long hi, long *out)
{
	long v = 0;
	auto r = std::from_chars(text.data(), text.data() + text.size(), v);
	if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < lo || v > hi ||
	    (text.size() > 1 && text[0] == '0'))
		return false;
	*out = v;
	return true;
}

// fn(entry) for every entry of the list setting that fits.
template <class Fn> void for_each_entry(const char *key, const char *tag, Fn fn)
{
	for_each_word(nvram_safe_get(key), [&](std::string_view entry) {
		if (entry.size() > kMaxEntry)
			orvane_loginfo(tag, "%s entry of %zu characters skipped (at most %zu)", key,
				       entry.size(), kMaxEntry);
		else
			fn(entry);
	});
}

// The field as a name for /sys and commands; empty (logged) when it is none.
std::string name_field(std::string_view entry, int idx, const char *tag, const char *what)
{
	std::string name(field(entry, idx).value_or(""));
	if (!valid_ifname(name.c_str())) {
		orvane_loginfo(tag, "entry skipped: %s is not an interface name", what);
		return "";
	}
	return name;
}

// Numeric field idx of a bridges entry, or fallback when absent; a field that
// is not a number is logged and takes the fallback.
long bridge_number(std::string_view entry, int idx, const char *br, const char *what, long hi, long fallback)
{
	auto f = field(entry, idx);
	long v;
	if (!f)
		return fallback;
	if (parse_number(*f, 0, hi, &v))
		return v;
	orvane_loginfo("bridging", "%s: %s is not a number in 0-%ld", br, what, hi);
	return fallback;
}

bool is_eop(std::string_view br) { return br.starts_with("EOP"); }

struct PortOption {
	const char *what;
	int (*set)(const char *br, const char *port, int value);
	long hi;
};

// Fields 2-5 of a bridgesif entry, in the order they are applied.
constexpr PortOption kPortOptions[] = {
	{"port priority", br_set_port_prio, 63},
	{"hairpin mode", br_set_port_hairpin, INT_MAX},
	{"port spanning tree", br_set_port_stp, INT_MAX},
	{"path cost", br_set_path_cost, 65535},
};

// ---- Tagged interfaces ---------------------------------------------------------------

enum class TagType { Dot1Q, Dot1ad, Other };

struct VlanTag {
	std::string parent, id, name, prio;
	TagType type;
};

// One entry of vlan_tags: false when it ends the walk; tag->name empty when
// the entry is skipped.
bool parse_vlan_tag(std::string_view entry, VlanTag *tag)
{
	auto parent = field(entry, 0), id = field(entry, 1);
	if (!parent || !id)
		return false;
	tag->name.clear();
	tag->parent = std::string(*parent);
	tag->id = std::string(*id);
	tag->prio = std::string(field(entry, 2).value_or("0"));
	auto type = field(entry, 3);
	tag->type = !type || *type == "0" ? TagType::Dot1Q : *type == "1" ? TagType::Dot1ad : TagType::Other;
	long v;
	std::string name = tag->parent + "." + tag->id;
	if (!valid_ifname(tag->parent.c_str()) || !valid_ifname(name.c_str()))
		orvane_loginfo("vlantagging", "entry skipped: no interface name of at most 15 characters");
	else if (!parse_number(tag->id, 0, 4094, &v))
		orvane_loginfo("vlantagging", "%s: identifier is not a number in 0-4094, skipped",
			       tag->parent.c_str());
	else if (!parse_number(tag->prio, 0, 7, &v))
		orvane_loginfo("vlantagging", "%s: priority is not a number in 0-7, skipped", name.c_str());
	else
		tag->name = name;
	return true;
}

// The good entries of the list, up to the first one without parent or
// identifier; each bad one logged once.
std::vector<VlanTag> parse_vlan_tags(std::string_view list)
{
	std::vector<VlanTag> tags;
	bool done = false;
	for_each_word(list, [&](std::string_view entry) {
		VlanTag tag;
		if (done)
			return;
		if (entry.size() > kMaxEntry)
			orvane_loginfo("vlantagging",
				       "vlan_tags entry of %zu characters skipped (at most %zu)",
				       entry.size(), kMaxEntry);
		else if (!parse_vlan_tag(entry, &tag))
			done = true;
		else if (!tag.name.empty())
			tags.push_back(tag);
	});
	return tags;
}

using Argv = std::vector<std::string>;

// No address of its own unless <name>_bridged says 0 (or any other value).
Argv vlan_address(const std::string &name)
{
	const char *bridged = nvram_nget("%s_bridged", name.c_str());
	if (!*bridged || strcmp(bridged, "1") == 0)
		return {"ifconfig", name, "0.0.0.0", "up"};
	std::string addr = nvram_nget("%s_ipaddr", name.c_str()),
		    mask = nvram_nget("%s_netmask", name.c_str());
	in_addr a;
	if (inet_pton(AF_INET, addr.c_str(), &a) != 1 || inet_pton(AF_INET, mask.c_str(), &a) != 1) {
		orvane_loginfo("vlantagging", "%s: no valid address and netmask, brought up without",
			       name.c_str());
		return {"ifconfig", name, "up"};
	}
	return {"ifconfig", name, addr, "netmask", mask, "up"};
}

void run_argv(const Argv &words)
{
	std::vector<const char *> argv;
	for (const std::string &w : words)
		argv.push_back(w.c_str());
	argv.push_back(nullptr);
	_evalpid(argv.data(), nullptr, 0, nullptr);
}

bool interface_exists(const char *ifname) { return ifexists(ifname) != 0; }

} // namespace

void apply_port_options(std::string_view entry, const char *br, const char *port)
{
	for (int i = 0; i < 4; i++) {
		const PortOption &o = kPortOptions[i];
		auto f = field(entry, 2 + i);
		long v;
		if (!f)
			continue;
		if (parse_number(*f, 0, o.hi, &v))
			o.set(br, port, static_cast<int>(v));
		else
			orvane_loginfo("bridgesif", "%s of %s in %s is not a number in 0-%ld, not set",
				       o.what, port, br, o.hi);
	}
}

void start_bridgesif()
{
	for_each_entry("bridgesif", "bridgesif", [](std::string_view entry) {
		auto br = field(entry, 0);
		if (!br || !field(entry, 1) || is_eop(*br))
			return;
		std::string bridge = name_field(entry, 0, "bridgesif", "bridge"),
			    port = name_field(entry, 1, "bridgesif", "member");
		if (bridge.empty() || port.empty())
			return;
		br_add_interface(bridge.c_str(), port.c_str());
		apply_port_options(entry, bridge.c_str(), port.c_str());
	});
}

void stop_bridgesif()
{
	bool done = false;
	for_each_entry("bridgesif", "bridgesif", [&](std::string_view entry) {
		auto br = field(entry, 0);
		if (done || (br && is_eop(*br)))
			return;
		if (!br || !field(entry, 1)) {
			done = true;
			return;
		}
		std::string bridge = name_field(entry, 0, "bridgesif", "bridge"),
			    port = name_field(entry, 1, "bridgesif", "member");
		if (!bridge.empty() && !port.empty() && ifexists(port.c_str()))
			br_del_interface(bridge.c_str(), port.c_str());
	});
}

void start_bridging()
{
	bool done = false;
	for_each_entry("bridges", "bridging", [&](std::string_view entry) {
		auto stp = field(entry, 1);
		if (done || !field(entry, 0) || !stp) {
			done = true;
			return;
		}
		std::string br = name_field(entry, 0, "bridging", "bridge");
		if (br.empty())
			return;
		const char *b = br.c_str();
		if (auto mtu = field(entry, 3))
			nvram_nset(std::string(*mtu).c_str(), "%s_mtu", b);
		br_add_bridge(b);
		br_set_stp_state(b, *stp != "Off");
		// Seconds here; the bridge layer hands the kernel centiseconds.
		br_set_bridge_max_age(b, static_cast<int>(
						 bridge_number(entry, 5, b, "maximum age", kMaxSecs, 20)));
		br_set_bridge_forward_delay(b, static_cast<int>(bridge_number(entry, 4, b, "forward delay",
									      kMaxSecs, 15)));
		if (field(entry, 2)) {
			long prio = bridge_number(entry, 2, b, "priority", 65535, -1);
			if (prio >= 0)
				br_set_bridge_prio(b, static_cast<int>(prio));
		}
		const char *hwaddr = nvram_nget("%s_hwaddr", b);
		if (br == "br0" || !*hwaddr)
			hwaddr = nvram_safe_get("lan_hwaddr");
		if (*hwaddr)
			set_hwaddr(b, hwaddr);
		eval_va("ifconfig", b, "up");
	});
	start_set_routes();
}

void stop_bridging()
{
	bool done = false;
	for_each_entry("bridges", "bridging", [&](std::string_view entry) {
		if (done || !field(entry, 0)) {
			done = true;
			return;
		}
		std::string br = name_field(entry, 0, "bridging", "bridge");
		if (br.empty() || !ifexists(br.c_str()))
			return;
		eval_va("ifconfig", br.c_str(), "down");
		br_del_bridge(br.c_str());
	});
}

std::vector<std::vector<std::string>> vlan_tag_commands(std::string_view list, bool start,
							bool (*exists)(const char *ifname))
{
	std::vector<Argv> out;
	std::vector<VlanTag> tags = parse_vlan_tags(list);
	auto walk = [&](TagType type, auto fn) {
		for (const VlanTag &t : tags)
			if (t.type == type)
				fn(t);
	};
	if (start) {
		walk(TagType::Dot1ad, [&](const VlanTag &t) {
			Argv ip = {"ip",   "link", "add",   "link",    t.parent, "name", t.name,
				   "type", "vlan", "proto", "802.1ad", "id",     t.id,   "egress-qos-map"};
			for (int n = 0; n < 8; n++)
				ip.push_back(std::to_string(n) + ":" + t.prio);
			out.push_back(ip);
			out.push_back(vlan_address(t.name));
		});
		walk(TagType::Dot1Q, [&](const VlanTag &t) {
			out.push_back({"vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD"});
			out.push_back({"vconfig", "add", t.parent, t.id});
			for (int n = 0; n < 8; n++)
				out.push_back(
					{"vconfig", "set_egress_map", t.name, std::to_string(n), t.prio});
			out.push_back(vlan_address(t.name));
		});
		return out;
	}
	out.push_back({"vconfig", "set_name_type", "DEV_PLUS_VID_NO_PAD"});
	walk(TagType::Dot1Q, [&](const VlanTag &t) {
		if (exists(t.name.c_str()))
			out.push_back({"vconfig", "rem", t.name});
	});
	walk(TagType::Dot1ad, [&](const VlanTag &t) {
		if (exists(t.name.c_str()))
			out.push_back({"ip", "link", "delete", t.name});
	});
	return out;
}

void start_vlantagging()
{
	for (const Argv &argv : vlan_tag_commands(nvram_safe_get("vlan_tags"), true, interface_exists))
		run_argv(argv);
	start_set_routes();
}

void stop_vlantagging()
{
	for (const Argv &argv : vlan_tag_commands(nvram_safe_get("vlan_tags"), false, interface_exists))
		run_argv(argv);
}
