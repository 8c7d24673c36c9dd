// The LAN bridge br0: its members, address and hardware address, the LAN-side
// default routes, loopback, and the hosts file /tmp/hosts. Fixes the interface
// name settings (lan_ifname, wan_ifname, lan_ifnames, wan_ifnames) the rest of
// the system reads.
#include "lan/lan.h"
#include "platform/board.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/sys.h"
#include "wireless/wireless.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Interface names by board: the default WAN interface and the LAN list.
struct BoardNames {
	int brand;
	const char *wan;
	const char *lan_list;
};

constexpr BoardNames kBoardNames[] = {
	{26907, "eth2", "eth2 ra0 ba0"},
	{32784, "eth2", "eth2 ra0 ba0"},
	{46362, "eth2", "eth2 ra0 ba0"},
};
constexpr BoardNames kDefaultBoardNames = {0, "vlan2", "vlan1 vlan2 ra0 ba0"};

// The board whose base MAC may be stored without separators; it is then
// rederived from the radio MAC.
constexpr int BOARD_PLAIN_MAC = 15895;
// The board whose WAN uses the system MAC unchanged.
constexpr int BOARD_SAME_WAN_MAC = 48409;

constexpr size_t kMaxIfnameWord = 79;

const BoardNames &board_names(int brand)
{
	for (const BoardNames &b : kBoardNames)
		if (b.brand == brand)
			return b;
	return kDefaultBoardNames;
}

template <class Fn> void for_each_ifname(const char *list, Fn fn)
{
	for_each_word(list, [&](std::string_view w) {
		if (w.size() <= kMaxIfnameWord)
			fn(std::string(w).c_str());
	});
}

bool is_zero_mac(const char *mac) { return !*mac || strcmp(mac, "00:00:00:00:00:00") == 0; }

// Puts one LAN member into its bridge, or gives a routed member its own address.
void attach_lan_interface(const char *ifname)
{
	const char *bridged = nvram_nget("%s_bridged", ifname);
	if (!*bridged || strcmp(bridged, "1") == 0) {
		char br[IFNAMSIZ];
		br_add_interface(getBridge(ifname, br), ifname);
		// A port that is down forwards nothing: the board layout leaves its
		// VLAN interfaces down, and nothing else raises a member.
		ifconfig(ifname, IFUP, nullptr, nullptr);
		return;
	}
	if (strncmp(ifname, "wl", 2) == 0)
		ifconfig(ifname, IFUP, "0.0.0.0", nullptr);
	std::string mtu = std::to_string(getMTU(ifname)), txq = std::to_string(getTXQ(ifname));
	eval_va("ifconfig", ifname, "mtu", mtu.c_str());
	eval_va("ifconfig", ifname, "txqueuelen", txq.c_str());
	const char *hwaddr = nvram_nget("%s_hwaddr", ifname);
	if (*hwaddr)
		set_hwaddr(ifname, hwaddr);
	ifconfig(ifname, IFUP, nvram_nget("%s_ipaddr", ifname), nvram_nget("%s_netmask", ifname));
	log_eval_va("gratarp", ifname);
}

void set_bridge_stp(const char *br)
{
	char stp[8];
	br_set_stp_state(br, strcmp(getBridgeSTP(br, stp, sizeof stp), "1") == 0);
}

// ---- Hosts file ------------------------------------------------------------------

constexpr size_t kMaxHostText = 99;
constexpr std::string_view kHostWordDelims = " \t\n";

constexpr const char *kHostsPath = "/tmp/hosts";

bool valid_host_text(std::string_view s)
{
	if (s.empty() || s.size() > kMaxHostText)
		return false;
	for (char c : s)
		if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
			return false;
	return true;
}

bool valid_address(const char *a)
{
	unsigned char buf[sizeof(in6_addr)];
	return inet_pton(AF_INET, a, buf) == 1 || inet_pton(AF_INET6, a, buf) == 1;
}

// Appends one entry to the text of the hosts file unless its host text is
// already one of the words there.
void append_host(std::string *text, const char *name, const char *address, bool with_domain)
{
	if (!name || !*name || !address || !*address)
		return;
	std::string host = name;
	if (with_domain && strcmp(name, "localhost") != 0) {
		const char *domain = nvram_safe_get("lan_domain");
		if (*domain)
			host = host + "." + domain;
	}
	if (!valid_host_text(host) || !valid_address(address)) {
		// Never cut: a shortened name would name another host.
		orvane_loginfo("hosts",
			       "entry of %zu characters for a host skipped: names are [A-Za-z0-9._-], "
			       "at most %zu, with a valid address",
			       host.size(), kMaxHostText);
		return;
	}
	bool present = false;
	for_each_word(
		*text, [&](std::string_view w) { present = present || w == host; }, kHostWordDelims);
	if (!present)
		*text += std::string(address) + "\t" + host + "\n";
}

