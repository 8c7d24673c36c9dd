// DNS forwarder and DHCP server dnsmasq: /tmp/dnsmasq.conf from the settings,
// the resolver files, the fixed leases' host names and the daemon itself.
//
// dnsmasq refuses the whole file for one line it cannot parse, which takes
// DHCP and DNS off the LAN: every value that comes from the settings or from
// the WAN's provider is checked here, and an item that fails is left out and
// logged instead. The administrator's own text (dnsmasq_options) stays verbatim.
#include "core/daemons.h"
#include "lan/lan.h"
#include "platform/flash.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "services/services.h"
#include "wan/validate.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds the daemon's configuration as one string in memory, writes it out in one step and then
// launches the daemon. start_dnsmasq reads the extra DHCP scopes once and hands the same list to
// listen_line and dhcp_block, so the interfaces served and the ranges offered agree. The helpers
// either return text or append whole lines to the string they are given. The nvram settings are
// the state they share; fixed_leases also changes the hosts file while it writes its lines. A
// running daemon has to be stopped before a new start, which restart_dnsmasq takes care of.
constexpr const char *kConf = "/tmp/dnsmasq.conf";
constexpr const char *kLeaseScript = "/etc/lease_update.sh";

// Names of Microsoft's telemetry, error-reporting and advertising services.
constexpr const char *kMsTelemetry[] = {
	"vortex.data.microsoft.com",
	"vortex-win.data.microsoft.com",
	"telecommand.telemetry.microsoft.com",
	"telecommand.telemetry.microsoft.com.nsatc.net",
	"oca.telemetry.microsoft.com",
	"oca.telemetry.microsoft.com.nsatc.net",
	"sqm.telemetry.microsoft.com",
	"sqm.telemetry.microsoft.com.nsatc.net",
	"watson.telemetry.microsoft.com",
	"watson.telemetry.microsoft.com.nsatc.net",
	"redir.metaservices.microsoft.com",
	"choice.microsoft.com",
	"choice.microsoft.com.nsatc.net",
	"df.telemetry.microsoft.com",
	"reports.wes.df.telemetry.microsoft.com",
	"wes.df.telemetry.microsoft.com",
	"services.wes.df.telemetry.microsoft.com",
	"sqm.df.telemetry.microsoft.com",
	"telemetry.microsoft.com",
	"watson.ppe.telemetry.microsoft.com",
	"telemetry.appex.bing.net",
	"telemetry.urs.microsoft.com",
	"settings-sandbox.data.microsoft.com",
	"vortex-sandbox.data.microsoft.com",
	"survey.watson.microsoft.com",
	"watson.live.com",
	"watson.microsoft.com",
	"statsfe2.ws.microsoft.com",
	"corpext.msitadfs.glbdns2.microsoft.com",
	"compatexchange.cloudapp.net",
	"cs1.wpc.v0cdn.net",
	"a-0001.a-msedge.net",
	"statsfe2.update.microsoft.com.akadns.net",
	"diagnostics.support.microsoft.com",
	"corp.sts.microsoft.com",
	"statsfe1.ws.microsoft.com",
	"pre.footprintpredict.com",
	"i1.services.social.microsoft.com",
	"i1.services.social.microsoft.com.nsatc.net",
	"feedback.windows.com",
	"feedback.microsoft-hohm.com",
	"feedback.search.microsoft.com",
	"v10.vortex-win.data.microsoft.com",
	"v20.vortex-win.data.microsoft.com",
	"self.events.data.microsoft.com",
	"umwatson.events.data.microsoft.com",
	"watson.events.data.microsoft.com",
	"functional.events.data.microsoft.com",
	"browser.events.data.msn.com",
	"events.data.microsoft.com",
	"ceuswatcab01.blob.core.windows.net",
	"ceuswatcab02.blob.core.windows.net",
	"eaus2watcab01.blob.core.windows.net",
	"eaus2watcab02.blob.core.windows.net",
	"weus2watcab01.blob.core.windows.net",
	"weus2watcab02.blob.core.windows.net",
	"oca.microsoft.com",
	"kmwatsonc.events.data.microsoft.com",
	"modern.watson.data.microsoft.com",
	"ad.doubleclick.net",
	"ads.msn.com",
	"ads1.msads.net",
	"ads1.msn.com",
	"a.ads1.msn.com",
	"a.ads2.msn.com",
	"adnexus.net",
	"adnxs.com",
	"az361816.vo.msecnd.net",
	"az512334.vo.msecnd.net",
	"rad.msn.com",
	"rad.live.com",
	"live.rads.msn.com",
	"preview.msn.com",
	"b.rad.msn.com",
	"m.adnxs.com",
	"secure.adnxs.com",
	"static.2mdn.net",
	"view.atdmt.com",
	"c.atdmt.com",
	"flex.msn.com",
	"msntest.serving-sys.com",
	"sb.scorecardresearch.com",
	"vortex.data.glbdns2.microsoft.com",
	"settings-win.data.microsoft.com",
};
// Names of Ubiquiti's tracing and crash-report services.
constexpr const char *kUbntTelemetry[] = {
	"trace.svc.ui.com",   "crash.svc.ui.com", "trace.svc.ubnt.com",
	"crash.svc.ubnt.com", "sp-dir.uwn.com",   "trace.ubnt.com",
};
// The browsers' DNS-over-HTTPS canary and the private relay's names: left
// unresolvable, clients keep using this resolver.
constexpr const char *kRedirectDot[] = {"use-application-dns.net", "mask.icloud.com", "mask-h2.icloud.com"};

