// PPPoE WAN connections (pppd with the rp-pppoe plugin, dual access, pppoecd),
// the VDSL VLANs they run on, /tmp/ppp/options.pppoe and the PPP modules.
#include "core/daemons.h"
#include "core/dispatcher.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "wan/dialup.h"
#include "wan/wan.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// write_options fills this file and pppd reads it. start_pppoecd deletes it, because pppoecd gets
// its settings as arguments.
constexpr const char *kOptions = "/tmp/ppp/options.pppoe";
// The VLAN the VDSL session was started on, for its stop.
constexpr const char *kVdslVlan = "/tmp/ppp/vdsl_vlan";

bool is_on(const char *key) { return nvram_matchi(key, 1); }

// The wireless client interface when the WAN runs over one, else wan_ifname.
const char *wan_link_ifname()
{
	const char *sta = getSTA();
	return sta ? sta : nvram_safe_get("wan_ifname");
}

// Gives names such as eth2.0007, the four-digit form of vconfig's DEV_PLUS_VID. The three zeros
// are fixed, so vid must have one digit; 7 and 8 are used here.
std::string vlan_name(const std::string &base, int vid) { return base + ".000" + std::to_string(vid); }

// The interface the VDSL VLANs sit on: eth2 under a switch VLAN (vlan*), else
// the link device; "" when no VLAN name of it would be an interface name.
std::string vdsl_base(const char *linkdev)
{
	if (!valid_ifname(linkdev))
		return "";
	std::string base = strncmp(linkdev, "vlan", 4) == 0 ? "eth2" : linkdev;
	// VLAN 7 and VLAN 8 give names of equal length, so testing one covers both.
	return valid_ifname(vlan_name(base, 8).c_str()) ? base : "";
}

void vdsl_vlan_add(const std::string &base, int vid)
{
	std::string name = vlan_name(base, vid);
	// A VLAN that is already there is kept as it is, so a repeated start does not add it twice.
	if (ifexists(name.c_str()))
		return;
	// The name type must be set before the add, since it decides how the kernel names the new
	// VLAN. With another type the ifconfig below would look for a name that does not exist.
	eval_va("vconfig", "set_name_type", "DEV_PLUS_VID");
	eval_va("vconfig", "add", base.c_str(), std::to_string(vid).c_str());
	eval_va("ifconfig", name.c_str(), "up");
}

// Removes the VDSL VLANs of a base where they exist.
void vdsl_vlans_remove(const std::string &base)
{
	int order[2] = {8, 7};
	if (base == "eth2")
		order[0] = 7, order[1] = 8;
	for (int vid : order) {
		std::string name = vlan_name(base, vid);
		if (ifexists(name.c_str()))
			eval_va("vconfig", "rem", name.c_str());
	}
}

// The IPv4 address an ioctl reports, at most 4 tries a second apart. A read
// that never succeeds gives 0.0.0.0, never what the request held before.
std::string read_if_address(int fd, const char *ifname, unsigned long req)
{
	for (int i = 0; i < 4; i++) {
		ifreq ifr = {};
		snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
		if (ioctl(fd, req, &ifr) == 0) {
			char text[INET_ADDRSTRLEN];
			// The ioctl's address fields share one union, so ifr_addr also holds the peer address
			// after SIOCGIFDSTADDR.
			const auto *sin = reinterpret_cast<const sockaddr_in *>(&ifr.ifr_addr);
			if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
				return text;
		}
		perror(ifname);
		sleep(1);
	}
	return "0.0.0.0";
}

