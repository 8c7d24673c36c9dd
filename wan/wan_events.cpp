// WAN completion and the link-event callbacks of pppd, pppoecd and the DHCP
// clients: lease and session facts into the settings, routes, resolver files,
// the route scripts /tmp/udhcpstaticroutes and /tmp/tvrouting, and the
// services that follow the WAN address.
#include "core/daemons.h"
#include "core/dispatcher.h"
#include "core/hooks.h"
#include "lan/lan.h"
#include "platform/leds.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "wan/validate.h"
#include "wan/wan.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// Turns the events of udhcpc, pppd and pppoecd into settings, routes, resolver files and service
// restarts. Events arrive as separate processes: dhcpc_main picks a handler from kDhcpEvents by
// its argument, while the PPP callbacks take their facts from environment, arguments and settings.
// Values are checked, then stored in nvram; a PPP session or a changed lease of a plain DHCP link
// ends in start_wan_done, which sets wanup last. DHCP below a tunnel only prepares or starts the
// tunnel, and ipup_main completes the WAN later. wan_gateway_buf holds the physical gateway while
// the tunnel's peer sits in wan_gateway.
constexpr int kEinval = 22;
constexpr const char *kHostMask = "255.255.255.255";

bool is(const char *a, const char *b) { return strcmp(a, b) == 0; }

long uptime_seconds()
{
	struct sysinfo si;
	return sysinfo(&si) == 0 ? si.uptime : 0;
}

// A udhcpc variable without its trailing newline; nullopt when unset.
std::optional<std::string> dhcp_env(const char *name)
{
	const char *v = getenv(name);
	// Unset and empty differ for the callers: an unset variable leaves its setting alone, an empty
	// one is judged like other values.
	if (!v)
		return std::nullopt;
	std::string s = v;
	while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
		s.pop_back();
	return s;
}

// A pppd variable without blanks; empty when unset.
std::string ppp_env(const char *name)
{
	const char *v = getenv_nospace(name);
	return v ? v : "";
}

void set_if_changed(const char *key, const std::string &value, bool *changed)
{
	// *changed is only ever raised, so one flag can run through several calls and tell whether any
	// of them stored something new.
	if (value == nvram_safe_get(key))
		return;
	nvram_set(key, value.c_str());
	if (changed)
		*changed = true;
}

// Removes every default route of ifname, one per call of route_del. An empty
// name would match routes of any device, so it deletes nothing.
void route_del_all(const char *ifname)
{
	if (!ifname || !*ifname)
		return;
	for (int i = 0; i < 256 && route_del(ifname, 0, nullptr, nullptr, nullptr) == 0; i++) {
	}
}

// A tunnel whose physical link gets its address by DHCP.
bool tunnel_over_dhcp(const char *proto)
{
	// pppoe_dual has no key of its own here and shares pptp_use_dhcp.
	return (is(proto, "pptp") && nvram_matchi("pptp_use_dhcp", 1)) ||
	       (is(proto, "l2tp") && nvram_matchi("l2tp_use_dhcp", 1)) ||
	       (is(proto, "pppoe_dual") && nvram_matchi("pptp_use_dhcp", 1));
}

// The IPv4 address of a server name (or address) into the setting, unless
// it resolves to nothing or to 0.0.0.0.
void resolve_server(const char *name_key, const char *ip_key)
{
	const char *name = nvram_safe_get(name_key);
	if (!valid_ipv4(name) && !valid_dns_name(name)) {
		if (*name)
			orvane_loginfo("dhcpc", "%s is no host name, not resolved", name_key);
		return;
	}
	addrinfo hints{};
	hints.ai_family = AF_INET;
	addrinfo *res = nullptr;
	// Blocks until the resolver answers, so callers first run dns_to_resolv and tunnel_dns_routes;
	// without those the servers of the new lease might not be asked or reached.
	if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) {
		orvane_loginfo("dhcpc", "%s %s does not resolve", name_key, name);
		return;
	}
	char ip[INET_ADDRSTRLEN];
	inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr, ip, sizeof ip);
	freeaddrinfo(res);
	if (!is(ip, "0.0.0.0"))
		nvram_set(ip_key, ip);
}

// Host routes to every DNS server of the lease through the gateway, and the
// physical gateway kept for the tunnel.
void tunnel_dns_routes(const char *ifname)
{
	const char *gw = nvram_safe_get("wan_gateway");
	for_each_word(nvram_safe_get("wan_get_dns"), [&](std::string_view dns) {
		std::string d(dns);
		route_add(ifname, 0, d.c_str(), gw, kHostMask);
	});
	// ipup_main later overwrites wan_gateway with the tunnel's peer; this copy lets start_wan_done
	// route to the L2TP server and ipdown_main restore the physical gateway.
	if (nvram_exists("wan_gateway"))
		nvram_set("wan_gateway_buf", gw);
	else
		nvram_unset("wan_gateway_buf");
}

// Writes a route script from udhcpc's classless routes.
void write_route_script(const char *path, const char *ifname)
{
	// staticroutes wins even when it is empty; msstaticroutes counts only when staticroutes is
	// unset. With neither, an empty script replaces the old one, so routes of an earlier lease do
	// not linger in it.
	std::optional<std::string> routes = dhcp_env("staticroutes");
	if (!routes)
		routes = dhcp_env("msstaticroutes");
	std::string text = dhcp_route_script(routes ? *routes : "", ifname);
	int rc = write_file_atomic(path, text, 0600);
	if (rc) {
		errno = -rc;
		perror(path);
	}
}

// The values of a bound, renew or update event, checked. Anything that
// names an interface, an address or a mask must be right, else the event is
// refused; list words and names that are not are left out.
struct Lease {
	std::string iface;
	std::optional<std::string> ip, subnet, router, dns, domain, lease;
};