bool valid_v6(const char *text)
{
	in6_addr a;
	return inet_pton(AF_INET6, text, &a) == 1;
}

bool usable_v4(const char *text) { return valid_ipv4(text) && strcmp(text, "0.0.0.0") != 0; }

// On failure out stays untouched. max has 32 bits itself, so the cast loses nothing from a value
// that passed the check.
bool parse_u32(std::string_view text, uint32_t max, uint32_t *out)
{
	uint64_t v;
	if (!valid_decimal(text, max, &v))
		return false;
	*out = static_cast<uint32_t>(v);
	return true;
}

uint32_t v4_value(const char *text)
{
	in_addr a;
	inet_pton(AF_INET, text, &a);
	return ntohl(a.s_addr);
}

std::string v4_text(uint32_t v)
{
	char buf[16];
	snprintf(buf, sizeof buf, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
	return buf;
}

// dnsmasq refuses a whole file for a range whose ends lie in different
// subnets of its mask: the last address is kept below the subnet's broadcast.
// False when not even the first address is a host of the subnet.
bool clamp_to_subnet(const char *what, uint32_t first, uint32_t mask, uint64_t *last)
{
	uint32_t bcast = first | ~mask;
	if (first == bcast || (first & ~mask) == 0) {
		orvane_loginfo("dnsmasq", "%s: first address is no host of its subnet, left out", what);
		return false;
	}
	if (*last >= bcast) {
		orvane_loginfo("dnsmasq", "%s: range ends beyond its subnet, cut at %s", what,
			       v4_text(bcast - 1).c_str());
		*last = bcast - 1;
	}
	return true;
}

// "aa:bb:cc:dd:ee:ff", any octet may be "*" (a wildcard dnsmasq matches).
bool valid_lease_mac(std::string_view mac)
{
	int octets = 0;
	size_t pos = 0;
	while (true) {
		size_t end = mac.find(':', pos);
		std::string_view o =
			mac.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
		bool hex = o.size() == 2 && isxdigit(static_cast<unsigned char>(o[0])) &&
			   isxdigit(static_cast<unsigned char>(o[1]));
		if (!hex && o != "*")
			return false;
		octets++;
		if (end == std::string_view::npos)
			break;
		pos = end + 1;
	}
	return octets == 6;
}

// Numbers are minutes. An empty time passes, because fixed_leases turns it into an infinite lease.
bool valid_lease_time(std::string_view lease)
{
	uint32_t v;
	return lease.empty() || lease == "infinite" || lease == "static" || parse_u32(lease, 0xffffffffu, &v);
}

// One mdhcpd scope with its values checked for the lines that need them.
struct Scope {
	// Fields 0 to 4 of an mdhcpd entry, in this order; scopes_in_use fills them by position.
	std::string ifname, state, first, count, lease;
	const char *ipaddr = "";
	const char *netmask = "";
};

std::vector<Scope> scopes_in_use()
{
	std::vector<Scope> out;
	int n = nvram_geti("mdhcpd_count");
	for (int i = 0; i < n; i++) {
		Scope s{get_mdhcpd_field(0, i), get_mdhcpd_field(1, i), get_mdhcpd_field(2, i),
			get_mdhcpd_field(3, i), get_mdhcpd_field(4, i)};
		if (s.ifname.empty() && s.state.empty())
			break; // fewer entries than the count
		// Scopes in other states stay in the list: dnsmasq listens on their interfaces, but
		// dhcp_block gives a range just to those that are "On".
		if (s.state == "Off")
			continue;
		if (!valid_ifname(s.ifname.c_str())) {
			orvane_loginfo("dnsmasq", "DHCP scope %d: bad interface name, left out", i);
			continue;
		}
		s.ipaddr = nvram_nget("%s_ipaddr", s.ifname.c_str());
		s.netmask = nvram_nget("%s_netmask", s.ifname.c_str());
		if (!*s.ipaddr || !*s.netmask)
			continue; // not usable
		out.push_back(std::move(s));
	}
	return out;
}

// The first and last address of an "On" scope; false (logged) when a value is bad.
bool scope_range(const Scope &s, uint32_t *first, uint32_t *last, uint32_t *count)
{
	uint32_t host, lease;
	// The first field is the last octet of the first address, hence the limit of 255. A count of
	// zero is refused, as the end computed below would lie before the start.
	if (!valid_ipv4(s.ipaddr) || !valid_netmask(s.netmask) || !parse_u32(s.first, 255, &host) ||
	    !parse_u32(s.count, 0xffffff, count) || *count == 0 || !parse_u32(s.lease, 0xffffffffu, &lease)) {
		orvane_loginfo("dnsmasq", "DHCP scope %s: bad address, mask or numbers, left out",
			       s.ifname.c_str());
		return false;
	}
	uint32_t net = v4_value(s.ipaddr) & v4_value(s.netmask) & 0xffffff00u;
	*first = net | host;
	// The end is inclusive: from .100 a count of 50 reaches .149. The sum has 64 bits, so a large
	// count can't wrap before clamp_to_subnet compares it.
	uint64_t end = uint64_t(*first) + *count - 1;
	std::string what = "DHCP scope " + s.ifname;
	if (!clamp_to_subnet(what.c_str(), *first, v4_value(s.netmask), &end))
		return false;
	*last = static_cast<uint32_t>(end);
	return true;
}

// Comma-separated items; empty and unsafe ones left out.
struct ListenLine {
	std::string items;
	void add(std::string_view item)
	{
		if (item.empty())
			return;
		if (!items.empty())
			items += ',';
		items.append(item);
	}
};

// The words of an extra listen setting (commas or blanks between), each checked.
void add_extra(ListenLine *line, const char *key, bool addresses)
{
	for_each_word(
		nvram_safe_get(key),
		[&](std::string_view w) {
			std::string item(w);
			bool ok = addresses ? (valid_ipv4(item) || valid_v6(item.c_str()))
					    : valid_ifname(item.c_str());
			if (ok)
				line->add(item);
			else
				orvane_loginfo("dnsmasq", "%s: item left out", key);
		},
		", \t\r\n");
}

// Interfaces of the system that are routed (own address, not bridged).
std::vector<std::string> routed_interfaces()
{
	std::vector<std::string> out;
	char list[512], wan[32] = "";
	getIfLists(list, sizeof list);
	safe_get_wan_face(wan);
	const char *lan = nvram_safe_get("lan_ifname");
	for_each_word(list, [&](std::string_view w) {
		std::string name(w);
		// listen_line adds the LAN and the tunnels under conditions of their own. The WAN is kept
		// out so that this list doesn't offer dnsmasq there.
		if (name == wan || name == lan || name.starts_with("oet") || !valid_ifname(name.c_str()))
			return;
		const char *ip = nvram_nget("%s_ipaddr", name.c_str());
		if (!*ip || strcmp(ip, "0.0.0.0") == 0 || !nvram_nmatch("0", "%s_bridged", name.c_str()))
			return;
		out.push_back(name);
	});
	return out;
}

std::vector<int> enabled_tunnels()
{
	std::vector<int> out;
	int n = nvram_geti("oet_tunnels");
	for (int i = 1; i <= n && i < 1000; i++) {
		const char *ip = nvram_nget("oet%d_ipaddr", i);
		if (nvram_nmatch("1", "oet%d_en", i) && *ip && strcmp(ip, "0.0.0.0") != 0)
			out.push_back(i);
	}
	return out;
}

void append_v6_of(ListenLine *line, const char *ifname)
{
	char v6[IFADDR_TEXT_LEN];
	if (getifaddr_any(v6, ifname, AF_INET6))
		line->add(v6);
}

// Yields one line in the first of three forms that applies: interfaces for a hotspot, addresses
// when pptpd is enabled, otherwise interfaces including the routed ones, the tunnels and the
// extras.
std::string listen_line(const std::vector<Scope> &scopes)
{
	ListenLine l;
	const char *lan = nvram_safe_get("lan_ifname");
	bool on_lan = dnsmasq_on_lan() && valid_ifname(lan);
	if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
		const char *hot = nvram_matchi("hotss_enable", 1) ? nvram_safe_get("hotss_interface")
								  : nvram_safe_get("chilli_interface");
		if (valid_ifname(hot))
			l.add(hot);
		else
			orvane_loginfo("dnsmasq", "hotspot interface: bad name, left out");
		// A hotspot that runs on the LAN interface is already in the list.
		if (on_lan && strcmp(lan, hot) != 0)
			l.add(lan);
		for (const Scope &s : scopes)
			l.add(s.ifname);
		if (l.items.empty())
			l.add("lo");
		return "interface=" + l.items + "\n";
	}
	bool v6 = nvram_matchi("ipv6_enable", 1);
	if (nvram_matchi("pptpd_enable", 1)) {
		// With interface= dnsmasq adds loopback by itself, with listen-address= it doesn't, so it
		// is named here. It also keeps the list from being empty.
		l.add("127.0.0.1");
		if (on_lan) {
			const char *ip = get_lan_ipaddr();
			if (valid_ipv4(ip))
				l.add(ip);
			if (v6)
				append_v6_of(&l, lan);
		}
		for (const std::string &name : routed_interfaces()) {
			const char *ip = nvram_nget("%s_ipaddr", name.c_str());
			if (valid_ipv4(ip))
				l.add(ip);
		}
		for (int i : enabled_tunnels()) {
			const char *ip = nvram_nget("oet%d_ipaddr", i);
			if (valid_ipv4(ip))
				l.add(ip);
		}
		add_extra(&l, "dnsmasq_addlisten", true);
		for (const Scope &s : scopes) {
			if (valid_ipv4(s.ipaddr))
				l.add(s.ipaddr);
			if (v6)
				append_v6_of(&l, s.ifname.c_str());
		}
		return "listen-address=" + l.items + "\n";
	}
	if (on_lan)
		l.add(lan);
	for (const std::string &name : routed_interfaces())
		l.add(name);
	for (int i : enabled_tunnels())
		l.add("oet" + std::to_string(i));
	add_extra(&l, "dnsmasq_addif", false);
	add_extra(&l, "dnsmasq_addifvpn", false);
	for (const Scope &s : scopes)
		l.add(s.ifname);
	if (l.items.empty()) {
		// Without any interface line dnsmasq would answer on every interface.
		orvane_loginfo("dnsmasq", "no LAN interface to serve: loopback only");
		l.add("lo");
	}
	return "interface=" + l.items + "\n";
}

