// PPTP and L2TP WAN tunnels: pppd with pptp as its pty, or xl2tpd driving
// pppd; /tmp/ppp/options.pptp, /tmp/ppp/options.l2tp, /tmp/xl2tpd/xl2tpd.conf,
// the routes to the tunnel server and the pptp_* / l2tp_* settings.
//
// pppd runs the pty line through a shell and xl2tpd reads its sections by
// line: the server names and addresses that go there are checked, and a
// start whose values fail writes nothing and starts no daemon.
#include "core/daemons.h"
#include "core/dispatcher.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "services/services.h"
#include "wan/dialup.h"
#include "wan/validate.h"
#include "wan/wan.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kL2tpControl = "/var/run/xl2tpd/l2tp-control";
constexpr const char *kPptpOptions = "/tmp/ppp/options.pptp";
constexpr const char *kL2tpOptions = "/tmp/ppp/options.l2tp";
constexpr const char *kXl2tpdConf = "/tmp/xl2tpd/xl2tpd.conf";
constexpr const char *kHostMask = "255.255.255.255";

// The host route to the tunnel server that the start put on the physical
// link. The address comes from the settings or a DHCP lease: only a real
// address names that route (an empty one would name the default route).
void drop_server_route(const char *tag, const char *key)
{
	const char *server = nvram_safe_get(key);
	in_addr addr;
	if (inet_pton(AF_INET, server, &addr) != 1) {
		orvane_loginfo(tag, "%s is not an IPv4 address, no server route removed", key);
		return;
	}
	// Named as the host route it is: without a mask the kernel refuses the
	// address and the route would stay.
	route_del(nvram_safe_get("wan_ifname"), 0, server, nullptr, "255.255.255.255");
}

void stop_tunnel_daemons(const char *daemon, const char *listener)
{
	unlink("/tmp/ppp/link");
	stop_daemon_process("pppd", "daemon");
	stop_daemon_process(daemon, "daemon");
	stop_daemon_process("listen", listener);
}

void stop_tunnel(const char *tag, const char *server_key, const char *daemon, const char *listener)
{
	drop_server_route(tag, server_key);
	stop_tunnel_daemons(daemon, listener);
}

void line(std::string *out, const char *text)
{
	*out += text;
	*out += '\n';
}

void lines(std::string *out, std::initializer_list<const char *> texts)
{
	for (const char *t : texts)
		line(out, t);
}

// "no" only for a setting that is 0: an unset one reads "yes".
const char *yes_unless_zero(const char *key) { return nvram_matchi(key, 0) ? "no" : "yes"; }

bool write_whole(const char *path, const std::string &text, mode_t mode)
{
	int rc = write_file_atomic(path, text, mode);
	if (rc == 0)
		return true;
	errno = -rc;
	perror(path);
	return false;
}

// ppp_username and ppp_passwd, when both may go into the daemons' files.
bool copy_account(std::string *user, std::string *pass)
{
	*user = nvram_safe_get("ppp_username");
	*pass = nvram_safe_get("ppp_passwd");
	return dialup_account_ok("ppp_username", *user, "ppp_passwd", *pass);
}

void ip_forward_on()
{
	const char *path = "/proc/sys/net/ipv4/ip_forward";
	if (writeproc(path, "1") != 0)
		perror(path);
}

// tvnicfrom names the interface the IPTV client takes its stream from.
void set_tvnicfrom()
{
	if (nvram_matchi("pptp_iptv", 1))
		nvram_set("tvnicfrom", nvram_safe_get("wan_iface"));
	else
		nvram_unset("tvnicfrom");
}

