/*
 * Runs the dnsmasq service against a settings store and FakeSys, and checks what it wrote and
 * started. Settings go in through nvram_set, start_dnsmasq turns them into files and a daemon
 * start, and sys.files, sys.procs and sys.take() show the outcome. Tests of the service mostly
 * apply a common LAN first and their own settings on top, so the order of those calls matters. The
 * configuration text is compared with one golden file per named case. The last tests check field
 * lookup, change detection and platform helpers, mostly with small tables.
 */
#include "lan/lan.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "services/services.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char *, const char *>>;
using Calls = std::vector<std::string>;

// A LAN served by the router: br0 192.168.1.1/24, range from .100, 50 leases.
const Settings kLan = {
	{"lan_ifname", "br0"},
	{"lan_ipaddr", "192.168.1.1"},
	{"lan_netmask", "255.255.255.0"},
	{"lan_proto", "dhcp"},
	{"dnsmasq_enable", "1"},
	{"dhcpfwd_enable", "0"},
	{"dhcp_start", "192.168.1.100"},
	{"dhcp_num", "50"},
	{"dhcp_lease", "1440"},
	{"wan_ifname", "eth0"},
	{"wan_proto", "dhcp"},
};

std::string golden_dir() { return std::string(ORVANE_SOURCE_DIR) + "/tests/services/dnsmasq/"; }