void ipv6_lines(std::string *c)
{
	int rastate = nvram_geti("dnsipv6_rastate");
	const char *mode = rastate == 0 ? "ra-stateless" : rastate == 1 ? "slaac" : "ra-only";
	const char *leasetime = nvram_safe_get("dnsipv6_leasetime");
	uint32_t v;
	// Minutes, so 1440 becomes 1440m, while 0 stands for infinite. An empty result marks a bad
	// setting and makes range_ok false.
	std::string lease;
	if (strcmp(leasetime, "0") == 0)
		lease = "infinite";
	else if (parse_u32(leasetime, 0xffffffu, &v))
		lease = std::string(leasetime) + "m";
	// The settings hold just the host part: 100 becomes ::100, and dnsmasq takes the prefix from
	// the interface named after constructor:.
	std::string start = std::string("::") + nvram_safe_get("dnsipv6_range_start");
	std::string end = std::string("::") + nvram_safe_get("dnsipv6_range_end");
	bool range_ok = valid_v6(start.c_str()) && valid_v6(end.c_str()) && !lease.empty();
	const char *life = nvram_safe_get("dnsipv6_ralifetime");
	// The router lifetime in an advertisement is a 16-bit number of seconds, hence the limit.
	bool life_ok = parse_u32(life, 0xffffu, &v);
	for_each_word(nvram_safe_get("dnsipv6_interfaces"), [&](std::string_view w) {
		std::string ifname(w);
		if (ifname.size() > 31 || !valid_ifname(ifname.c_str())) {
			orvane_loginfo("dnsmasq", "IPv6 interface: bad name, left out");
			return;
		}
		// This mode hands out no addresses, so its line needs no start, end or lease time and is
		// written even when those are bad.
		if (rastate == 2) {
			*c += "dhcp-range=::,constructor:" + ifname + "," + mode + "\n";
		} else if (range_ok) {
			*c += "dhcp-range=" + start + "," + end + ",constructor:" + ifname + ",ra-names," +
			      mode + "," + lease + "\n";
		} else {
			orvane_loginfo("dnsmasq", "IPv6 range of %s: bad start, end or lease time, left out",
				       ifname.c_str());
		}
		// A bad lifetime costs just the last value: the interval of 10 seconds stays and dnsmasq
		// uses its default lifetime.
		if (life_ok)
			*c += "ra-param=" + ifname + ",10," + life + "\n";
		else
			*c += "ra-param=" + ifname + ",10\n";
	});
	*c += "enable-ra\n";
	*c += "quiet-dhcp6\nquiet-ra\n";
}

