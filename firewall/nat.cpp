// The nat table: DNS redirects, remote management, one-to-one NAT, port
// forwards, UPnP mappings, DMZ, triggers, source NAT and NAT loopback; and the
// FORWARD lines each forward needs in the filter table.
#include "firewall/firewall.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <arpa/inet.h>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <strings.h>
#include <vector>

// ---- Values by kind ----------------------------------------------------------------
// Settings are written into rule lines, so every value is checked against the
// one form its place in the line allows.

bool fw_valid_addr(std::string_view s)
{
	// The longest dotted quad has 15 characters, so this bound also keeps the copy and its
	// terminator inside the 16 bytes of buf.
	if (s.empty() || s.size() > 15)
		return false;
	char buf[16];
	memcpy(buf, s.data(), s.size());
	// inet_pton needs a terminated string, which a string_view does not promise.
	buf[s.size()] = '\0';
	in_addr a;
	return inet_pton(AF_INET, buf, &a) == 1;
}

// Takes a bare address or address/length. Host bits are not checked, so a network written with a
// host part still passes.
bool fw_valid_net(std::string_view s)
{
	size_t slash = s.find('/');
	if (slash == std::string_view::npos)
		return fw_valid_addr(s);
	std::string_view len = s.substr(slash + 1);
	if (len.empty() || len.size() > 2 || !fw_valid_addr(s.substr(0, slash)))
		return false;
	int n = 0;
	for (char c : len) {
		if (c < '0' || c > '9')
			return false;
		// The length has at most two digits, so n cannot pass 99; "/33" gets through the loop and
		// is refused by the final comparison.
		n = n * 10 + (c - '0');
	}
	return n <= 32;
}

bool fw_valid_mask(std::string_view s)
{
	if (!fw_valid_addr(s))
		return false;
	in_addr m;
	return inet_mask_parse(std::string(s).c_str(), &m) == 0;
}

// Decimal digits only, no sign, no leading zero, at most max.
static bool small_number(std::string_view s, long min, long max)
{
	// Nine digits stay below 2^31, so n cannot overflow even a 32-bit long. A lone "0" passes here
	// and is left to the range test, while "080" is refused.
	if (s.empty() || s.size() > 9 || (s.size() > 1 && s[0] == '0'))
		return false;
	long n = 0;
	for (char c : s) {
		if (c < '0' || c > '9')
			return false;
		n = n * 10 + (c - '0');
	}
	return n >= min && n <= max;
}

bool fw_valid_port(std::string_view s) { return small_number(s, 1, 65535); }

bool fw_valid_count(std::string_view s) { return small_number(s, 1, 1000000); }

// 0 and 255 are left out because the number becomes the last octet behind the LAN prefix.
bool fw_valid_host_number(std::string_view s) { return small_number(s, 1, 254); }

// The result is a set of bits, so "both" makes callers write a line for each protocol and 0 means
// an unknown word. The match is case-sensitive; upnp_mapping lowers its word first.
int fw_proto(std::string_view s)
{
	if (s == "tcp")
		return FW_TCP;
	if (s == "udp")
		return FW_UDP;
	if (s == "both")
		return FW_TCP | FW_UDP;
	return 0;
}

// Settings already reported in this build: a value read by several tables is
// reported once. The filter table, written last, closes the build's report.
static std::set<std::string> &reported()
{
	static std::set<std::string> keys;
	return keys;
}

void fw_skip_entry(const char *setting, int index, const char *why)
{
	// insert reports true for a new key alone, which is what limits the log to one line. The
	// "#index" part keeps entry keys apart from the bare setting names of fw_bad_value. The index
	// counts from 0, the logged number from 1.
	if (reported().insert(std::string(setting) + "#" + std::to_string(index)).second)
		orvane_loginfo("firewall", "%s: entry %d skipped (%s)", setting, index + 1, why);
}

void fw_bad_value(const char *setting)
{
	if (reported().insert(setting).second)
		orvane_loginfo("firewall", "%s: not a valid value, its rules are left out", setting);
}

// Without this, a value that is still wrong in the next build would go unreported.
void fw_report_done() { reported().clear(); }

// Field i of an entry, "" when absent; fields are split at any of delims.
static std::string field(std::string_view entry, int i, const char *delims = ">")
{
	// The copy gives callers a terminated string of their own. An absent field and an empty one
	// look the same to them, and both count as missing.
	auto f = entry_field(entry, i, delims);
	return f ? std::string(*f) : std::string();
}

// A value from the settings of the named kind, or "" (logged) when it is not one.
template <class Check> static std::string checked(const char *key, Check ok)
{
	const char *v = nvram_safe_get(key);
	// An unset value is no error and is not logged; the caller sees "" in both cases.
	if (!*v)
		return {};
	if (!ok(v)) {
		fw_bad_value(key);
		return {};
	}
	return v;
}

static bool has_gateway() { return nvram_match("wk_mode", "gateway"); }

static bool addr_active(const char *addr) { return fw_valid_addr(addr) && strcmp(addr, "0.0.0.0") != 0; }

