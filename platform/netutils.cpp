// Interfaces, bridges and routes through ioctl and sysfs; MAC texts, bridge
// options from the settings and IPv4 address arithmetic.
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <linux/if_bridge.h>
#include <linux/sockios.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netdb.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One datagram socket serves every ioctl of the process.
int ctl_socket()
{
	static int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	return fd;
}

bool fill_ifreq(ifreq *ifr, const char *ifname)
{
	memset(ifr, 0, sizeof *ifr);
	if (!valid_ifname(ifname))
		return false;
	snprintf(ifr->ifr_name, IFNAMSIZ, "%s", ifname);
	return true;
}

int do_ioctl(unsigned long req, void *arg)
{
	int fd = ctl_socket();
	if (fd < 0)
		return -errno;
	return ioctl(fd, req, arg) == 0 ? 0 : -errno;
}

bool set_inaddr(sockaddr *sa, const char *text)
{
	auto *sin = reinterpret_cast<sockaddr_in *>(sa);
	sin->sin_family = AF_INET;
	return inet_pton(AF_INET, text, &sin->sin_addr) == 1;
}

// Bridge and port parameters live under /sys/class/net/<name>/.
int write_sys_net(const char *name, const char *leaf, long value)
{
	if (!valid_ifname(name))
		return -EINVAL;
	std::string path = std::string("/sys/class/net/") + name + "/" + leaf;
	return writeproc(path.c_str(), std::to_string(value).c_str()) == 0 ? 0 : -EIO;
}

// The kernel's MTU (SIOCGIFMTU) or queue length (SIOCGIFTXQLEN), or fallback.
int kernel_ifreq_int(const char *ifname, unsigned long req, int fallback)
{
	ifreq ifr;
	if (!fill_ifreq(&ifr, ifname) || do_ioctl(req, &ifr) != 0)
		return fallback;
	return req == SIOCGIFMTU ? ifr.ifr_mtu : ifr.ifr_qlen;
}

int setting_int(const char *ifname, const char *suffix, int lo, int hi)
{
	const char *v = nvram_nget("%s_%s", ifname, suffix);
	if (!*v)
		return -1;
	char *end;
	long n = strtol(v, &end, 10);
	return *end == '\0' && n >= lo && n <= hi ? static_cast<int>(n) : -1;
}

int route_ioctl(unsigned long req, const char *ifname, int metric, const char *dst, const char *gateway,
		const char *genmask)
{
	rtentry rt{};
	if (!set_inaddr(&rt.rt_dst, dst && *dst ? dst : "0.0.0.0") ||
	    !set_inaddr(&rt.rt_genmask, genmask && *genmask ? genmask : "0.0.0.0"))
		return -EINVAL;
	rt.rt_flags = RTF_UP;
	if (gateway && *gateway && strcmp(gateway, "0.0.0.0") != 0) {
		if (!set_inaddr(&rt.rt_gateway, gateway))
			return -EINVAL;
		rt.rt_flags |= RTF_GATEWAY;
	}
	if (genmask && strcmp(genmask, "255.255.255.255") == 0)
		rt.rt_flags |= RTF_HOST;
	// The ioctl interface stores metric-1, as route(8) does.
	rt.rt_metric = static_cast<short>(metric + 1);
	char dev[IFNAMSIZ];
	if (ifname && *ifname) {
		if (!valid_ifname(ifname))
			return -EINVAL;
		snprintf(dev, sizeof dev, "%s", ifname);
		rt.rt_dev = dev;
	}
	return do_ioctl(req, &rt);
}

} // namespace

bool valid_ifname(const char *name)
{
	if (!name)
		return false;
	size_t len = strlen(name);
	if (len == 0 || len >= IFNAMSIZ || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
	    name[0] == '-')
		return false;
	for (const char *p = name; *p; p++) {
		unsigned char c = static_cast<unsigned char>(*p);
		if (!isalnum(c) && c != '.' && c != '_' && c != '-')
			return false;
	}
	return true;
}