void domain_line(std::string *c)
{
	const char *d = nvram_safe_get("wan_domain");
	if (!*d)
		d = nvram_safe_get("wan_get_domain");
	if (!*d)
		return;
	if (valid_dns_name(d))
		*c += std::string("domain=") + d + "\n";
	else
		orvane_loginfo("dnsmasq", "domain: not a domain name, left out");
}

// The LAN scope's range line; empty (logged) when a value is bad.
std::string lan_range(const char *lan)
{
	const char *start = nvram_safe_get("dhcp_start");
	const char *mask = get_lan_netmask();
	const char *lease = nvram_safe_get("dhcp_lease");
	uint32_t num, minutes;
	if (!valid_ipv4(start) || !parse_u32(nvram_safe_get("dhcp_num"), 0xffffff, &num) || num == 0 ||
	    !valid_netmask(mask) || !parse_u32(lease, 0xffffffffu, &minutes)) {
		orvane_loginfo("dnsmasq",
			       "LAN DHCP range: bad dhcp_start, dhcp_num, dhcp_lease or netmask, left out");
		return {};
	}
	uint64_t last = uint64_t(v4_value(start)) + num - 1;
	if (!clamp_to_subnet("LAN DHCP range", v4_value(start), v4_value(mask), &last))
		return {};
	return std::string("dhcp-range=") + lan + "," + v4_text(v4_value(start)) + "," +
	       v4_text(static_cast<uint32_t>(last)) + "," + mask + "," + lease + "m\n";
}