// Fills *l field by field; after false the caller must not use it. An optional left unset means
// that no usable value came, and the setting stays as it was.
bool read_lease(Lease *l, const char *event)
{
	auto iface = dhcp_env("interface");
	if (!iface || !wan_valid_ifname(*iface)) {
		orvane_loginfo("dhcpc", "%s: interface is no interface name, event refused", event);
		return false;
	}
	l->iface = *iface;
	l->ip = dhcp_env("ip");
	if (l->ip && !valid_ipv4(*l->ip)) {
		orvane_loginfo("dhcpc", "%s: ip is no IPv4 address, event refused", event);
		return false;
	}
	l->subnet = dhcp_env("subnet");
	if (l->subnet && !valid_netmask(*l->subnet)) {
		orvane_loginfo("dhcpc", "%s: subnet is no netmask, event refused", event);
		return false;
	}
	if (auto r = dhcp_env("router")) {
		l->router = first_router(*r);
		if (l->router->empty()) {
			orvane_loginfo("dhcpc", "%s: router names no IPv4 address, event refused", event);
			return false;
		}
	}
	if (auto d = dhcp_env("dns")) {
		bool dropped = false;
		// If no word is usable the list becomes empty but stays set, so the caller stores an empty
		// server list.
		l->dns = dns_words(*d, &dropped);
		if (dropped)
			orvane_loginfo("dhcpc", "%s: dns words that are no IPv4 address left out", event);
	}
	if (auto d = dhcp_env("domain")) {
		if (valid_dns_name(*d))
			l->domain = *d;
		else
			orvane_loginfo("dhcpc", "%s: domain is no host name, left out", event);
	}
	if (auto d = dhcp_env("lease")) {
		// The lease option is 32 bits wide; 4294967295, an endless lease, still passes and is
		// capped by lease_expiry_at.
		if (valid_decimal(*d, UINT32_MAX))
			l->lease = *d;
		else
			orvane_loginfo("dhcpc", "%s: lease is no number of seconds, left out", event);
	}
	return true;
}

bool is_lan_bridge(const std::string &iface)
{
	const char *lan = nvram_safe_get("lan_ifname");
	return *lan && iface == lan;
}

void remove_lease_files()
{
	unlink("/tmp/get_lease_time");
	unlink("/tmp/lease_time");
}

int dhcpc_deconfig()
{
	auto iface = dhcp_env("interface");
	if (!iface || !wan_valid_ifname(*iface)) {
		orvane_loginfo("dhcpc", "deconfig: interface is no interface name, event refused");
		return kEinval;
	}
	for (const char *k : {"lan_dhcpaddr", "lan_dhcpmask", "lan_dhcpgw", "lan_dhcpdns"})
		nvram_unset(k);
	// On the LAN bridge only the lease record is reset: the address stays, and with it the way to
	// reach the router.
	if (is_lan_bridge(*iface)) {
		write_lease_expiry(0);
		remove_lease_files();
		nvram_set("wan_lease", "0");
		return 0;
	}
	// udhcpc reports deconfig at its start and when a lease is lost, so the old address must leave
	// the interface and the settings. The zeros also make the next bound event of a plain DHCP
	// link count as a change.
	ifconfig(iface->c_str(), IFUP, "0.0.0.0", nullptr);
	write_lease_expiry(0);
	nvram_set("wan_ipaddr", "0.0.0.0");
	nvram_set("wan_netmask", "0.0.0.0");
	nvram_set("wan_gateway", "0.0.0.0");
	nvram_set("wan_get_dns", "");
	nvram_set("wan_lease", "0");
	remove_lease_files();
	return 0;
}

// The LAN bridge as DHCP client: address, mask, router and DNS go into the lan_dhcp* settings,
// only the domain into a wan_ one. Without address or mask the rest is still stored, but interface
// and services are left alone.
int dhcpc_bound_lan(const Lease &l)
{
	if (l.domain)
		nvram_set("wan_get_domain", l.domain->c_str());
	if (l.dns)
		nvram_set("lan_dhcpdns", l.dns->c_str());
	if (l.router)
		nvram_set("lan_dhcpgw", l.router->c_str());
	if (!l.ip || !l.subnet)
		return 0;
	nvram_set("lan_dhcpaddr", l.ip->c_str());
	nvram_set("lan_dhcpmask", l.subnet->c_str());
	ifconfig(l.iface.c_str(), IFUP, l.ip->c_str(), l.subnet->c_str());
	write_hosts_file();
	run_service_handler("set_routes", "start");
	dns_to_resolv();
	run_service_handler("dnsmasq", "restart");
	run_service_handler("wan_service", "start");
	nvram_set("dhcpc_done", "1");
	return 0;
}