// Runs fn under an exclusive lock, so that concurrent writers never lose each
// other's entries; readers see the old or the new file. The lock lives in the
// root-only lock directory: one planted under /tmp would block every writer.
// Without the lock the file is still written whole.
template <class Fn> void with_hosts_lock(Fn fn)
{
	int lock = sys_ops->lock("hosts");
	if (lock < 0)
		orvane_loginfo("hosts", "%s written without its lock", kHostsPath);
	fn();
	sys_ops->unlock(lock);
}

void store_hosts(const std::string &text)
{
	int rc = write_file_atomic(kHostsPath, text, 0644);
	if (rc != 0)
		orvane_loginfo("hosts", "cannot write %s: %s", kHostsPath, strerror(-rc));
}

} // namespace

void add_hosts_entry(const char *name, const char *address, bool with_domain)
{
	if (!name || !*name || !address || !*address)
		return;
	with_hosts_lock([&] {
		std::string text;
		// A link planted at the path is not followed (its target may be a
		// secret) and is replaced by the rewrite; a file that is there but
		// cannot be read is kept, not replaced by one entry.
		if (!read_text(kHostsPath, &text, O_NOFOLLOW) && errno != ENOENT && errno != ELOOP) {
			orvane_loginfo("hosts", "cannot read %s: %s", kHostsPath, strerror(errno));
			return;
		}
		size_t before = text.size();
		append_host(&text, name, address, with_domain);
		if (text.size() != before)
			store_hosts(text);
	});
}

void write_hosts_file()
{
	with_hosts_lock([] {
		std::string text;
		append_host(&text, "localhost", "127.0.0.1", false);
		const char *name = nvram_safe_get("wan_hostname");
		if (!*name)
			name = nvram_safe_get("router_name");
		if (*name) {
			append_host(&text, name, get_lan_ipaddr(), false);
			append_host(&text, name, get_lan_ipaddr(), true);
		}
		store_hosts(text);
	});
}

// ---- Hardware addresses -------------------------------------------------------------

char *get_default_wan_mac(char *buf)
{
	buf[0] = '\0';
	getSystemMac(buf, 32);
	if (getRouterBrand() == BOARD_SAME_WAN_MAC || nvram_match("wan_proto", "disabled"))
		return buf;
	MAC_ADD(buf);
	if (nvram_matchi("port_swap", 1)) {
		const char *et1 = nvram_safe_get("et1macaddr");
		if (*et1)
			snprintf(buf, 32, "%s", et1);
		MAC_ADD(buf);
	}
	return buf;
}

void set_lan_hwaddr(const char *ifname)
{
	char mac[18];
	if (get_hwaddr(ifname, mac)) {
		if (!*nvram_safe_get("lan_hwaddr"))
			nvram_set("lan_hwaddr", mac);
		if (getRouterBrand() == BOARD_PLAIN_MAC && strlen(nvram_safe_get("et0macaddr")) == 12) {
			char wl[18];
			snprintf(wl, sizeof wl, "%s", nvram_safe_get("wl0_hwaddr"));
			// Without a radio MAC there is nothing to derive the base MAC from.
			if (MAC_SUB(wl)) {
				nvram_set("et0macaddr", wl);
				nvram_unset("lan_hwaddr");
				nvram_unset("wan_hwaddr");
				nvram_commit();
				eval_va("event", "5", "1", "15");
			}
		}
		if (!*nvram_safe_get("et0macaddr")) {
			const char *safe = nvram_safe_get("et0macaddr_safe");
			nvram_set("et0macaddr", *safe ? safe : nvram_safe_get("lan_hwaddr"));
		}
	}
	if (!*nvram_safe_get("lan_hwaddr"))
		nvram_set("lan_hwaddr", nvram_safe_get("et0macaddr"));
	set_hwaddr(ifname, nvram_safe_get("lan_hwaddr"));
}

// ---- Service handlers ------------------------------------------------------------------