// Dial on demand: pppd (or pppoecd) holds a placeholder link at once; the WAN
// is completed on it so that routes and the firewall exist and traffic can
// trigger the dial. ifname_key names the setting that holds the link's name
// (null: ppp0); suffix "" or "_1" picks the link's address settings.
void demand_link_done(const char *ifname_key, const char *suffix, bool second_action)
{
	// This socket carries no traffic; it is only the handle for the address ioctls.
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		perror("socket");
		return;
	}
	std::string ifname = "ppp0";
	// Six tries with a second between them. The setting is read again each time because
	// set_pppoepid_main may store the name while this loop waits.
	for (int i = 0; i < 6; i++) {
		if (ifname_key)
			ifname = nvram_safe_get(ifname_key);
		if (valid_ifname(ifname.c_str()) && ifconfig(ifname.c_str(), IFUP, nullptr, nullptr) == 0)
			break;
		if (i < 5)
			sleep(1);
	}
	// The built-in ppp0 is a valid name from the start, so this exit concerns a setting in which
	// no usable name ever appeared.
	if (!valid_ifname(ifname.c_str())) {
		orvane_loginfo("pppoe", "no demand link came up");
		close(fd);
		return;
	}
	std::string s = suffix;
	nvram_set(("wan_ipaddr" + s).c_str(), read_if_address(fd, ifname.c_str(), SIOCGIFADDR).c_str());
	// On a point-to-point link the netmask covers one host, and the peer's address serves as the
	// gateway.
	nvram_set(("wan_netmask" + s).c_str(), "255.255.255.255");
	nvram_set(("wan_gateway" + s).c_str(), read_if_address(fd, ifname.c_str(), SIOCGIFDSTADDR).c_str());
	start_wan_done(ifname.c_str());
	// When the start was asked for through action_service, the link is dialled at once instead of
	// waiting for traffic. The setting is cleared afterwards so that a later start does not dial
	// again because of it.
	if (nvram_match("action_service", "start_pppoe") ||
	    (second_action && nvram_match("action_service", "start_pppoe_1"))) {
		sleep(3);
		start_force_to_dial();
		nvram_unset("action_service");
	}
	close(fd);
}

// Links, old logs and modules before pppd runs on the options file.
void run_pppd(const char *description)
{
	// The links go into /tmp/ppp, which write_options has created by the time this runs.
	dialup_rc_links();
	unlink("/tmp/ppp/log");
	unlink("/tmp/ppp/connect-log");
	unlink("/tmp/ppp/set-pppoepid");
	stop_dhcpc();
	stop_pptp();
	// The old pppd is stopped before the new one starts, and the modules are loaded in between
	// because pppd needs the kernel's PPP support.
	stop_daemon_process("pppd", description);
	start_pppmodules();
	log_eval_va("pppd", "file", kOptions);
}

bool write_options(bool dual, const char *device)
{
	std::string text;
	// The settings are checked before the directory is touched, so a refusal leaves an earlier
	// options file as it was.
	if (!pppoe_options(dual, device, &text) || !dialup_ppp_dir()) {
		orvane_loginfo("pppoe", "settings refused, no PPPoE session started");
		return false;
	}
	// Mode 0600 because the text holds the account password.
	int rc = write_file_atomic(kOptions, text, 0600);
	if (rc) {
		errno = -rc;
		perror(kOptions);
		return false;
	}
	return true;
}

} // namespace

