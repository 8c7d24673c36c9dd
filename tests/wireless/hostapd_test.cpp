#include "platform/nvram.h"
#include "platform/wireless.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"
#include "tests/wireless/radio_fixture.h"
#include "wireless/hostapd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char *, const char *>>;
using Lines = std::vector<std::string>;

std::string fixtures() { return std::string(ORVANE_SOURCE_DIR) + "/tests/wireless/fixtures/"; }

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return "<missing " + path + ">";
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Compares text with fixtures/<name>; ORVANE_UPDATE_GOLDEN=1 rewrites the file.
void expect_golden(const std::string &name, const std::string &text)
{
	std::string path = fixtures() + name;
	if (getenv("ORVANE_UPDATE_GOLDEN"))
		std::ofstream(path, std::ios::binary) << text;
	EXPECT_EQ(read_file(path), text) << "golden " << name;
}

void apply(const Settings &settings)
{
	for (const auto &[k, v] : settings)
		ASSERT_EQ(0, nvram_set(k, v)) << k;
}

// Settings of the fixture file: one name=value a line.
Settings read_settings(const std::string &path, std::vector<std::string> *storage)
{
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line))
		if (!line.empty() && line[0] != '#')
			storage->push_back(line);
	Settings out;
	for (std::string &l : *storage) {
		size_t eq = l.find('=');
		l[eq] = '\0';
		out.push_back({l.c_str(), l.c_str() + eq + 1});
	}
	return out;
}

Lines lines_of(const std::string &text)
{
	Lines out;
	std::istringstream in(text);
	std::string l;
	while (std::getline(in, l))
		out.push_back(l);
	return out;
}

const char k2g[] = "radio phy=0 driver=ath9k hwaddr=00:11:22:33:44:55 bands=2g ht=0x19ef tx=3 rx=3 "
		   "features=beacon_limit\n"
		   "freqs 2g\n";
const char k5g[] = "radio phy=0 driver=mt7915e hwaddr=00:11:22:33:44:55 bands=5g ht=0x09ef vht=0x0f8b69b5 "
		   "tx=15 rx=15 features=uapsd,beacon_limit\n"
		   "freqs 5g\n";

// The router's LAN and a primary access point on the WPA2 network most
// sections start from.
const Settings kBase = {
	{"lan_ifname", "br0"},  {"lan_ipaddr", "192.168.1.1"},
	{"wan_proto", "dhcp"},  {"wlan0_regdomain", "GERMANY"},
	{"wlan0_mode", "ap"},   {"wlan0_ssid", "home"},
	{"wlan0_akm", "psk2"},  {"wlan0_wpa_psk", "correct horse battery"},
	{"wlan0_ccmp", "1"},    {"wlan0_wpa_gtk_rekey", "3600"},
	{"wlan0_bridged", "1"},
};

struct Section {
	const char *primary;
	bool first;
	int index;
	bool written;
};

struct Hostapd : ::testing::Test {
	TempStore store;
	FakeSys sys;
	std::string file(const char *path)
	{
		auto it = sys.files.find(path);
		return it == sys.files.end() ? "<missing>" : it->second;
	}
	Lines logs()
	{
		Lines out;
		for (const std::string &c : sys.calls)
			if (c.starts_with("log hostapd: "))
				out.push_back(c.substr(13));
		return out;
	}
	void write_sections(const std::vector<Section> &sections)
	{
		for (const Section &s : sections)
			EXPECT_EQ(s.written, write_hostapd_config(s.primary, s.first, s.index))
				<< s.primary << " " << s.index;
	}
};

} // namespace