void fixed_leases(std::string *c, bool changed)
{
	int n = nvram_geti("static_leasenum");
	if (n <= 0)
		return;
	std::vector<std::string> entries;
	for_each_word(nvram_safe_get("static_leases"), [&](std::string_view w) { entries.emplace_back(w); });
	bool first = true;
	for (int i = 0; i < n && i < static_cast<int>(entries.size()); i++) {
		std::vector<std::string> f;
		std::string_view e = entries[i];
		size_t pos = 0;
		// Splits MAC=name=address=lease. The lease may be missing, and anything after a fourth =
		// is ignored. An entry that ends in =1440 gets a lease of 1440m.
		while (f.size() < 4) {
			size_t eq = e.find('=', pos);
			f.emplace_back(e.substr(pos, eq == std::string_view::npos ? std::string_view::npos
										  : eq - pos));
			if (eq == std::string_view::npos)
				break;
			pos = eq + 1;
		}
		if (f.size() < 3 || f[0].empty() || f[1].empty() || f[2].empty()) {
			orvane_loginfo("dnsmasq",
				       "fixed lease %d: MAC, host name or address missing, skipped", i);
			continue;
		}
		std::string lease = f.size() > 3 ? f[3] : "";
		if (!valid_lease_mac(f[0]) || !valid_dns_name(f[1]) || !valid_ipv4(f[2]) ||
		    !valid_lease_time(lease)) {
			orvane_loginfo("dnsmasq",
				       "fixed lease %d: bad MAC, host name, address or lease, skipped", i);
			continue;
		}
		// The hosts file is written once, ahead of the first add_hosts_entry, and not at all when
		// no fixed lease passes the checks.
		if (first) {
			write_hosts_file();
			first = false;
		}
		*c += "dhcp-host=" + f[0] + "," + f[1] + "," + f[2] + ",";
		// When the fixed leases have changed, the lease stored for this address is dropped, so
		// that an old one can't outlive the new assignment.
		if (changed)
			nvram_safe_unset(("dnsmasq_lease_" + f[2]).c_str());
		// Here 0, static and an empty time mean the same as infinite.
		if (!lease.empty() && lease != "infinite" && lease != "static" && lease != "0")
			*c += lease + "m\n";
		else
			*c += "infinite\n";
		add_hosts_entry(f[1].c_str(), f[2].c_str(), true);
	}
}