bool pppoe_options(bool dual, const char *device, std::string *out)
{
	const char *user = nvram_safe_get("ppp_username");
	const char *pass = nvram_safe_get("ppp_passwd");
	const char *service = nvram_safe_get("pppoe_service");
	const char *uniq = nvram_safe_get("pppoe_host_uniq");
	const char *mppe = nvram_safe_get("ppp_mppe");
	// Each value ends up in a file where one line is one option, so a line break inside it would
	// start an option of its own. Service name and host-uniq are written without quotes and so may
	// not hold blanks either.
	if (!dialup_account_ok("ppp_username", user, "ppp_passwd", pass) ||
	    !dialup_word("pppoe_service", service) || !dialup_word("pppoe_host_uniq", uniq) ||
	    !dialup_single_line("ppp_mppe", mppe))
		return false;
	if (!valid_ifname(device)) {
		orvane_loginfo("pppoe", "the PPPoE device is no interface name, refused");
		return false;
	}
	// Dial on demand applies to the single connection only; with dual access the persistent branch
	// below is used.
	bool demand = !dual && is_on("ppp_demand");
	std::string t;
	auto line = [&t](std::string_view l) {
		t += l;
		t += '\n';
	};
	// The command true succeeds without doing anything, so pppd has a connect step that does not
	// hold up the dial.
	if (demand)
		line("connect true");
	// The plugin line has to precede the tags and the nic- line, since pppd knows those options
	// only after loading the plugin.
	line("plugin /usr/lib/rp-pppoe.so");
	std::string tags;
	if (*service)
		tags += std::string(" rp_pppoe_service ") + service;
	if (*uniq)
		tags += std::string(" host-uniq ") + uniq;
	// With neither tag set this writes an empty line, which pppd skips.
	line(tags);
	line(std::string("nic-") + device);
	if (is_on("ppp_compression")) {
		line("mppc");
	} else {
		line("noccp");
		line("nomppc");
	}
	for (const char *l :
	     {"noipdefault", "noauth", "defaultroute", "noaccomp", "nobsdcomp", "nodeflate", "nopcomp"})
		line(l);
	// The setting is used as a complete option line and may contain blanks, which is why it was
	// checked only for being a single line.
	line(*mppe ? mppe : "nomppe");
	if (is_on("ppp_mlppp"))
		line("mp");
	line("usepeerdns");
	// In single quotes a double quote needs no escape, while a password such as it's is written as
	// 'it\'s'.
	line("user " + dialup_quoted(user, '\''));
	line("password " + dialup_quoted(pass, '\''));
	line(is_on("ppp_asyncmap") ? "asyncmap 0" : "default-asyncmap");
	int wan_mtu = nvram_geti("wan_mtu");
	// With mtu_enable one value, wan_mtu, serves both directions; otherwise each direction has its
	// own setting. Zero or less writes no line, and pppd keeps its default.
	if (is_on("mtu_enable")) {
		if (wan_mtu > 0) {
			line("mtu " + std::to_string(wan_mtu));
			line("mru " + std::to_string(wan_mtu));
		}
	} else {
		int mtu = nvram_geti("pppoe_ppp_mtu"), mru = nvram_geti("pppoe_ppp_mru");
		if (mtu > 0)
			line("mtu " + std::to_string(mtu));
		if (mru > 0)
			line("mru " + std::to_string(mru));
	}
	if (is_on("ppp_debug"))
		line("debug");
	if (demand) {
		// The setting is in minutes and pppd counts seconds: 5 gives idle 300 and an echo interval
		// of 600, so an unused link reaches its idle limit before an echo is due.
		long idle = nvram_geti("ppp_idletime") * 60L;
		line("demand");
		line("idle " + std::to_string(idle));
		// Placeholder local and peer addresses for the link before the first dial. The two
		// ipcp-accept options below let the provider's addresses replace them.
		line("10.112.112.112:10.112.112.113");
		line("lcp-echo-interval " + std::to_string(2 * idle));
		for (const char *l : {"lcp-echo-failure 10", "lcp-echo-adaptive", "ipcp-accept-remote",
				      "ipcp-accept-local", "ktune"})
			line(l);
	} else {
		// An echo every 3 seconds with 20 failures allowed means a silent peer is given up after
		// about a minute, and persist then makes pppd try again.
		for (const char *l :
		     {"persist", "lcp-echo-interval 3", "lcp-echo-failure 20", "lcp-echo-adaptive"})
			line(l);
	}
	if (is_on("ipv6_enable")) {
		if (dual) {
			line("ipv6 ,");
		} else {
			line("+ipv6");
			if (demand)
				line("ipv6 ,::123");
		}
	}
	*out = std::move(t);
	return true;
}

bool pppoe_device_choice(const char *linkdev, PppoeDevice *out)
{
	*out = {};
	if (!valid_ifname(linkdev)) {
		orvane_loginfo("pppoe", "the link device is no interface name, refused");
		return false;
	}
	out->base = vdsl_base(linkdev);
	out->vdsl = is_on("wan_vdsl");
	// The IPTV VLAN needs all three: VDSL on, dtag_vlan8 on and dtag_bng set to 0.
	out->iptv = out->vdsl && is_on("dtag_vlan8") && nvram_matchi("dtag_bng", 0);
	// For a link device vlan2 with VDSL this gives eth2.0007; without VDSL it is the link device
	// itself.
	out->device = out->vdsl ? vlan_name(out->base, 7) : linkdev;
	// An empty base matters only with VDSL. Otherwise it is accepted, and start_wan_pppoe then has
	// no VLANs to remove. The output is already filled here, so callers may use it only after
	// true.
	if (out->vdsl && out->base.empty()) {
		orvane_loginfo("pppoe", "%s is too long a name for the VDSL VLANs, refused", linkdev);
		return false;
	}
	return true;
}

