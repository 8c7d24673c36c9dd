// WAN bring-up and teardown for every connection type, and the WAN DHCP client.
#include "wan/wan.h"
#include "core/boot.h"
#include "core/daemons.h"
#include "core/dispatcher.h"
#include "lan/lan.h"
#include "platform/board.h"
#include "platform/leds.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if_arp.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Brings the WAN up and down for the connection type in wan_proto and runs the DHCP client.
// start_wan prepares the link device (hardware address, MTU), then branches: PPP types go to their
// own start routines, DHCP types to start_dhcpc, and the remaining types are addressed here and
// completed at once with start_wan_done. start_dhcpc takes its command from dhcpc_command and by
// default names a link to /sbin/rc as event script, so a lease comes back later as a separate
// process. The methods share their state through nvram settings and the pid file, which stop_dhcpc
// checks before it signals.
constexpr int BOARD_STORED_WAN_MAC = 48409; // keeps its WAN MAC under pci/1/1/macaddr

const char *const kDhcpcPidfile = "/var/run/udhcpc.pid";

// Connection types whose link device is the physical port under a PPP link.
bool ppp_link(const char *proto)
{
	static const char *const kinds[] = {"pppoe", "pppoe_dual", "pptp", "l2tp"};
	for (const char *k : kinds)
		if (strcmp(proto, k) == 0)
			return true;
	return false;
}

// The pid a pid file names, when that process is a running DHCP client. A
// stale, empty or garbled file must not turn into kill(0) (our own group),
// kill(-1) (everything) or a signal to whoever got the number since.
pid_t dhcpc_pid(const char *pidfile)
{
	std::string text;
	// -1 means no readable pid file, 0 a file that names no running client; stop_dhcpc removes the
	// file only for 0.
	if (!read_text(pidfile, &text))
		return -1;
	// strtol reports an out-of-range number only through errno, so it is cleared first.
	errno = 0;
	char *end;
	long pid = strtol(text.c_str(), &end, 10);
	while (*end == '\n' || *end == ' ' || *end == '\t' || *end == '\r')
		end++;
	if (errno || end == text.c_str() || *end || pid <= 1 || pid > 0x3fffffff)
		return 0;
	std::string comm;
	// The kernel ends comm with a newline, so this compares the whole name and not a prefix.
	if (!read_text(("/proc/" + std::to_string(pid) + "/comm").c_str(), &comm) || comm != "udhcpc\n")
		return 0;
	return static_cast<pid_t>(pid);
}

// A value udhcpc takes as the hex bytes of a numeric option: it dies on
// anything else.
bool hex_bytes(const char *s)
{
	size_t n = strlen(s);
	if (n == 0 || n % 2)
		return false;
	for (size_t i = 0; i < n; i++)
		if (!isxdigit(static_cast<unsigned char>(s[i])))
			return false;
	return true;
}

bool ipv4_text(const char *s)
{
	in_addr a;
	return inet_pton(AF_INET, s, &a) == 1;
}

// The command line for the log: the authentication secret masked.
std::string logged_line(const std::vector<std::string> &v)
{
	std::string line;
	for (const std::string &w : v) {
		if (!line.empty())
			line += ' ';
		line += w.starts_with("0x5a:") ? "0x5a:********" : w;
	}
	return line;
}

// The interface ioctls of one start, on one IPv4 raw socket.
int if_ioctl(int fd, unsigned long req, const char *ifname, ifreq *ifr)
{
	snprintf(ifr->ifr_name, IFNAMSIZ, "%s", ifname);
	return ioctl(fd, req, ifr) == 0 ? 0 : -errno;
}

// ifconfig as a command: only with an interface name, never with a value
// that could read as an option.
template <class... Args> void ifconfig_cmd(const char *ifname, Args... args)
{
	if (valid_ifname(ifname))
		eval_va("ifconfig", ifname, args...);
}