// bound and renew.
int dhcpc_bound()
{
	Lease l;
	if (!read_lease(&l, "bound"))
		return kEinval;
	bool lan = is_lan_bridge(l.iface);
	// The LAN bridge may go on with parts of a lease; a WAN link needs both address and mask, and
	// the dereferences below rely on it.
	if (!lan && (!l.ip || !l.subnet)) {
		orvane_loginfo("dhcpc", "bound: no ip or subnet, event refused");
		return kEinval;
	}
	nvram_unset("dhcpc_done");
	nvram_unset("lan_dhcpaddr");
	nvram_unset("lan_dhcpmask");
	if (lan)
		return dhcpc_bound_lan(l);
	const char *iface = l.iface.c_str();
	const char *proto = nvram_safe_get("wan_proto");
	if (is(proto, "iphone"))
		stop_daemon_process("ipheth-loop", "IPhone Pairing Daemon");
	// Rewritten for each bound and renew, ahead of the change check, because routes may change
	// while the address stays.
	write_route_script("/tmp/udhcpstaticroutes", iface);

	bool tunnel = tunnel_over_dhcp(proto);
	bool changed = false, dns_changed = false;
	std::string local_ip = *l.ip, local_mask = *l.subnet;
	// Under a tunnel the lease belongs to the physical link: its address is stored without raising
	// changed, and its mask is not stored. A new gateway or domain is what triggers the setup;
	// local_ip and local_mask then configure the interface.
	if (tunnel)
		nvram_set("wan_ipaddr", l.ip->c_str());
	else
		set_if_changed("wan_ipaddr", *l.ip, &changed);
	if (!tunnel)
		set_if_changed("wan_netmask", *l.subnet, &changed);
	if (l.router)
		set_if_changed("wan_gateway", *l.router, &changed);
	if (l.dns)
		set_if_changed("wan_get_dns", *l.dns, &dns_changed);
	if (l.domain)
		set_if_changed("wan_get_domain", *l.domain, &changed);
	if (l.lease) {
		nvram_set("wan_lease", l.lease->c_str());
		write_lease_expiry(strtoll(l.lease->c_str(), nullptr, 10));
	}
	if (!changed) {
		// No reconfiguration, but the resolver must follow a new server list.
		if (dns_changed)
			dns_to_resolv();
		return 0;
	}

	run_service_handler("firewall", "stop");
	if (tunnel)
		ifconfig(iface, IFUP, local_ip.c_str(), local_mask.c_str());
	else
		ifconfig(iface, IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));

	const char *gw = nvram_safe_get("wan_gateway");
	if (is(proto, "heartbeat")) {
		// Clears the interface's default routes; it ends after 11 failed deletions in all or 1024
		// calls, whichever comes first.
		for (int failed = 0, i = 0; failed < 11 && i < 1024; i++)
			if (route_del(iface, 0, nullptr, nullptr, nullptr) != 0)
				failed++;
		route_add(iface, 0, "0.0.0.0", gw, "0.0.0.0");
		dns_to_resolv();
		run_service_handler("firewall", "start");
		run_service_handler("wland", "stop");
		run_service_handler("wland", "start");
		run_service_handler("heartbeat_boot", "start");
	} else if (tunnel && is(proto, "pptp")) {
		dns_to_resolv();
		// Routes to the DNS servers must stand before resolve_server asks them for the tunnel
		// server's name.
		tunnel_dns_routes(iface);
		route_add(iface, 0, "0.0.0.0", gw, "0.0.0.0");
		resolve_server("pptp_server_name", "pptp_server_ip");
		const char *server = nvram_safe_get("pptp_server_ip");
		const char *mask = nvram_safe_get("wan_netmask");
		if (is(gw, "0.0.0.0") || is(mask, "0.0.0.0")) {
			route_add(iface, 0, server, nvram_safe_get("wan_gateway_buf"), kHostMask);
		} else {
			// The kernel takes a network route only without host bits.
			in_addr a, m;
			if (inet_pton(AF_INET, server, &a) == 1 && inet_mask_parse(mask, &m) == 0) {
				char net[INET_ADDRSTRLEN];
				in_addr n = inet_netaddr_of(a, m);
				inet_ntop(AF_INET, &n, net, sizeof net);
				route_add(iface, 0, net, gw, mask);
			}
		}
	} else if (tunnel && is(proto, "l2tp")) {
		dns_to_resolv();
		tunnel_dns_routes(iface);
		resolve_server("l2tp_server_name", "l2tp_server_ip");
		route_del(iface, 0, gw, nullptr, kHostMask);
		// The host route holds the server on the physical link once the tunnel takes the default
		// route; otherwise the tunnel's own packets would be routed into it.
		route_add(iface, 0, nvram_safe_get("l2tp_server_ip"), nvram_safe_get("wan_gateway_buf"),
			  kHostMask);
		run_service_handler("firewall", "start");
		run_service_handler("l2tp_boot", "start");
	} else if (tunnel && is(proto, "pppoe_dual")) {
		dns_to_resolv();
		run_service_handler("firewall", "start");
		start_pppoe_dual(0);
	} else {
		start_wan_done(iface);
	}
	nvram_set("dhcpc_done", "1");
	return 0;
}

// Stores what changed without touching interface, routes or firewall; only the resolver files and
// the host and domain names follow. Updates for the LAN bridge are ignored.
int dhcpc_update()
{
	Lease l;
	if (!read_lease(&l, "update"))
		return kEinval;
	if (is_lan_bridge(l.iface))
		return 0;
	bool changed = false, dns_changed = false;
	if (l.ip)
		set_if_changed("wan_ipaddr", *l.ip, &changed);
	if (l.subnet)
		set_if_changed("wan_netmask", *l.subnet, &changed);
	if (l.router)
		set_if_changed("wan_gateway", *l.router, &changed);
	if (l.dns)
		set_if_changed("wan_get_dns", *l.dns, &dns_changed);
	if (l.domain)
		set_if_changed("wan_get_domain", *l.domain, &changed);
	if (l.lease) {
		set_if_changed("wan_lease", *l.lease, &changed);
		write_lease_expiry(strtoll(l.lease->c_str(), nullptr, 10));
	}
	if (dns_changed)
		dns_to_resolv();
	if (changed || dns_changed)
		set_host_domain_name();
	return 0;
}

// Reads none of udhcpc's variables; the interface is taken from wan_ifname and completed directly.
int dhcpc_mbim()
{
	run_service_handler("firewall", "stop");
	start_wan_done(nvram_safe_get("wan_ifname"));
	nvram_set("dhcpc_done", "1");
	return 0;
}