// Builds the command line for link 0 or 1 and starts nothing. An empty vector means the settings
// were refused.
std::vector<std::string> pppoecd_argv(int n, const char *ifname)
{
	// Link 0 uses the plain setting names, link 1 the same names with _1: ppp_username and
	// ppp_username_1. The static address, MTU and time settings are shared by both.
	auto link_key = [n](const char *key) { return n == 0 ? std::string(key) : std::string(key) + "_1"; };
	std::string user = nvram_safe_get(link_key("ppp_username").c_str());
	std::string pass = nvram_safe_get(link_key("ppp_passwd").c_str());
	std::string service = nvram_safe_get(link_key("ppp_service").c_str());
	std::string ac = nvram_safe_get(link_key("ppp_ac").c_str());
	const char *static_ip = nvram_safe_get("ppp_static_ip");
	bool fixed = is_on("ppp_static");
	in_addr a;
	if (!valid_ifname(ifname) ||
	    !dialup_account_ok(link_key("ppp_username").c_str(), user, link_key("ppp_passwd").c_str(),
			       pass) ||
	    !dialup_word(link_key("ppp_service").c_str(), service) ||
	    !dialup_word(link_key("ppp_ac").c_str(), ac))
		return {};
	// The address is checked only when ppp_static is on, so a leftover value does no harm while
	// the option is off.
	if (fixed && inet_pton(AF_INET, static_ip, &a) != 1) {
		orvane_loginfo("pppoe", "ppp_static_ip is no IPv4 address, refused");
		return {};
	}
	std::string mtu = std::to_string(nvram_geti("wan_mtu"));
	// Minutes become seconds, so 5 gives 300. Without dial on demand the argument is 0.
	std::string idle = nvram_matchi(link_key("ppp_demand").c_str(), 1)
				   ? std::to_string(nvram_geti("ppp_idletime") * 60L)
				   : "0";
	// The -N value comes from an integer division: a redial period of 30 gives 30 / 5 - 1 = 5, and
	// 32 gives the same.
	std::vector<std::string> v = {"pppoecd", ifname,
				      "-u",      user,
				      "-p",      pass,
				      "-r",      mtu,
				      "-t",      mtu,
				      "-i",      idle,
				      "-I",      "10",
				      "-T",      "20",
				      "-P",      std::to_string(n),
				      "-N",      std::to_string(nvram_geti("ppp_redialperiod") / 5 - 1),
				      "-C",      "disconnected_pppoe"};
	if (n == 0)
		v.push_back("-R");
	if (!service.empty())
		v.insert(v.end(), {"-s", service});
	if (!ac.empty())
		v.insert(v.end(), {"-a", ac});
	if (fixed)
		v.insert(v.end(), {"-L", static_ip});
	v.push_back("-k");
	return v;
}

void start_wan_pppoe(const char *linkdev, int redial)
{
	PppoeDevice dev;
	// Device and options are settled before anything is changed, so refused settings leave the
	// VLANs and a running pppd alone.
	if (!pppoe_device_choice(linkdev, &dev) || !write_options(false, dev.device.c_str()))
		return;
	// The record of an earlier session goes first and is written again only for VDSL, so that
	// stop_pppoe does not act on an old name.
	unlink(kVdslVlan);
	if (dev.vdsl) {
		if (dev.iptv) {
			std::string tv = vlan_name(dev.base, 8);
			// The VLAN must exist before the DHCP client is started on it. The client gets its own
			// pid file and script link, apart from those of the WAN.
			vdsl_vlan_add(dev.base, 8);
			nvram_set("tvnicfrom", tv.c_str());
			dialup_symlink("/sbin/rc", "/tmp/dhcpc_tv");
			start_dhcpc(tv.c_str(), "/var/run/udhcpc_tv.pid", "/tmp/dhcpc_tv");
		}
		vdsl_vlan_add(dev.base, 7);
		write_file_atomic(kVdslVlan, dev.device, 0600);
	} else if (!dev.base.empty()) {
		// VLANs left from a time when VDSL was on are removed, since the session now runs on the
		// link device.
		vdsl_vlans_remove(dev.base);
	}

	run_pppd("PPP daemon");
	// With dial on demand, traffic brings the link up, so the redial process is started only in
	// the other case, and only when redial is 0.
	if (is_on("ppp_demand"))
		demand_link_done(nullptr, "", false);
	else if (!redial)
		start_redial();
}