// Whole files from small radio fixtures and settings, compared with the golden
// files in fixtures/ (which tests/wireless/hostapd_parse.sandbox.sh feeds to
// the real hostapd); stderr carries the autochannel and setup lines.
TEST_F(Hostapd, FileCases)
{
	struct {
		const char *name;
		std::string radios;
		Settings settings;
		std::vector<Section> sections;
		Lines stderr_lines;
	} hostapd_file_cases[] = {
		{"ac80",
		 k5g,
		 {{"wlan0_net_mode", "ac-only"}, {"wlan0_channel", "5180"}, {"wlan0_channelbw", "80"}},
		 {{"wlan0", true, 0, true}},
		 {"setup wlan0 00:11:22:33:44:55"}},
		{"n40_below",
		 k5g,
		 {{"wlan0_net_mode", "mixed"}, {"wlan0_channel", "5200"}, {"wlan0_channelbw", "40"}},
		 {{"wlan0", true, 0, true}},
		 {"setup wlan0 00:11:22:33:44:55"}},
		{"mixed_2g",
		 k2g,
		 {{"wlan0_net_mode", "mixed"}, {"wlan0_channel", "2437"}, {"wlan0_channelbw", "20"}},
		 {{"wlan0", true, 0, true}},
		 {"setup wlan0 00:11:22:33:44:55"}},
		{"g_only",
		 k2g,
		 {{"wlan0_net_mode", "g-only"}, {"wlan0_channel", "2412"}, {"wlan0_cell_density", "2"}},
		 {{"wlan0", true, 0, true}},
		 {"setup wlan0 00:11:22:33:44:55"}},
		// Positions count every word; an 802.1X interface has no section.
		{"vifs",
		 k2g,
		 {{"wlan0_net_mode", "ng-only"},
		  {"wlan0_channel", "2437"},
		  {"wlan0_channelbw", "2040"},
		  {"wlan0_nctrlsb", "upper"},
		  {"wlan0_bcn", "50"},
		  {"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3 wlan0.4"},
		  {"wlan0_config", "# the administrator's own\nmax_listen_interval=100"},
		  {"wlan0.1_ssid", "guest"},
		  {"wlan0.1_akm", "psk2 psk3"},
		  {"wlan0.1_wpa_psk", "guest network key"},
		  {"wlan0.1_bridged", "1"},
		  {"wlan0.1_80211v", "1"},
		  {"wlan0.1_bss_transition", "1"},
		  {"wlan0.1_time_advertisement", "1"},
		  {"wlan0.1_time_zone", "Atlantis/Lost"},
		  {"wlan0.2_ssid", "open"},
		  {"wlan0.2_akm", "disabled"},
		  {"wlan0.2_closed", "1"},
		  {"wlan0.3_akm", "8021X"},
		  {"wlan0.4_ssid", "filtered"},
		  {"wlan0.4_akm", "disabled"},
		  {"wlan0.4_macmode", "deny"},
		  {"wlan0.4_maclist", "00:aa:bb:cc:dd:01 nonsense 00:AA:BB:CC:DD:02"},
		  {"wlan0.4_80211k", "1"},
		  {"wlan0.4_rrm_neighbor_report", "1"}},
		 {{"wlan0", true, 0, true},
		  {"wlan0", false, 1, true},
		  {"wlan0", false, 2, true},
		  {"wlan0", false, 3, false},
		  {"wlan0", false, 4, true}},
		 {"setup wlan0 00:11:22:33:44:55", "setup wlan0.1 02:11:22:33:44:55",
		  "setup wlan0.2 06:11:22:33:44:55", "setup wlan0.4 0E:11:22:33:44:55"}},
		// Automatic channel per width, and a radio where the choice finds none.
		{"auto20",
		 "radio phy=0 driver=ath9k hwaddr=00:11:22:33:44:55 bands=2g ht=0x19ef\nfreqs 2g\n"
		 "survey 2412:700 2437:100 2462:400\n",
		 {{"wlan0_net_mode", "mixed"}, {"wlan0_channelbw", "20"}},
		 {{"wlan0", true, 0, true}},
		 {"call mac80211autochannel for interface: wlan0",
		  "mac80211autochannel interface: wlan0 frequency: 2437", "setup wlan0 00:11:22:33:44:55"}},
		{"auto40",
		 std::string(k5g) + "autochannel 5200\n",
		 {{"wlan0_net_mode", "mixed"}, {"wlan0_channelbw", "40"}},
		 {{"wlan0", true, 0, true}},
		 {"call mac80211autochannel for interface: wlan0",
		  "mac80211autochannel interface: wlan0 frequency: 5200", "setup wlan0 00:11:22:33:44:55"}},
		{"auto80",
		 std::string(k5g) + "autochannel 5765\n",
		 {{"wlan0_net_mode", "ac-only"}, {"wlan0_channelbw", "80"}},
		 {{"wlan0", true, 0, true}},
		 {"call mac80211autochannel for interface: wlan0",
		  "mac80211autochannel interface: wlan0 frequency: 5765", "setup wlan0 00:11:22:33:44:55"}},
		{"auto160",
		 std::string(k5g) + "autochannel 5240\n",
		 {{"wlan0_net_mode", "ac-only"}, {"wlan0_channelbw", "160"}},
		 {{"wlan0", true, 0, true}},
		 {"call mac80211autochannel for interface: wlan0",
		  "mac80211autochannel interface: wlan0 frequency: 5240", "setup wlan0 00:11:22:33:44:55"}},
		{"auto_none",
		 std::string(k5g) + "autochannel none\n",
		 {{"wlan0_net_mode", "acn-mixed"}, {"wlan0_channelbw", "80"}},
		 {{"wlan0", true, 0, true}},
		 {"call mac80211autochannel for interface: wlan0", "setup wlan0 00:11:22:33:44:55"}},
		// A station primary: its first access-point vif opens the file on
		// the placeholder channel.
		{"placeholder",
		 k5g,
		 {{"wlan0_mode", "sta"},
		  {"wlan0_net_mode", "ac-only"},
		  {"wlan0_channelbw", "80"},
		  {"wlan0_vifs", "wlan0.1"},
		  {"wlan0.1_ssid", "repeater"},
		  {"wlan0.1_akm", "psk3"},
		  {"wlan0.1_sae_key", "sae secret"}},
		 {{"wlan0", true, 1, true}},
		 {"setup wlan0.1 02:11:22:33:44:55"}},
	};
	for (auto &c : hostapd_file_cases) {
		SCOPED_TRACE(c.name);
		TempStore fresh;
		sys.files.clear();
		sys.calls.clear();
		RadioFixture fx(c.radios);
		apply(kBase);
		apply(c.settings);
		testing::internal::CaptureStderr();
		write_sections(c.sections);
		std::string err = testing::internal::GetCapturedStderr();
		expect_golden(std::string(c.name) + ".conf", file("/tmp/wlan0_hostap.conf"));
		EXPECT_EQ(c.stderr_lines, lines_of(err));
		EXPECT_EQ("put_file /tmp/wlan0_hostap.conf 0600",
			  *std::find_if(sys.calls.begin(), sys.calls.end(),
					[](const std::string &l) { return l.starts_with("put_file"); }));
	}
}