// A missing file reads as an empty string, which ConfCases reports as a failure of its own. Binary
// mode keeps the comparison exact to the byte.
std::string read_golden(const std::string &name)
{
	std::ifstream in(golden_dir() + name + ".conf", std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// A key already in the store takes the new value and keys not named keep theirs, so a later call
// refines an earlier one.
void apply(const Settings &settings)
{
	for (const auto &[k, v] : settings)
		nvram_set(k, v);
}

struct Dnsmasq : ::testing::Test {
	TempStore store;
	FakeSys sys;
	// The marker keeps a file that was never written apart from one written empty.
	std::string file(const char *path)
	{
		auto it = sys.files.find(path);
		return it == sys.files.end() ? "<missing>" : it->second;
	}
};

} // namespace

// Settings -> /tmp/dnsmasq.conf, compared with the golden files beside this
// test (ORVANE_UPDATE_GOLDEN=1 rewrites them). The same files go through the
// real dnsmasq's parser in tests/services/dnsmasq_conf.sandbox.sh.
TEST_F(Dnsmasq, ConfCases)
{
	struct {
		const char *name;
		Settings settings;
	} dnsmasq_conf_cases[] = {
		{"lan",
		 {{"wan_domain", "lan"},
		  {"wan_wins", "192.168.1.5"},
		  {"static_leasenum", "2"},
		  {"static_leases",
		   "00:11:22:33:44:55=printer=192.168.1.20 aa:bb:cc:dd:ee:ff=nas=192.168.1.21=60"}}},
		// The last address carries into the third octet; scope eth1 adds 20
		// leases, Off and unusable scopes add nothing.
		{"carry_and_scopes",
		 {{"lan_ipaddr", "10.0.0.1"},
		  {"lan_netmask", "255.255.254.0"},
		  {"dhcp_start", "10.0.0.250"},
		  {"dhcp_num", "10"},
		  {"wan_get_domain", "isp.example"},
		  {"mdhcpd_count", "3"},
		  {"mdhcpd", "eth1>On>100>20 eth2>Off>1>5>60 eth3>On>10>5>60"},
		  {"eth1_ipaddr", "172.16.5.1"},
		  {"eth1_netmask", "255.255.255.0"},
		  {"eth2_ipaddr", "172.16.6.1"},
		  {"eth2_netmask", "255.255.255.0"}}},
		// Ends beyond the /24 (dnsmasq would refuse the file): cut below
		// the broadcast; so is a scope's.
		{"range_cut_at_subnet",
		 {{"dhcp_start", "192.168.1.250"},
		  {"dhcp_num", "10"},
		  {"mdhcpd_count", "1"},
		  {"mdhcpd", "eth1>On>250>20"},
		  {"eth1_ipaddr", "172.16.5.1"},
		  {"eth1_netmask", "255.255.255.0"}}},
		{"upstream_dns_ipv4_only",
		 {{"dns_dnsmasq", "0"}, {"wan_dns", "1.1.1.1 2606:4700::1111"}, {"ipv6_enable", "0"}}},
		{"ipv6_rastate0",
		 {{"ipv6_enable", "1"},
		  {"dnsipv6_enable", "1"},
		  {"dnsipv6_rastate", "0"},
		  {"dnsipv6_interfaces", "br0 bad/if"},
		  {"dnsipv6_range_start", "1000"},
		  {"dnsipv6_range_end", "2000"},
		  {"dnsipv6_leasetime", "0"},
		  {"dnsipv6_ralifetime", "1800"},
		  {"dns_dnsmasq", "0"},
		  {"wan_dns", "1.1.1.1 2606:4700::1111"}}},
		{"ipv6_rastate1",
		 {{"ipv6_enable", "1"},
		  {"dnsipv6_enable", "1"},
		  {"dnsipv6_rastate", "1"},
		  {"dnsipv6_interfaces", "br0"},
		  {"dnsipv6_range_start", "1000"},
		  {"dnsipv6_range_end", "2000"},
		  {"dnsipv6_leasetime", "60"},
		  {"dnsipv6_ralifetime", "1800"}}},
		{"ipv6_rastate2",
		 {{"ipv6_enable", "1"},
		  {"dnsipv6_enable", "1"},
		  {"dnsipv6_rastate", "2"},
		  {"dnsipv6_interfaces", "br0 wlan0"},
		  {"dnsipv6_ralifetime", ""}}},
		{"user_cache_size", {{"dnsmasq_options", "cache-size=5000\nlog-queries\n"}}},
		// Listen by address: empty and bad items of the extra list left out.
		{"pptpd_listen",
		 {{"pptpd_enable", "1"},
		  {"dnsmasq_addlisten", "10.9.9.9,,bad,"},
		  {"oet_tunnels", "2"},
		  {"oet1_en", "1"},
		  {"oet1_ipaddr", "10.8.0.1"},
		  {"oet2_en", "0"},
		  {"oet2_ipaddr", "10.8.1.1"},
		  {"mdhcpd_count", "1"},
		  {"mdhcpd", "eth1>On>100>20"},
		  {"eth1_ipaddr", "172.16.5.1"},
		  {"eth1_netmask", "255.255.255.0"}}},
		{"interface_extras",
		 {{"dnsmasq_addif", "tun0,,eth5"},
		  {"dnsmasq_addifvpn", ""},
		  {"oet_tunnels", "1"},
		  {"oet1_en", "1"},
		  {"oet1_ipaddr", "10.8.0.1"}}},
		{"hotspot", {{"chilli_enable", "1"}, {"chilli_interface", "wlan0"}}},
		// A relay serves the LAN: no DHCP block, and no interface but loopback.
		{"relay", {{"dhcpfwd_enable", "1"}}},
		{"nvram_leases_switches_lists",
		 {{"dhcpd_usenvram", "1"},
		  {"dnsmasq_strict", "1"},
		  {"auth_dnsmasq", "1"},
		  {"dnssec_proxy", "1"},
		  {"dnsmasq_rc", "1"},
		  {"dnsmasq_no_dns_rebind", "1"},
		  {"dnsmasq_add_mac", "1"},
		  {"dnsmasq_ubnt_telemetry", "1"},
		  {"dns_redirectdot", "1"},
		  {"dnsmasq_cachesize", "300"},
		  {"dnsmasq_forward_max", "40"}}},
		// Values that would make dnsmasq refuse the file: each is left out.
		{"hostile",
		 {{"wan_wins", "1.2.3.4\nserver=/x/"},
		  {"wan_get_domain", "evil\"domain"},
		  {"dhcp_num", "many"},
		  {"static_leasenum", "7"},
		  {"static_leases", "00:11:22:33:44:66=a,b=192.168.1.30 00:11:22:33:44:77=ok=192.168.1.300 "
				    "00:11:22:33:44:78=ok2=192.168.1.31=forever 00:11:22:33:44:88=only "
				    "00:11:22:33:4=bad=192.168.1.32 00:11:22:33:44:*=cam=192.168.1.40=static "
				    "00:11:22:33:44:99=good=192.168.1.41=0"},
		  {"mdhcpd_count", "2"},
		  {"mdhcpd", "eth1>On>x>20 eth2>On>10>5>60"},
		  {"eth1_ipaddr", "172.16.5.1"},
		  {"eth1_netmask", "255.255.255.0"},
		  {"eth2_ipaddr", "172.16.6.1"},
		  {"eth2_netmask", "255.0.255.0"},
		  {"dnsmasq_cachesize", "lots"},
		  {"dnsmasq_addif", "a b"}}},
	};
	// The variable's presence decides, not its value, so setting it to 0 rewrites the files too.
	bool update = getenv("ORVANE_UPDATE_GOLDEN") != nullptr;
	for (auto &c : dnsmasq_conf_cases) {
		SCOPED_TRACE(c.name);
		// Each row gets a store and system of its own in place of the fixture's, or settings of
		// one row would carry over into the next.
		TempStore s;
		FakeSys f;
		apply(kLan);
		apply(c.settings);
		start_dnsmasq();
		auto it = f.files.find("/tmp/dnsmasq.conf");
		// Has to stop the test, since the iterator is dereferenced in both branches below.
		ASSERT_NE(it, f.files.end());
		if (update) {
			// In update mode nothing is compared and the new text is taken as it is, so the
			// changed golden files have to be read by a person.
			std::ofstream(golden_dir() + c.name + ".conf", std::ios::binary) << it->second;
			continue;
		}
		std::string want = read_golden(c.name);
		// Checked on its own so that a missing golden file is named, rather than shown as a
		// difference over the whole text.
		ASSERT_FALSE(want.empty()) << "no golden file " << c.name;
		EXPECT_EQ(it->second, want);
	}
}

TEST_F(Dnsmasq, WritesFilesAndStartsDaemon)
{
	apply(kLan);
	apply({{"wan_dns", "1.1.1.1"}});
	start_dnsmasq();
	Calls calls = sys.take();
	Calls writes, runs;
	for (const std::string &c : calls) {
		// Calls of other kinds are ignored, but the order within each of the two lists is still
		// compared.
		if (c.starts_with("write_file "))
			writes.push_back(c);
		if (c.starts_with("run ") || c.starts_with("start "))
			runs.push_back(c);
	}
	EXPECT_EQ(writes, (Calls{"write_file /tmp/dnsmasq.conf 0644", "write_file /tmp/resolv.dnsmasq 0644",
				 "write_file /tmp/resolv.conf 0644"}));
	EXPECT_EQ(runs, (Calls{"run dnsmasq -u root -g root -C /tmp/dnsmasq.conf"}));
	// The upstream server goes into the file for dnsmasq, apart from /tmp/resolv.conf.
	EXPECT_EQ(file("/tmp/resolv.dnsmasq"), "nameserver 1.1.1.1\n");
	// Defaults of the cache lines are stored.
	EXPECT_STREQ(nvram_safe_get("dnsmasq_cachesize"), "1500");
	EXPECT_STREQ(nvram_safe_get("dnsmasq_forward_max"), "150");

	// The user's own file on flash is the one dnsmasq starts with.
	nvram_set("jffs_mounted", "1");
	sys.files["/jffs/etc/dnsmasq.conf"] = "port=53\n";
	start_dnsmasq();
	// The list still holds the command of the first start, while take() returns only what was
	// recorded since it was last called.
	runs.clear();
	for (const std::string &c : sys.take())
		if (c.starts_with("run "))
			runs.push_back(c);
	EXPECT_EQ(runs, (Calls{"run dnsmasq -u root -g root -C /jffs/etc/dnsmasq.conf"}));
}

TEST_F(Dnsmasq, DisabledStopsAndWritesNothing)
{
	apply(kLan);
	// Both settings are needed here: with a DHCP LAN the service would switch itself on again, as
	// the second half of this test shows.
	apply({{"lan_proto", "static"}, {"dnsmasq_enable", "0"}});
	// A daemon already running gives the start something to stop.
	sys.daemon("dnsmasq");
	start_dnsmasq();
	EXPECT_EQ(sys.files.count("/tmp/dnsmasq.conf"), 0u);
	EXPECT_EQ(sys.procs.count("dnsmasq"), 0u);
	for (const std::string &c : sys.take())
		EXPECT_FALSE(c.starts_with("run dnsmasq")) << c;

	// A DHCP LAN switches dnsmasq on.
	nvram_set("lan_proto", "dhcp");
	// The start itself changes the stored "0" to "1", so the setting afterwards agrees with what
	// runs.
	start_dnsmasq();
	EXPECT_STREQ(nvram_safe_get("dnsmasq_enable"), "1");
	EXPECT_NE(file("/tmp/dnsmasq.conf"), "<missing>");
}

TEST_F(Dnsmasq, ConfFailureStartsNothing)
{
	apply(kLan);
	// With the fake's root in a directory that does not exist, the configuration cannot be
	// written. The daemon must then stay down rather than start without its file.
	sys.root = "/nonexistent-root-of-this-test";
	testing::internal::CaptureStderr();
	start_dnsmasq();
	// Fetching the text also ends the capture, so messages of the checks below reach the terminal
	// again.
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("/tmp/dnsmasq.conf: "), std::string::npos) << err;
	for (const std::string &c : sys.take())
		EXPECT_FALSE(c.starts_with("run dnsmasq")) << c;
}

