// IPv6: kernel support, the DHCPv6 client and server, router advertisements
// and the IPv6-in-IPv4 tunnel over the WAN. Provider values (the client's
// environment) and settings reach config files only after validation.
#include "core/daemons.h"
#include "lan/lan.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <unistd.h>

namespace {

// Runs the router's IPv6 side: kernel switches, the prefix client on the WAN, address server and
// router advertisements on the LAN, and a tunnel over IPv4. The *_conf_text functions build config
// text from nvram settings, and the start functions write it under /tmp before they launch a
// daemon. Control comes back through dhcp6c_state_main, which the generated client config names as
// its script: it stores prefix, DNS servers and names in nvram, then restarts radvd and dhcp6s,
// whose config builders read those settings. So nvram is the shared state, and it must be updated
// before the restarts.
constexpr const char *kIpv6Modules = "ipv6 tunnel4 ip_tunnel sit xfrm_algo esp6 ah6 mip6 tunnel6 ip6_tunnel "
				     "xfrm6_mode_beet xfrm6_mode_ro xfrm6_mode_transport xfrm6_mode_tunnel "
				     "xfrm6_tunnel xfrm_ipcomp ipcomp6";
constexpr const char *kIpv6ModulesDown =
	"ipcomp6 xfrm6_tunnel xfrm6_mode_tunnel xfrm6_mode_transport xfrm6_mode "
	"xfrm6_mode_beet ip6_tunnel tunnel6 mip6 ah6 esp6 ipv6";

// Narrower than valid_ifname, because these names also land in config text, where a space, quote,
// brace or semicolon would end the word. Null is accepted as input and gives false.
bool safe_ifname(const char *name)
{
	if (!name || !valid_ifname(name))
		return false;
	for (const char *p = name; *p; p++)
		if (!(isalnum(static_cast<unsigned char>(*p)) || *p == '.' || *p == '_' || *p == '-'))
			return false;
	return true;
}

bool valid_ipv6(std::string_view s)
{
	if (s.empty() || s.size() >= INET6_ADDRSTRLEN)
		return false;
	// inet_pton needs a terminated string, which a view into a word list is not. It takes a bare
	// address only, so "2001:db8::/32" fails.
	std::string t(s);
	in6_addr a;
	return inet_pton(AF_INET6, t.c_str(), &a) == 1;
}

// A domain name by label rules: letters, digits, '-' inside labels, dots
// between them (one trailing dot allowed), at most 253 characters.
bool valid_domain(std::string_view s)
{
	if (!s.empty() && s.back() == '.')
		s.remove_suffix(1);
	if (s.empty() || s.size() > 253)
		return false;
	size_t label = 0;
	for (size_t i = 0; i < s.size(); i++) {
		char c = s[i];
		if (c == '.') {
			// label is the length of the current label so far. Testing it first also protects s[i
			// - 1]: at i = 0 it is 0, so a leading dot returns before the index is used.
			if (label == 0 || s[i - 1] == '-')
				return false;
			label = 0;
			continue;
		}
		if (!(isalnum(static_cast<unsigned char>(c)) || (c == '-' && label > 0)))
			return false;
		if (++label > 63)
			return false;
	}
	// The loop looks for a closing '-' only when it meets a dot, so the last label is checked
	// here.
	return s.back() != '-';
}

bool even_hex(std::string_view s)
{
	if (s.empty() || s.size() % 2)
		return false;
	for (char c : s)
		if (!isxdigit(static_cast<unsigned char>(c)))
			return false;
	return true;
}

std::string trim(std::string_view s)
{
	while (!s.empty() && isspace(static_cast<unsigned char>(s.front())))
		s.remove_prefix(1);
	while (!s.empty() && isspace(static_cast<unsigned char>(s.back())))
		s.remove_suffix(1);
	return std::string(s);
}

// The interface's first global IPv6 address; empty when it has none.
std::string ipv6_addr_of(const char *ifname)
{
	char buf[IFADDR_TEXT_LEN];
	return getifaddr(buf, ifname, AF_INET6, 0) ? buf : "";
}

// The interface the IPv6 switches act on: the LAN bridge without a WAN.
std::string ipv6_face()
{
	// Both returns copy the text into the string, so the result does not depend on buf once the
	// function ends.
	char buf[32];
	if (nvram_match("wan_proto", "disabled"))
		return nvram_safe_get("lan_ifname");
	return safe_get_wan_face(buf);
}

void write_accept_ra(const std::string &ifname, const char *value)
{
	if (!safe_ifname(ifname.c_str())) {
		orvane_loginfo("ipv6", "skipping accept_ra of invalid interface name");
		return;
	}
	writeproc(("/proc/sys/net/ipv6/conf/" + ifname + "/accept_ra").c_str(), value);
}

// Builds the content of a DUID file: a two-byte length in host byte order, then the identifier it
// counts, 4 header bytes and the 6 bytes of the MAC. The length is therefore 10 and the whole 12
// bytes. A MAC that cannot be parsed gives an empty string.
std::string mac_duid(const char *mac)
{
	unsigned char hw[6];
	if (!mac || !ether_atoe(mac, hw))
		return "";
	std::string d(12, '\0');
	uint16_t len = 10;
	memcpy(&d[0], &len, 2);
	const unsigned char head[4] = {0, 3, 0, 1};
	memcpy(&d[2], head, 4);
	memcpy(&d[6], hw, 6);
	return d;
}

void write_duid(const char *path, const char *mac)
{
	// Removed first, so that a bad MAC leaves no file instead of the identifier of an earlier
	// start.
	unlink(path);
	std::string d = mac_duid(mac);
	if (!d.empty())
		write_file_atomic(path, d, 0644);
}

int pf_len()
{
	int n = atoi(nvram_safe_get("ipv6_pf_len"));
	// Text that is no number becomes 0 in atoi and so ends up at 64 too.
	return n >= 1 && n <= 128 ? n : 64;
}

int wan_mtu_value()
{
	int n = atoi(nvram_default_get("wan_mtu", "1500"));
	return n > 0 ? n : 1500;
}

// ipv6_mtu when it is a usable IPv6 link MTU, else the WAN MTU less sub.
int ipv6_mtu_value(int sub)
{
	const char *v = nvram_safe_get("ipv6_mtu");
	if (*v) {
		char *end;
		long n = strtol(v, &end, 10);
		// 1280 is the smallest MTU IPv6 allows on a link. A good setting is used as it stands,
		// without taking sub off. With sub 20 and a WAN MTU of 1500, "1492" gives 1492, while
		// "1200" is logged and gives 1480.
		if (!*end && n >= 1280 && n <= 65535)
			return static_cast<int>(n);
		orvane_loginfo("ipv6", "ipv6_mtu is no MTU of 1280-65535, using the WAN's");
	}
	return wan_mtu_value() - sub;
}

// Puts colons between the byte pairs, "0a1b2c" to "0a:1b:2c". A single last digit would be
// dropped, so the caller checks the text with even_hex first.
std::string raw_pairs(std::string_view hex)
{
	std::string out;
	for (size_t i = 0; i + 1 < hex.size(); i += 2) {
		if (!out.empty())
			out += ':';
		out += hex.substr(i, 2);
	}
	return out;
}

std::string raw_bytes(std::string_view text)
{
	char b[8];
	std::string out;
	// The unsigned type keeps bytes from 0x80 up at two digits; a negative char would print as
	// eight. Each byte brings its own leading colon, so the result can follow a header directly:
	// "AB" gives ":41:42".
	for (unsigned char c : text) {
		snprintf(b, sizeof b, ":%02X", c);
		out += b;
	}
	return out;
}

bool safe_text(std::string_view s)
{
	for (char c : s)
		if (c == '\r' || c == '\n' || c == '\0' || c == '"' || c == ';' || c == '\\')
			return false;
	return true;
}

void mangle_rule(const char *prog, const char *chain, std::initializer_list<const char *> rest)
{
	// Deleting before appending keeps repeated starts from piling up copies of a rule. On the
	// first start the delete finds nothing and its result is ignored. Since -A adds at the end,
	// the order of the calls is the order of the rules.
	for (const char *op : {"-D", "-A"}) {
		std::vector<const char *> argv = {prog, "-t", "mangle", op, chain};
		argv.insert(argv.end(), rest);
		argv.push_back(nullptr);
		_evalpid(argv.data(), nullptr, 0, nullptr);
	}
}

} // namespace

