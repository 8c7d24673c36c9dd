// Default gateways, static routes (static_route) and policy rules (pbr_rule,
// /tmp/pbr_old) put into the kernel, then the route scripts the DHCP client
// events leave in /tmp. Every add is preceded by its delete, so callers may run
// it again and again and the kernel state stays the same.
#include "lan/lan.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kFieldDelims = "><:,";
constexpr std::string_view kListDelims = " \t\n";
// Longer entries are skipped whole.
constexpr size_t kMaxEntry = 512;

// Only called with a gateway that parses: a failing add must not follow the
// delete and leave the router without a default route.
void replace_default_route(const char *gw)
{
	eval_va("route", "del", "default");
	eval_va("route", "add", "default", "gw", gw);
}

// Runs the words as one command (no shell), logging them as one line.
void run_logged(const std::vector<std::string> &words)
{
	std::string line;
	std::vector<const char *> argv;
	for (const std::string &w : words) {
		if (!line.empty())
			line += ' ';
		line += w;
		argv.push_back(w.c_str());
	}
	argv.push_back(nullptr);
	orvane_debug(DEBUG_GENERAL, "%s\n", line.c_str());
	_evalpid(argv.data(), nullptr, 0, nullptr);
}

template <class Fn> void for_each_entry(std::string_view list, Fn fn)
{
	for_each_word(
		list,
		[&](std::string_view entry) {
			if (entry.size() <= kMaxEntry)
				fn(entry);
		},
		kListDelims);
}

unsigned long hex_bits(std::optional<std::string_view> field)
{
	if (!field)
		return 0;
	std::string text(*field);
	return strtoul(text.c_str(), nullptr, 16);
}

// A word appended with the value of its field when its bit is set.
struct OptionWord {
	unsigned long bit;
	int field;
	const char *word;
};

// Options of a static route, in the order ip takes them.
constexpr OptionWord kRouteWords[] = {
	{0x1, 7, "src"}, {0x2, 8, "scope"}, {0x4, 9, "table"}, {0x8, 10, "mtu"}, {0x10, 11, "advmss"},
};

constexpr unsigned long ROUTE_OWN_TABLE = 0x4;
constexpr unsigned long RULE_NOT = 0x1;

// Selectors and actions of a policy rule, in the order ip takes them (oif
// before nat).
constexpr OptionWord kRuleWords[] = {
	{0x2, 1, "from"},     {0x4, 2, "to"},         {0x8, 3, "priority"},
	{0x10, 4, "tos"},     {0x20, 5, "fwmark"},    {0x40, 6, "realms"},
	{0x80, 7, "table"},   {0x100, 8, "suppress_prefixlength"},
	{0x200, 9, "iif"},    {0x8000, 15, "oif"},    {0x400, 10, "nat"},
	{0x800, 11, "type"},  {0x1000, 12, "ipproto"}, {0x2000, 13, "sport"},
	{0x4000, 14, "dport"},
};

std::vector<std::string> rule_command(const char *action, const std::vector<std::string> &words)
{
	std::vector<std::string> cmd = {"ip", "rule", action};
	cmd.insert(cmd.end(), words.begin(), words.end());
	return cmd;
}

// An add first drops an identical rule, so that reruns do not pile up copies.
// All drops come before all adds: a rule without a priority gets one below the
// first rule after "local", and deleting and adding one entry at a time would
// push the priorities down on every run until they reach 0, ahead of "local".
void apply_policy_rules(const char *action, std::string_view list)
{
	std::vector<std::vector<std::string>> rules;
	for_each_entry(list, [&](std::string_view entry) {
		std::vector<std::string> words;
		if (policy_rule_words(entry, &words))
			rules.push_back(std::move(words));
	});
	if (strcmp(action, "add") == 0)
		for (const auto &words : rules)
			run_logged(rule_command("del", words));
	for (const auto &words : rules)
		run_logged(rule_command(action, words));
}