// Stored lease records of fixed addresses are cleared once per change of the
// fixed leases; the hosts file names them.
TEST_F(Dnsmasq, FixedLeasesClearRecordsOncePerChange)
{
	apply(kLan);
	apply({{"lan_domain", "lan"},
	       {"static_leasenum", "1"},
	       {"static_leases", "00:11:22:33:44:55=printer=192.168.1.20"},
	       {"dnsmasq_lease_192.168.1.20", "0 00:11:22:33:44:55 192.168.1.20 old *"}});
	// The store holds no trace of earlier fixed leases, so the first start counts as a change and
	// clears the old record.
	start_dnsmasq();
	EXPECT_EQ(nvram_get("dnsmasq_lease_192.168.1.20"), nullptr);
	std::string hosts = file("/tmp/hosts");
	EXPECT_NE(hosts.find("192.168.1.20\tprinter.lan"), std::string::npos) << hosts;

	// A record put back while the fixed leases stay the same must survive the next start.
	nvram_set("dnsmasq_lease_192.168.1.20", "kept");
	start_dnsmasq();
	EXPECT_STREQ(nvram_safe_get("dnsmasq_lease_192.168.1.20"), "kept");

	// Only the last octet of the hardware address differs, 55 becoming 56, with name and IP
	// address as before. That is still a change, so the record goes again.
	nvram_set("static_leases", "00:11:22:33:44:56=printer=192.168.1.20");
	start_dnsmasq();
	EXPECT_EQ(nvram_get("dnsmasq_lease_192.168.1.20"), nullptr);
}