// One row per event word. The run pointer also serves as the event's identity: dhcpc_tv_main
// compares it instead of the word.
struct DhcpEvent {
	const char *word;
	const char *step; // names the step in a crash report
	int (*run)();
};

// Matched by substring, first row first.
constexpr DhcpEvent kDhcpEvents[] = {
	{"deconfig", "dhcpc deconfig", dhcpc_deconfig},
	{"bound", "dhcpc bound", dhcpc_bound},
	{"renew", "dhcpc renew", dhcpc_bound},
	{"update", "dhcpc update", dhcpc_update},
	{"mbim", "dhcpc renew", dhcpc_mbim},
};

const DhcpEvent *find_event(const char *name)
{
	for (const DhcpEvent &e : kDhcpEvents)
		if (strstr(name, e.word))
			return &e;
	return nullptr;
}

int dhcpc_tv_configure()
{
	auto iface = dhcp_env("interface"), ip = dhcp_env("ip"), subnet = dhcp_env("subnet");
	if (!iface || !wan_valid_ifname(*iface) || !ip || !valid_ipv4(*ip) || !subnet ||
	    !valid_netmask(*subnet)) {
		orvane_loginfo("dhcpc_tv", "interface, ip or subnet missing or malformed, event refused");
		return kEinval;
	}
	in_addr a, m;
	inet_pton(AF_INET, ip->c_str(), &a);
	inet_pton(AF_INET, subnet->c_str(), &m);
	in_addr b = inet_bcastaddr_of(a, m);
	char bcast[32];
	inet_ntop(AF_INET, &b, bcast, sizeof bcast);
	nvram_set("tvnicaddr", ip->c_str());
	eval_va("ifconfig", iface->c_str(), ip->c_str(), "netmask", subnet->c_str(), "broadcast", bcast,
		"multicast");
	write_route_script("/tmp/tvrouting", iface->c_str());
	return 0;
}

// The argument, or "" when pppd passed fewer.
const char *arg(int argc, char **argv, int i) { return i < argc && argv[i] ? argv[i] : ""; }

void accept_ra(const char *ifname)
{
	// The name becomes part of a path; the check lets no slash through.
	if (!wan_valid_ifname(ifname)) {
		orvane_loginfo("wan", "%s is no interface name, accept_ra left alone", ifname);
		return;
	}
	std::string path = std::string("/proc/sys/net/ipv6/conf/") + ifname + "/accept_ra";
	// 2 accepts router advertisements even while the interface forwards; with 1 a forwarding
	// router ignores them.
	writeproc(path.c_str(), "2");
}

// The LAN's IPv6 address for a native WAN: ipv6_addr, else <prefix>::1.
std::string ipv6_lan_address()
{
	char out[INET6_ADDRSTRLEN];
	in6_addr a;
	const char *addr = nvram_safe_get("ipv6_addr");
	if (*addr && inet_pton(AF_INET6, addr, &a) == 1)
		return inet_ntop(AF_INET6, &a, out, sizeof out);
	// Only the last 16 bits are overwritten: prefix 2001:db8:1::/48 loses its length and gives
	// 2001:db8:1::1.
	std::string prefix = nvram_safe_get("ipv6_prefix");
	prefix = prefix.substr(0, prefix.find('/'));
	if (prefix.empty() || inet_pton(AF_INET6, prefix.c_str(), &a) != 1)
		return "";
	a.s6_addr[14] = 0;
	a.s6_addr[15] = 1;
	return inet_ntop(AF_INET6, &a, out, sizeof out);
}

void wan_done_ipv6(const char *face, const char *proto)
{
	// No device is given, so global addresses go from every interface; repeated completions do not
	// pile up old ones.
	eval_va("ip", "-6", "addr", "flush", "scope", "global");
	const char *typ = nvram_safe_get("ipv6_typ");
	const char *ifname = is(proto, "disabled") ? nvram_safe_get("lan_ifname") : face;
	const char *lan = nvram_safe_get("lan_ifname");
	if (is(typ, "ipv6native")) {
		accept_ra(ifname);
		std::string addr = ipv6_lan_address();
		if (!addr.empty() && wan_valid_ifname(lan)) {
			// A length outside 1-128 becomes 64, the usual size of a LAN prefix.
			int len = nvram_geti("ipv6_pf_len");
			if (len <= 0 || len > 128)
				len = 64;
			std::string cidr = addr + "/" + std::to_string(len);
			eval_va("ip", "-6", "addr", "add", cidr.c_str(), "dev", lan);
		}
		// The high metric leaves this route as a last resort behind default routes with a lower
		// one.
		if (wan_valid_ifname(ifname))
			eval_va("ip", "route", "add", "::/0", "dev", ifname, "metric", "2048");
	} else if (is(typ, "ipv6pd")) {
		accept_ra(face);
		eval_va("stopservice", "dhcp6c", "-f");
		eval_va("startservice", "dhcp6c", "-f");
		if (wan_valid_ifname(ifname))
			eval_va("ip", "route", "add", "::/0", "dev", ifname, "metric", "2048");
	} else if (is(typ, "ipv6in4")) {
		stop_ipv6_tunnel(face);
		start_ipv6in4_tunnel(face);
	}
	eval_va("stopservice", "dhcp6s", "-f");
	eval_va("startservice", "dhcp6s", "-f");
}

void run_pptp_customipup()
{
	const char *text = nvram_safe_get("pptp_customipup");
	if (!*text)
		return;
	mkdir("/tmp/ppp", 0700);
	const char *path = "/tmp/ppp/sh_pptp_customipup";
	int rc = write_file_atomic(path, nvram_script_text(text), 0744);
	if (rc) {
		errno = -rc;
		perror(path);
		return;
	}
	eval_va(path);
}