// The radio fixture and settings the sandbox run of "service configurewifi
// start" uses: the same sections give the same file.
TEST_F(Hostapd, TwoRadios)
{
	std::vector<std::string> storage;
	RadioFixture fx(read_file(fixtures() + "two_radios.radios"));
	apply(read_settings(fixtures() + "two_radios.settings", &storage));
	testing::internal::CaptureStderr();
	write_sections({{"wlan1", true, 0, true}, {"wlan0", true, 0, true}, {"wlan0", false, 1, true}});
	testing::internal::GetCapturedStderr();
	expect_golden("two_radios.wlan0.conf", file("/tmp/wlan0_hostap.conf"));
	expect_golden("two_radios.wlan1.conf", file("/tmp/wlan1_hostap.conf"));
}

// What the sections leave in the store: defaults as read, the BSSIDs, the MAC
// list without its bad word (logged).
TEST_F(Hostapd, StoredDefaultsBssidsAndMacList)
{
	RadioFixture fx(k2g);
	apply(kBase);
	apply({{"wlan0_channel", "2412"},
	       {"wlan0_vifs", "wlan0.1"},
	       {"wlan0.1_akm", "disabled"},
	       {"wlan0.1_macmode", "allow"},
	       {"wlan0.1_maclist", "00:aa:bb:cc:dd:01 00:aa:bb:cc:dd:0 00:AA:BB:CC:DD:02"}});
	testing::internal::CaptureStderr();
	write_sections({{"wlan0", true, 0, true}, {"wlan0", false, 1, true}});
	testing::internal::GetCapturedStderr();
	const Settings stored = {
		{"wlan0_dtim", "2"},
		{"wlan0_maxassoc", "256"},
		{"wlan0_preamble", "1"},
		{"wlan0_connect", "-128"},
		{"wlan0_strikes", "3"},
		{"wlan0_protmode", "None"},
		{"wlan0_rtsvalue", "500"},
		{"wlan0_cell_density", "0"},
		{"wlan0_legacy", "1"},
		{"wlan0_bcn", "100"},
		{"wlan0_eapol_version", "1"},
		{"wlan0_local_ip", nullptr},
		{"wlan0.1_ssid", "orvane"},
		{"wlan0.1_wmm", "1"},
		{"wlan0.1_d_lowack", "0"},
		{"wlan0_psk2", "1"},
		{"wlan0_psk", nullptr},
		{"wlan0_hwaddr", "00:11:22:33:44:55"},
		{"wlan0.1_hwaddr", "02:11:22:33:44:55"},
	};
	for (const auto &[k, v] : stored) {
		const char *got = nvram_get(k);
		if (v)
			EXPECT_STREQ(v, got ? got : "<unset>") << k;
		else
			EXPECT_EQ(nullptr, got) << k;
	}
	EXPECT_EQ("00:aa:bb:cc:dd:01\n00:AA:BB:CC:DD:02\n", file("/tmp/wlan0.1_accept"));
	EXPECT_EQ((Lines{"wlan0.1: a word of wlan0.1_maclist is no MAC address, left out"}), logs());
	std::string conf = file("/tmp/wlan0_hostap.conf");
	EXPECT_NE(std::string::npos, conf.find("accept_mac_file=/tmp/wlan0.1_accept\nmacaddr_acl=1\n"));

	// A second run reads the stored vif address back, whatever the primary now is.
	apply({{"wlan0_hwaddr", "00:22:22:22:22:22"}});
	testing::internal::CaptureStderr();
	write_sections({{"wlan0", true, 0, true}, {"wlan0", false, 1, true}});
	EXPECT_EQ((Lines{"setup wlan0 00:22:22:22:22:22", "setup wlan0.1 02:11:22:33:44:55"}),
		  lines_of(testing::internal::GetCapturedStderr()));
}