// Appends the DHCP part, or nothing when the LAN has no server and mdhcpd_count is below 1. The
// scopes are checked first, because the lease limit and the gateway options need the list of those
// that passed.
void dhcp_block(std::string *c, const std::vector<Scope> &scopes, bool jffs_leases, bool leases_changed)
{
	bool server = dhcp_server_on_lan();
	const char *lan = nvram_safe_get("lan_ifname");
	if (server && !valid_ifname(lan)) {
		orvane_loginfo("dnsmasq", "lan_ifname: bad interface name, no LAN DHCP");
		server = false;
	}
	// s points into scopes, so that vector must stay unchanged while this list is in use.
	struct On {
		const Scope *s;
		uint32_t first, last, count;
	};
	std::vector<On> on;
	for (const Scope &s : scopes) {
		On o{&s, 0, 0, 0};
		if (s.state == "On" && scope_range(s, &o.first, &o.last, &o.count))
			on.push_back(o);
	}
	if (!server && nvram_geti("mdhcpd_count") < 1)
		return;

	// In this mode dnsmasq keeps no lease file of its own and reports lease changes to the script
	// instead, so jffs_leases has no say.
	if (nvram_matchi("dhcpd_usenvram", 1)) {
		*c += "leasefile-ro\n";
		*c += std::string("dhcp-script=") + kLeaseScript + "\n";
	} else {
		*c += jffs_leases ? "dhcp-leasefile=/jffs/dnsmasq.leases\n"
				  : "dhcp-leasefile=/tmp/dnsmasq.leases\n";
	}
	// The limit covers dynamic and fixed leases together: 50 LAN addresses, 3 fixed ones and a
	// scope of 20 give 73. A scope counts in full even if its range was cut.
	uint64_t max = 0;
	if (server) {
		uint32_t v;
		if (parse_u32(nvram_safe_get("dhcp_num"), 0xffffff, &v))
			max += v;
		int fixed = nvram_geti("static_leasenum");
		if (fixed > 0)
			max += fixed;
	}
	for (const On &o : on)
		max += o.count;
	*c += "dhcp-lease-max=" + std::to_string(max) + "\n";
	if (server) {
		const char *ip = get_lan_ipaddr();
		if (valid_ipv4(ip))
			*c += std::string("dhcp-option=") + lan + ",3," + ip + "\n";
	}
	// Option 3 is the router: clients of a scope get that scope's address as their gateway, not
	// the LAN's.
	for (const On &o : on)
		*c += "dhcp-option=" + o.s->ifname + ",3," + o.s->ipaddr + "\n";
	const char *wins = nvram_safe_get("wan_wins");
	if (usable_v4(wins))
		*c += std::string("dhcp-option=44,") + wins + "\n";
	else if (*wins && strcmp(wins, "0.0.0.0") != 0)
		orvane_loginfo("dnsmasq", "wan_wins: not an IPv4 address, left out");
	// Port 0 turns off the DNS part of dnsmasq, so clients have to be told other DNS servers
	// directly.
	if (nvram_match("dns_dnsmasq", "0")) {
		*c += "port=0\n";
		std::string v4, v6;
		for_each_word(get_dns_list(1), [&](std::string_view w) {
			// A colon marks an IPv6 address, which the option takes in brackets. The comma ahead
			// of each item lets the list follow the option's name directly.
			if (w.find(':') != std::string_view::npos)
				v6.append(",[").append(w).append("]");
			else
				v4.append(",").append(w);
		});
		if (nvram_matchi("ipv6_enable", 1) && nvram_matchi("dnsipv6_enable", 1) && !v6.empty())
			*c += "dhcp-option=option6:dns-server" + v6 + "\n";
		if (!v4.empty())
			*c += "dhcp-option=option:dns-server" + v4 + "\n";
	}
	if (nvram_matchi("auth_dnsmasq", 1))
		*c += "dhcp-authoritative\n";
	if (server)
		*c += lan_range(lan);
	for (const On &o : on)
		*c += "dhcp-range=" + o.s->ifname + "," + v4_text(o.first) + "," + v4_text(o.last) + "," +
		      o.s->netmask + "," + o.s->lease + "m\n";
	fixed_leases(c, leases_changed);
}