// Both networks overlap when the WAN address shares the network of either.
bool wan_overlaps_lan()
{
	in_addr wan, lan, lanmask, wanmask;
	if (inet_pton(AF_INET, get_wan_ipaddr(), &wan) != 1 || wan.s_addr == 0 ||
	    inet_pton(AF_INET, get_lan_ipaddr(), &lan) != 1)
		return false;
	uint32_t x = wan.s_addr ^ lan.s_addr;
	bool lan_net = inet_pton(AF_INET, get_lan_netmask(), &lanmask) == 1 && (x & lanmask.s_addr) == 0;
	bool wan_net =
		inet_pton(AF_INET, nvram_safe_get("wan_netmask"), &wanmask) == 1 && (x & wanmask.s_addr) == 0;
	return lan_net || wan_net;
}

// The tunnel broker's update; the URL carries credentials, so it reaches
// wget through the environment and no trace or log line shows it.
void update_tunnel_broker()
{
	const char *url = nvram_safe_get("ipv6_tun_upd_url");
	if (!*url)
		return;
	if (!valid_http_url(url)) {
		orvane_loginfo("wan", "ipv6_tun_upd_url is no http or https URL, tunnel not updated");
		return;
	}
	setenv("ORVANE_TUNNEL_URL", url, 1);
	eval_va("sh", "-c", "exec wget \"$ORVANE_TUNNEL_URL\" -O /tmp/tunnelstat");
	// Removed again, so that programs started later do not inherit the URL.
	unsetenv("ORVANE_TUNNEL_URL");
}

bool ppp_type(const char *proto)
{
	return is(proto, "pptp") || is(proto, "l2tp") || is(proto, "pppoe_dual") || is(proto, "pppoe");
}

// Adds a pppd byte counter to a 64-bit total; bad text counts as 0.
std::string add_bytes(const char *total, const char *add)
{
	uint64_t t = 0, a = 0;
	valid_decimal(total ? total : "", INT64_MAX, &t);
	valid_decimal(add ? add : "", INT64_MAX, &a);
	// Neither value exceeds INT64_MAX, so the unsigned sum cannot wrap. A total past the limit
	// stays at INT64_MAX, whose 19 digits valid_decimal accepts at the next call.
	uint64_t sum = t + a;
	if (sum > static_cast<uint64_t>(INT64_MAX) || sum < t)
		sum = INT64_MAX;
	return std::to_string(sum);
}

} // namespace

std::string dhcp_route_script(std::string_view routes, const char *ifname)
{
	std::string out;
	// An unusable interface name drops only the dev part; the kernel then finds the device by the
	// gateway.
	bool dev = ifname && wan_valid_ifname(ifname);
	std::string words[2];
	int n = 0;
	auto emit = [&]() {
		const std::string &dst = words[0], &gw = words[1];
		size_t slash = dst.find('/');
		uint64_t len;
		in_addr a, m;
		if (slash == std::string::npos || !valid_ipv4(std::string_view(dst).substr(0, slash)) ||
		    !valid_decimal(std::string_view(dst).substr(slash + 1), 32, &len) || !valid_ipv4(gw)) {
			orvane_loginfo("dhcpc", "classless route \"%s %s\" is malformed, left out",
				       strip_controls(dst).c_str(), strip_controls(gw).c_str());
			return;
		}
		inet_pton(AF_INET, dst.substr(0, slash).c_str(), &a);
		// Length 0 is treated apart because a shift by 32 is undefined; 24 gives 0xffffff00.
		m.s_addr = len ? htonl(~0u << (32 - len)) : 0;
		in_addr net = inet_netaddr_of(a, m);
		char netbuf[INET_ADDRSTRLEN];
		inet_ntop(AF_INET, &net, netbuf, sizeof netbuf);
		out += "ip route replace " + std::string(netbuf) + "/" + std::to_string(len);
		if (gw != "0.0.0.0")
			out += " via " + gw;
		if (dev)
			out += std::string(" dev ") + ifname;
		out += "\n";
	};
	for_each_word(
		routes,
		[&](std::string_view w) {
			words[n++] = std::string(w);
			if (n == 2) {
				// Pairs are counted by words, so a malformed pair is skipped without shifting
				// those after it.
				emit();
				n = 0;
			}
		},
		" \t\n");
	if (n)
		orvane_loginfo("dhcpc", "classless route without a gateway left out");
	return out;
}

long long lease_expiry_at(long uptime, long long lease)
{
	// Negative leases count as 0. Uptime 100 with lease 4294967295 gives 4294967395 in 64 bits and
	// is cut to 2147483647.
	long long at = static_cast<long long>(uptime) + (lease > 0 ? lease : 0);
	return at > 2147483647LL ? 2147483647LL : at;
}

void write_lease_expiry(long long lease)
{
	const char *path = "/tmp/udhcpc.expires";
	// Based on uptime, not on the clock, so setting the time later does not move the expiry.
	std::string text = std::to_string(lease_expiry_at(uptime_seconds(), lease));
	int rc = write_file_atomic(path, text, 0644);
	if (rc) {
		errno = -rc;
		perror(path);
	}
}

void ppp_account_traffic(time_t now)
{
	nvram_set("ppp_byte_in", add_bytes(nvram_safe_get("ppp_byte_in"), getenv("BYTES_RCVD")).c_str());
	nvram_set("ppp_byte_out", add_bytes(nvram_safe_get("ppp_byte_out"), getenv("BYTES_SENT")).c_str());
	// A clock not yet set reads as a date long past.
	long stamp = now > 1087818159 ? static_cast<long>(now) : 0;
	nvram_set("ppp_byte_stamp", std::to_string(stamp).c_str());
}