std::string dhcp6_duid(const char *mac) { return mac_duid(mac); }

// buf must hold 32 bytes. With port_swap at 1 the address is et1macaddr, or the system MAC passed
// through MAC_ADD when that setting is empty. et0macaddr_safe is used only if buf is still empty
// after that.
char *get_dhcp6c_mac(char *buf)
{
	buf[0] = 0;
	getSystemMac(buf, 32);
	if (nvram_matchi("port_swap", 1)) {
		if (*nvram_safe_get("et1macaddr"))
			snprintf(buf, 32, "%s", nvram_safe_get("et1macaddr"));
		else
			MAC_ADD(buf);
	}
	if (!*buf)
		snprintf(buf, 32, "%s", nvram_safe_get("et0macaddr_safe"));
	return buf;
}

std::string dhcp6c_conf_text(const char *face)
{
	// The interface block stays open here so that the dhcp_auth options below can be added to it;
	// the "};" in front of id-assoc pd closes it.
	std::string c = "interface " + std::string(face) +
			" {\n send ia-pd 0;\n send rapid-commit;\n request domain-name-servers;\n script "
			"\"/sbin/dhcp6c-state\";\n";
	if (nvram_match("wan_proto", "dhcp_auth")) {
		c += "send raw-option 6 00:0b:00:11:00:17:00:18;\n";
		const char *keys[][2] = {{"dhcp6c_authentication", "11"}, {"dhcp6c_clientid", "1"}};
		for (auto &k : keys) {
			const char *v = nvram_safe_get(k[0]);
			if (!*v)
				continue;
			if (!even_hex(v)) {
				orvane_loginfo("dhcp6c", "%s is no even-length hex text, left out", k[0]);
				continue;
			}
			c += std::string("send raw-option ") + k[1] + " " + raw_pairs(v) + ";\n";
		}
		char b[48];
		std::string vc = nvram_safe_get("dhcp6c_vendorclass");
		if (!vc.empty() && vc.size() <= 0xffff) {
			// The two bytes after the fixed ones are the length of the text, high byte first: 300
			// characters give 01:2C. The limit of 0xffff above keeps each half at two digits.
			snprintf(b, sizeof b, "send raw-option 16 00:00:04:0e:%02zX:%02zX", vc.size() >> 8,
				 vc.size() & 0xff);
			c += b + raw_bytes(vc) + ";\n";
		}
		std::string uc = nvram_safe_get("dhcp6c_userclass");
		if (!uc.empty() && uc.size() <= 0xffff) {
			snprintf(b, sizeof b, "send raw-option 15 %02zX:%02zX", uc.size() >> 8,
				 uc.size() & 0xff);
			c += b + raw_bytes(uc) + ";\n";
		}
	}
	int len = pf_len();
	c += "};\nid-assoc pd 0 {\nprefix ::/" + std::to_string(len) + " infinity;\n";
	// With dhcp6c_custom at "0" only br0 gets a prefix; any other value that reaches this point
	// takes the interface list from dnsipv6_interfaces.
	std::string faces = nvram_match("dhcp6c_custom", "0") ? "br0" : nvram_safe_get("dnsipv6_interfaces");
	if (faces.size() > 127)
		faces.resize(127);
	// The bits between the delegated prefix and the /64 of one LAN interface: a /56 leaves 8, a
	// /48 leaves 16. Prefixes longer than 64 would come out negative and are held at 0.
	int sla_len = 64 - len < 0 ? 0 : 64 - len;
	int id = 0;
	for_each_word(faces, [&](std::string_view w) {
		std::string name(w);
		if (name.size() > 31 || !safe_ifname(name.c_str())) {
			orvane_loginfo("dhcp6c", "skipping invalid prefix interface");
			return;
		}
		// id advances only for accepted names, so the numbering has no gaps: in "br0 a/b br1" the
		// middle word is skipped, and br0 gets 0 and br1 gets 1.
		c += " prefix-interface " + name + " {\n  sla-id " + std::to_string(id++) + ";\n  sla-len " +
		     std::to_string(sla_len) + ";\n };\n";
	});
	c += "};\nid-assoc na 0 { };\n";
	return c;
}

