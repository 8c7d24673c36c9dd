// The swconfig command: keeps the settings of the switch devices switch0 and
// eth0 in /tmp/swconfig/<dev>, logs every call to /tmp/swconfig/calls.log and,
// where /etc/swconfig.ports maps switch ports to Linux interfaces, makes apply
// program a model switch: a VLAN-filtering bridge over those interfaces.
#include "platform/netutils.h"
#include "platform/shutils.h"
#include "platform/sys.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The logs and the state files share this directory, so the one check in own_dir covers them.
constexpr const char *kDir = "/tmp/swconfig";
constexpr const char *kLog = "/tmp/swconfig/calls.log";
constexpr const char *kLogOld = "/tmp/swconfig/calls.log.1";
constexpr const char *kMap = "/etc/swconfig.ports";
// Compared before a line is appended, so the file may pass the limit by the last line written.
constexpr off_t kLogLimit = 64 * 1024;
// Both bounds are inclusive. VLANs 0 and 4095 can be stored and read back, but apply_model
// programs only 1 to 4094.
constexpr int kMaxPort = 31, kMaxVlan = 4095;

enum Scope { GLOBAL, PORT, VLAN };
enum Kind {
	BOOL,   // 0 or 1
	ACTION, // set without a value, not readable
	LINK,   // autoneg, duplex, speed, rxflow, txflow words
	PORTS,  // blank-separated <port>[t], may be empty
};

struct Attr {
	Scope scope;
	const char *name;
	Kind kind;
	// Null means the attribute cannot be read, and get then fails. An empty text is a real default
	// and prints an empty line.
	const char *fallback; ///< what get prints before any set
};

constexpr Attr kAttrs[] = {
	{GLOBAL, "leds", BOOL, "1"},        {GLOBAL, "reset", BOOL, nullptr},
	{GLOBAL, "igmp_v3", BOOL, "0"},     {GLOBAL, "enable_vlan", BOOL, "0"},
	{GLOBAL, "apply", ACTION, nullptr}, {PORT, "link", LINK, "autoneg on"},
	{PORT, "disable", BOOL, "0"},       {PORT, "igmp_snooping", BOOL, "0"},
	{PORT, "enable_eee", BOOL, "0"},    {VLAN, "port_based", BOOL, "1"},
	{VLAN, "ports", PORTS, ""},
};

constexpr const char *kScopeNames[] = {"the switch", "a port", "a VLAN"};

// Prints the help only. Its callers in main go on to fail, which writes the log line and supplies
// the exit status.
int usage()
{
	fputs("usage: swconfig dev <switch0|eth0> [port <n>|vlan <id>] set <attr> [<value>]\n"
	      "       swconfig dev <switch0|eth0> [port <n>|vlan <id>] get <attr>\n"
	      "  switch: leds 0|1, reset 1, igmp_v3 0|1, enable_vlan 0|1, apply\n"
	      "  port <0-31>: link \"[duplex half|full] [speed 10|100|1000] [autoneg on|off] [rxflow] "
	      "[txflow]\",\n"
	      "               disable 0|1, igmp_snooping 0|1, enable_eee 0|1\n"
	      "  vlan <0-4095>: port_based 0|1, ports \"<port>[t] ...\" (t: tagged; may be empty)\n"
	      "State: /tmp/swconfig/<dev>. Every call is appended to /tmp/swconfig/calls.log\n"
	      "(rejected ones with the reason). With /etc/swconfig.ports, apply programs the\n"
	      "bridge it names:\n"
	      "  device switch0      the device it models (default switch0)\n"
	      "  netns sw            network namespace of the bridge and ports (optional)\n"
	      "  bridge sw           the bridge, made with vlan_default_pvid 0 when missing\n"
	      "  port 0 p0           switch port 0 is the interface p0\n"
	      "status: 0 done, 1 usage, bad value or failed apply\n",
	      stderr);
	return 1;
}

bool parse_num(std::string_view s, int max, int *out)
{
	int v;
	auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
	// The whole text has to be the number: "7x" stops before the end, "+7" is not accepted by
	// from_chars and "-1" is below 0. The error tests stand before v because v has no value after
	// a failed conversion. On failure *out is unchanged.
	if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < 0 || v > max)
		return false;
	*out = v;
	return true;
}

std::string quoted(std::string_view w)
{
	// An empty argument is quoted too, or it would vanish from the log line.
	bool plain = !w.empty();
	for (char c : w)
		if (!isalnum(static_cast<unsigned char>(c)) && !strchr("._/:,+=@%-", c))
			plain = false;
	return plain ? std::string(w) : shell_quote(w);
}