void start_wan_pppoe_dual(const char *, int redial)
{
	if (is_on("pptp_iptv"))
		nvram_set("tvnicfrom", nvram_safe_get("wan_iface"));
	else
		nvram_unset("tvnicfrom");
	const char *sta = getSTA();
	// With DHCP this function only starts the client and returns; the PPPoE session is not started
	// here.
	if (is_on("pptp_use_dhcp")) {
		nvram_set("wan_get_dns", "");
		start_dhcpc(sta ? sta : nvram_safe_get("wan_ifname"), nullptr, nullptr);
		return;
	}
	const char *iface = sta ? sta : nvram_safe_get("wan_iface");
	const char *gateway = nvram_safe_get("pptp_wan_gateway_static");
	ifconfig(iface, IFUP, nvram_safe_get("wan_ipaddr_static"), nvram_safe_get("wan_netmask_static"));
	dns_to_resolv();
	// Each DNS server gets a host route through the static gateway, so it stays reachable when the
	// default route over that gateway is removed next. The string copy gives route_add a
	// terminated address.
	for_each_word(get_dns_list(0), [&](std::string_view dns) {
		std::string d(dns);
		route_add(iface, 0, d.c_str(), gateway, "255.255.255.255");
	});
	route_del(iface, 0, "0.0.0.0", gateway, "0.0.0.0");
	run_service_handler("firewall", "start");
	start_pppoe_dual(redial);
}

void start_pppoe_dual(int redial)
{
	std::string iface = wan_link_ifname();
	// Any earlier tunnel is taken down before the physical link is configured again and the new
	// session is started.
	stop_pppoe();
	stop_pptp();
	stop_l2tp();
	stop_pppoe_dual();
	bool dhcp = is_on("pptp_use_dhcp");
	if (!dhcp)
		ifconfig(iface.c_str(), IFUP, nvram_safe_get("wan_ipaddr_static"),
			 nvram_safe_get("wan_netmask_static"));

	const char *wan_ifname = nvram_safe_get("wan_ifname");
	if (!write_options(true, wan_ifname))
		return;
	std::string base = vdsl_base(wan_ifname);
	// This session runs on wan_ifname directly, so VDSL VLANs on the same base are not needed.
	if (!base.empty())
		vdsl_vlans_remove(base);

	dialup_rc_links();
	unlink("/tmp/ppp/log");
	unlink("/tmp/ppp/connect-log");
	unlink("/tmp/ppp/set-pppoepid");
	// With DHCP the physical link's lease must keep being renewed.
	if (!dhcp)
		stop_dhcpc();
	stop_pptp();
	stop_daemon_process("pppd", "daemon");
	start_pppmodules();
	log_eval_va("pppd", "file", kOptions);
	if (!redial)
		start_redial();
	// ipup_main completes the WAN again once the session is up.
	start_wan_done(nvram_safe_get("pppoe_ifname"));
}

void start_pppoecd(int n)
{
	if (n != 0 && n != 1)
		return;
	const char *ifname = wan_link_ifname();
	std::string key = "pppoe_ifname" + std::to_string(n);
	// Cleared before the daemon starts, so demand_link_done waits for the name the new session
	// reports and does not take the one of the last session.
	nvram_set(key.c_str(), "");
	std::vector<std::string> v = pppoecd_argv(n, ifname);
	if (v.empty()) {
		orvane_loginfo("pppoecd", "settings refused, pppoecd not started");
		return;
	}
	if (!dialup_ppp_dir())
		return;
	// The additional link lets set-pppoepid be called from /tmp/ppp; set_pppoepid_main stores the
	// pid and interface name it is given.
	dialup_rc_links({"set-pppoepid"});
	unlink("/tmp/ppp/log");
	unlink(kOptions);
	unlink("/tmp/ppp/connect-errors");
	start_pppmodules();

	std::vector<const char *> argv;
	std::string shown;
	for (size_t i = 0; i < v.size(); i++) {
		// These pointers refer to the strings in v, so v must stay unchanged until the command has
		// been started.
		argv.push_back(v[i].c_str());
		// The argument after -p is the password, so the log shows asterisks in its place.
		bool secret = i > 0 && v[i - 1] == "-p";
		shown += (i ? " " : "") + (secret ? std::string("****") : v[i]);
	}
	argv.push_back(nullptr);
	orvane_loginfo("pppoecd", "%s", shown.c_str());
	pid_t pid;
	_log_evalpid(argv.data(), nullptr, 0, &pid);

	std::string demand = n == 0 ? "ppp_demand" : "ppp_demand_1";
	if (!nvram_matchi(demand.c_str(), 1))
		return;
	demand_link_done(key.c_str(), n == 0 ? "" : "_1", true);
}