// wan_hwaddr from the interface, when it has an address.
void store_hwaddr(const char *ifname)
{
	char mac[18];
	if (valid_ifname(ifname) && get_hwaddr(ifname, mac))
		nvram_set("wan_hwaddr", mac);
}

} // namespace

// VLAN uplinks: DHCP leaves with priority 6, the rest with 0 (egress map
// and skb marks), for IPv6 too when it is on. Each rule is deleted before it
// is appended, so repeated starts leave one copy.
void dhcpc_vlan_priority(const char *ifname)
{
	// The map goes from skb priority to 802.1p priority: 0 becomes 6 and 1 becomes 0. Packets that
	// the mangle rules below classify as 0:1 carry skb priority 1 and leave with 0; whatever never
	// reaches those rules keeps its default 0 and leaves with 6.
	eval_va("vconfig", "set_egress_map", ifname, "0", "6");
	eval_va("vconfig", "set_egress_map", ifname, "1", "0");
	insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter ip6table_mangle "
	       "xt_DSCP "
	       "xt_CLASSIFY");
	auto rules = [ifname](const char *tool, bool v6) {
		// Order matters in POSTROUTING: the mark is set first, because the CLASSIFY rule after it
		// matches on that mark.
		std::vector<std::vector<const char *>> list = {
			{"PREROUTING", "-i", ifname, "-j", "MARK", "--set-mark", "0x100000"},
			{"POSTROUTING", "-o", ifname, "-j", "MARK", "--set-mark", "0x100000"},
			{"POSTROUTING", "-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY", "--set-class",
			 "0:1"},
		};
		// CLASSIFY does not end the walk through the chain, so this later rule puts DHCPv6
		// requests (port 547) back to 0:0, which the egress map sends with 6. Ahead of the 0:1
		// rule it would be overridden.
		if (v6)
			list.push_back({"POSTROUTING", "-o", ifname, "-p", "udp", "--dport", "547", "-j",
					"CLASSIFY", "--set-class", "0:0"});
		for (const auto &rule : list) {
			for (const char *op : {"-D", "-A"}) {
				std::vector<const char *> argv = {tool, "-t", "mangle", op};
				argv.insert(argv.end(), rule.begin(), rule.end());
				argv.push_back(nullptr);
				_evalpid(argv.data(), nullptr, 0, nullptr);
			}
		}
	};
	rules("iptables", false);
	if (nvram_matchi("ipv6_enable", 1))
		rules("ip6tables", true);
}