// Routes to the server over a static physical WAN: the link gets its address,
// the name is resolved through the provider's DNS over temporary routes, and
// only the host route to the server stays.
void static_server_route(const char *ifname, const char *gw_key, const char *name_key, const char *ip_key)
{
	const char *tag = strncmp(ip_key, "pptp", 4) == 0 ? "pptp" : "l2tp";
	ifconfig(ifname, IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
	dns_to_resolv();
	std::string gw = nvram_safe_get(gw_key);
	bool via = valid_gateway(gw.c_str());
	if (!via && gw != "0.0.0.0")
		orvane_loginfo(tag, "%s is no IPv4 address, no routes to the server", gw_key);
	std::string dns = get_dns_list(0);
	if (via) {
		for_each_word(dns, [&](std::string_view d) {
			route_add(ifname, 0, std::string(d).c_str(), gw.c_str(), kHostMask);
		});
		route_add(ifname, 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
	}
	char ip[64];
	getIPFromName(nvram_safe_get(name_key), ip, sizeof ip);
	if (via) {
		route_del(ifname, 0, "0.0.0.0", gw.c_str(), "0.0.0.0");
		for_each_word(dns, [&](std::string_view d) {
			route_del(ifname, 0, std::string(d).c_str(), gw.c_str(), kHostMask);
		});
	}
	nvram_set(ip_key, ip);
	if (strcmp(ip, "0.0.0.0") == 0) {
		orvane_loginfo(tag, "%s does not resolve, %s is 0.0.0.0, no route to the server", name_key,
			       ip_key);
		return;
	}
	if (via)
		route_add(ifname, 0, ip, gw.c_str(), kHostMask);
}

// Dial on demand: a connect the user asked for dials now, else the activity
// listener dials on the first LAN packet for the Internet.
void demand_dial(bool l2tp)
{
	const char *action = nvram_safe_get("action_service");
	if (strcmp(action, "start_l2tp") == 0 || (!l2tp && strcmp(action, "start_pptp") == 0)) {
		start_force_to_dial();
		nvram_unset("action_service");
		return;
	}
	const char *lan = nvram_safe_get("lan_ifname");
	if (!valid_ifname(lan)) {
		orvane_loginfo(l2tp ? "l2tp" : "pptp",
			       "lan_ifname is no interface name, no activity listener");
		return;
	}
	eval_va("listen", lan);
}

bool write_pptp_file(const char *server, std::string_view user)
{
	std::string text;
	if (!pptp_options(server, user, &text))
		return false;
	return write_whole(kPptpOptions, text, 0600);
}

} // namespace

bool pptp_options(const char *server, std::string_view user, std::string *out)
{
	out->clear();
	const char *local = nvram_safe_get("wan_ipaddr");
	if (!valid_server_name(server)) {
		orvane_loginfo("pptp", "the PPTP server is no host name or IPv4 address, refused");
		return false;
	}
	// What a failed lookup leaves: no server to dial.
	if (strcmp(server, "0.0.0.0") == 0) {
		orvane_loginfo("pptp", "the PPTP server's address is unknown (0.0.0.0), refused");
		return false;
	}
	if (!valid_ipv4(local)) {
		orvane_loginfo("pptp", "wan_ipaddr is no IPv4 address, refused");
		return false;
	}
	std::string &o = *out;
	lines(&o, {"defaultroute", "usepeerdns"});
	o += std::string("pty 'pptp ") + server + " --localbind " + local + " --nolaunchpppd";
	if (nvram_matchi("pptp_reorder", 0))
		o += " --nobuffer";
	bool sync = nvram_matchi("pptp_synchronous", 1);
	o += sync ? " --sync'\nsync\n" : "'\n";
	o += "user " + dialup_quoted(user) + "\n";
	if (nvram_matchi("mtu_enable", 1))
		o += "mtu " + std::to_string(nvram_geti("wan_mtu")) + "\n";
	if (nvram_matchi("ppp_demand", 1)) {
		o += "idle " + std::to_string(nvram_geti("ppp_idletime") * 60) + "\n";
		lines(&o, {"demand", "persist", "10.64.64.64:10.112.112.112", "ipcp-accept-remote",
			   "ipcp-accept-local", "connect true", "noipdefault", "ktune"});
	}
	if (nvram_matchi("pptp_encrypt", 0))
		lines(&o, {"nomppe", "noccp"});
	else
		line(&o, "mppe required,stateless");
	lines(&o, {"default-asyncmap", "nopcomp", "noaccomp", "novj", "nobsdcomp", "nodeflate",
		   "lcp-echo-failure 20", "lcp-echo-interval 3", "lcp-echo-adaptive", "noipdefault", "lock",
		   "noauth"});
	// The owner's own pppd lines, as they are.
	std::string extra = nvram_safe_get("pptp_extraoptions");
	if (!extra.empty()) {
		o += extra;
		if (extra.back() != '\n')
			o += '\n';
	}
	return true;
}

bool xl2tpd_conf(std::string_view user, std::string *out)
{
	out->clear();
	const char *server = nvram_safe_get("l2tp_server_name");
	const char *lns = nvram_safe_get("l2tp_server_ip");
	if (!valid_server_name(server)) {
		orvane_loginfo("l2tp", "l2tp_server_name is no host name or IPv4 address, refused");
		return false;
	}
	if (!valid_ipv4(lns) || strcmp(lns, "0.0.0.0") == 0) {
		orvane_loginfo("l2tp", "l2tp_server_ip is no server address, refused");
		return false;
	}
	std::string &o = *out;
	lines(&o, {"[global]", "port = 1701", "debug avp = no", "debug network = no", "debug packet = no",
		   "debug state = no", "debug tunnel = no"});
	o += std::string("[lac ") + server + "]\n";
	o += std::string("lns = ") + lns + "\n";
	o += std::string("require chap = ") + yes_unless_zero("l2tp_req_chap") + "\n";
	o += std::string("refuse pap = ") + yes_unless_zero("l2tp_ref_pap") + "\n";
	lines(&o, {"redial = yes", "redial timeout = 15"});
	o += std::string("require authentication = ") + yes_unless_zero("l2tp_req_auth") + "\n";
	o += "name = " + std::string(user) + "\n";
	lines(&o, {"pppoptfile = /tmp/ppp/options.l2tp", "length bit = yes"});
	return true;
}

std::string l2tp_options(std::string_view user)
{
	std::string o;
	int mtu = nvram_geti("wan_mtu");
	if (nvram_matchi("mtu_enable", 1) && mtu > 0)
		o += "mtu " + std::to_string(mtu) + "\nmru " + std::to_string(mtu) + "\n";
	lines(&o, {"defaultroute", "usepeerdns"});
	o += "user " + dialup_quoted(user) + "\n";
	if (nvram_matchi("ppp_demand", 1)) {
		o += "idle " + std::to_string(nvram_geti("ppp_idletime") * 60) + "\n";
		lines(&o,
		      {"ipcp-accept-remote", "ipcp-accept-local", "noipdefault", "connect true", "ktune"});
	}
	lines(&o, {"default-asyncmap", "crtscts", "nopcomp", "refuse-eap", "noaccomp"});
	if (nvram_matchi("l2tp_encrypt", 0))
		lines(&o, {"nomppe", "noccp"});
	else
		lines(&o, {"mppe required,stateless", "require-mschap-v2"});
	lines(&o, {"novj", "nobsdcomp", "nodeflate", "lcp-echo-failure 12", "lcp-echo-interval 30",
		   "lcp-echo-adaptive", "lock", "noauth"});
	if (nvram_matchi("ipv6_enable", 1))
		line(&o, "+ipv6");
	return o;
}

int l2tp_connect_request(const char *server)
{
	if (!valid_server_name(server)) {
		orvane_loginfo("l2tp",
			       "l2tp_server_name is no host name or IPv4 address, no connect request");
		return -1;
	}
	std::string request = std::string("c ") + server + "\n";
	int rc = write_fifo(kL2tpControl, request, 5000);
	if (rc == 0)
		return 0;
	orvane_loginfo("l2tp", "connect request not taken by xl2tpd (%s: %s)", kL2tpControl,
		       rc == -EINVAL ? "not a FIFO" : strerror(-rc));
	return -1;
}

void start_wan_pptp(const char *linkdev, int redial)
{
	set_tvnicfrom();
	stop_dhcpc();
	stop_pppoe();
	stop_vpn_modules();
	std::string user, pass;
	if (!copy_account(&user, &pass)) {
		orvane_loginfo("pptp", "account refused, no PPTP session started");
		return;
	}
	bool dhcp = nvram_matchi("pptp_use_dhcp", 1);
	if (!redial) {
		start_pppmodules();
		insmod("gre pptp");
		if (!dialup_ppp_dir())
			return;
		dialup_rc_links();
		dialup_symlink("/dev/null", "/tmp/ppp/connect-errors");
		// Over DHCP the file is written once the lease gives the local
		// address that --localbind names.
		if (!dhcp && !write_pptp_file(nvram_safe_get("pptp_server_name"), user))
			return;
		if (!write_ppp_secrets(user, pass))
			return;
		ip_forward_on();
	}
	nvram_set("pptp_ifname", linkdev);
	if (dhcp) {
		nvram_set("wan_get_dns", "");
		nvram_unset("dhcpc_done");
		start_dhcpc(linkdev, nullptr, nullptr);
		// The bound event stores pptp_server_ip before it sets dhcpc_done.
		for (int i = 0; i < 61 && !nvram_matchi("dhcpc_done", 1); i++) {
			if (i < 60)
				sleep(1);
		}
		stop_dhcpc();
		if (!write_pptp_file(nvram_safe_get("pptp_server_ip"), user))
			return;
	} else {
		static_server_route(linkdev, "pptp_wan_gateway", "pptp_server_name", "pptp_server_ip");
	}
	log_eval_va("pppd", "file", kPptpOptions);
	bool demand = nvram_matchi("ppp_demand", 1);
	if (demand)
		demand_dial(false);
	else if (!redial)
		start_redial();
	run_service_handler("wland", "stop");
	run_service_handler("firewall", "stop");
	run_service_handler("firewall", "start");
	run_service_handler("wland", "start");
}

void start_wan_l2tp(int redial)
{
	set_tvnicfrom();
	if (!nvram_matchi("l2tp_use_dhcp", 1)) {
		start_l2tp(redial);
		return;
	}
	nvram_set("wan_get_dns", "");
	const char *sta = getSTA();
	// The bound event of this client starts the tunnel (l2tp_boot).
	start_dhcpc(sta ? sta : nvram_safe_get("wan_ifname"), nullptr, nullptr);
}

void start_l2tp(int redial)
{
	const char *sta = getSTA();
	std::string ifname = sta ? sta : nvram_safe_get("wan_ifname");
	bool dhcp = nvram_matchi("l2tp_use_dhcp", 1);
	stop_pppoe();
	stop_pptp();
	// Over DHCP the lease's event put the host route to the server just
	// before it started us: only the daemons go.
	if (dhcp)
		stop_tunnel_daemons("xl2tpd", "connectivity listener");
	else
		stop_l2tp();
	insmod("n_hdlc");
	if (!dhcp)
		static_server_route(ifname.c_str(), "l2tp_wan_gateway", "l2tp_server_name", "l2tp_server_ip");
	std::string user, pass;
	if (!copy_account(&user, &pass)) {
		orvane_loginfo("l2tp", "account refused, no L2TP session started");
		return;
	}
	if (!redial) {
		start_pppmodules();
		insmod("ipv6 udp_tunnel ip6_udp_tunnel l2tp_core l2tp_netlink l2tp_ppp");
		if (mkdir("/var/run", 0755) != 0 && errno != EEXIST)
			perror("/var/run");
		if (!dialup_ppp_dir() || !dialup_private_dir("/var/run/xl2tpd") ||
		    !dialup_private_dir("/tmp/xl2tpd"))
			return;
		dialup_rc_links();
		dialup_symlink("/dev/null", "/tmp/ppp/connect-errors");
		std::string conf;
		if (!xl2tpd_conf(user, &conf) || !write_whole(kXl2tpdConf, conf, 0600))
			return;
		if (!write_whole(kL2tpOptions, l2tp_options(user), 0600))
			return;
		if (!write_ppp_secrets(user, pass))
			return;
		ip_forward_on();
	}
	log_eval_va("xl2tpd");
	sleep(1);
	bool demand = nvram_matchi("ppp_demand", 1);
	if (!demand) {
		l2tp_connect_request(nvram_safe_get("l2tp_server_name"));
		if (!redial)
			start_redial();
	} else {
		demand_dial(true);
	}
}

void start_l2tp_boot() { start_l2tp(0); }

void start_l2tp_redial() { start_l2tp(1); }

void stop_l2tp() { stop_tunnel("l2tp", "l2tp_server_ip", "xl2tpd", "connectivity listener"); }

void stop_pptp() { stop_tunnel("pptp", "pptp_server_ip", "pptp", "activity daemon"); }
