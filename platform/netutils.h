// Interfaces, bridges, routes and address arithmetic through the kernel
// (ioctl and sysfs), and the MAC addresses and bridge options the settings hold.
#pragma once

#include <cstddef>
#include <net/if.h>
#include <netinet/in.h>
#include <string>

/// Flags for ifconfig: up with the usual flags.
constexpr int IFUP = IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST;

/// True for 1-15 bytes of [A-Za-z0-9._-], not "." or "..", not starting with
/// '-': a name that is safe in an argument vector, a path and a rule line.
bool valid_ifname(const char *name);

/// Sets the interface flags (0 takes it down) and, when given, the address and
/// netmask. 0 or -errno.
int ifconfig(const char *ifname, int flags, const char *addr, const char *mask);
int ifexists(const char *ifname);
/// MAC address text ("AA:BB:CC:DD:EE:FF") into buf (18 bytes); null on failure.
char *get_hwaddr(const char *ifname, char *buf);
int set_hwaddr(const char *ifname, const char *mac);
/// MTU for the interface: "<if>_mtu" when set, else the kernel's, else 1500.
int getMTU(const char *ifname);
/// Queue length: "<if>_txq" when set, else the kernel's, else 1000.
int getTXQ(const char *ifname);

// ---- MAC address texts -----------------------------------------------------------

/// Raises (lowers) the "AA:BB:CC:DD:EE:FF" text in place by one, carrying over
/// all 48 bits, written in upper case. Null (text unchanged) when it is not a MAC.
char *MAC_ADD(char *mac);
char *MAC_SUB(char *mac);
/// The board's base MAC: et0macaddr_safe, else eth0's address. Null (buf empty)
/// when neither is there.
char *getSystemMac(char *buf, size_t size);
/// Name of the wireless device (wl0_ifname), "" when there is none.
const char *get_wdev();

// ---- Bridges ------------------------------------------------------------------------

int br_add_bridge(const char *br);
int br_del_bridge(const char *br);
int br_add_interface(const char *br, const char *ifname);
int br_del_interface(const char *br, const char *ifname);
/// Bridge parameters: stp 0/1; max age and forward delay in seconds.
int br_set_stp_state(const char *br, int on);
int br_set_bridge_max_age(const char *br, int secs);
int br_set_bridge_forward_delay(const char *br, int secs);
/// Bridge priority (0-65535, lower wins the root election).
int br_set_bridge_prio(const char *br, int prio);
/// Options of a port of that bridge (-ENOENT when it is not one of its ports).
int br_set_port_prio(const char *br, const char *port, int prio);
int br_set_port_hairpin(const char *br, const char *port, int on);
/// Linux has no per-port spanning-tree switch: traced, nothing written (0;
/// -EINVAL for a bad name).
int br_set_port_stp(const char *br, const char *port, int on);
int br_set_path_cost(const char *br, const char *port, int cost);
/// The bridge the interface is a port of; else the first bridgesif entry that
/// names it; else lan_ifname. buf holds at least 16 bytes.
char *getBridge(const char *ifname, char *buf);

/// Spanning-tree options from the bridge's entry of the setting "bridges"; a
/// bridge without an entry has spanning tree "Off", max age 20, forward delay 15.
/// Type: field 1 of the entry ("Off" switches it off, any other text on).
char *getBridgeSTPType(const char *br, char *buf, size_t size);
/// "1" unless the type is "Off", then "0".
char *getBridgeSTP(const char *br, char *buf, size_t size);
int getBridgeMaxAge(const char *br);
int getBridgeForwardDelay(const char *br);

/// Logical processors the kernel has online (/sys/devices/system/cpu/online,
/// "0-3,6"); 1 when the file cannot be read or parsed.
int getlogicalcores();

// ---- Routes and addresses --------------------------------------------------------