TEST_F(Dnsmasq, ClearResolvAndStop)
{
	sys.daemon("dnsmasq");
	start_dns_clear_resolv();
	// The file is left with a single space and not empty.
	EXPECT_EQ(file("/tmp/resolv.conf"), " ");
	EXPECT_EQ(sys.procs.count("dnsmasq"), 0u);
}

TEST(DnsmasqFields, MdhcpdFieldsAndConditions)
{
	TempStore store;
	FakeSys sys;
	nvram_set("mdhcpd", "eth1>On>100>20>600 eth2>Off>1>5 eth3");
	// index picks the scope between blanks and field the part between ">" signs. A scope without a
	// lease time gets 3660, as "eth3" does, while its other missing fields are empty. Past the
	// last scope even field 4 is empty, as are fields -1 and 5.
	struct {
		int field, index;
		const char *want;
	} cases[] = {
		{0, 0, "eth1"}, {4, 0, "600"},  {1, 1, "Off"}, {4, 1, "3660"}, {3, 1, "5"}, {0, 2, "eth3"},
		{1, 2, ""},     {4, 2, "3660"}, {0, 3, ""},    {4, 3, ""},     {5, 0, ""},  {-1, 0, ""},
	};
	for (auto &c : cases)
		EXPECT_EQ(get_mdhcpd_field(c.field, c.index), c.want) << c.field << "," << c.index;

	// The two answers differ on purpose. A static LAN, another DHCP server or a "wet" radio mode
	// turns off only the address service, while a relay takes dnsmasq off the LAN altogether
	// unless dns_crypt is set.
	struct {
		Settings settings;
		bool on_lan, server;
	} conds[] = {
		{{{"lan_proto", "dhcp"}}, true, true},
		{{{"lan_proto", "dhcp"}, {"dhcpfwd_enable", "1"}}, false, false},
		{{{"lan_proto", "dhcp"}, {"dhcpfwd_enable", "1"}, {"dns_crypt", "1"}}, true, false},
		{{{"lan_proto", "static"}}, true, false},
		{{{"lan_proto", "dhcp"}, {"lan_dhcpaddr", "10.0.0.5"}}, true, false},
		{{{"lan_proto", "dhcp"}, {"wlan0_mode", "wet"}}, true, false},
	};
	for (auto &c : conds) {
		// A store per row, or dhcpfwd_enable from one row would still be set in the next.
		TempStore s;
		apply(c.settings);
		EXPECT_EQ(dnsmasq_on_lan(), c.on_lan);
		EXPECT_EQ(dhcp_server_on_lan(), c.server);
	}
}