void start_lan()
{
	const char *lan = "br0";
	writeprocsys("net/bridge/bridge-nf-call-arptables", "0");
	writeprocsys("net/bridge/bridge-nf-call-ip6tables", "0");
	writeprocsys("net/bridge/bridge-nf-call-iptables", "0");
	writeprocsys("net/ipv4/neigh/default/gc_thresh1", "1");
	const char *gc = nvram_safe_get("net.ipv4.neigh.default.gc_interval");
	writeprocsys("net/ipv4/neigh/default/gc_interval", *gc ? gc : "120");

	// Without raw IPv4 sockets the stack cannot carry a LAN.
	int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
	if (raw < 0) {
		perror("socket");
		return;
	}

	const BoardNames &names = board_names(getRouterBrand());
	std::string wan;
	if (!getSTA() && !getWET() && !nvram_match("wan_proto", "disabled")) {
		const char *wan2 = nvram_safe_get("wan_ifname2");
		wan = *wan2 ? wan2 : names.wan;
	}
	set_if_changed("wan_ifnames", wan.c_str());

	if (!*nvram_safe_get("et0macaddr")) {
		char mac[18];
		if (get_hwaddr("eth2", mac))
			nvram_set("et0macaddr", mac);
	}

	if (!nvram_match("lan_ifname", lan) || !nvram_match("wan_ifname", wan.c_str()) ||
	    !nvram_match("lan_ifnames", names.lan_list)) {
		nvram_set("lan_ifname", lan);
		nvram_set("wan_ifname", wan.c_str());
		nvram_set("lan_ifnames", names.lan_list);
		nvram_async_commit();
	}

	start_deconfigurewifi();
	const char *wdev = get_wdev();
	if (*wdev)
		ifconfig(wdev, 0, nullptr, nullptr);
	if (getSTA()) {
		char mac[32];
		nvram_set("wan_hwaddr", get_default_wan_mac(mac));
	}
	if (*wdev)
		ifconfig(wdev, IFUP, nullptr, nullptr);

	ifconfig(lan, 0, nullptr, nullptr);
	br_del_bridge(lan);
	br_add_bridge(lan);
	char type[32];
	if (strcmp(getBridgeSTPType(lan, type, sizeof type), "Off") != 0)
		br_set_stp_state(lan, 1);
	eval_va("ifconfig", lan, "promisc");
	set_bridge_stp(lan);
	br_set_bridge_max_age(lan, getBridgeMaxAge(lan));
	br_set_bridge_forward_delay(lan, getBridgeForwardDelay(lan));

	for_each_ifname(names.lan_list, [](const char *ifname) {
		if (ifexists(ifname) && !nvram_match("wan_ifname", ifname))
			attach_lan_interface(ifname);
	});

	ifconfig(lan, IFUP, nullptr, nullptr);
	eval_va("ifconfig", lan, "promisc");
	// The alias is left over by some boot setups and usually absent.
	const char *alias_down[] = {"ifconfig", "eth0:0", "down", nullptr};
	_evalpid(alias_down, ">/dev/null", 0, nullptr);
	close(raw);

	const char *clone = nvram_safe_get("def_whwaddr");
	if (nvram_matchi("mac_clone_enable", 1) && !is_zero_mac(clone)) {
		ifconfig("wifi0", 0, nullptr, nullptr);
		set_hwaddr("wifi0", clone);
	}

	ifconfig(lan, IFUP, get_lan_ipaddr(), get_lan_netmask());
	start_configurewifi();
	const char *sta = getSTA();
	nvram_set("sta_ifname", sta ? sta : "");
	set_lan_hwaddr(lan);
	ifconfig(lan, IFUP, get_lan_ipaddr(), get_lan_netmask());
	log_eval_va("gratarp", lan);

	const char *lan_gw = nvram_safe_get("lan_gateway");
	bool have_lan_gw = valid_gateway(lan_gw);
	if (have_lan_gw)
		eval_va("ip", "route", "add", "default", "via", lan_gw, "dev", lan);
	const char *dhcp_gw = nvram_safe_get("lan_dhcpgw");
	if (valid_gateway(dhcp_gw)) {
		if (have_lan_gw)
			eval_va("ip", "route", "del", "default", "via", lan_gw, "dev", lan);
		eval_va("ip", "route", "add", "default", "via", dhcp_gw, "dev", lan);
	}

	ifconfig("lo", IFUP, "127.0.0.1", "255.0.0.0");
	route_add("lo", 0, "127.0.0.0", "0.0.0.0", "255.0.0.0");
	start_set_routes();
	set_bridge_stp(lan);
	write_hosts_file();
}

void stop_lan()
{
	std::string lan = nvram_safe_get("lan_ifname");
	ifconfig(lan.c_str(), 0, nullptr, nullptr);
	if (lan.compare(0, 2, "br") != 0)
		return;
	for_each_ifname(nvram_safe_get("lan_ifnames"), [&](const char *ifname) {
		if (!nvram_match("wan_ifname", ifname) && ifexists(ifname)) {
			ifconfig(ifname, 0, nullptr, nullptr);
			br_del_interface(lan.c_str(), ifname);
		}
	});
	br_del_bridge(lan.c_str());
}

bool set_if_changed(const char *key, const char *value)
{
	const char *have = nvram_get(key);
	if (!value) {
		if (!have)
			return false;
		nvram_unset(key);
		return true;
	}
	if (strcmp(have ? have : "", value) == 0)
		return false;
	return nvram_set(key, value) == 0;
}
