// Default gateways, static routes (static_route) and policy rules (pbr_rule,
// /tmp/pbr_old) put into the kernel, then the route scripts the DHCP client
// events leave in /tmp. Every add is preceded by its delete, and runs take
// turns, so callers may run it again and again and the kernel state stays the same.
#include "lan/lan.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/sys.h"
#include "platform/trust.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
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

// How a policy rule word narrows the packets it applies to: not at all (an
// action or a place in the list), by a prefix, by a number or range (zero
// matches everything), by an interface name.
enum class Match { NONE, PREFIX, VALUE, NAME };

struct RuleWord {
	unsigned long bit;
	int field;
	const char *word;
	Match match;
};

// Selectors and actions of a policy rule, in the order ip takes them (oif
// before nat).
constexpr RuleWord kRuleWords[] = {
	{0x2, 1, "from", Match::PREFIX},       {0x4, 2, "to", Match::PREFIX},
	{0x8, 3, "priority", Match::NONE},     {0x10, 4, "tos", Match::VALUE},
	{0x20, 5, "fwmark", Match::VALUE},     {0x40, 6, "realms", Match::NONE},
	{0x80, 7, "table", Match::NONE},       {0x100, 8, "suppress_prefixlength", Match::NONE},
	{0x200, 9, "iif", Match::NAME},        {0x8000, 15, "oif", Match::NAME},
	{0x400, 10, "nat", Match::NONE},       {0x800, 11, "type", Match::NONE},
	{0x1000, 12, "ipproto", Match::VALUE}, {0x2000, 13, "sport", Match::VALUE},
	{0x4000, 14, "dport", Match::VALUE},
};

bool zero_number(std::string_view text)
{
	std::string s(text);
	char *end;
	return !s.empty() && strtoul(s.c_str(), &end, 0) == 0 && !*end;
}

// The kernel compares a delete only on the words it is given: with none that
// narrow the packets ("from all", "priority 0", "type unicast") it takes the
// first rule of the list, its own "lookup local".
bool narrows(Match match, std::string_view v)
{
	switch (match) {
	case Match::NONE: return false;
	case Match::NAME: return true;
	case Match::PREFIX:
		// A prefix of length 0 matches every address.
		return v != "all" && v != "any" && v != "default" &&
		       !(v.find('/') != std::string_view::npos && zero_number(v.substr(v.rfind('/') + 1)));
	case Match::VALUE: break;
	}
	// A mark with its mask, a port range: zero in every part matches all.
	bool zero = true;
	for_each_word(
		v, [&](std::string_view part) { zero = zero && zero_number(part); }, "/-");
	return !zero;
}

// Every rule of ours carries this word, and so does every delete: a delete can
// then never take the kernel's rules (protocol kernel) or another program's.
constexpr const char *kRuleTag[] = {"protocol", "static"};

std::vector<std::string> rule_command(const char *action, const std::vector<std::string> &words)
{
	std::vector<std::string> cmd = {"ip", "rule", action};
	cmd.insert(cmd.end(), words.begin(), words.end());
	cmd.insert(cmd.end(), std::begin(kRuleTag), std::end(kRuleTag));
	return cmd;
}

void add_rule_words(std::string_view list, std::vector<std::vector<std::string>> *rules)
{
	for_each_entry(list, [&](std::string_view entry) {
		std::vector<std::string> words;
		int rc = policy_rule_words(entry, &words);
		if (rc > 0)
			rules->push_back(std::move(words));
		else if (rc < 0)
			orvane_loginfo("set_routes",
				       "policy rule %.*s selects no packets of its own, skipped",
				       static_cast<int>(entry.size()), entry.data());
	});
}

// Drops our rules of the old and the current list, then adds the current
// list. A delete takes the first rule that has at least its words, so the
// longer ones go first: a shorter one cannot take the place of a longer rule
// whose own delete would then find nothing. All drops come before all adds: a
// rule without a priority gets one below the first rule after "local", and
// deleting and adding one entry at a time would push the priorities down on
// every run until they reach 0, ahead of "local".
void replace_policy_rules(std::string_view old_list, std::string_view list)
{
	std::vector<std::vector<std::string>> drops, adds;
	add_rule_words(old_list, &drops);
	add_rule_words(list, &adds);
	drops.insert(drops.end(), adds.begin(), adds.end());
	std::stable_sort(drops.begin(), drops.end(),
			 [](const auto &a, const auto &b) { return a.size() > b.size(); });
	for (const auto &words : drops)
		run_logged(rule_command("del", words));
	for (const auto &words : adds)
		run_logged(rule_command("add", words));
}

void run_route_script(const char *path)
{
	if (access(path, F_OK) != 0)
		return;
	// Nobody else can change a file the check accepts, so it is what runs.
	if (trusted_file(path, "set_routes"))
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

int policy_rule_words(std::string_view entry, std::vector<std::string> *words)
{
	words->clear();
	unsigned long bits = hex_bits(entry_field(entry, 0, ">:"));
	bool narrowed = false;
	if (bits & RULE_NOT)
		words->push_back("not");
	for (const RuleWord &o : kRuleWords) {
		auto v = entry_field(entry, o.field, kFieldDelims);
		if (!(bits & o.bit) || !v)
			continue;
		words->insert(words->end(), {o.word, std::string(*v)});
		narrowed = narrowed || narrows(o.match, *v);
	}
	if (words->empty())
		return 0;
	return narrowed ? 1 : -1;
}

void start_set_routes()
{
	// Runs take turns: two at once would both drop the old rules, then both add.
	int lock = sys_ops->lock("set_routes");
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

	// Removed whether trusted or not: a planted list must not wait for the next run.
	std::string old;
	read_trusted("/tmp/pbr_old", &old, "set_routes");
	unlink("/tmp/pbr_old");
	replace_policy_rules(old, nvram_safe_get("pbr_rule"));

	run_route_script("/tmp/tvrouting");
	run_route_script("/tmp/udhcpstaticroutes");
	sys_ops->unlock(lock);
}