// Clients are given the router's own LAN address as DNS server when dnsmasq is on, else the valid
// IPv6 entries of the DNS list. start_dhcp6s has checked lan_ifname before it calls this.
std::string dhcp6s_conf_text()
{
	std::string c = "option refreshtime 900;\n";
	std::string servers;
	if (nvram_matchi("dnsmasq_enable", 1)) {
		std::string a = ipv6_addr_of(nvram_safe_get("lan_ifname"));
		if (!a.empty())
			servers = " " + a;
	} else {
		for_each_word(get_dns_list(2), [&](std::string_view w) {
			if (valid_ipv6(w))
				servers += " " + std::string(w);
		});
	}
	if (!servers.empty())
		c += "option domain-name-servers" + servers + ";\n";
	std::string dom = nvram_safe_get("ipv6_get_domain");
	if (!dom.empty()) {
		if (valid_domain(dom))
			c += "option domain-name \"" + dom + "\";\n";
		else
			orvane_loginfo("dhcp6s", "invalid domain name left out");
	}
	c += "\ninterface " + std::string(nvram_safe_get("lan_ifname")) + " {\n";
	std::string prefix = nvram_safe_get("ipv6_prefix");
	bool pool = nvram_matchi("dhcp6s_seq_ips", 1);
	// The range is made by appending text to the prefix, which gives an address only after a
	// closing "::": "2001:db8:1:2::" becomes 2001:db8:1:2::1000 to 2001:db8:1:2::ffff. Without
	// such a prefix the rest of the file is still written.
	if (pool && !(valid_ipv6(prefix) && prefix.size() >= 2 && prefix.substr(prefix.size() - 2) == "::")) {
		orvane_loginfo("dhcp6s", "no valid prefix, no address pool");
		pool = false;
	}
	if (pool)
		c += "\tallow rapid-commit;\n\taddress-pool pool1 30 86400;\n};\npool pool1 {\n \t range " +
		     prefix + "1000 to " + prefix + "ffff;\n};\n";
	else
		c += "\tallow rapid-commit;\n};\n";
	const char *hosts = nvram_safe_get("dhcp6s_hosts");
	if (*hosts)
		c += "\n" + std::string(hosts) + "\n";
	return c;
}