std::vector<std::string> dhcpc_command(const char *ifname, const char *pidfile, const char *script,
				       bool main_client)
{
	std::vector<std::string> v = {"udhcpc", "-i", ifname, "-p", pidfile, "-s", script};
	// On the LAN bridge the client asks for broadcast replies.
	if (nvram_match("lan_ifname", ifname))
		v.push_back("-B");
	v.insert(v.end(), {"-O", "routes"});
	// Classless routes unless switched off (an empty setting is an unset one).
	const char *classless = nvram_safe_get("dhcpc_121");
	if (!*classless || strcmp(classless, "1") == 0)
		v.insert(v.end(), {"-O", "msstaticroutes", "-O", "staticroutes"});
	const char *vendor = nvram_safe_get("dhcpc_vendorclass");
	bool auth = nvram_match("wan_proto", "dhcp_auth");
	if (auth) {
		const char *secret = nvram_safe_get("dhcp_authentication");
		if (*secret) {
			if (hex_bytes(secret))
				v.insert(v.end(), {"-x", std::string("0x5a:") + secret});
			else
				orvane_loginfo("udhcpc",
					       "dhcp_authentication is not hex bytes, option 0x5a left out");
		}
		const char *clientid = nvram_safe_get("dhcp_clientid");
		if (*clientid) {
			if (hex_bytes(clientid))
				v.insert(v.end(), {"-x", std::string("0x3d:") + clientid});
			else
				orvane_loginfo("udhcpc",
					       "dhcp_clientid is not hex bytes, option 0x3d left out");
		}
		if (*vendor)
			v.insert(v.end(), {"-V", vendor});
		const char *userclass = nvram_safe_get("dhcp_userclass");
		if (*userclass) {
			std::string opt = "0x4d:";
			static const char kHex[] = "0123456789ABCDEF";
			// Each byte becomes two hex digits: the user class "AB" (0x41, 0x42) gives 0x4d:4142.
			// Being hex by construction, it needs no hex_bytes check.
			for (const char *p = userclass; *p; p++) {
				unsigned char c = static_cast<unsigned char>(*p);
				opt += kHex[c >> 4];
				opt += kHex[c & 15];
			}
			v.insert(v.end(), {"-x", opt});
		}
	}
	if (main_client) {
		if (*vendor && !auth)
			v.insert(v.end(), {"-V", vendor});
		const char *request = nvram_safe_get("dhcpc_requestip");
		if (*request) {
			if (ipv4_text(request))
				v.insert(v.end(), {"-r", request});
			else
				orvane_loginfo("udhcpc",
					       "dhcpc_requestip is not an IPv4 address, -r left out");
		}
		const char *host = nvram_safe_get("wan_hostname");
		if (*host) {
			// Holds 118 characters of the name after "hostname:"; a longer one is cut.
			char opt[128];
			snprintf(opt, sizeof opt, "hostname:%s", host);
			v.insert(v.end(), {"-x", opt});
		}
	}
	return v;
}

// Tries the sources in order and stops at the first that applies. The derived addresses at the end
// are reached only with a wireless client that is linkdev itself or lies under a PPP type.
char *wan_mac_choice(char *buf, const char *linkdev, const char *wlclient)
{
	buf[0] = '\0';
	const char *proto = nvram_safe_get("wan_proto");
	const char *clone = nvram_safe_get("def_hwaddr");
	// A clone of all zeros counts as unset; start_wan would refuse to write it.
	if (nvram_matchi("mac_clone_enable", 1) && *clone && strcmp(clone, "00:00:00:00:00:00") != 0) {
		snprintf(buf, 32, "%s", clone);
	} else if (!wlclient || (strcmp(linkdev, wlclient) != 0 && !ppp_link(proto))) {
		get_default_wan_mac(buf);
	} else if (nvram_matchi("port_swap", 1)) {
		const char *et1 = nvram_safe_get("et1macaddr");
		int steps = *et1 ? 2 : 3;
		snprintf(buf, 32, "%s", *et1 ? et1 : nvram_safe_get("et0macaddr"));
		for (int i = 0; i < steps; i++)
			MAC_ADD(buf);
	} else if (getRouterBrand() == BOARD_STORED_WAN_MAC) {
		snprintf(buf, 32, "%s", nvram_safe_get("pci/1/1/macaddr"));
	} else {
		getSystemMac(buf, 32);
		MAC_ADD(buf);
		MAC_ADD(buf);
	}
	return buf;
}

// PPPoE without a manual MTU is turned into a manual one of 1492, Ethernet's 1500 less 8 bytes of
// PPPoE and PPP header: (pppoe, 0, 1500) gives mtu 1492, enable 1. PPTP and L2TP stay within
// 1200-1460 whatever mtu_enable says. Other types get 1500 when it is 0, and otherwise only the
// lower limit applies: (dhcp, 1, 400) gives 576.
WanMtu wan_mtu_clamp(const char *proto, int mtu_enable, int wan_mtu)
{
	WanMtu r{wan_mtu, mtu_enable};
	if (strcmp(proto, "pppoe") == 0 || strcmp(proto, "pppoe_dual") == 0) {
		if (mtu_enable == 0) {
			r.enable = 1;
			r.mtu = 1492;
		} else if (wan_mtu > 1492) {
			r.mtu = 1492;
		} else if (wan_mtu < 576) {
			r.mtu = 576;
		}
	} else if (strcmp(proto, "pptp") == 0 || strcmp(proto, "l2tp") == 0) {
		if (wan_mtu > 1460)
			r.mtu = 1460;
		else if (wan_mtu < 1200)
			r.mtu = 1200;
	} else if (mtu_enable == 0) {
		r.mtu = 1500;
	} else if (wan_mtu < 576) {
		r.mtu = 576;
	}
	return r;
}