TEST(SetIfChanged, TellsChangesAndUnsetsAbsentValues)
{
	TempStore store;
	EXPECT_TRUE(set_if_changed("k", "a"));
	EXPECT_FALSE(set_if_changed("k", "a"));
	EXPECT_TRUE(set_if_changed("k", "b"));
	EXPECT_STREQ(nvram_safe_get("k"), "b");
	// Null unsets the key, which counts as a change only while a value is there.
	EXPECT_TRUE(set_if_changed("k", nullptr));
	EXPECT_EQ(nvram_get("k"), nullptr);
	EXPECT_FALSE(set_if_changed("k", nullptr));
	// For an unset key an empty text is no change either: absent and empty compare as equal.
	EXPECT_FALSE(set_if_changed("k", ""));
}

TEST(PlatformCalls, MacInterfacesConfigPaths)
{
	// Only six pairs of hex digits joined by colons pass, in either letter case. A trailing colon,
	// dashes or a missing pair make the whole text invalid.
	struct {
		const char *text;
		int ok;
		unsigned char bytes[6];
	} macs[] = {
		{"00:1a:2B:3c:4D:ff", 1, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xff}},
		{"00:1a:2b:3c:4d", 0, {}},
		{"00:1a:2b:3c:4d:ff:", 0, {}},
		{"00-1a-2b-3c-4d-ff", 0, {}},
		{"0g:1a:2b:3c:4d:ff", 0, {}},
		{"", 0, {}},
	};
	for (auto &m : macs) {
		unsigned char e[6];
		// The filler shows that a rejected text leaves all six bytes zero, rather than untouched
		// or partly filled.
		memset(e, 0x55, sizeof e);
		EXPECT_EQ(ether_atoe(m.text, e), m.ok) << m.text;
		EXPECT_EQ(memcmp(e, m.bytes, 6), 0) << m.text;
	}

	TempStore store;
	FakeSys sys;
	// The two header lines contain no colon and yield no names. Names may be indented or not, and
	// the counters may follow the colon directly, as in "br0:300".
	sys.files["/proc/net/dev"] = "Inter-|   Receive                            |  Transmit\n"
				     " face |bytes    packets errs drop fifo frame|bytes\n"
				     "    lo: 100 1 0 0 0 0 0\n"
				     "  eth0: 200 2 0 0 0 0 0\n"
				     "br0:300 3 0 0 0 0 0\n"
				     "averyveryverylongname: 1\n";
	char list[512];
	EXPECT_STREQ(getIfLists(list, sizeof list), "lo eth0 br0 averyveryverylongname");
	// "lo eth0 br0" is 11 characters and fills the 12 bytes with its terminator. The fourth name
	// is left out whole, not cut.
	char small[12];
	EXPECT_STREQ(getIfLists(small, sizeof small), "lo eth0 br0");

	char path[64];
	EXPECT_STREQ(getdefaultconfig("snmp", path, sizeof path, "snmpd.conf"), "/tmp/snmpd.conf");
	sys.files["/jffs/etc/snmpd.conf"] = "x";
	// The file on flash is there, but it counts only once jffs_mounted is set, so the path under
	// /tmp still wins.
	EXPECT_STREQ(getdefaultconfig("snmp", path, sizeof path, "snmpd.conf"), "/tmp/snmpd.conf");
	nvram_set("jffs_mounted", "1");
	EXPECT_STREQ(getdefaultconfig("snmp", path, sizeof path, "snmpd.conf"), "/jffs/etc/snmpd.conf");

	// Starts with other text to show that a failed lookup empties the buffer besides returning
	// null. Linux allows no slash in an interface name, so the first lookup fails on any host.
	char addr[IFADDR_TEXT_LEN] = "junk";
	EXPECT_EQ(getifaddr(addr, "no/such", AF_INET, 0), nullptr);
	EXPECT_STREQ(addr, "");
	// Loopback's ::1 is neither global nor link-local.
	EXPECT_EQ(getifaddr_any(addr, "lo", AF_INET6), nullptr);
	EXPECT_STREQ(addr, "");
	EXPECT_STREQ(getifaddr(addr, "lo", AF_INET, 0), "127.0.0.1");
}