int ifconfig(const char *ifname, int flags, const char *addr, const char *mask)
{
	ifreq ifr;
	if (!fill_ifreq(&ifr, ifname))
		return -EINVAL;
	ifr.ifr_flags = static_cast<short>(flags);
	int rc = do_ioctl(SIOCSIFFLAGS, &ifr);
	if (rc)
		return rc;
	if (addr && *addr) {
		fill_ifreq(&ifr, ifname);
		if (!set_inaddr(&ifr.ifr_addr, addr))
			return -EINVAL;
		if ((rc = do_ioctl(SIOCSIFADDR, &ifr)))
			return rc;
	}
	if (mask && *mask) {
		fill_ifreq(&ifr, ifname);
		if (!set_inaddr(&ifr.ifr_netmask, mask))
			return -EINVAL;
		if ((rc = do_ioctl(SIOCSIFNETMASK, &ifr)))
			return rc;
	}
	return 0;
}

int ifexists(const char *ifname) { return valid_ifname(ifname) && if_nametoindex(ifname) != 0; }

char *get_hwaddr(const char *ifname, char *buf)
{
	ifreq ifr;
	if (!buf || !fill_ifreq(&ifr, ifname) || do_ioctl(SIOCGIFHWADDR, &ifr) != 0)
		return nullptr;
	auto *m = reinterpret_cast<unsigned char *>(ifr.ifr_hwaddr.sa_data);
	snprintf(buf, 18, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
	return buf;
}

int set_hwaddr(const char *ifname, const char *mac)
{
	ifreq ifr;
	unsigned int b[6];
	char tail;
	if (!mac ||
	    sscanf(mac, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6 ||
	    !fill_ifreq(&ifr, ifname))
		return -EINVAL;
	ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
	for (int i = 0; i < 6; i++)
		ifr.ifr_hwaddr.sa_data[i] = static_cast<char>(b[i]);
	return do_ioctl(SIOCSIFHWADDR, &ifr);
}

int getMTU(const char *ifname)
{
	int v = setting_int(ifname, "mtu", 68, 65535);
	return v > 0 ? v : kernel_ifreq_int(ifname, SIOCGIFMTU, 1500);
}

int getTXQ(const char *ifname)
{
	int v = setting_int(ifname, "txq", 0, 1000000);
	return v >= 0 ? v : kernel_ifreq_int(ifname, SIOCGIFTXQLEN, 1000);
}

int br_add_bridge(const char *br)
{
	if (!valid_ifname(br))
		return -EINVAL;
	char name[IFNAMSIZ];
	snprintf(name, sizeof name, "%s", br);
	return do_ioctl(SIOCBRADDBR, name);
}

int br_del_bridge(const char *br)
{
	if (!valid_ifname(br))
		return -EINVAL;
	char name[IFNAMSIZ];
	snprintf(name, sizeof name, "%s", br);
	return do_ioctl(SIOCBRDELBR, name);
}

namespace {

int bridge_port(unsigned long req, const char *br, const char *ifname)
{
	ifreq ifr;
	if (!valid_ifname(ifname) || !fill_ifreq(&ifr, br))
		return -EINVAL;
	ifr.ifr_ifindex = static_cast<int>(if_nametoindex(ifname));
	if (!ifr.ifr_ifindex)
		return -ENODEV;
	return do_ioctl(req, &ifr);
}

} // namespace

int br_add_interface(const char *br, const char *ifname) { return bridge_port(SIOCBRADDIF, br, ifname); }
int br_del_interface(const char *br, const char *ifname) { return bridge_port(SIOCBRDELIF, br, ifname); }

int br_set_stp_state(const char *br, int on) { return write_sys_net(br, "bridge/stp_state", on ? 1 : 0); }
// The kernel counts these in centiseconds.
int br_set_bridge_max_age(const char *br, int secs)
{
	return write_sys_net(br, "bridge/max_age", secs * 100L);
}
int br_set_bridge_forward_delay(const char *br, int secs)
{
	return write_sys_net(br, "bridge/forward_delay", secs * 100L);
}
int br_set_bridge_prio(const char *br, int prio) { return write_sys_net(br, "bridge/priority", prio); }

namespace {

// Port options live under the bridge's brif/<port>/, so a port of another
// bridge is left alone.
int write_brif(const char *br, const char *port, const char *leaf, long value)
{
	if (!valid_ifname(br) || !valid_ifname(port))
		return -EINVAL;
	std::string dir = std::string("/sys/class/net/") + br + "/brif/" + port;
	if (!f_exists(dir.c_str()))
		return -ENOENT;
	return writeproc((dir + "/" + leaf).c_str(), std::to_string(value).c_str()) == 0 ? 0 : -EIO;
}

} // namespace

int br_set_port_prio(const char *br, const char *port, int prio)
{
	return write_brif(br, port, "priority", prio);
}
int br_set_port_hairpin(const char *br, const char *port, int on)
{
	return write_brif(br, port, "hairpin_mode", on ? 1 : 0);
}
// Port roles follow the bridge's spanning tree; a port cannot opt out (there
// is no brif/<port>/stp), so the wish is only traced.
int br_set_port_stp(const char *br, const char *port, int on)
{
	if (!valid_ifname(br) || !valid_ifname(port))
		return -EINVAL;
	orvane_debug(DEBUG_GENERAL, "bridge %s port %s: spanning tree %d not settable per port, left alone",
		     br, port, on);
	return 0;
}
int br_set_path_cost(const char *br, const char *port, int cost)
{
	return write_brif(br, port, "path_cost", cost);
}

char *getBridge(const char *ifname, char *buf)
{
	if (!buf)
		return nullptr;
	buf[0] = '\0';
	if (valid_ifname(ifname)) {
		char link[256];
		std::string path = std::string("/sys/class/net/") + ifname + "/brport/bridge";
		ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
		if (n > 0) {
			link[n] = '\0';
			const char *base = strrchr(link, '/');
			snprintf(buf, IFNAMSIZ, "%.15s", base ? base + 1 : link);
			return buf;
		}
		// Not a port yet: the bridge the settings assign it to.
		bool found = false;
		for_each_word(nvram_safe_get("bridgesif"), [&](std::string_view entry) {
			if (found)
				return;
			auto br = entry_field(entry, 0, ">:");
			auto port = entry_field(entry, 1, ">:");
			if (br && port && !br->starts_with("EOP") && *port == ifname &&
			    br->size() < IFNAMSIZ) {
				snprintf(buf, IFNAMSIZ, "%.*s", static_cast<int>(br->size()), br->data());
				found = true;
			}
		});
		if (found)
			return buf;
	}
	const char *lan = nvram_safe_get("lan_ifname");
	snprintf(buf, IFNAMSIZ, "%s", *lan ? lan : "br0");
	return buf;
}

namespace {

// "0-3,6,8-9" (the kernel's cpu list format) counted; -1 when malformed.
int count_cpu_list(std::string_view text)
{
	while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
		text.remove_suffix(1);
	if (text.empty())
		return -1;
	long count = 0;
	size_t pos = 0;
	while (pos <= text.size()) {
		size_t end = text.find(',', pos);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view range = text.substr(pos, end - pos);
		size_t dash = range.find('-');
		unsigned lo = 0, hi = 0;
		std::string_view a = range.substr(0, dash),
				 b = dash == range.npos ? a : range.substr(dash + 1);
		auto ra = std::from_chars(a.data(), a.data() + a.size(), lo);
		auto rb = std::from_chars(b.data(), b.data() + b.size(), hi);
		if (a.empty() || b.empty() || ra.ec != std::errc() || ra.ptr != a.data() + a.size() ||
		    rb.ec != std::errc() || rb.ptr != b.data() + b.size() || hi < lo || hi - lo >= 1u << 20)
			return -1;
		count += hi - lo + 1;
		if (count > 1 << 20)
			return -1;
		pos = end + 1;
	}
	return static_cast<int>(count);
}

} // namespace

int getlogicalcores()
{
	std::string text;
	int n = read_text("/sys/devices/system/cpu/online", &text) ? count_cpu_list(text) : -1;
	return n > 0 ? n : 1;
}

int route_add(const char *ifname, int metric, const char *dst, const char *gateway, const char *genmask)
{
	return route_ioctl(SIOCADDRT, ifname, metric, dst, gateway, genmask);
}

int route_del(const char *ifname, int metric, const char *dst, const char *gateway, const char *genmask)
{
	return route_ioctl(SIOCDELRT, ifname, metric, dst, gateway, genmask);
}

char *get_ipfrominterface_s(const char *ifname, char *buf, size_t size)
{
	ifreq ifr;
	if (!buf || size < INET_CIDR_LEN || !fill_ifreq(&ifr, ifname))
		return nullptr;
	ifr.ifr_addr.sa_family = AF_INET;
	if (do_ioctl(SIOCGIFADDR, &ifr) != 0)
		return nullptr;
	in_addr addr = reinterpret_cast<sockaddr_in *>(&ifr.ifr_addr)->sin_addr;
	fill_ifreq(&ifr, ifname);
	ifr.ifr_addr.sa_family = AF_INET;
	if (do_ioctl(SIOCGIFNETMASK, &ifr) != 0)
		return nullptr;
	in_addr mask = reinterpret_cast<sockaddr_in *>(&ifr.ifr_netmask)->sin_addr;
	return inet_addr_to_cidr(addr, mask, buf, size) == 0 ? buf : nullptr;
}

// ---- MAC address texts -----------------------------------------------------------

namespace {

// Exactly "XX:XX:XX:XX:XX:XX" in hex digits of either case.
bool parse_mac(const char *text, uint64_t *value)
{
	if (!text || strlen(text) != 17)
		return false;
	uint64_t v = 0;
	for (int i = 0; i < 17; i++) {
		unsigned char c = static_cast<unsigned char>(text[i]);
		if (i % 3 == 2) {
			if (c != ':')
				return false;
			continue;
		}
		if (!isxdigit(c))
			return false;
		v = v << 4 | static_cast<uint64_t>(isdigit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
	}
	*value = v;
	return true;
}

char *mac_step(char *mac, int delta)
{
	uint64_t v;
	if (!parse_mac(mac, &v))
		return nullptr;
	v = (v + static_cast<uint64_t>(static_cast<int64_t>(delta))) & 0xffffffffffffULL;
	snprintf(mac, 18, "%02X:%02X:%02X:%02X:%02X:%02X", static_cast<unsigned>(v >> 40 & 0xff),
		 static_cast<unsigned>(v >> 32 & 0xff), static_cast<unsigned>(v >> 24 & 0xff),
		 static_cast<unsigned>(v >> 16 & 0xff), static_cast<unsigned>(v >> 8 & 0xff),
		 static_cast<unsigned>(v & 0xff));
	return mac;
}

} // namespace

char *MAC_ADD(char *mac) { return mac_step(mac, 1); }
char *MAC_SUB(char *mac) { return mac_step(mac, -1); }

char *getSystemMac(char *buf, size_t size)
{
	if (!buf || !size)
		return nullptr;
	buf[0] = '\0';
	const char *safe = nvram_safe_get("et0macaddr_safe");
	if (*safe && strlen(safe) < size) {
		snprintf(buf, size, "%s", safe);
		return buf;
	}
	char mac[18];
	if (size < sizeof mac || !get_hwaddr("eth0", mac))
		return nullptr;
	snprintf(buf, size, "%s", mac);
	return buf;
}

const char *get_wdev() { return nvram_safe_get("wl0_ifname"); }

// ---- Bridge options from the settings ----------------------------------------------

namespace {

// The first "bridges" entry for the bridge.
std::optional<std::string_view> bridge_entry(const char *br)
{
	std::optional<std::string_view> found;
	if (!br)
		return found;
	for_each_word(nvram_safe_get("bridges"), [&](std::string_view entry) {
		if (!found && entry_field(entry, 0, ">:") == std::string_view(br))
			found = entry;
	});
	return found;
}

int bridge_number(const char *br, int idx, int fallback)
{
	auto entry = bridge_entry(br);
	if (!entry)
		return fallback;
	auto field = entry_field(*entry, idx, ">:");
	if (!field)
		return fallback;
	int v = fallback;
	const char *end = field->data() + field->size();
	auto r = std::from_chars(field->data(), end, v);
	return r.ec == std::errc() && r.ptr == end ? v : fallback;
}

bool bridge_stp_on(const char *br)
{
	auto entry = bridge_entry(br);
	auto type = entry ? entry_field(*entry, 1, ">:") : std::nullopt;
	return type && *type != "Off";
}

} // namespace

char *getBridgeSTPType(const char *br, char *buf, size_t size)
{
	if (!buf || !size)
		return nullptr;
	auto entry = bridge_entry(br);
	auto type = entry ? entry_field(*entry, 1, ">:") : std::nullopt;
	if (!type)
		type = "Off";
	// A type that does not fit is still not "Off".
	if (type->size() >= size)
		type = "On";
	snprintf(buf, size, "%.*s", static_cast<int>(type->size()), type->data());
	return buf;
}

char *getBridgeSTP(const char *br, char *buf, size_t size)
{
	if (!buf || size < 2)
		return nullptr;
	snprintf(buf, size, "%s", bridge_stp_on(br) ? "1" : "0");
	return buf;
}

int getBridgeMaxAge(const char *br) { return bridge_number(br, 5, 20); }
int getBridgeForwardDelay(const char *br) { return bridge_number(br, 4, 15); }

// ---- Address arithmetic -------------------------------------------------------------

bool valid_gateway(const char *text)
{
	in_addr a;
	return text && inet_pton(AF_INET, text, &a) == 1 && a.s_addr != 0;
}

int inet_mask_len(in_addr mask)
{
	uint32_t m = ntohl(mask.s_addr);
	// Contiguous ones: the inverted mask plus one is a power of two (or zero).
	uint32_t inv = ~m;
	if ((inv & (inv + 1)) != 0)
		return -EINVAL;
	return __builtin_popcount(m);
}

int inet_mask_parse(const char *text, in_addr *mask)
{
	in_addr m;
	if (!text || !mask || inet_aton(text, &m) == 0 || inet_mask_len(m) < 0)
		return -EINVAL;
	*mask = m;
	return 0;
}

int inet_cidr_to_addr(const char *text, in_addr *addr, in_addr *mask)
{
	if (!text || !addr || !mask)
		return -EINVAL;
	const char *slash = strchr(text, '/');
	if (!slash || slash == text)
		return -EINVAL;
	std::string host(text, static_cast<size_t>(slash - text));
	const char *len_text = slash + 1;
	size_t digits = strspn(len_text, "0123456789");
	if (digits == 0 || digits > 2 || len_text[digits] != '\0')
		return -EINVAL;
	int len = atoi(len_text);
	in_addr a;
	if (len > 32 || inet_aton(host.c_str(), &a) == 0)
		return -EINVAL;
	*addr = a;
	mask->s_addr = htonl(len ? ~0u << (32 - len) : 0);
	return 0;
}

int inet_addr_to_cidr(in_addr addr, in_addr mask, char *buf, size_t size)
{
	int len = inet_mask_len(mask);
	char dotted[INET_ADDRSTRLEN];
	if (!buf || len < 0 || !inet_ntop(AF_INET, &addr, dotted, sizeof dotted))
		return -EINVAL;
	int n = snprintf(buf, size, "%s/%d", dotted, len);
	return n > 0 && static_cast<size_t>(n) < size ? 0 : -EINVAL;
}

in_addr inet_netaddr_of(in_addr addr, in_addr mask)
{
	in_addr r;
	r.s_addr = addr.s_addr & mask.s_addr;
	return r;
}

in_addr inet_bcastaddr_of(in_addr addr, in_addr mask)
{
	in_addr r;
	r.s_addr = addr.s_addr | ~mask.s_addr;
	return r;
}

// ---- Interface addresses and lists ------------------------------------------------

char *getifaddr(char *buf, const char *ifname, int family, int linklocal)
{
	buf[0] = '\0';
	if (!ifname || !valid_ifname(ifname) || (family != AF_INET && family != AF_INET6))
		return nullptr;
	ifaddrs *list = nullptr;
	if (getifaddrs(&list) != 0)
		return nullptr;
	char *found = nullptr;
	for (ifaddrs *a = list; a && !found; a = a->ifa_next) {
		if (!a->ifa_addr || a->ifa_addr->sa_family != family || strcmp(a->ifa_name, ifname) != 0)
			continue;
		const void *addr;
		if (family == AF_INET6) {
			const in6_addr *a6 = &reinterpret_cast<sockaddr_in6 *>(a->ifa_addr)->sin6_addr;
			bool ll = IN6_IS_ADDR_LINKLOCAL(a6);
			// Global means neither link-local, loopback, multicast nor unspecified.
			bool global = !ll && !IN6_IS_ADDR_LOOPBACK(a6) && !IN6_IS_ADDR_MULTICAST(a6) &&
				      !IN6_IS_ADDR_UNSPECIFIED(a6) && !IN6_IS_ADDR_SITELOCAL(a6);
			if (linklocal ? !ll : !global)
				continue;
			addr = a6;
		} else {
			addr = &reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr;
		}
		if (inet_ntop(family, addr, buf, IFADDR_TEXT_LEN))
			found = buf;
	}
	freeifaddrs(list);
	if (!found)
		buf[0] = '\0';
	return found;
}

char *getifaddr_any(char *buf, const char *ifname, int family)
{
	char *r = getifaddr(buf, ifname, family, 0);
	if (!r && family == AF_INET6)
		r = getifaddr(buf, ifname, family, 1);
	return r;
}

int ether_atoe(const char *a, unsigned char *e)
{
	memset(e, 0, 6);
	if (!a)
		return 0;
	unsigned char out[6];
	const char *p = a;
	for (int i = 0; i < 6; i++) {
		if (!isxdigit(static_cast<unsigned char>(p[0])) ||
		    !isxdigit(static_cast<unsigned char>(p[1])))
			return 0;
		auto hex = [](char c) {
			return isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
		};
		out[i] = static_cast<unsigned char>(hex(p[0]) << 4 | hex(p[1]));
		p += 2;
		if (i < 5) {
			if (*p != ':')
				return 0;
			p++;
		}
	}
	if (*p)
		return 0;
	memcpy(e, out, 6);
	return 1;
}

std::string get_if_list()
{
	std::string text, out;
	if (!read_text("/proc/net/dev", &text))
		return out;
	for_each_word(
		text,
		[&](std::string_view line) {
			size_t colon = line.find(':');
			if (colon == std::string_view::npos)
				return; // the two header lines
			std::string_view name = line.substr(0, colon);
			while (!name.empty() && isspace(static_cast<unsigned char>(name.front())))
				name.remove_prefix(1);
			if (name.empty())
				return;
			if (!out.empty())
				out += ' ';
			out.append(name);
		},
		"\n");
	return out;
}

char *getIfLists(char *buf, size_t size)
{
	if (!size)
		return buf;
	buf[0] = '\0';
	std::string all = get_if_list(), out;
	for_each_word(all, [&](std::string_view name) {
		size_t need = out.size() + (out.empty() ? 0 : 1) + name.size();
		if (need + 1 > size)
			return;
		if (!out.empty())
			out += ' ';
		out.append(name);
	});
	memcpy(buf, out.c_str(), out.size() + 1);
	return buf;
}

bool isbridge(const char *ifname)
{
	if (!valid_ifname(ifname))
		return false;
	return f_exists(("/sys/class/net/" + std::string(ifname) + "/bridge").c_str());
}

namespace {

// Octets of a dotted text of one to four decimal numbers (0-255, at most three
// digits each, nothing else): their count, or 0.
int parse_octets(const char *text, unsigned (&out)[4])
{
	int k = 0;
	const char *p = text;
	while (k < 4) {
		int digits = 0;
		unsigned v = 0;
		while (*p >= '0' && *p <= '9' && digits < 4) {
			v = v * 10 + (*p++ - '0');
			digits++;
		}
		if (digits == 0 || digits > 3 || v > 255)
			return 0;
		out[k++] = v;
		if (*p == '\0')
			return k;
		if (*p++ != '.')
			return 0;
	}
	return 0;
}

} // namespace

char *get_complete_ip(const char *start, const char *end, char *buf, size_t size)
{
	unsigned s[4], e[4];
	if (!start || !end || parse_octets(start, s) != 4)
		return nullptr;
	int k = parse_octets(end, e);
	if (k == 0)
		return nullptr;
	for (int i = 0; i < k; i++)
		s[4 - k + i] = e[i];
	snprintf(buf, size, "%u.%u.%u.%u", s[0], s[1], s[2], s[3]);
	return buf;
}

// ---- Names of servers ------------------------------------------------------------

bool valid_server_name(const char *name)
{
	if (!name)
		return false;
	in_addr a;
	if (inet_pton(AF_INET, name, &a) == 1)
		return true;
	size_t n = strlen(name);
	if (n == 0 || n > 253 || !isalnum(static_cast<unsigned char>(name[0])))
		return false;
	for (const char *p = name; *p; p++)
		if (!isalnum(static_cast<unsigned char>(*p)) && *p != '.' && *p != '-')
			return false;
	return true;
}

char *getIPFromName(const char *name, char *buf, size_t size)
{
	if (!buf || size < INET_ADDRSTRLEN)
		return buf;
	snprintf(buf, size, "0.0.0.0");
	if (!valid_server_name(name))
		return buf;
	in_addr a;
	if (inet_pton(AF_INET, name, &a) == 1) {
		inet_ntop(AF_INET, &a, buf, size);
		return buf;
	}
	addrinfo hints{};
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_DGRAM;
	addrinfo *res = nullptr;
	if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res)
		return buf;
	for (addrinfo *r = res; r; r = r->ai_next) {
		if (r->ai_family == AF_INET) {
			inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(r->ai_addr)->sin_addr, buf, size);
			break;
		}
	}
	freeaddrinfo(res);
	return buf;
}