// The radvd configuration; empty when it cannot be built (logged).
std::string radvd_conf_text()
{
	// True when dhcp6s has addresses to hand out, from the pool or from host entries. The
	// advertisement then sets the managed flag and turns autonomous addressing off, so clients ask
	// dhcp6s instead of forming their own address.
	bool managed = nvram_matchi("dhcp6s_enable", 1) &&
		       (nvram_matchi("dhcp6s_seq_ips", 1) || *nvram_safe_get("dhcp6s_hosts"));
	// 20 bytes is the IPv4 header that a tunnel puts around each packet; only the native type
	// keeps the full WAN MTU.
	int mtu = ipv6_mtu_value(nvram_match("ipv6_typ", "ipv6native") ? 0 : 20);
	const char *lan = nvram_safe_get("lan_ifname");
	if (!safe_ifname(lan)) {
		orvane_loginfo("radvd", "invalid LAN interface name, not started");
		return "";
	}
	bool to4 = nvram_match("ipv6_typ", "ipv6to4");
	std::string prefix = to4 ? "0:0:0:1::" : nvram_safe_get("ipv6_prefix");
	if (prefix.empty() || !valid_ipv6(prefix)) {
		if (!prefix.empty())
			orvane_loginfo("radvd", "invalid prefix, advertising ::");
		// With ::/64 radvd announces the prefixes it finds on the interface itself, so a missing
		// prefix does not stop the start.
		prefix = "::";
	}
	std::string base;
	if (to4) {
		char face[32];
		safe_get_wan_face(face);
		if (!safe_ifname(face)) {
			orvane_loginfo("radvd", "6to4 without a WAN interface, not started");
			return "";
		}
		base = std::string("  Base6to4Interface ") + face + ";\n";
	}
	char head[512];
	snprintf(head, sizeof head,
		 "interface %s\n{\n IgnoreIfMissing on;\n AdvSendAdvert on;\n MinRtrAdvInterval 3;\n "
		 "MaxRtrAdvInterval "
		 "10;\n AdvHomeAgentFlag off;\n AdvManagedFlag %s;\n AdvOtherConfigFlag on;\n AdvLinkMTU "
		 "%d;\n prefix "
		 "%s/64 \n {\n  AdvOnLink on;\n  AdvAutonomous %s;\n  AdvValidLifetime 30;\n  "
		 "AdvPreferredLifetime "
		 "20;\n%s };\n",
		 lan, managed ? "on" : "off", mtu, prefix.c_str(), managed ? "off" : "on", base.c_str());
	std::string c = head;
	std::string rdnss;
	int n = 0;
	for_each_word(get_dns_list(2), [&](std::string_view w) {
		// Invalid words do not use up one of the three places.
		if (valid_ipv6(w) && n < 3) {
			rdnss += " " + std::string(w);
			n++;
		}
	});
	if (!rdnss.empty())
		c += " RDNSS" + rdnss + "{};\n";
	c += "};\n";
	return c;
}