static bool dual_access_wan()
{
	return nvram_match("wan_proto", "pppoe_dual") ||
	       ((nvram_match("wan_proto", "pptp") || nvram_match("wan_proto", "l2tp")) &&
		nvram_matchi("wan_dualaccess", 1));
}

// The router's LAN address when it is one, else "" (reported once per build).
static std::string lan_address()
{
	std::string l = get_lan_ipaddr();
	if (!fw_valid_addr(l)) {
		fw_bad_value("lan_ipaddr");
		return {};
	}
	return l;
}

static void deferf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void deferf(const char *fmt, ...)
{
	// One buffer for every line: no allocation per forward. A line of 512
	// bytes or more is left out.
	static std::string line;
	// append_vformat adds to the text, so the last line has to go first; clear keeps the capacity.
	// The shared buffer also means two threads must not call this at once.
	line.clear();
	va_list ap;
	va_start(ap, fmt);
	append_vformat(&line, fmt, ap);
	va_end(ap);
	if (!line.empty() && line.size() < 512)
		defer_forward_rule(line.c_str());
}

// ---- CIDR blocks -------------------------------------------------------------------

static bool parse_quad(const char *s, uint32_t *out)
{
	unsigned a, b, c, d;
	char tail;
	if (!s || sscanf(s, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
	    d > 255)
		return false;
	*out = (a << 24) | (b << 16) | (c << 8) | d;
	return true;
}

// Covers the range with the fewest aligned blocks, each followed by a space so that for_each_word
// can split them. Last octets 10 to 20 give 10/31, 12/30, 16/30 and 20/32. An unreadable or
// reversed range gives "", which remote_sources takes as failure.
std::string range_to_cidr(const char *start, const char *end)
{
	std::string out;
	uint32_t s, e;
	if (!parse_quad(start, &s) || !parse_quad(end, &e) || s > e)
		return out;
	uint64_t at = s, last = e;
	while (at <= last) {
		// The largest block aligned at 'at' that stays inside the range.
		int len = 32;
		while (len > 0) {
			// This is the size of the next larger block, with prefix len - 1. At octet 12 with end
			// 20, sizes 2 and 4 fit, size 8 is not aligned, and len stays at 30.
			uint64_t size = uint64_t(1) << (33 - len);
			if ((at & (size - 1)) != 0 || at + size - 1 > last)
				break;
			len--;
		}
		char block[24];
		uint32_t a = static_cast<uint32_t>(at);
		snprintf(block, sizeof block, "%u.%u.%u.%u/%d ", a >> 24, (a >> 16) & 255, (a >> 8) & 255,
			 a & 255, len);
		out += block;
		at += uint64_t(1) << (32 - len);
	}
	return out;
}

// ---- DNS redirects -------------------------------------------------------------------

void dns_redirect_rules(const char *skip_if, const char *if_list)
{
	const char *lan_if = nvram_safe_get("lan_ifname");
	// The router's own resolver listens on the LAN address.
	std::string l = get_lan_ipaddr();
	// Cleared rather than returned on: interfaces below that name their own DNS server still get
	// their redirect.
	if (!fw_valid_addr(l))
		l.clear();
	if (nvram_matchi("dnsmasq_enable", 1) && valid_ifname(lan_if) && !l.empty()) {
		if (nvram_matchi("dns_redirectdot", 1)) {
			// The target names port 53 because the port has to change from 853; the port 53
			// redirects below keep theirs and need none.
			ipt_prerouting("-i %s -p udp --dport 853 -j DNAT --to %s:53", lan_if, l.c_str());
			ipt_prerouting("-i %s -p tcp --dport 853 -j DNAT --to %s:53", lan_if, l.c_str());
		}
		if (nvram_matchi("dns_redirect", 1)) {
			ipt_prerouting("-i %s -p udp --dport 53 -j DNAT --to %s", lan_if, l.c_str());
			ipt_prerouting("-i %s -p tcp --dport 53 -j DNAT --to %s", lan_if, l.c_str());
		}
	}
	for_each_word(if_list ? if_list : "", [&](std::string_view w) {
		std::string ifn(w);
		// The WAN is passed as skip_if, and the LAN interface is governed by the settings above,
		// so neither gets a redirect from this loop.
		if ((skip_if && ifn == skip_if) || ifn == lan_if || !valid_ifname(ifn.c_str()))
			return;
		if (!nvram_nmatch("1", "%s_dns_redirect", ifn.c_str()))
			return;
		const char *t = nvram_nget("%s_dns_ipaddr", ifn.c_str());
		// Without a usable server of its own the interface falls back to the router's address;
		// with neither, no rule is written.
		std::string target = addr_active(t) ? t : l;
		if (target.empty())
			return;
		ipt_prerouting("-i %s -p udp --dport 53 -j DNAT --to %s", ifn.c_str(), target.c_str());
		ipt_prerouting("-i %s -p tcp --dport 53 -j DNAT --to %s", ifn.c_str(), target.c_str());
	});
}

// ---- One-to-one NAT ---------------------------------------------------------------------

void forward_ip_rules(bool snat, const char *wan_if)
{
	std::string list = nvram_safe_get("forward_ip");
	// index numbers every word for the log, alias only complete entries for the interface label.
	// An entry that is off or has a bad address still uses up its alias number, so switching one
	// off does not rename those after it.
	int index = 0, alias = 0;
	for_each_word(list, [&](std::string_view entry) {
		int at = index++;
		std::string state = field(entry, 1), pub = field(entry, 2), in = field(entry, 3);
		if (field(entry, 0).empty() || state.empty() || pub.empty() || in.empty())
			return;
		int number = alias++; // aliases count the complete entries
		if (!fw_valid_addr(pub) || !fw_valid_addr(in) || !valid_ifname(wan_if)) {
			// nat_prerouting runs this list first with snat false and reports there; the SNAT pass
			// stays silent.
			if (!snat)
				fw_skip_entry("forward_ip", at, "bad address");
			return;
		}
		bool disabled = state == "off";
		if (snat) {
			// An entry that is off needs nothing in POSTROUTING; its FORWARD line comes from the
			// other pass.
			if (!disabled)
				ipt_postrouting("-o %s -s %s -j SNAT --to-source %s", wan_if, in.c_str(),
						pub.c_str());
			return;
		}
		if (disabled) {
			deferf("-A FORWARD -i %s -d %s -j %s\n", wan_if, in.c_str(), "tarpit");
			return;
		}
		char label[32];
		snprintf(label, sizeof label, "%s:%d", wan_if, number);
		// The public address is added to the WAN interface as an alias with a host mask, so the
		// router answers for it without claiming a network around it.
		eval_va("ifconfig", label, pub.c_str(), "netmask", "255.255.255.255", "up");
		ipt_prerouting("-i %s -d %s -j DNAT --to-destination %s", wan_if, pub.c_str(), in.c_str());
		// Matches the inside address, not the public one: packets reach FORWARD after PREROUTING
		// has rewritten their destination.
		deferf("-A FORWARD -i %s -d %s -j %s\n", wan_if, in.c_str(), target_accept);
	});
}

// ---- Single-port forwards ------------------------------------------------------------------

namespace {

// What every single-port forward of one build shares, read once: a list of
// thousands of entries would otherwise read the same settings thousands of times.
struct SpecShared {
	// Both pointers are borrowed from the caller and must outlive the rules being written.
	const char *wan_if;
	const char *wan_addr;
	bool dual_access;     // the WAN link itself also carries the forwards
	std::string lan_addr; // forwards to the router's own address open INPUT, not FORWARD
};

SpecShared spec_shared(const char *wan_if, const char *wan_addr)
{
	return {wan_if, wan_addr, dual_access_wan() && wan_if && *wan_if, get_lan_ipaddr()};
}

// Writes up to two nat rules and one filter line for one protocol. With outside port 8080 and
// inside port 80 the DNAT rule matches 8080, but the filter line matches 80, since it sees the
// packet after translation. A disabled forward gets just the filter line, with the target tarpit.
void spec_rule(const SpecShared &sh, const char *proto, const char *source, const char *outside_port,
	       const char *inside_addr, const char *inside_port, bool disabled)
{
	const char *wan_if = sh.wan_if, *wan_addr = sh.wan_addr;
	bool has_src = source && *source;
	bool has_wan = wan_if && *wan_if;
	if (!disabled) {
		if (has_src)
			ipt_prerouting("-p %s -m %s -s %s -d %s --dport %s -j DNAT --to-destination %s:%s",
				       proto, proto, source, wan_addr, outside_port, inside_addr,
				       inside_port);
		else
			ipt_prerouting("-p %s -m %s -d %s --dport %s -j DNAT --to-destination %s:%s", proto,
				       proto, wan_addr, outside_port, inside_addr, inside_port);
		// The WAN link has an address other than wan_addr, so this second rule matches the
		// interface instead of a destination.
		if (sh.dual_access)
			ipt_prerouting("-i %s -p %s -m %s --dport %s -j DNAT --to-destination %s:%s", wan_if,
				       proto, proto, outside_port, inside_addr, inside_port);
	}
	const char *target = disabled ? "tarpit" : target_accept;
	// Both sides are compared as text. The INPUT line is inserted with -I so that it lands ahead
	// of the rules already in that chain, while FORWARD lines keep their order.
	bool to_router = sh.lan_addr == inside_addr;
	// The line is narrowed by the source or, failing that, by the WAN interface. With neither, no
	// line is written, as it would match traffic from any interface.
	if (has_src)
		deferf("%s -p %s -m %s -s %s -d %s --dport %s -j %s\n", to_router ? "-I INPUT" : "-A FORWARD",
		       proto, proto, source, inside_addr, inside_port, target);
	else if (has_wan)
		deferf("%s -i %s -p %s -m %s -d %s --dport %s -j %s\n", to_router ? "-I INPUT" : "-A FORWARD",
		       wan_if, proto, proto, inside_addr, inside_port, target);
}

} // namespace

// Writes one forward from values the caller has already checked. The shared settings are read on
// each call, so forward_spec_rules builds its SpecShared once and calls spec_rule directly.
void forward_spec_rule(const char *wan_if, const char *proto, const char *source, const char *wan_addr,
		       const char *outside_port, const char *inside_addr, const char *inside_port,
		       bool disabled)
{
	spec_rule(spec_shared(wan_if, wan_addr), proto, source, outside_port, inside_addr, inside_port,
		  disabled);
}

static void forward_spec_rules(const char *wan_if, const char *wan_addr)
{
	// Texts of the store stay valid until exit: the list is not copied.
	std::string_view list = nvram_safe_get("forward_spec");
	SpecShared sh = spec_shared(wan_if, wan_addr);
	// An entry gives about three times its length in nat rules and as much in
	// FORWARD lines, copied into the filter table later: room for all of it
	// at once spares the copies and fresh pages of a text that keeps doubling.
	ipt_text().reserve(ipt_text().size() + 6 * list.size());
	reserve_deferred_forward_rules(3 * list.size());
	int index = 0;
	for_each_word(list, [&](std::string_view entry) {
		int at = index++;
		// The fields split at '>' in one pass; an absent one is empty.
		std::string f[7];
		// When no '>' is left, the rest becomes the current field and the emptied entry makes the
		// following ones "". Six fields therefore leave f[6], the source network, empty, and text
		// after a seventh '>' is ignored.
		for (int i = 0; i < 7; i++) {
			size_t end = entry.find('>');
			f[i] = entry.substr(0, end);
			if (end == std::string_view::npos) {
				entry = {};
				continue;
			}
			entry.remove_prefix(end + 1);
		}
		for (int i = 0; i < 6; i++)
			if (f[i].empty())
				return; // incomplete entries are not forwards
		int proto = fw_proto(f[2]);
		// The first test that fails names the reason, so an entry is logged with one fault. An
		// empty source network is allowed and means any source.
		const char *why = !proto                                 ? "bad protocol"
				  : !fw_valid_port(f[3])                 ? "bad outside port"
				  : !fw_valid_addr(f[4])                 ? "bad inside address"
				  : !fw_valid_port(f[5])                 ? "bad inside port"
				  : !f[6].empty() && !fw_valid_net(f[6]) ? "bad source network"
									 : nullptr;
		if (why) {
			fw_skip_entry("forward_spec", at, why);
			return;
		}
		bool off = f[1] == "off";
		// "both" sets both bits and writes the forward twice, once per protocol.
		if (proto & FW_TCP)
			spec_rule(sh, "tcp", f[6].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str(), off);
		if (proto & FW_UDP)
			spec_rule(sh, "udp", f[6].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str(), off);
	});
}

// ---- Port-range forwards ---------------------------------------------------------------------

static void forward_port_rules(const char *wan_if, const char *wan_addr, const char *lan_prefix, bool dmz)
{
	std::string list = nvram_safe_get("forward_port");
	// Plain concatenation, so lan_prefix must end in a dot: "192.168.1." and "50" give the host
	// that entries are compared with below.
	std::string dmz_host = std::string(lan_prefix) + nvram_safe_get("dmz_ipaddr");
	bool has_wan = wan_if && *wan_if;
	int index = 0;
	for_each_word(list, [&](std::string_view entry) {
		int at = index++;
		std::string f[6];
		for (int i = 0; i < 6; i++)
			if ((f[i] = field(entry, i)).empty())
				return;
		// The inside host: an address, or a host number on the LAN.
		std::string inside = f[5];
		// A full address is kept as it stands; "50" becomes the LAN prefix followed by 50.
		// Anything else stays unchanged and is reported as a bad inside address.
		if (!fw_valid_addr(inside) && fw_valid_host_number(inside))
			inside = lan_prefix + inside;
		int proto = fw_proto(f[2]);
		const char *why =
			!proto ? "bad protocol"
			: !fw_valid_port(f[3]) || !fw_valid_port(f[4]) || std::stol(f[3]) > std::stol(f[4])
				? "bad port range"
			: !fw_valid_addr(inside) ? "bad inside address"
						 : nullptr;
		if (why) {
			fw_skip_entry("forward_port", at, why);
			return;
		}
		const char *in = inside.c_str(), *first = f[3].c_str(), *last = f[4].c_str();
		bool on = f[1] != "off";
		// A disabled forward to the DMZ host leaves it as open as the DMZ made it.
		if (!on && dmz && inside == dmz_host)
			return;
		const char *target = on ? target_accept : target_drop;
		if (proto & FW_TCP) {
			if (on) {
				// The target has no port, so each packet keeps its own and the FORWARD line can
				// match the same range as the DNAT rule.
				ipt_prerouting("-p tcp -d %s --dport %s:%s -j DNAT --to-destination %s",
					       wan_addr, first, last, in);
				if (dual_access_wan() && has_wan)
					ipt_prerouting(
						"-i %s -p tcp --dport %s:%s -j DNAT --to-destination %s",
						wan_if, first, last, in);
			}
			// Without a WAN interface the filter line is left out, as it could not be limited to
			// outside traffic.
			if (has_wan)
				deferf("-A FORWARD -i %s -p tcp -m tcp -d %s --dport %s:%s -j %s\n", wan_if,
				       in, first, last, target);
		}
		if (proto & FW_UDP) {
			if (on) {
				ipt_prerouting("-p udp -d %s --dport %s:%s -j DNAT --to-destination %s",
					       wan_addr, first, last, in);
				if (dual_access_wan() && has_wan)
					ipt_prerouting("-i %s -p udp -m udp --dport %s:%s -j DNAT "
						       "--to-destination %s",
						       wan_if, first, last, in);
			}
			if (has_wan)
				deferf("-A FORWARD -i %s -p udp -m udp -d %s --dport %s:%s -j %s\n", wan_if,
				       in, first, last, target);
		}
	});
}

// ---- Saved UPnP mappings -----------------------------------------------------------------------

// "E[-E2]>A:P[-P2]:proto:state[:description]"; of a range the first port.
static void upnp_mapping(int n, const char *wan_if, const char *wan_addr, const char *lan_prefix)
{
	char key[24];
	snprintf(key, sizeof key, "forward_port%d", n);
	std::string_view v = nvram_safe_get(key);
	// An empty slot is normal and passes silently, like text without '>' or with missing fields;
	// only values of the wrong form are logged.
	if (v.empty() || v.size() > 1000)
		return;
	size_t gt = v.find('>');
	if (gt == std::string_view::npos)
		return;
	std::string_view rest = v.substr(gt + 1);
	// With "8080-8090>A:80:TCP:on:note" the fields after '>' are A, 80, TCP and on. Splitting at
	// ',' as well accepts either separator, and the description is not read.
	std::string addr = field(rest, 0, ":,"), inport = field(rest, 1, ":,"),
		    proto_word = field(rest, 2, ":,"), state = field(rest, 3, ":,");
	if (addr.empty() || inport.empty() || proto_word.empty() || state.empty())
		return;
	std::string outport(v.substr(0, gt));
	// Without '-' find returns npos and substr keeps the whole text; "8080-8090" becomes "8080".
	outport = outport.substr(0, outport.find('-'));
	inport = inport.substr(0, inport.find('-'));
	if (!fw_valid_addr(addr)) {
		fw_bad_value(key);
		return;
	}
	// Only the last octet of the stored address is used. The host is rebuilt from the current LAN
	// prefix, so a mapping saved for .20 follows the LAN to a new subnet and cannot point outside
	// it.
	int octet = get_single_ip(addr.c_str(), 3);
	if (octet == 0 || octet == 255)
		return;
	// fw_proto knows lower-case words only, so "TCP" has to be lowered first. The cast avoids
	// passing tolower a negative char, which is undefined.
	for (char &c : proto_word)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	int proto = fw_proto(proto_word);
	char host[24];
	snprintf(host, sizeof host, "%s%d", lan_prefix, octet);
	if (!proto || !fw_valid_port(outport) || !fw_valid_port(inport) || !fw_valid_addr(host)) {
		fw_bad_value(key);
		return;
	}
	// nat_prerouting passes "" for an unusable WAN name, and -i must not be left without a name.
	const char *ifn = wan_if && *wan_if ? wan_if : "br0";
	bool on = state != "off";
	if (proto & FW_TCP) {
		if (on)
			ipt_upnp("-i %s -p tcp -d %s --dport %s -j DNAT --to-destination %s:%s", ifn,
				 wan_addr, outport.c_str(), host, inport.c_str());
		// Both tables have a chain called upnp: ipt_upnp writes to the one in nat, this line goes
		// to the one in filter. A mapping that is off keeps its filter line but gets no DNAT.
		deferf("-A upnp -i %s -p tcp -m tcp -d %s --dport %s -j %s\n", ifn, host, inport.c_str(),
		       on ? target_accept : "tarpit");
	}
	if (proto & FW_UDP) {
		if (on)
			ipt_upnp("-i %s -p udp -d %s --dport %s -j DNAT --to-destination %s:%s", ifn,
				 wan_addr, outport.c_str(), host, inport.c_str());
		deferf("-A upnp -i %s -p udp -m udp -d %s --dport %s -j %s\n", ifn, host, inport.c_str(),
		       on ? target_accept : target_drop);
	}
}

// ---- PREROUTING ----------------------------------------------------------------------------------

// Remote management sources: "" for any, else the CIDR blocks of remote_ip;
// false when the range cannot be read (management then stays closed).
static bool remote_sources(std::string *blocks)
{
	blocks->clear();
	const char *range = nvram_safe_get("remote_ip");
	// Success with empty blocks means any source, so the caller must look at the return value
	// before the text.
	if (nvram_matchi("remote_ip_any", 1) || strncmp(range, "0.0.0.0", 7) == 0)
		return true;
	std::string start = field(range, 0, " "), end = field(range, 1, " ");
	// The end is one to four octets of digits; nothing may follow it.
	bool end_ok = !end.empty() && end.size() <= 15 &&
		      end.find_first_not_of("0123456789.") == std::string::npos &&
		      field(range, 2, " ").empty();
	char full[16];
	// The order matters: get_complete_ip gets checked input only, and range_to_cidr reads full
	// after it has been filled. With last octets 8 to 15 the result is the single block 8/29.
	if (!fw_valid_addr(start) || !end_ok ||
	    !get_complete_ip(start.c_str(), end.c_str(), full, sizeof full) ||
	    (*blocks = range_to_cidr(start.c_str(), full)).empty()) {
		fw_bad_value("remote_ip");
		return false;
	}
	return true;
}

static void remote_management(const char *wan_addr, bool remote_ssh, bool remote_telnet, bool remote_web,
			      const std::string &l)
{
	std::string blocks;
	// remote_sources comes last, so remote_ip is read, and a bad value reported, only when a
	// service is on and there is a LAN address to send it to.
	if (!(remote_ssh || remote_telnet || remote_web) || l.empty() || !remote_sources(&blocks))
		return;
	// The ports of all three services are checked here, even for one that is off, so a bad port
	// can be logged for a service not in use.
	struct Service {
		bool on;
		std::string wan_port;
		std::string lan_port;
	} services[] = {
		{remote_web, checked("http_wanport", fw_valid_port), std::to_string(web_lan_port)},
		{remote_ssh, checked("sshd_wanport", fw_valid_port), checked("sshd_port", fw_valid_port)},
		{remote_telnet, checked("telnet_wanport", fw_valid_port), "23"},
	};
	for (auto &s : services) {
		if (!s.on || s.wan_port.empty() || s.lan_port.empty())
			continue;
		// The public port is translated to the service's own: telnet on WAN port 2323 goes to port
		// 23 of the LAN address.
		if (blocks.empty()) {
			ipt_prerouting("-p tcp -d %s --dport %s -j DNAT --to-destination %s:%s", wan_addr,
				       s.wan_port.c_str(), l.c_str(), s.lan_port.c_str());
			continue;
		}
		// One rule per block: a range that splits into four blocks gives four rules for each
		// service.
		for_each_word(blocks, [&](std::string_view b) {
			std::string src(b);
			ipt_prerouting("-p tcp -s %s -d %s --dport %s -j DNAT --to-destination %s:%s",
				       src.c_str(), wan_addr, s.wan_port.c_str(), l.c_str(),
				       s.lan_port.c_str());
		});
	}
}

// The order of the calls is the order of precedence, because the first DNAT rule that matches a
// connection decides it: DNS redirects, management and ICMP, then one-to-one NAT, single ports and
// port ranges, then UPnP and triggers, with the DMZ last.
void nat_prerouting(const char *wan_if, const char *wan_addr, const char *lan_prefix, bool dmz,
		    bool remote_ssh, bool remote_telnet, bool remote_web, const char *if_list)
{
	// From here on "" stands for no usable interface, so the generators below are not handed a
	// null or malformed name.
	if (!wan_if || !valid_ifname(wan_if))
		wan_if = "";
	// Stands before the address check because the redirects serve inside interfaces and are wanted
	// while the WAN has no address.
	dns_redirect_rules(wan_if, if_list);
	if (!fw_valid_addr(wan_addr))
		return;
	std::string l = lan_address();
	remote_management(wan_addr, remote_ssh, remote_telnet, remote_web, l);
	// Placed ahead of the DMZ rule, so pings to the WAN address are answered by the router and not
	// by the DMZ host.
	if (!l.empty())
		ipt_prerouting("-p icmp -d %s -j DNAT --to-destination %s", wan_addr, l.c_str());
	// The returned text is dropped on purpose: it empties lines left over from an earlier build.
	// It must run before the generators below, whose own lines would otherwise be lost.
	take_deferred_forward_rules();
	if (has_gateway()) {
		const char *helper = nvram_default_get("net.netfilter.nf_conntrack_helper", "1");
		if (strcmp(helper, "0") == 0 || strcmp(helper, "1") == 0)
			writeprocsysnet("netfilter/nf_conntrack_helper", helper);
		else
			fw_bad_value("net.netfilter.nf_conntrack_helper");
		forward_ip_rules(false, wan_if);
		if (nvram_matchi("upnp_enable", 1))
			for (int n = 0; n < 50; n++)
				upnp_mapping(n, wan_if, wan_addr, lan_prefix);
		forward_spec_rules(wan_if, wan_addr);
		forward_port_rules(wan_if, wan_addr, lan_prefix, dmz);
		// The mappings were written to their own chain, which is entered only here, so configured
		// forwards win over UPnP ones for the same port.
		ipt_prerouting("-j upnp");
		ipt_prerouting("-d %s -j TRIGGER --trigger-type dnat", wan_addr);
	}
	// Matches every protocol and port of the WAN address, so it takes whatever the rules above
	// left over; any rule placed after it for that address would not be reached.
	if (dmz) {
		std::string host = std::string(lan_prefix) + nvram_safe_get("dmz_ipaddr");
		// The host number is checked first, so if the joined address still fails the prefix is at
		// fault and lan_ipaddr is the setting to report.
		if (!fw_valid_host_number(nvram_safe_get("dmz_ipaddr")))
			fw_bad_value("dmz_ipaddr");
		else if (!fw_valid_addr(host))
			fw_bad_value("lan_ipaddr");
		else
			ipt_prerouting("-d %s -j DNAT --to-destination %s", wan_addr, host.c_str());
	}
}

// ---- POSTROUTING ---------------------------------------------------------------------------------

void raw_notrack()
{
	if (nvram_match("sfe", "1") || nvram_match("sfe", "4") || nvram_match("sfe", "5"))
		return;
	// Deleting before adding keeps repeated calls from piling up copies of the rule.
	eval_va("iptables", "-t", "raw", "-D", "PREROUTING", "-j", "NOTRACK");
	eval_va("iptables", "-t", "raw", "-A", "PREROUTING", "-j", "NOTRACK");
}

// Routed interfaces other than WAN and LAN whose traffic is NATed to the WAN,
// with their address and prefix length.
struct NatNet {
	std::string ifname, addr;
	int bits;
};

static std::vector<NatNet> nated_interfaces(const char *wan_if, const char *if_list)
{
	std::vector<NatNet> out;
	const char *lan_if = nvram_safe_get("lan_ifname");
	for_each_word(if_list ? if_list : "", [&](std::string_view w) {
		std::string ifn(w);
		// wan_if must not be null here, as it is compared with a std::string; nat_postrouting
		// replaces null by "" beforehand.
		if (ifn == wan_if || ifn == lan_if || !valid_ifname(ifn.c_str()) ||
		    !is_routed_interface(ifn.c_str()))
			return;
		// An interface without a _nat setting counts as 1, so it is translated unless switched
		// off.
		if (!nvram_default_nmatchi(1, 1, "%s_nat", ifn.c_str()))
			return;
		const char *addr = nvram_nget("%s_ipaddr", ifn.c_str());
		const char *mask = nvram_nget("%s_netmask", ifn.c_str());
		if (!*addr && !*mask)
			return; // no address of its own: nothing to translate
		if (!fw_valid_addr(addr) || !fw_valid_mask(mask)) {
			// The address is blamed first; _netmask is named when the address is good and the mask
			// is not.
			fw_bad_value((ifn + (fw_valid_addr(addr) ? "_netmask" : "_ipaddr")).c_str());
			return;
		}
		out.push_back({ifn, addr, getmask(mask)});
	});
	return out;
}

static void static_route_snat(const char *wan_if, const char *wan_addr)
{
	std::string list = nvram_safe_get("static_route");
	int index = 0;
	for_each_word(list, [&](std::string_view entry) {
		int at = index++;
		// Only routes whose sixth field is "1" ask for translation; the others are passed over
		// without a log line.
		if (field(entry, 5, "><:,") != "1")
			return;
		std::string net = field(entry, 0, "><:,"), mask = field(entry, 1, "><:,");
		if (!fw_valid_addr(net) || !fw_valid_mask(mask)) {
			fw_skip_entry("static_route", at, "bad network");
			return;
		}
		ipt_postrouting("-s %s/%d -o %s -j SNAT --to-source %s", net.c_str(), getmask(mask.c_str()),
				wan_if, wan_addr);
	});
}

static void nat_loopback(const char *ifname, const std::string &addr, int bits, bool open)
{
	char key[64];
	snprintf(key, sizeof key, "ipv4/conf/%s/loop", ifname);
	if (open) {
		// Must come before the MASQUERADE rule, or broadcasts inside the subnet would have their
		// source rewritten.
		ipt_postrouting("-o %s -m pkttype --pkt-type broadcast -j RETURN", ifname);
		// When an inside client uses the public address, the server would answer it directly and
		// the client would not recognise the reply. With the router as source, the answer returns
		// through it and is translated back.
		ipt_postrouting("-o %s -s %s/%d -d %s/%d -j MASQUERADE", ifname, addr.c_str(), bits,
				addr.c_str(), bits);
	}
	// Written in both cases, so that blocking loopback also resets a 1 left by an earlier build.
	writeprocsysnet(key, open ? "1" : "0");
}

void nat_postrouting(const char *wan_if, const char *wan_addr, const char *if_list)
{
	if (!wan_if)
		wan_if = "";
	// Source NAT to the WAN needs both a usable interface name and a real address; loopback and
	// the dual access rule below do not depend on it.
	bool wan_up = *wan_if && valid_ifname(wan_if) && addr_active(wan_addr);
	if (!has_gateway()) {
		raw_notrack();
		if (wan_up && nvram_matchi("wl_br1_enable", 1))
			ipt_postrouting("-o %s -j SNAT --to-source %s", wan_if, wan_addr);
		return;
	}
	if (nvram_matchi("dtag_vlan8", 1) && nvram_matchi("wan_vdsl", 1)) {
		const char *tv = nvram_safe_get("tvnicfrom"), *tvaddr = nvram_safe_get("tvnicaddr");
		if (valid_ifname(tv) && fw_valid_addr(tvaddr))
			ipt_postrouting("-o %s -j SNAT --to-source %s", tv, tvaddr);
		else
			fw_bad_value("tvnicfrom");
	}
	std::string l = get_lan_ipaddr();
	int lan_bits = getmask(get_lan_netmask());
	// Only an explicit "0" turns this off; an unset value leaves NAT on. It governs one-to-one NAT
	// and static routes as well as the LAN.
	if (wan_up && !nvram_match("br0_nat", "0")) {
		// Must precede the LAN rule: the first SNAT match decides, and an inside host of a
		// one-to-one entry would otherwise leave with the WAN address.
		forward_ip_rules(true, wan_if);
		if (fw_valid_addr(l))
			ipt_postrouting("-s %s/%d -o %s -j SNAT --to-source %s", l.c_str(), lan_bits, wan_if,
					wan_addr);
		static_route_snat(wan_if, wan_addr);
	}
	if (dual_access_wan()) {
		const char *w = getSTA() ? getSTA() : nvram_safe_get("wan_ifname");
		char addr[IFADDR_TEXT_LEN];
		// The address is read from the interface itself, and without one the rule is left out.
		if (valid_ifname(w) && getifaddr(addr, w, AF_INET, 0) && fw_valid_addr(addr))
			ipt_postrouting("-o %s -j SNAT --to-source %s", w, addr);
	}
	// Collected even when the WAN is down, because loopback between inside hosts is set up from
	// the same list.
	std::vector<NatNet> nets = nated_interfaces(wan_if, if_list);
	if (wan_up)
		for (auto &n : nets)
			ipt_postrouting("-s %s/%d -o %s -j SNAT --to-source %s", n.addr.c_str(), n.bits,
					wan_if, wan_addr);
	bool filter_off = nvram_match("filter", "off");
	bool loopback = nvram_matchi("block_loopback", 0) || filter_off;
	if (loopback)
		insmod("xt_pkttype");
	const char *block = nvram_safe_get("block_loopback");
	for (auto &n : nets)
		nat_loopback(n.ifname.c_str(), n.addr, n.bits,
			     strcmp(nvram_default_nget(block, "%s_bloop", n.ifname.c_str()), "0") == 0 ||
				     filter_off);
	const char *lan_if = nvram_safe_get("lan_ifname");
	if (valid_ifname(lan_if) && fw_valid_addr(l)) {
		if (loopback) {
			ipt_postrouting("-o %s -m pkttype --pkt-type broadcast -j RETURN", lan_if);
			ipt_postrouting("-o %s -s %s/%d -d %s/%d -j MASQUERADE", lan_if, l.c_str(), lan_bits,
					l.c_str(), lan_bits);
		}
	}
	// Written even if the LAN name or address was refused above, so the switch follows the setting
	// and not the rules.
	writeprocsysnet("ipv4/conf/br0/loop", loopback ? "1" : "0");
	// NAT works on tracked connections, so a NOTRACK rule left by raw_notrack has to go in gateway
	// mode.
	eval_va("iptables", "-t", "raw", "-D", "PREROUTING", "-j", "NOTRACK");
}

// ---- Port triggers ---------------------------------------------------------------------------------

void port_trigger_rules(const char *list)
{
	int index = 0;
	for_each_word(list ? list : "", [&](std::string_view entry) {
		int at = index++;
		std::string f[7];
		for (int i = 0; i < 7; i++)
			if ((f[i] = field(entry, i)).empty())
				return;
		// Tested before the ports and protocol, so a disabled entry with bad values is not logged.
		if (f[1] == "off")
			return;
		int proto = fw_proto(f[2]);
		for (int i = 3; i < 7; i++) {
			if (!fw_valid_port(f[i])) {
				fw_skip_entry("port_trigger", at, "bad port");
				return;
			}
		}
		if (!proto) {
			fw_skip_entry("port_trigger", at, "bad protocol");
			return;
		}
		const char *p = f[2].c_str();
		// For a single protocol the word itself goes into the rule, which is sound because
		// fw_proto accepts exactly "tcp" and "udp" here.
		if (proto != (FW_TCP | FW_UDP)) {
			ipt_append("trigger_out -p %s -m %s --dport %s:%s -j TRIGGER --trigger-type out "
				   "--trigger-proto %s "
				   "--trigger-match %s-%s --trigger-relate %s-%s",
				   p, p, f[3].c_str(), f[4].c_str(), p, f[3].c_str(), f[4].c_str(),
				   f[5].c_str(), f[6].c_str());
			return;
		}
		// "both" is no protocol name for -p, so each gets its own line. With 6000, 6010, 7000 and
		// 7010, either protocol leaving on 6000-6010 relates 7000-7010 with trigger protocol all.
		for (const char *q : {"tcp", "udp"})
			ipt_append("trigger_out -p %s --dport %s:%s -j TRIGGER --trigger-type out "
				   "--trigger-proto all "
				   "--trigger-match %s-%s --trigger-relate %s-%s",
				   q, f[3].c_str(), f[4].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str(),
				   f[6].c_str());
	});
}