// Works in a fixed order: old default routes go, the new one comes, then resolver and IPv6, then
// the services that build on them, and wanup last. It runs again on a reconnect, so many services
// are stopped before they are started.
void start_wan_done(const char *face)
{
	if (nvram_matchi("wan_testmode", 1)) {
		fprintf(stderr, "[WAN IF] testmode: skipping wan_done\n");
		return;
	}
	if (!face || !wan_valid_ifname(face)) {
		orvane_loginfo("wan", "WAN interface \"%s\" is no interface name, not completed",
			       face ? strip_controls(face).c_str() : "(null)");
		return;
	}
	const char *proto = nvram_safe_get("wan_proto");
	bool disabled = is(proto, "disabled");

	// With L2TP both layers can hold a default route; the one on the physical port would compete
	// with the tunnel's.
	if (is(proto, "l2tp"))
		route_del_all(nvram_safe_get("wan_ifname"));
	route_del_all(face);
	if ((is(proto, "pppoe") || is(proto, "pppoe_dual")) && f_exists("/tmp/ppp/link_1"))
		route_del_all(nvram_safe_get("wan_ifname_1"));

	if (!disabled) {
		// PPTP takes the tunnel address that ipup_main stored in pptp_get_ip as its gateway.
		const char *gw =
			is(proto, "pptp") ? nvram_safe_get("pptp_get_ip") : nvram_safe_get("wan_gateway");
		if (valid_gateway(gw)) {
			bool retry = (is(proto, "pppoe") || is(proto, "pppoa") || is(proto, "pppoe_dual")) &&
				     nvram_matchi("ppp_demand", 1);
			// Up to six attempts with five one-second pauses for PPPoE and PPPoA with dial on
			// demand, a single attempt otherwise.
			for (int attempt = 1;
			     route_add(face, 0, "0.0.0.0", gw, "0.0.0.0") != 0 && retry && attempt < 6;
			     attempt++)
				sleep(1);
		}
	}

	// For a PPP link this is the interface ipup_main stored; it is read before the end of this
	// method puts wan_ifname there.
	const char *wan_iface = nvram_safe_get("wan_iface");
	if (is(proto, "pptp")) {
		route_del(wan_iface, 0, nvram_safe_get("wan_gateway"), nullptr, kHostMask);
		// A route to the server through the tunnel would send the packets that carry the tunnel
		// into it again.
		route_del(wan_iface, 0, nvram_safe_get("pptp_server_ip"), nullptr, kHostMask);
		route_add(wan_iface, 0, nvram_safe_get("pptp_get_ip"), nullptr, kHostMask);
	} else if (is(proto, "l2tp")) {
		route_del(wan_iface, 0, nvram_safe_get("wan_gateway"), nullptr, kHostMask);
		route_add(wan_iface, 0, nvram_safe_get("l2tp_get_ip"), nullptr, kHostMask);
		if (nvram_matchi("l2tp_use_dhcp", 1))
			route_add(nvram_safe_get("wan_ifname"), 0, nvram_safe_get("l2tp_server_ip"),
				  nvram_safe_get("wan_gateway_buf"), kHostMask);
	}

	dns_to_resolv();
	if (nvram_geti("ipv6_enable") != 0)
		wan_done_ipv6(face, proto);
	run_service_handler("set_routes", "start");

	run_service_handler("upnpd", "stop");
	run_service_handler("zebra", "stop");
	run_service_handler("zebra", "start");
	run_service_handler("upnpd", "start");
	run_service_handler("wland", "stop");
	run_service_handler("wland", "start");

	if (is(proto, "pptp"))
		run_pptp_customipup();

	const char *lan = nvram_safe_get("lan_ifname");
	char stp[8];
	if (wan_valid_ifname(lan))
		br_set_stp_state(lan, is(getBridgeSTP(lan, stp, sizeof stp), "1"));

	if (!disabled && wan_overlaps_lan())
		eval_va("ledtool", "5");

	run_config_scripts(".ipup");

	led_control(4, LED_OFF);
	if (!disabled) {
		led_control(4, LED_ON);
		orvane_loginfo("wan", "WAN is up. IP: %s", get_wan_ipaddr());
		if (is(proto, "3g")) {
			run_service_handler("redial", "stop");
			run_service_handler("redial", "start");
		}
	}

	char up[16];
	snprintf(up, sizeof up, "%u", static_cast<unsigned>(uptime_seconds()));
	write_file_atomic("/tmp/.wanuptime", up, 0644);

	nvram_set("wan_iface", nvram_safe_get("wan_ifname"));

	run_service_handler("dnsmasq", "restart");
	run_service_handler("openvpn_wandone", "stop");
	run_service_handler("openvpn", "start");
	run_service_handler("openvpnserverwan", "stop");
	run_service_handler("openvpnserverwan", "start");
	run_service_handler("dhcpfwd", "stop");
	run_service_handler("dhcpfwd", "start");
	run_service_handler("radvd", "stop");
	run_service_handler("radvd", "start");
	if (nvram_matchi("wan_vdsl", 0) || (!nvram_matchi("dtag_vlan8", 1) && !nvram_matchi("dtag_bng", 1)))
		run_service_handler("igmprt", "stop");
	run_service_handler("igmprt", "start");
	run_service_handler("duallink", "start");
	run_service_handler("firewall", "start");

	if (nvram_matchi("ipv6_enable", 1) && nvram_match("ipv6_typ", "ipv6in4")) {
		// The update has to reach the broker over the WAN, so it waits until routes, resolver and
		// firewall have been set up.
		update_tunnel_broker();
		if (nvram_matchi("wshaper_enable", 1)) {
			stop_ipv6_tunnel(face);
			start_ipv6in4_tunnel(face);
		}
	}
	run_service_handler("wan_service", "start");
	// Set last: a reader can take it as the sign that everything above has been run.
	nvram_set("wanup", "1");
}