int wan_link_mtu(const char *proto, int wan_mtu, int reported)
{
	// Under PPP the device must still carry full frames, so a wan_mtu of 1492 leaves a reported
	// 1500 in place; for dhcp a wan_mtu of 1400 is used itself. A wan_mtu of 1500 yields the
	// reported value.
	if (!ppp_link(proto) && wan_mtu != 1500)
		return wan_mtu;
	return reported;
}

// Sets the host name, then the domain from wan_domain or, only when that is empty, from the lease.
// A malformed wan_domain does not fall back to the lease's; it leaves the domain as it is.
void set_host_domain_name()
{
	const char *name = nvram_safe_get("router_name");
	if (!valid_host_name(name)) {
		if (*name)
			orvane_loginfo("wan", "router_name is no valid host name, using orvane");
		name = "orvane";
	}
	sethostname(name, strlen(name));
	const char *domain = nvram_safe_get("wan_domain");
	const char *key = "wan_domain";
	if (!*domain) {
		domain = nvram_safe_get("wan_get_domain");
		key = "wan_get_domain";
	}
	if (!*domain)
		return;
	if (!valid_host_name(domain)) {
		orvane_loginfo("wan", "%s is no valid domain name, not set", key);
		return;
	}
	setdomainname(domain, strlen(domain));
}

void start_dhcpc(const char *ifname, const char *pidfile, const char *script)
{
	if (!ifname || !valid_ifname(ifname)) {
		orvane_loginfo("udhcpc", "no DHCP client started: not an interface name");
		return;
	}
	unlink("/tmp/dhcpc");
	if (symlink("/sbin/rc", "/tmp/dhcpc") != 0)
		orvane_loginfo("udhcpc", "cannot link /tmp/dhcpc: %s", strerror(errno));
	// Must be taken before pidfile gets its default, after which both kinds of client look alike.
	bool main_client = !pidfile;
	if (!pidfile)
		pidfile = kDhcpcPidfile;
	if (!script)
		script = "/tmp/dhcpc";
	// With the old lease emptied, dhcpc_bound sees the next lease of a plain DHCP link as a change
	// and configures the interface, even when the server hands out the same address again.
	for (const char *key : {"wan_get_dns", "wan_gateway", "wan_ipaddr", "wan_netmask", "wan_get_domain"})
		nvram_set(key, "");
	stop_daemon_process("udhcpc", "DHCP client");

	std::vector<std::string> words = dhcpc_command(ifname, pidfile, script, main_client);
	// Set up before the client runs, so that its first request already leaves with the right
	// priority.
	if (nvram_match("wan_priority", "1") && isvlan(ifname))
		dhcpc_vlan_priority(ifname);
	std::vector<const char *> argv;
	// argv only points into words, which must stay unchanged until the call below returns.
	for (const std::string &w : words)
		argv.push_back(w.c_str());
	argv.push_back(nullptr);
	orvane_loginfo("udhcpc", "starting %s", logged_line(words).c_str());
	pid_t pid;
	_log_evalpid(argv.data(), "/dev/null", 0, &pid);
}

void stop_dhcpc()
{
	pid_t pid = dhcpc_pid(kDhcpcPidfile);
	if (pid < 0)
		return;
	if (pid == 0) {
		// Left behind by a client that is gone: the next stop must not find
		// it again, nor a reused pid.
		unlink(kDhcpcPidfile);
		orvane_loginfo("udhcpc", "/var/run/udhcpc.pid names no udhcp client, nothing stopped");
		return;
	}
	killpid(pid, SIGTERM);
	orvane_loginfo("udhcpc", "udhcp client process successfully stopped");
}