// Collects every change first and restarts the services once at the end, or not at all when the
// event brought nothing new. The |= matters: a || would skip the later set_if_changed calls after
// the first change and leave their settings old.
int dhcp6c_state_main(int, char **)
{
	if (!getenv("PATH"))
		setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin", 1);
	std::string addr = ipv6_addr_of(nvram_safe_get("lan_ifname"));
	bool changed = set_if_changed("ipv6_rtr_addr", addr.empty() ? nullptr : addr.c_str());
	in6_addr a;
	const char *rtr = nvram_safe_get("ipv6_rtr_addr");
	if (inet_pton(AF_INET6, rtr, &a) == 1) {
		int len = pf_len();
		// Clears the host bits, from bit len to bit 127, counting from the top of byte 0. With len
		// 56, 2001:db8:1:2ff::1 becomes 2001:db8:1:200::. A length of 128 clears nothing.
		for (int bit = len; bit < 128; bit++)
			a.s6_addr[bit / 8] &= static_cast<unsigned char>(~(0x80 >> (bit % 8)));
		char text[INET6_ADDRSTRLEN];
		inet_ntop(AF_INET6, &a, text, sizeof text);
		changed |= set_if_changed("ipv6_prefix", text);
	}
	// What the provider sent, each item checked: addresses by inet_pton,
	// names by label rules; anything else is dropped and logged.
	struct {
		const char *key, *env;
		bool addresses;
	} items[] = {
		{"ipv6_get_dns", "new_domain_name_servers", true},
		{"ipv6_get_domain", "new_domain_name", false},
		{"ipv6_get_sip_name", "new_sip_name", false},
		{"ipv6_get_sip_servers", "new_sip_servers", true},
	};
	for (auto &it : items) {
		const char *raw = getenv(it.env);
		std::string out;
		if (raw) {
			for_each_word(trim(raw), [&](std::string_view w) {
				bool ok = it.addresses ? valid_ipv6(w) : valid_domain(w);
				if (!ok) {
					orvane_loginfo("dhcp6c", "invalid %s word dropped", it.env);
					return;
				}
				if (!out.empty())
					out += ' ';
				out += w;
			});
		}
		// A variable that is not set, or one without a valid word, ends up here as null, so a
		// value from an earlier event is not passed on as current.
		changed |= set_if_changed(it.key, out.empty() ? nullptr : out.c_str());
	}
	if (!changed)
		return 0;
	dns_to_resolv();
	// Both config files are built anew from the settings stored above, so these calls have to come
	// after the last set_if_changed.
	stop_radvd();
	start_radvd();
	stop_dhcp6s();
	start_dhcp6s();
	return 0;
}