int dhcpc_main(int argc, char **argv)
{
	if (check_action())
		return -1;
	if (argc < 2 || !argv[1])
		return kEinval;
	const DhcpEvent *e = find_event(argv[1]);
	if (!e)
		return kEinval;
	airbag_setpostinfo(e->step);
	return e->run();
}

int dhcpc_tv_main(int argc, char **argv)
{
	if (check_action())
		return -1;
	if (argc < 2 || !argv[1])
		return kEinval;
	const DhcpEvent *e = find_event(argv[1]);
	// mbim is refused here; deconfig is accepted but changes nothing, and bound, renew and update
	// all go to the same setup.
	if (!e || e->run == dhcpc_mbim)
		return kEinval;
	if (e->run == dhcpc_deconfig)
		return 0;
	return dhcpc_tv_configure();
}

int ipup_main(int argc, char **argv)
{
	std::string ifname = ppp_env("IFNAME");
	// This call needs nothing from pppd's environment, so it is handled before IFNAME is required.
	if (is(arg(argc, argv, 1), "wwan0") && is(arg(argc, argv, 2), "fastpath")) {
		start_wan_done("wwan0");
		return 0;
	}
	if (!wan_valid_ifname(ifname)) {
		orvane_loginfo("ipup", "IFNAME is no interface name, event refused");
		return kEinval;
	}
	// A session is up, so the listener that waits for traffic to dial has no more to do.
	stop_daemon_process("listen", "activity listener");
	nvram_set("wan_iface", ifname.c_str());
	if (check_action())
		return -1;

	const char *link = wan_valid_ifname(arg(argc, argv, 1)) ? arg(argc, argv, 1) : ifname.c_str();
	int fd = open("/tmp/ppp/link", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (fd < 0 || write(fd, link, strlen(link)) < 0) {
		int err = errno;
		perror("/tmp/ppp/link");
		if (fd >= 0)
			close(fd);
		return err;
	}
	close(fd);

	const char *proto = nvram_safe_get("wan_proto");
	bool pppoe = is(proto, "pppoe") || is(proto, "pppoe_dual");
	nvram_set("pppd_pppifname", ifname.c_str());
	if (pppoe)
		nvram_set("pppoe_ifname", ifname.c_str());

	std::string local = ppp_env("IPLOCAL"), remote = ppp_env("IPREMOTE");
	if (!local.empty() && !valid_ipv4(local)) {
		orvane_loginfo("ipup", "IPLOCAL is no IPv4 address, left out");
		local.clear();
	}
	if (!remote.empty() && !valid_ipv4(remote)) {
		orvane_loginfo("ipup", "IPREMOTE is no IPv4 address, left out");
		remote.clear();
	}
	if (!local.empty()) {
		// A PPP link has one peer and no network, hence the host mask.
		ifconfig(ifname.c_str(), IFUP, local.c_str(), kHostMask);
		if (pppoe) {
			nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
			nvram_set("wan_ipaddr", local.c_str());
			nvram_set("wan_netmask", kHostMask);
		} else if (is(proto, "pptp")) {
			// wan_ipaddr keeps the physical link's address; the tunnel's goes into pptp_get_ip,
			// which start_wan_done uses.
			nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
			nvram_set("pptp_get_ip", local.c_str());
		} else if (is(proto, "l2tp")) {
			nvram_set("wan_ipaddr_buf", nvram_safe_get("wan_ipaddr"));
			nvram_set("l2tp_get_ip", local.c_str());
		}
	}
	if (!remote.empty()) {
		nvram_set("wan_gateway", remote.c_str());
		if (is(proto, "pptp")) {
			eval_va("route", "del", "default");
			route_add(ifname.c_str(), 0, "0.0.0.0", remote.c_str(), "0.0.0.0");
		}
	}

	bool dropped = false;
	// Missing servers leave only blanks, which dns_words skips; two equal ones are stored once.
	// The setting is written in either case, so old servers do not outlive their session.
	std::string dns = dns_words(ppp_env("DNS1") + " " + ppp_env("DNS2"), &dropped);
	if (dropped)
		orvane_loginfo("ipup", "DNS1 or DNS2 is no IPv4 address, left out");
	nvram_set("wan_get_dns", dns.c_str());

	if (const char *ac = getenv("AC_NAME"))
		nvram_set("ppp_get_ac", strip_controls(ac).c_str());
	if (const char *srv = getenv("SRV_NAME"))
		nvram_set("ppp_get_srv", strip_controls(srv).c_str());
	std::string mtu = ppp_env("MTU");
	if (!mtu.empty()) {
		if (valid_decimal(mtu, 65535))
			nvram_set("wan_run_mtu", mtu.c_str());
		else
			orvane_loginfo("ipup", "MTU is no number, left out");
	}
	// Comes last, because it reads the gateway, DNS and address settings stored above.
	start_wan_done(ifname.c_str());
	return 0;
}

int ipdown_main(int, char **)
{
	if (check_action())
		return -1;
	run_config_scripts(".ipdown");
	led_control(4, LED_OFF);
	run_config_scripts(".ipdown");
	run_service_handler("ddns", "stop");
	run_service_handler("ntpc", "stop");
	unlink("/tmp/ppp/link");

	const char *proto = nvram_safe_get("wan_proto");
	const char *wan_ifname = nvram_safe_get("wan_ifname");
	std::string gw = nvram_safe_get("wan_gateway_buf");
	// Undoes the tunnel's routing: the physical gateway becomes the default again, so that a
	// redial can reach the server.
	if (is(proto, "l2tp")) {
		nvram_set("wan_get_dns", "");
		dns_to_resolv();
		route_del(wan_ifname, 0, nvram_safe_get("l2tp_server_ip"), gw.c_str(), kHostMask);
		nvram_set("wan_gateway", gw.c_str());
		route_add(wan_ifname, 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
	} else if (is(proto, "pptp")) {
		eval_va("route", "del", "default");
		nvram_set("wan_gateway", gw.c_str());
		if (valid_gateway(gw.c_str()))
			eval_va("route", "add", "default", "gw", gw.c_str());
		const char *pptp_if = nvram_safe_get("pptp_ifname");
		if (wan_valid_ifname(pptp_if)) {
			// Deleted first: every link loss would otherwise add one more.
			eval_va("iptables", "-t", "nat", "-D", "POSTROUTING", "-o", pptp_if, "-j",
				"MASQUERADE");
			eval_va("iptables", "-t", "nat", "-A", "POSTROUTING", "-o", pptp_if, "-j",
				"MASQUERADE");
		} else {
			orvane_loginfo("ipdown", "pptp_ifname is no interface name, no MASQUERADE rule");
		}
	}
	nvram_set("pppoe_ifname", "");
	nvram_set("pppd_pppifname", "");

	if (nvram_matchi("ppp_traffic", 1)) {
		ppp_account_traffic(time(nullptr));
		nvram_async_commit();
	}
	if (nvram_matchi("ppp_demand", 1) && ppp_type(proto)) {
		stop_daemon_process("listen", "activity listener");
		const char *lan = nvram_safe_get("lan_ifname");
		if (wan_valid_ifname(lan)) {
			// The listener takes over while the link is down; the first packet from the LAN to an
			// outside address makes it dial again.
			const char *argv[] = {"listen", lan, nullptr};
			pid_t pid;
			_evalpid(argv, "/dev/null", 0, &pid);
		}
	}
	return 1;
}

int disconnected_pppoe_main(int argc, char **argv)
{
	const char *a = arg(argc, argv, 1);
	int n = is(a, "0") ? 0 : is(a, "1") ? 1 : -1;
	if (n < 0) {
		orvane_loginfo("pppoe", "disconnected_pppoe: link \"%s\" is neither 0 nor 1",
			       strip_controls(a).c_str());
		return 0;
	}
	// The session is restarted from here only with dial on demand, and not while action_service is
	// set.
	if (!nvram_matchi(n ? "ppp_demand_1" : "ppp_demand", 1) || *nvram_safe_get("action_service"))
		return 0;
	uint64_t pid;
	// The pid must lie between 2 and 0x3fffffff: 0 would signal our own group, and 1 is init.
	if (valid_decimal(nvram_nget("pppoe_pid%d", n), 0x3fffffff, &pid) && pid > 1)
		killpid(static_cast<pid_t>(pid), SIGTERM);
	else
		orvane_loginfo("pppoe", "pppoe_pid%d names no process, nothing signalled", n);
	// The old session's link file, interface and DNS go before pppoecd starts, so none of it is
	// mistaken for the new session's.
	unlink(n ? "/tmp/ppp/link_1" : "/tmp/ppp/link");
	nvram_unset(n ? "pppoe_ifname1" : "pppoe_ifname0");
	nvram_set(n ? "wan_get_dns_1" : "wan_get_dns", "");
	start_pppoecd(n);
	dns_to_resolv();
	run_service_handler("dnsmasq", "restart");
	return 0;
}

void start_duallink()
{
	const char *mode = nvram_safe_get("duallink");
	const char *table = is(mode, "master") ? "200" : is(mode, "slave") ? "100" : nullptr;
	if (!table)
		return;
	// Cleared first, so that a repeated call neither fails on existing routes nor doubles the
	// rules.
	eval_va("ip", "route", "flush", "table", "100");
	eval_va("ip", "route", "flush", "table", "200");
	// Both tables: after a switch of mode the other one's rule would stay.
	eval_va("ip", "rule", "del", "fwmark", "1", "table", "100");
	eval_va("ip", "rule", "del", "fwmark", "1", "table", "200");
	eval_va("iptables", "-t", "mangle", "-F", "PREROUTING");
	// Both tables are filled, wlan0 in 100 and wlan1 in 200; the fwmark rule at the end selects
	// which of them LAN traffic uses.
	for (int i = 0; i < 2; i++) {
		const char *t = i ? "200" : "100";
		std::string dev = "wlan" + std::to_string(i);
		const char *ip = nvram_nget("wlan%d_ipaddr", i);
		const char *mask = nvram_nget("wlan%d_netmask", i);
		const char *parent = nvram_nget("wlan%d_duallink_parent", i);
		in_addr a, m;
		if (valid_ipv4(ip) && inet_pton(AF_INET, ip, &a) == 1 && inet_mask_parse(mask, &m) == 0) {
			// The kernel refuses a route whose address has host bits set.
			char net[INET_CIDR_LEN];
			inet_addr_to_cidr(inet_netaddr_of(a, m), m, net, sizeof net);
			eval_va("ip", "route", "add", net, "dev", dev.c_str(), "src", ip, "table", t);
		} else {
			orvane_loginfo("duallink", "%s_ipaddr or %s_netmask malformed, no network route",
				       dev.c_str(), dev.c_str());
		}
		if (valid_ipv4(parent))
			eval_va("ip", "route", "add", "default", "via", parent, "table", t);
		else
			orvane_loginfo("duallink", "%s_duallink_parent is no IPv4 address, no default route",
				       dev.c_str());
	}
	// Marks what enters from the LAN bridge; the rule below sends marked packets to the chosen
	// table: 200 (wlan1) for master, 100 (wlan0) for slave.
	eval_va("iptables", "-t", "mangle", "-A", "PREROUTING", "-i", "br0", "-j", "MARK", "--set-mark", "1");
	eval_va("ip", "rule", "add", "fwmark", "1", "table", table);
}