// Can return early: without a raw socket, or when no WAN link is to be dialled. The order matters:
// hardware address and MTU are set while the device is down, then it is raised, and only then does
// the connection routine start, which needs a working link.
void start_wan(int redial)
{
	char face[16];
	safe_get_wan_face(face);
	std::string proto = nvram_safe_get("wan_proto");
	const char *lan = nvram_safe_get("lan_ifname");
	const char *wan_ifname = nvram_safe_get("wan_ifname");

	// Gives a wireless client interface time to appear: ten checks with nine one-second pauses,
	// then it goes on regardless.
	if (const char *sta = getSTA()) {
		for (int i = 0; i < 10 && !ifexists(sta); i++) {
			if (i < 9)
				sleep(1);
		}
	}
	rmmod("n_hdlc");
	if (strcmp(face, lan) != 0 && strcmp(face, "wwan0") != 0)
		ifconfig_cmd(wan_ifname, "allmulti", "promisc");
	run_service_handler("firewall", "start");
	if (nvram_matchi("wan_testmode", 1)) {
		fprintf(stderr, "[SERVICE WAN] testmode\n");
		redial = 0;
	}
	if (nvram_geti("wan_vdsl") == 0 || (!nvram_matchi("dtag_vlan8", 1) && nvram_matchi("dtag_bng", 1)))
		run_service_handler("igmprt", "stop");

	int fd = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
	if (fd < 0) {
		orvane_loginfo("wan", "no raw socket (%s), WAN not started", strerror(errno));
		return;
	}
	const char *sta = getSTA();
	char linkdev[16];
	// A PPP type works on the port below the PPP link (the wireless client or wan_ifname), while
	// face may name the ppp interface; other types use face itself.
	snprintf(linkdev, sizeof linkdev, "%s", ppp_link(proto.c_str()) ? (sta ? sta : wan_ifname) : face);
	ifreq ifr;
	memset(&ifr, 0, sizeof ifr);

	if (strcmp(face, lan) != 0) {
		ifconfig(linkdev, 0, nullptr, nullptr);
		const char *wl = sta ? sta : getWET();
		char mac[32];
		wan_mac_choice(mac, linkdev, wl);
		unsigned char bytes[6];
		ether_atoe(mac, bytes);
		memcpy(ifr.ifr_hwaddr.sa_data, bytes, 6);
		if (proto != "disabled") {
			static const unsigned char zero[6] = {};
			if (memcmp(bytes, zero, 6) == 0) {
				fputs("Write WAN mac fail : \n", stderr);
			} else {
				ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
				if (!wl && strcmp(face, "br0") != 0 && strcmp(face, "wwan0") != 0) {
					// Many drivers refuse a new hardware address while the interface is up.
					ifconfig_cmd(linkdev, "down");
					if_ioctl(fd, SIOCSIFHWADDR, linkdev, &ifr);
				}
			}
		}
		WanMtu m = wan_mtu_clamp(proto.c_str(), nvram_geti("mtu_enable"), nvram_geti("wan_mtu"));
		if (m.enable != nvram_geti("mtu_enable"))
			nvram_seti("mtu_enable", m.enable);
		nvram_seti("wan_mtu", m.mtu);
		// ifr_mtu shares a union with ifr_hwaddr; clearing removes the address left there.
		memset(&ifr, 0, sizeof ifr);
		ifr.ifr_mtu = wan_link_mtu(proto.c_str(), m.mtu, getMTU(linkdev));
		if_ioctl(fd, SIOCSIFMTU, linkdev, &ifr);
	}
	ifconfig_cmd(face, "txqueuelen", std::to_string(getTXQ(face)).c_str());

	bool lan_dhcp = nvram_match("lan_dhcp", "1");
	// No WAN link is dialled here. The LAN bridge gets a DHCP client when it also is wan_ifname2
	// or when lan_dhcp is 1; otherwise start_wan_done completes without a connection.
	if (proto == "disabled" || strcmp(face, lan) == 0 || lan_dhcp) {
		close(fd);
		if ((strcmp(face, lan) == 0 && nvram_match("wan_ifname2", lan)) || lan_dhcp) {
			start_dhcpc(lan, nullptr, nullptr);
		} else {
			store_hwaddr(linkdev);
			start_wan_done(face);
		}
		return;
	}

	ifconfig(linkdev, IFUP, nullptr, nullptr);
	if (nvram_match("wl0_mode", "infra")) {
		eval_va("wl", "infra", "0");
		eval_va("wl", "ssid", nvram_safe_get("wl0_ssid"));
	}
	set_host_domain_name();
	nvram_set("pppd_pppifname", "");

	if (proto == "pppoe") {
		start_wan_pppoe(linkdev, redial);
	} else if (proto == "pppoe_dual") {
		start_wan_pppoe_dual(linkdev, redial);
	} else if (proto == "dhcp" || proto == "dhcp_auth" || proto == "heartbeat") {
		// Only starts the client: completion follows when udhcpc reports a lease to dhcpc_main.
		start_dhcpc(face, nullptr, nullptr);
	} else if (proto == "pptp") {
		start_wan_pptp(linkdev, redial);
	} else if (proto == "l2tp") {
		start_wan_l2tp(redial);
	} else {
		// A fixed address is known already, so the WAN is completed in this call; the gratuitous
		// ARP then lets neighbours refresh their caches.
		ifconfig(face, IFUP, nvram_safe_get("wan_ipaddr"), nvram_safe_get("wan_netmask"));
		start_wan_done(face);
		if (valid_ifname(face))
			log_eval_va("gratarp", face);
	}

	// Common tail.
	store_hwaddr(strncmp(face, "ppp", 3) == 0 ? wan_ifname : face);
	close(fd);
	if (proto == "l2tp") {
		// Read again, as another interface may carry the WAN by now. Its default routes go one per
		// call, until route_del fails or 256 are gone.
		safe_get_wan_face(face);
		// An empty name would match routes of every device.
		for (int i = 0; i < 256 && valid_ifname(face); i++) {
			if (route_del(face, 0, nullptr, nullptr, nullptr) != 0)
				break;
		}
	}
	char stp[8];
	br_set_stp_state("br0", strcmp(getBridgeSTP("br0", stp, sizeof stp), "1") == 0);
}