/// Route through the interface; a null (or "0.0.0.0" with mask 0) destination
/// is the default route. 0 or -errno.
int route_add(const char *ifname, int metric, const char *dst, const char *gateway, const char *genmask);
/// Removes one matching route per call.
int route_del(const char *ifname, int metric, const char *dst, const char *gateway, const char *genmask);

/// Bytes of "255.255.255.255/32" with its NUL.
constexpr size_t INET_CIDR_LEN = 19;
/// The interface's IPv4 address and prefix as "a.b.c.d/len" into buf; null when
/// it has none.
char *get_ipfrominterface_s(const char *ifname, char *buf, size_t size);
template <size_t N> char *get_ipfrominterface(const char *ifname, char (&buf)[N])
{
	static_assert(N >= INET_CIDR_LEN, "buffer too small for a.b.c.d/len");
	return get_ipfrominterface_s(ifname, buf, N);
}

/// True for a dotted IPv4 address other than 0.0.0.0: a gateway setting that
/// is empty or does not parse names no router.
bool valid_gateway(const char *text);
/// Address arithmetic. Parsers return 0, or -22 (-EINVAL) on any failure.
/// "addr/len": the address as inet_aton reads it, '/' and a length 0-32.
int inet_cidr_to_addr(const char *text, in_addr *addr, in_addr *mask);
/// A dotted netmask; masks whose ones are not contiguous are invalid.
int inet_mask_parse(const char *text, in_addr *mask);
/// Prefix length of a contiguous mask, -22 otherwise.
int inet_mask_len(in_addr mask);
/// "a.b.c.d/len" into buf (INET_CIDR_LEN bytes); -22 for a non-contiguous mask.
int inet_addr_to_cidr(in_addr addr, in_addr mask, char *buf, size_t size);
in_addr inet_netaddr_of(in_addr addr, in_addr mask);
in_addr inet_bcastaddr_of(in_addr addr, in_addr mask);

// ---- Interface addresses and lists ------------------------------------------------

/// Bytes of the longest address text getifaddr writes, with its NUL.
constexpr size_t IFADDR_TEXT_LEN = 46;
/// The interface's first address of the family (AF_INET or AF_INET6) as text
/// into buf (IFADDR_TEXT_LEN bytes). AF_INET6: a global address, or with
/// linklocal set a link-local one. Null (buf empty) when it has none or the
/// name is no interface name.
char *getifaddr(char *buf, const char *ifname, int family, int linklocal);
/// AF_INET6: a global address, else a link-local one; AF_INET as getifaddr.
char *getifaddr_any(char *buf, const char *ifname, int family);
/// "aa:bb:cc:dd:ee:ff" (hex of either case) into six bytes: 1, or 0 with the
/// six bytes zeroed when the text is no MAC address.
int ether_atoe(const char *a, unsigned char *e);
/// Blank-separated names of all interfaces the kernel lists in /proc/net/dev,
/// into buf (a name that would not fit is left out). buf.
char *getIfLists(char *buf, size_t size);
/// The same list whole, however many interfaces there are.
std::string get_if_list();
/// True when the interface is a bridge (/sys/class/net/<if>/bridge).
bool isbridge(const char *ifname);
/// Completes a range end given partly ("10" after "192.168.1.5") from the
/// start: the end's k octets replace the start's last k. buf 16 bytes; null
/// when either does not parse.
char *get_complete_ip(const char *start, const char *end, char *buf, size_t size);

// ---- Names of servers ------------------------------------------------------------

/// A dotted IPv4 address, or a host name of letters, digits, '.' and '-'
/// (1-253 characters) that starts with a letter or digit: a word safe on a
/// command line and in a daemon's configuration, never read as an option.
bool valid_server_name(const char *name);
/// The IPv4 address of name into buf (at least INET_ADDRSTRLEN bytes): an
/// IPv4 literal as it is, else the first A record of a lookup; "0.0.0.0" when
/// the name is no valid_server_name or does not resolve. buf.
char *getIPFromName(const char *name, char *buf, size_t size);