void run_route_script(const char *path)
{
	if (access(path, F_OK) != 0)
		return;
	if (!trusted_route_script(path)) {
		orvane_loginfo("set_routes", "%s is not a root-owned regular file writable only by root, not run", path);
		return;
	}
	eval_va("sh", path);
}

} // namespace

bool static_route_command(std::string_view entry, std::vector<std::string> *argv, std::string *default_gw)
{
	argv->clear();
	default_gw->clear();
	std::optional<std::string_view> f[5];
	for (int i = 0; i < 5; i++) {
		f[i] = entry_field(entry, i, kFieldDelims);
		if (!f[i])
			return false;
	}
	std::string dst(*f[0]), mask(*f[1]), gw(*f[2]), metric(*f[3]), dev(*f[4]);
	unsigned long bits = hex_bits(entry_field(entry, 6, kFieldDelims));
	if (dst == "0.0.0.0") {
		// A default route needs a gateway that parses; without one it would
		// only remove the route it cannot replace.
		if (!valid_gateway(gw.c_str()))
			return false;
		if (!(bits & ROUTE_OWN_TABLE))
			*default_gw = gw;
	}
	*argv = {"ip", "route", "add", "to", dst + "/" + std::to_string(getmask(mask.c_str()))};
	if (gw != "0.0.0.0")
		argv->insert(argv->end(), {"via", gw});
	if (dev != "any")
		argv->insert(argv->end(), {"dev", dev});
	if (metric != "0")
		argv->insert(argv->end(), {"metric", metric});
	for (const OptionWord &o : kRouteWords) {
		auto v = entry_field(entry, o.field, kFieldDelims);
		if ((bits & o.bit) && v)
			argv->insert(argv->end(), {o.word, std::string(*v)});
	}
	return true;
}

bool policy_rule_words(std::string_view entry, std::vector<std::string> *words)
{
	words->clear();
	unsigned long bits = hex_bits(entry_field(entry, 0, ">:"));
	if (bits & RULE_NOT)
		words->push_back("not");
	for (const OptionWord &o : kRuleWords) {
		auto v = entry_field(entry, o.field, kFieldDelims);
		if ((bits & o.bit) && v)
			words->insert(words->end(), {o.word, std::string(*v)});
	}
	return !words->empty();
}

bool trusted_route_script(const char *path)
{
	int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return false;
	struct stat st;
	bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH));
	close(fd);
	return ok;
}

void start_set_routes()
{
	const char *lan_gw = nvram_safe_get("lan_gateway");
	if (valid_gateway(lan_gw))
		replace_default_route(lan_gw);
	const char *dhcp_gw = nvram_safe_get("lan_dhcpgw");
	if (valid_gateway(dhcp_gw))
		replace_default_route(dhcp_gw);
	const char *proto = nvram_safe_get("wan_proto");
	const char *wan_gw = strcmp(proto, "pptp") == 0   ? nvram_safe_get("pptp_get_ip")
			     : strcmp(proto, "l2tp") == 0 ? nvram_safe_get("l2tp_get_ip")
							  : nvram_safe_get("wan_gateway");
	if (strcmp(proto, "disabled") != 0 && valid_gateway(wan_gw))
		replace_default_route(wan_gw);

	for_each_entry(nvram_safe_get("static_route"), [](std::string_view entry) {
		std::vector<std::string> argv;
		std::string default_gw;
		if (!static_route_command(entry, &argv, &default_gw))
			return;
		if (!default_gw.empty())
			replace_default_route(default_gw.c_str());
		run_logged(argv);
	});

	std::string old;
	if (read_text("/tmp/pbr_old", &old)) {
		if (!old.empty())
			apply_policy_rules("del", old);
		unlink("/tmp/pbr_old");
	}
	apply_policy_rules("add", nvram_safe_get("pbr_rule"));

	run_route_script("/tmp/tvrouting");
	run_route_script("/tmp/udhcpstaticroutes");
}