// A cache line from a numeric setting whose default is stored when unset.
void number_line(std::string *c, const char *key, int def, const char *option, const char *options)
{
	std::string def_text = std::to_string(def); // nvram_default_get may return this text
	const char *v = nvram_default_get(key, def_text.c_str());
	// The administrator's text may hold this option itself; the generated line then gives way, so
	// that the option isn't set twice. This is a plain text search, so a commented-out line counts
	// as well.
	if (strstr(options, option))
		return;
	uint32_t n;
	if (parse_u32(v, 0x7fffffff, &n))
		*c += std::string(option) + std::to_string(n) + "\n";
	else
		orvane_loginfo("dnsmasq", "%s: not a number, left out", key);
}

// Whether the lease file on flash can be used: mounted, chosen, appendable.
bool jffs_lease_file()
{
	if (!jffs_mounted() || !nvram_matchi("dhcpd_usejffs", 1))
		return false;
	// Opening for append creates a missing file and leaves existing leases alone. O_NOFOLLOW
	// refuses a symbolic link. On failure the leases go to the file in /tmp.
	int fd = open("/jffs/dnsmasq.leases", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

} // namespace

// Entries are words and their fields are separated by >. In br1>On>100>50 field 2 is 100, and the
// missing field 4, the lease time, falls back to 3660. An index past the last entry gives an empty
// string, for field 4 as well; scopes_in_use takes empty fields 0 and 1 as the end.
std::string get_mdhcpd_field(int field, int index)
{
	if (field < 0 || field > 4 || index < 0)
		return {};
	std::string entry;
	int i = 0;
	for_each_word(nvram_safe_get("mdhcpd"), [&](std::string_view w) {
		if (i++ == index)
			entry = std::string(w);
	});
	if (entry.empty())
		return {};
	std::string_view e = entry;
	for (int f = 0; f < field; f++) {
		size_t gt = e.find('>');
		if (gt == std::string_view::npos)
			return field == 4 ? "3660" : "";
		e.remove_prefix(gt + 1);
	}
	std::string out(e.substr(0, e.find('>')));
	if (field == 4 && out.empty())
		return "3660";
	return out;
}

// True unless DHCP is forwarded; with dns_crypt on, dnsmasq serves the LAN even then.
bool dnsmasq_on_lan() { return nvram_default_matchi("dhcpfwd_enable", 0, 0) || nvram_matchi("dns_crypt", 1); }

// Stricter than dnsmasq_on_lan: dns_crypt doesn't count here, and getWET or a value in
// lan_dhcpaddr rules the server out.
bool dhcp_server_on_lan()
{
	if (getWET())
		return false;
	return nvram_match("lan_proto", "dhcp") && nvram_default_matchi("dhcpfwd_enable", 0, 0) &&
	       !*nvram_safe_get("lan_dhcpaddr");
}

void start_dns_clear_resolv()
{
	stop_daemon_process("dnsmasq", "daemon");
	int r = write_file_atomic("/tmp/resolv.conf", " ", 0644);
	if (r != 0)
		fprintf(stderr, "/tmp/resolv.conf: %s\n", strerror(-r));
}

void stop_dns_clear_resolv() {}

int restart_dns_main(int, char **)
{
	restart_dnsmasq();
	return 0;
}

// Launches the daemon without stopping one that runs already, so restart_dnsmasq is the way to
// apply new settings. If the configuration can't be written, nothing is launched.
void start_dnsmasq()
{
	// The LAN's DHCP comes from dnsmasq, so a setting that switches dnsmasq off is turned back on
	// and stored.
	if (nvram_match("lan_proto", "dhcp") && nvram_matchi("dnsmasq_enable", 0)) {
		nvram_seti("dnsmasq_enable", 1);
		nvram_async_commit();
	}
	if (!nvram_matchi("dnsmasq_enable", 1)) {
		stop_dnsmasq();
		return;
	}
	bool leases_changed = nvram_state_change("static_leases") != 0;
	update_timezone();
	bool jffs_leases = jffs_lease_file();

	std::vector<Scope> scopes = scopes_in_use();
	std::string c = listen_line(scopes);
	c += "resolv-file=/tmp/resolv.dnsmasq\n";
	if (nvram_matchi("dnsmasq_strict", 1))
		c += "strict-order\n";
	if (nvram_matchi("ipv6_enable", 1) && nvram_matchi("dnsipv6_enable", 1))
		ipv6_lines(&c);
	domain_line(&c);
	dhcp_block(&c, scopes, jffs_leases, leases_changed);
	c += "bogus-priv\nconf-file=/etc/rfc6761.conf\nclear-on-reload\n";
	if (nvram_matchi("dnssec_proxy", 1))
		c += "proxy-dnssec\n";
	if (nvram_matchi("dnsmasq_rc", 1))
		c += "dhcp-rapid-commit\n";
	if (nvram_matchi("dnsmasq_no_dns_rebind", 1))
		c += "stop-dns-rebind\n";
	if (nvram_matchi("dnsmasq_add_mac", 1))
		c += "add-mac\n";
	// Option 252 is where clients look for a proxy configuration; a bare newline as the answer
	// keeps them from asking again and again. The file gets a backslash and an n in quotes, which
	// dnsmasq itself turns into the newline.
	c += "dhcp-option=252,\"\\n\"\n";
	const char *options = nvram_safe_get("dnsmasq_options");
	number_line(&c, "dnsmasq_cachesize", 1500, "cache-size=", options);
	number_line(&c, "dnsmasq_forward_max", 150, "dns-forward-max=", options);
	// A server line without an address keeps the name from being forwarded, so it stays unresolved
	// unless it is known locally.
	if (nvram_matchi("dnsmasq_ms_telemetry", 1))
		for (const char *name : kMsTelemetry)
			c += std::string("server=/") + name + "/\n";
	if (nvram_matchi("dnsmasq_ubnt_telemetry", 1))
		for (const char *name : kUbntTelemetry)
			c += std::string("server=/") + name + "/\n";
	if (nvram_matchi("dns_redirectdot", 1)) {
		// Gives one line with the names between slashes and no address after the last, which
		// dnsmasq answers as not existing.
		c += "address=/";
		for (const char *name : kRedirectDot)
			c += std::string(name) + "/";
		c += "\n";
	}
	// Stays at the end, so that a text without a final newline can't run into a generated line.
	c += options;
	int r = write_file_atomic(kConf, c, 0644);
	if (r != 0) {
		fprintf(stderr, "%s: %s\n", kConf, strerror(-r));
		return;
	}
	dns_to_resolv();
	struct stat st;
	// dnsmasq has to be able to execute the lease script, and nobody but its owner gets access.
	// The mode is changed just when it isn't exactly 0700.
	if (stat(kLeaseScript, &st) == 0 && (st.st_mode & 07777) != 0700)
		chmod(kLeaseScript, 0700);
	char path[64];
	getdefaultconfig("dnsmasq", path, sizeof path, "dnsmasq.conf");
	// The daemon keeps root's rights; without -u it would switch to an unprivileged user after its
	// start.
	log_eval_va("dnsmasq", "-u", "root", "-g", "root", "-C", path);
}

void stop_dnsmasq()
{
	// The resolver file belongs to the running daemon and is removed just when stop_daemon_process
	// reports that it stopped one.
	if (stop_daemon_process("dnsmasq", "daemon"))
		unlink("/tmp/resolv.dnsmasq");
}

void restart_dnsmasq()
{
	stop_dnsmasq();
	start_dnsmasq();
}