std::string call_line(int argc, char **argv)
{
	std::string line = "swconfig";
	for (int i = 1; i < argc; i++)
		line += " " + quoted(argv[i]);
	return line;
}

// Our directory under /tmp: one that someone else made or can write is refused.
bool own_dir()
{
	if (mkdir(kDir, 0755) != 0 && errno != EEXIST) {
		fprintf(stderr, "swconfig: %s: %s\n", kDir, strerror(errno));
		return false;
	}
	struct stat st;
	// lstat looks at the name itself, so a link put in place of the directory is refused as well.
	// /tmp is writable for everyone, which is why existence alone proves nothing.
	if (lstat(kDir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
	    (st.st_mode & (S_IWGRP | S_IWOTH))) {
		fprintf(stderr, "swconfig: %s is no directory that only we can write\n", kDir);
		return false;
	}
	return true;
}

void log_line(const std::string &line)
{
	struct stat st;
	// The rename replaces the previous old log, so there are at most two files of about 64 KiB
	// each.
	if (lstat(kLog, &st) == 0 && st.st_size > kLogLimit)
		rename(kLog, kLogOld);
	int fd = open(kLog, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	// Line and newline go out in one append, so lines from calls running at the same time do not
	// mix.
	std::string text = line + "\n";
	if (write(fd, text.data(), text.size()) < 0)
		perror(kLog);
	close(fd);
}

// main sets it before the first call of fail, which puts it in front of the error text.
std::string g_call; // this call's log line

int fail(const char *fmt, const char *what)
{
	char msg[256];
	// fmt must hold exactly one %s. Arguments from the command line are passed as what, never as
	// fmt, and a message over 255 characters is cut. The result is always 1, so main can return it
	// directly.
	snprintf(msg, sizeof msg, fmt, what);
	fprintf(stderr, "swconfig: %s\n", msg);
	log_line(g_call + ": error: " + msg);
	return 1;
}

// "duplex full speed 100 autoneg off rxflow": each word pair known, written back
// with single blanks.
bool normal_link(std::string_view text, std::string *out)
{
	std::vector<std::string_view> w;
	for_each_word(
		text, [&](std::string_view x) { w.push_back(x); }, " \t");
	out->clear();
	for (size_t i = 0; i < w.size(); i++) {
		std::string_view k = w[i];
		bool pair = k == "duplex" || k == "speed" || k == "autoneg";
		if (pair) {
			// A pair word at the end has no value, as in "duplex full speed". Otherwise ++i uses
			// up the value, so the loop does not take it for a keyword.
			if (i + 1 >= w.size())
				return false;
			std::string_view v = w[++i];
			bool ok = k == "duplex"  ? v == "half" || v == "full"
				  : k == "speed" ? v == "10" || v == "100" || v == "1000"
						 : v == "on" || v == "off";
			if (!ok)
				return false;
			*out += (out->empty() ? "" : " ") + std::string(k) + " " + std::string(v);
		} else if (k == "rxflow" || k == "txflow") {
			*out += (out->empty() ? "" : " ") + std::string(k);
		} else {
			return false;
		}
	}
	// No words at all is an error here, unlike in normal_ports, where an empty list means a VLAN
	// without members.
	return !w.empty();
}

bool normal_ports(std::string_view text, std::string *out)
{
	bool ok = true;
	out->clear();
	for_each_word(
		text,
		[&](std::string_view m) {
			// "0  1t 05" comes out as "0 1t 5": the 't' is taken off, the number parsed and
			// printed anew, and the 't' put back.
			std::string_view num = m.ends_with('t') ? m.substr(0, m.size() - 1) : m;
			int n = 0;
			// for_each_word cannot be stopped, so the remaining words are still added after a bad
			// one. *out means something only when the result is true.
			if (!parse_num(num, kMaxPort, &n))
				ok = false;
			*out += (out->empty() ? "" : " ") + std::to_string(n) +
				(num.size() < m.size() ? "t" : "");
		},
		" \t");
	return ok;
}

// ---- State: "key=value" lines, in the order first set ------------------------------

using State = std::vector<std::pair<std::string, std::string>>;

std::string state_path(const char *dev) { return std::string(kDir) + "/" + dev; }

State load(const char *dev)
{
	State st;
	std::string text;
	// No state file, or one that cannot be read, gives an empty state; get then prints the
	// defaults.
	if (!read_text(state_path(dev).c_str(), &text, O_NOFOLLOW))
		return st;
	for_each_word(
		text,
		[&](std::string_view line) {
			// Split at the first '='. An empty value such as "vlan 5 ports=" is kept, so a VLAN
			// set to no ports stays apart from one never set.
			size_t eq = line.find('=');
			if (eq != std::string_view::npos)
				st.emplace_back(line.substr(0, eq), line.substr(eq + 1));
		},
		"\n");
	return st;
}

int save(const char *dev, const State &st)
{
	std::string text;
	for (auto &[k, v] : st)
		text += k + "=" + v + "\n";
	int rc = write_file_atomic(state_path(dev).c_str(), text, 0644);
	if (rc)
		fprintf(stderr, "swconfig: %s: %s\n", state_path(dev).c_str(), strerror(-rc));
	return rc;
}

// The pointer leads into st and is good only until st changes.
const std::string *lookup(const State &st, const std::string &key)
{
	for (auto &[k, v] : st)
		if (k == key)
			return &v;
	return nullptr;
}

void store(State *st, const std::string &key, const std::string &value)
{
	// An existing key is overwritten in its place. apply_model adds VLANs in the order of the
	// state, so changing a value does not move it.
	for (auto &[k, v] : *st) {
		if (k == key) {
			v = value;
			return;
		}
	}
	st->emplace_back(key, value);
}

// ---- The model switch -----------------------------------------------------------------

struct PortMap {
	std::string device = "switch0";
	std::string netns;
	// Empty means there is no model switch, and apply is only logged.
	std::string bridge;
	std::map<int, std::string> ports;
};

bool valid_netns(std::string_view s)
{
	// The name follows -n on the command line, where a leading '-' could be read as an option. "."
	// and ".." would pass the character test below but are directory names.
	if (s.empty() || s.size() > 64 || s[0] == '-' || s == "." || s == "..")
		return false;
	for (char c : s)
		if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
			return false;
	return true;
}

// false with *err set when the file is there but wrong; an absent file is an empty map.
bool load_map(PortMap *map, std::string *err)
{
	std::string text;
	if (!read_text(kMap, &text)) {
		// Relies on read_text leaving the errno of the failed open or read.
		if (errno == ENOENT)
			return true;
		*err = std::string(kMap) + ": " + strerror(errno);
		return false;
	}
	int lineno = 0;
	size_t pos = 0;
	while (pos < text.size()) {
		// Lines are cut by hand because for_each_word skips empty ones, and the number in the
		// error message would then be wrong.
		size_t end = text.find('\n', pos);
		if (end == std::string::npos)
			end = text.size();
		std::string_view line(text.data() + pos, end - pos);
		pos = end + 1;
		lineno++;
		if (size_t hash = line.find('#'); hash != std::string_view::npos)
			line = line.substr(0, hash);
		std::vector<std::string> w;
		for_each_word(
			line, [&](std::string_view x) { w.emplace_back(x); }, " \t\r");
		if (w.empty())
			continue;
		int n;
		bool ok = false;
		// In each branch the comma expression stores the value only after its check has passed. An
		// unknown word or a wrong word count leaves ok false. When a setting or port number is
		// repeated, the later line wins.
		if (w[0] == "device" && w.size() == 2)
			ok = (w[1] == "switch0" || w[1] == "eth0") && (map->device = w[1], true);
		else if (w[0] == "netns" && w.size() == 2)
			ok = valid_netns(w[1]) && (map->netns = w[1], true);
		else if (w[0] == "bridge" && w.size() == 2)
			ok = valid_ifname(w[1].c_str()) && (map->bridge = w[1], true);
		else if (w[0] == "port" && w.size() == 3)
			ok = parse_num(w[1], kMaxPort, &n) && valid_ifname(w[2].c_str()) &&
			     (map->ports[n] = w[2], true);
		if (!ok) {
			*err = std::string(kMap) + ":" + std::to_string(lineno) + ": not understood";
			return false;
		}
	}
	// Tested after the last line, so the port lines may stand before the bridge line.
	if (!map->ports.empty() && map->bridge.empty()) {
		*err = std::string(kMap) + ": ports without a bridge";
		return false;
	}
	return true;
}

struct Model {
	const PortMap &map;
	// Once set it stays set. The remaining commands still run, and apply_model reports the failure
	// once at the end.
	bool failed = false;

	// ip/bridge [-n <ns>] words..., its failure logged.
	int run(const char *prog, std::vector<std::string> words, const char *redirect = nullptr,
		bool quiet = false)
	{
		// The option has to stand before the subcommand, as in "ip -n sw link show". words is a
		// copy, so the caller's list is unchanged.
		if (!map.netns.empty())
			words.insert(words.begin(), {"-n", map.netns});
		// These pointers lead into words, so words must not change from here on.
		std::vector<const char *> argv = {prog};
		for (auto &w : words)
			argv.push_back(w.c_str());
		argv.push_back(nullptr);
		// At most 10 seconds per command. One that is killed then is logged with status -110.
		int rc = _evalpid(argv.data(), redirect, 10, nullptr);
		if (rc != 0 && !quiet) {
			std::string line = std::string("apply: ") + prog;
			for (auto &w : words)
				line += " " + quoted(w);
			log_line(line + ": status " + std::to_string(rc));
			failed = true;
		}
		return rc;
	}
};

// The whole switch from the state: bridge settings, every mapped port taken out
// and put back (which drops its old VLANs), its up/down state, then the VLANs.
int apply_model(const PortMap &map, const State &st)
{
	Model m{map};
	const std::string &br = map.bridge;
	// A question rather than a step: failure means the bridge is missing, so it is neither logged
	// nor counted.
	if (m.run("ip", {"link", "show", br}, ">/dev/null", true) != 0)
		m.run("ip", {"link", "add", "name", br, "type", "bridge", "vlan_default_pvid", "0"});
	// A port put into the bridge must not join VLAN 1 on its own. (The kernel
	// refuses this change while filtering is on, unless it is already 0.)
	m.run("ip", {"link", "set", br, "type", "bridge", "vlan_default_pvid", "0"});
	for (auto &[n, ifname] : map.ports) {
		m.run("ip", {"link", "set", ifname, "nomaster"});
		m.run("ip", {"link", "set", ifname, "master", br});
		// A port never set counts as enabled, matching the default "0" in kAttrs.
		const std::string *dis = lookup(st, "port " + std::to_string(n) + " disable");
		m.run("ip", {"link", "set", ifname, dis && *dis == "1" ? "down" : "up"});
	}
	for (auto &[key, value] : st) {
		int vid;
		// "vlan " has 5 characters and " ports" 6, so the number is what remains after 11: "vlan
		// 12 ports" has 13 and leaves the 2 of "12".
		if (!key.starts_with("vlan ") || !key.ends_with(" ports") ||
		    !parse_num(std::string_view(key).substr(5, key.size() - 11), kMaxVlan, &vid))
			continue;
		for_each_word(value, [&](std::string_view member) {
			bool tagged = member.ends_with('t');
			// No port has the number -1, so a member that does not parse is skipped like an
			// unmapped one.
			int n = -1;
			parse_num(tagged ? member.substr(0, member.size() - 1) : member, kMaxPort, &n);
			auto it = map.ports.find(n);
			// 802.1Q reserves 0 and 4095. A skipped member is logged but does not make apply fail.
			if (it == map.ports.end() || vid < 1 || vid > 4094) {
				log_line("apply: vlan " + std::to_string(vid) + " port " +
					 std::string(member) +
					 (vid < 1 || vid > 4094 ? ": no such bridge VLAN, skipped"
								: ": not in the port map, skipped"));
				return;
			}
			std::vector<std::string> w = {"vlan",     "add", "dev",
						      it->second, "vid", std::to_string(vid)};
			// pvid puts frames arriving without a tag into this VLAN, and untagged removes the tag
			// on the way out. A port has one pvid, so when it is untagged in several VLANs the
			// last one added gives it.
			if (!tagged)
				w.insert(w.end(), {"pvid", "untagged"});
			m.run("bridge", w);
		});
	}
	// On a new bridge, filtering starts only after the memberships are in; a filtering bridge
	// drops frames of VLANs the port does not belong to. With enable_vlan off the memberships are
	// entered but have no effect.
	const std::string *ev = lookup(st, "enable_vlan");
	m.run("ip", {"link", "set", br, "type", "bridge", "vlan_filtering", ev && *ev == "1" ? "1" : "0"});
	m.run("ip", {"link", "set", br, "up"});
	if (m.failed) {
		fputs("swconfig: apply: some commands failed (see /tmp/swconfig/calls.log)\n", stderr);
		return 1;
	}
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	// Comes before everything else because even a usage error is written to the log in this
	// directory.
	if (!own_dir())
		return 1;
	g_call = call_line(argc, argv);
	// The shortest call, "swconfig dev switch0 get leds", has 5 words. This also guarantees that
	// argv[i + 1] exists below.
	if (argc < 5 || strcmp(argv[1], "dev") != 0)
		return usage(), fail("%s", "usage");
	const char *dev = argv[2];
	if (strcmp(dev, "switch0") != 0 && strcmp(dev, "eth0") != 0)
		return fail("no such device '%s'", dev);
	int i = 3, num = 0;
	Scope scope = GLOBAL;
	if (!strcmp(argv[i], "port") || !strcmp(argv[i], "vlan")) {
		scope = argv[i][0] == 'p' ? PORT : VLAN;
		if (!parse_num(argv[i + 1], scope == PORT ? kMaxPort : kMaxVlan, &num))
			return fail(scope == PORT ? "bad port number '%s'" : "bad VLAN number '%s'",
				    argv[i + 1]);
		i += 2;
	}
	// Needed again because "port 3" moved i on by two words.
	if (i + 1 >= argc)
		return usage(), fail("%s", "usage");
	bool set = !strcmp(argv[i], "set");
	if (!set && strcmp(argv[i], "get") != 0)
		return usage(), fail("unknown command '%s'", argv[i]);
	const char *name = argv[i + 1];
	const Attr *attr = nullptr;
	for (const Attr &a : kAttrs)
		if (a.scope == scope && !strcmp(a.name, name))
			attr = &a;
	if (!attr) {
		char what[128];
		// The text carries the closing quote for the format below: "foo' for a port" gives
		// "unknown attribute 'foo' for a port". The name is cut at 64 characters so that the rest
		// still fits.
		snprintf(what, sizeof what, "%.64s' for %s", name, kScopeNames[scope]);
		return fail("unknown attribute '%s", what);
	}
	bool takes_value = set && attr->kind != ACTION;
	if (takes_value && i + 2 >= argc)
		return fail("set %s needs a value", name);
	// The count must match exactly: "set leds 1" has i = 3 and 3 + 2 + 1 = 6 words, while "set
	// apply 1" is refused because an action takes no value.
	if (i + 2 + (takes_value ? 1 : 0) != argc)
		return usage(), fail("%s", "too many arguments");
	// Keys look like "leds", "port 3 disable" or "vlan 12 ports". The number is printed anew, so
	// "port 03" and "port 3" share one key, and apply_model builds and parses the same form.
	std::string key = scope == GLOBAL ? std::string(name)
					  : std::string(scope == PORT ? "port " : "vlan ") +
						    std::to_string(num) + " " + name;

	// Held from loading to saving or applying, so that two calls at once do not lose each other's
	// change. With a negative result the work goes on and nothing is unlocked at the end.
	int lock = sys_ops->lock("swconfig");
	State st = load(dev);
	int rc = 0;
	if (!set) {
		const std::string *v = lookup(st, key);
		if (!attr->fallback) {
			rc = fail("%s cannot be read", name);
		} else {
			printf("%s\n", v ? v->c_str() : attr->fallback);
			log_line(g_call);
		}
	} else if (attr->kind == ACTION) {
		log_line(g_call);
		// The map is read afresh for each apply. A faulty one fails the call for either device; an
		// absent one, or one for the other device, leaves apply successful with only its log line.
		PortMap map;
		std::string err;
		if (!load_map(&map, &err))
			rc = fail("%s", err.c_str());
		else if (!map.bridge.empty() && map.device == dev)
			rc = apply_model(map, st);
	} else {
		const char *value = argv[i + 2];
		std::string v;
		int n;
		bool ok = attr->kind == BOOL    ? parse_num(value, 1, &n) && (v = value, true)
			  : attr->kind == LINK  ? normal_link(value, &v)
			  : attr->kind == PORTS ? normal_ports(value, &v)
						: false;
		if (!ok) {
			rc = fail(attr->kind == BOOL ? "bad number '%s' (0 or 1)" : "bad value '%s'", value);
		} else {
			log_line(g_call);
			// reset is never stored as a key. With 0 the state is written back unchanged; with 1
			// the bridge keeps its old setup until the next apply.
			if (!strcmp(name, "reset")) {
				if (v == "1") {
					// Back to the defaults; the LEDs keep their setting.
					State kept;
					if (const std::string *leds = lookup(st, "leds"))
						kept.emplace_back("leds", *leds);
					st.swap(kept);
				}
			} else {
				store(&st, key, v);
			}
			rc = save(dev, st) ? 1 : 0;
		}
	}
	if (lock >= 0)
		sys_ops->unlock(lock);
	return rc;
}