void start_dhcp6c()
{
	if (!nvram_matchi("ipv6_enable", 1) || !nvram_match("ipv6_typ", "ipv6pd"))
		return;
	// Drops what an earlier lease left, so that the radvd and dhcp6s configs are not built on an
	// old prefix while the client waits for an answer.
	nvram_unset("ipv6_prefix");
	nvram_unset("ipv6_rtr_addr");
	nvram_unset("ipv6_get_dns");
	char mac[32];
	write_duid("/var/dhcp6c_duid", get_dhcp6c_mac(mac));
	char face[32];
	safe_get_wan_face(face);
	if (!safe_ifname(face)) {
		orvane_loginfo("dhcp6c", "invalid WAN interface name, not started");
		return;
	}
	// The client file holds the authentication option and client id: 0600.
	if (!nvram_matchi("dhcp6c_custom", 1))
		write_file_atomic("/tmp/dhcp6c.conf", dhcp6c_conf_text(face), 0600);
	else if (nvram_get("dhcp6c_conf"))
		write_file_atomic("/tmp/dhcp6c.conf", nvram_safe_get("dhcp6c_conf"), 0600);
	if (nvram_match("wan_priority", "1") && isvlan(face)) {
		// The map turns packet priority into the VLAN priority: 0 is sent as 6, and 1 as 0. The
		// rules below give marked traffic class 0:1, so it leaves with VLAN priority 0, while
		// DHCPv6 requests get 0:0 and leave with 6.
		eval_va("vconfig", "set_egress_map", face, "0", "6");
		eval_va("vconfig", "set_egress_map", face, "1", "0");
		insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter "
		       "ip6table_mangle xt_DSCP "
		       "xt_CLASSIFY");
		for (const char *prog : {"iptables", "ip6tables"}) {
			mangle_rule(prog, "PREROUTING", {"-i", face, "-j", "MARK", "--set-mark", "0x100000"});
			mangle_rule(prog, "POSTROUTING",
				    {"-o", face, "-j", "MARK", "--set-mark", "0x100000"});
			mangle_rule(prog, "POSTROUTING",
				    {"-m", "mark", "--mark", "0x100000", "-j", "CLASSIFY", "--set-class",
				     "0:1"});
		}
		// Must come after the general CLASSIFY rule: that target does not end the walk through the
		// chain, so the last match decides the class.
		mangle_rule("ip6tables", "POSTROUTING",
			    {"-o", face, "-p", "udp", "--dport", "547", "-j", "CLASSIFY", "--set-class",
			     "0:0"});
	}
	if (nvram_match("dhcp6c_norelease", "1"))
		eval_va("dhcp6c", "-n", "-c", "/tmp/dhcp6c.conf", "-T", "LL", face);
	else
		eval_va("dhcp6c", "-c", "/tmp/dhcp6c.conf", "-T", "LL", face);
}

void stop_dhcp6c() { stop_daemon_process("dhcp6c", "daemon"); }

void start_dhcp6s()
{
	if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("dhcp6s_enable", 1))
		return;
	write_duid("/var/dhcp6s_duid", nvram_safe_get("lan_hwaddr"));
	const char *lan = nvram_safe_get("lan_ifname");
	if (!safe_ifname(lan)) {
		orvane_loginfo("dhcp6s", "invalid LAN interface name, not started");
		return;
	}
	// A generated config that cannot be written ends the start. In custom mode without a
	// dhcp6s_conf setting, the file is left as it is and the server is started with it.
	if (!nvram_matchi("dhcp6s_custom", 1)) {
		if (write_file_atomic("/tmp/dhcp6s.conf", dhcp6s_conf_text(), 0644) != 0) {
			orvane_loginfo("dhcp6s", "cannot write /tmp/dhcp6s.conf");
			return;
		}
	} else if (nvram_get("dhcp6s_conf")) {
		write_file_atomic("/tmp/dhcp6s.conf", nvram_safe_get("dhcp6s_conf"), 0644);
	}
	eval_va("dhcp6s", "-c", "/tmp/dhcp6s.conf", lan);
}

void stop_dhcp6s() { stop_daemon_process("dhcp6s", "daemon"); }