int set_pppoepid_main(int argc, char **argv)
{
	char *end = nullptr;
	long pid = argc > 2 ? strtol(argv[2], &end, 10) : 0;
	// The argument count is tested first because the later tests read argv[1] to argv[3]. The pid
	// must be digits to its end: 12x stops at x, and an empty text leaves end at the start. Values
	// of 1 and below are refused, as they name no daemon.
	if (argc < 4 || (strcmp(argv[1], "0") != 0 && strcmp(argv[1], "1") != 0) || !end || *end ||
	    end == argv[2] || pid <= 1 || !valid_ifname(argv[3])) {
		fprintf(stderr, "usage: set-pppoepid <0|1> <pid> <ifname>\n");
		return 1;
	}
	nvram_set((std::string("pppoe_pid") + argv[1]).c_str(), std::to_string(pid).c_str());
	nvram_set((std::string("pppoe_ifname") + argv[1]).c_str(), argv[3]);
	return 0;
}

void start_pppmodules()
{
	// The order follows the dependencies: slhc before ppp_generic, that before the drivers built
	// on it, and pppox before pppoe.
	insmod("zlib_inflate zlib_deflate slhc crc-ccitt ppp_generic bsd_comp ppp_deflate ppp_async "
	       "ppp_synctty "
	       "ppp_mppe pppox pppoe");
}

void stop_pppmodules()
{
	// Dependent modules go first, because a module still in use cannot be removed. The two zlib
	// modules stay loaded.
	rmmod("pppoe pppox ppp_mppe ppp_synctty ppp_async ppp_deflate bsd_comp ppp_generic slhc crc-ccitt");
}

void stop_pppoe()
{
	unlink("/tmp/ppp/link");
	// pppd ends before its VLAN is removed below, so the session is not cut off from its device
	// while it closes.
	stop_daemon_process("pppd", "pppoe process");
	if (!nvram_matchi("wan_vdsl", 1))
		return;
	// Only the session's VLAN goes: wan_iface names the WAN port itself (a
	// switch board's vlan2), and the IPTV VLAN stays with its DHCP client.
	std::string vlan;
	// The recorded name is preferred because the link setting may have changed since the start.
	// Only without the record is the name worked out from the current link.
	if (read_text(kVdslVlan, &vlan, O_NOFOLLOW)) {
		chomp(vlan.data());
		// chomp shortens the text inside the buffer without changing the string's size. The suffix
		// test below counts from the end and needs the real length.
		vlan.resize(strlen(vlan.c_str()));
	} else if (std::string base = vdsl_base(wan_link_ifname()); !base.empty()) {
		vlan = vlan_name(base, 7);
	}
	unlink(kVdslVlan);
	// Only a name ending in .0007 is removed, so eth2.0008 or a plain port is left alone. The
	// length test comes first because size() - 5 would wrap around for a shorter name.
	if (!valid_ifname(vlan.c_str()) || vlan.size() < 5 ||
	    vlan.compare(vlan.size() - 5, 5, ".0007") != 0) {
		orvane_loginfo("pppoe", "no VDSL session VLAN to remove");
		return;
	}
	eval_va("ifconfig", vlan.c_str(), "down");
	eval_va("vconfig", "rem", vlan.c_str());
}

// Ends pppd but leaves the VLANs alone; start_pppoe_dual removes those itself before it starts a
// session.
void stop_pppoe_dual()
{
	unlink("/tmp/ppp/link");
	stop_daemon_process("pppd", "pppoe daemon");
}