void start_wan_boot() { start_wan(0); }

void start_wan_redial() { start_wan(1); }

void stop_wan()
{
	char face[16];
	safe_get_wan_face(face);
	// Marked down first, so that readers of wanup do not take the WAN as up during the teardown.
	nvram_seti("wanup", 0);
	led_control(4, LED_OFF);
	unlink("/tmp/.wanuptime");

	run_service_handler("openvpnserverwan", "stop");
	run_service_handler("openvpn_wandone", "stop");
	run_service_handler("dhcpfwd", "stop");
	run_service_handler("firewall", "stop");
	orvane_debug(DEBUG_HANDLERS, "routine stop_ipv6_tunnel %s\n", face);
	stop_ipv6_tunnel(face);
	for (const char *svc :
	     {"pppoe", "pppoe_dual", "l2tp", "dhcpc", "heartbeat", "pptp", "ntpc", "redial"})
		run_service_handler(svc, "stop");

	nvram_set("wan_get_dns", "");
	nvram_set("pppd_pppifname", "");
	ifconfig(face, 0, nullptr, nullptr);
	ifconfig_cmd(face, "down");
}

void start_wan_service()
{
	run_service_handler("process_monitor", "stop");
	run_service_handler("ddns", "stop");
	run_service_handler("process_monitor", "start");
	run_service_handler("ddns", "start");
}