void start_ipv6()
{
	const char *on = nvram_safe_get("ipv6_enable");
	if (!*on || !strcmp(on, "0")) {
		writeproc("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
		return;
	}
	// The modules come first, since the /proc/sys/net/ipv6 tree written below exists only once
	// ipv6 is in the kernel.
	insmod(kIpv6Modules);
	// With 2 the interface accepts router advertisements even while forwarding is on. start_radvd
	// turns forwarding on, and at 1 the kernel would then ignore them.
	write_accept_ra(ipv6_face(), "2");
	writeproc("/proc/sys/net/ipv6/conf/all/disable_ipv6", "0");
	orvane_loginfo("ipv6", "successfully started");
}

void stop_ipv6()
{
	rmmod(kIpv6ModulesDown);
	write_accept_ra(ipv6_face(), "1");
	writeproc("/proc/sys/net/ipv6/conf/all/disable_ipv6", "1");
	orvane_loginfo("ipv6", "successfully stopped");
}

void start_radvd()
{
	if (!nvram_matchi("ipv6_enable", 1) || !nvram_matchi("radvd_enable", 1)) {
		// When IPv6 or radvd is switched off this call stops a running daemon, so start_radvd is
		// enough to apply a changed setting.
		stop_radvd();
		return;
	}
	writeproc("/proc/sys/net/ipv6/conf/all/forwarding", "1");
	if (!nvram_matchi("radvd_custom", 1)) {
		std::string c = radvd_conf_text();
		if (c.empty() || write_file_atomic("/tmp/radvd.conf", c, 0644) != 0)
			return;
	} else {
		write_file_atomic("/tmp/radvd.conf", nvram_safe_get("radvd_conf"), 0644);
	}
	// The file is written by now, so a running radvd only has to read it again; a new process is
	// launched only if the reload does not return 0.
	if (reload_daemon("radvd") == 0)
		return;
	eval_va("radvd", "-C", "/tmp/radvd.conf");
}

void stop_radvd()
{
	stop_daemon_process("radvd", "daemon");
	unlink("/var/run/radvd.pid");
}

void restart_radvd() { start_radvd(); }

void stop_ipv6_tunnel(const char *ifname)
{
	const char *typ = nvram_safe_get("ipv6_typ");
	// 6rd and 6to4 use the tunnel name passed in, while ipv6in4 uses the fixed name ip6tun, so
	// ifname may be null for the latter.
	bool six = !strcmp(typ, "ipv6rd") || !strcmp(typ, "ipv6to4");
	if (six && safe_ifname(ifname))
		eval_va("ip", "tunnel", "del", ifname);
	if (!strcmp(typ, "ipv6in4"))
		eval_va("ip", "tunnel", "del", "ip6tun");
	const char *lan = nvram_safe_get("lan_ifname");
	// The flush is limited to global scope, so the LAN keeps its link-local address.
	if (six && safe_ifname(lan))
		eval_va("ip", "-6", "addr", "flush", "dev", lan, "scope", "global");
}

void start_ipv6in4_tunnel(const char *ifname)
{
	int mtu = ipv6_mtu_value(20);
	// With ipv6_typ at ipv6in4 this removes an ip6tun from an earlier start, which would make the
	// add below fail. It runs before the end points are checked, so bad ones leave no tunnel at
	// all.
	stop_ipv6_tunnel(ifname);
	std::string local = get_wan_ipaddr();
	std::string remote = nvram_safe_get("ipv6_tun_end_ipv4");
	in_addr v4;
	if (inet_pton(AF_INET, local.c_str(), &v4) != 1 || inet_pton(AF_INET, remote.c_str(), &v4) != 1) {
		orvane_loginfo("ipv6", "tunnel end points are no IPv4 addresses, no tunnel");
		return;
	}
	std::string m = std::to_string(mtu);
	eval_va("ip", "tunnel", "add", "ip6tun", "mode", "sit", "ttl", "64", "local", local.c_str(), "remote",
		remote.c_str());
	eval_va("ip", "link", "set", "ip6tun", "mtu", m.c_str());
	eval_va("ip", "link", "set", "ip6tun", "up");
	std::string client = nvram_safe_get("ipv6_tun_client_addr");
	std::string cpref = nvram_safe_get("ipv6_tun_client_addr_pref");
	int cp = atoi(cpref.c_str());
	// An empty or non-numeric length is 0 after atoi and fails the range. Only the address is left
	// out then; the tunnel, the LAN address and the route are still set up.
	if (valid_ipv6(client) && cp >= 1 && cp <= 128)
		eval_va("ip", "-6", "addr", "add", (client + "/" + std::to_string(cp)).c_str(), "dev",
			"ip6tun");
	else
		orvane_loginfo("ipv6", "invalid tunnel client address left out");
	std::string prefix = nvram_safe_get("ipv6_prefix");
	const char *lan = nvram_safe_get("lan_ifname");
	if (valid_ipv6(prefix) && safe_ifname(lan))
		eval_va("ip", "-6", "addr", "add", (prefix + "/" + std::to_string(pf_len())).c_str(), "dev",
			lan);
	else
		orvane_loginfo("ipv6", "invalid LAN prefix left out");
	// 2000::/3 covers the global unicast range, so Internet traffic takes the tunnel while
	// link-local and unique local addresses do not.
	eval_va("ip", "-6", "route", "add", "2000::/3", "dev", "ip6tun");
}