// The BSSID rules: a cloned address on wlan0, the stored one, the radio's; a
// source that is no MAC falls to the next rule; vifs derive from what the
// primary really uses.
TEST_F(Hostapd, BssidCases)
{
	struct {
		const char *name;
		Settings settings;
		const char *primary_bssid;
		const char *vif_bssid;
	} bssid_cases[] = {
		{"radio's own", {}, "00:11:22:33:44:55", "02:11:22:33:44:55"},
		{"stored", {{"wlan0_hwaddr", "00:66:77:88:99:aa"}}, "00:66:77:88:99:AA", "02:66:77:88:99:AA"},
		{"stored, no MAC",
		 {{"wlan0_hwaddr", "00:66:77:88:99"}},
		 "00:11:22:33:44:55",
		 "02:11:22:33:44:55"},
		{"cloned",
		 {{"mac_clone_enable", "1"},
		  {"def_whwaddr", "00:CC:CC:CC:CC:01"},
		  {"wlan0_hwaddr", "00:66:77:88:99:aa"}},
		 "00:CC:CC:CC:CC:01",
		 "02:CC:CC:CC:CC:01"},
		{"clone of zeros",
		 {{"mac_clone_enable", "1"}, {"def_whwaddr", "00:00:00:00:00:00"}},
		 "00:11:22:33:44:55",
		 "02:11:22:33:44:55"},
		{"clone, no MAC",
		 {{"mac_clone_enable", "1"}, {"def_whwaddr", "cafe"}},
		 "00:11:22:33:44:55",
		 "02:11:22:33:44:55"},
		{"clone off",
		 {{"mac_clone_enable", "0"}, {"def_whwaddr", "00:CC:CC:CC:CC:01"}},
		 "00:11:22:33:44:55",
		 "02:11:22:33:44:55"},
		{"vif's own",
		 {{"wlan0.1_hwaddr", "00:0b:0b:0b:0b:0b"}},
		 "00:11:22:33:44:55",
		 "00:0B:0B:0B:0B:0B"},
		{"vif's own, no MAC",
		 {{"wlan0.1_hwaddr", "00:0b:0b:0b:0b:0g"}},
		 "00:11:22:33:44:55",
		 "02:11:22:33:44:55"},
	};
	for (auto &c : bssid_cases) {
		SCOPED_TRACE(c.name);
		TempStore fresh;
		sys.files.clear();
		RadioFixture fx(k2g);
		apply(kBase);
		apply({{"wlan0_channel", "2412"}, {"wlan0_vifs", "wlan0.1"}, {"wlan0.1_akm", "disabled"}});
		apply(c.settings);
		testing::internal::CaptureStderr();
		write_sections({{"wlan0", true, 0, true}, {"wlan0", false, 1, true}});
		testing::internal::GetCapturedStderr();
		std::string conf = file("/tmp/wlan0_hostap.conf");
		EXPECT_NE(std::string::npos, conf.find(std::string("\nbssid=") + c.primary_bssid + "\n"))
			<< conf;
		EXPECT_NE(std::string::npos, conf.find(std::string("\nbssid=") + c.vif_bssid + "\n")) << conf;
	}
}
