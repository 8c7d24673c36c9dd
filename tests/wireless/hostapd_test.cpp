/*
 * Checks the hostapd configuration written from stored settings and a radio described in a few
 * lines of text. Most tests walk a table: they build a store and a RadioFixture, apply base
 * settings and then the row's own, call write_hostapd_config once per section, and read the result
 * from the files and calls that FakeSys recorded. Settings have to be in place before the sections
 * are written, and the section that opens a file has to come before those appended to it. Two
 * tests skip the file and call write_security_lines and build_cipher_lists directly. The last one
 * runs sys_real_put_file on a real scratch directory.
 */
#include "platform/nvram.h"
#include "platform/sys.h"
#include "platform/wireless.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"
#include "tests/wireless/radio_fixture.h"
#include "wireless/hostapd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char *, const char *>>;
using Lines = std::vector<std::string>;

// ORVANE_SOURCE_DIR is fixed at build time, so golden files are read from, and rewritten into, the
// source tree whatever directory the test runs in.
std::string fixtures() { return std::string(ORVANE_SOURCE_DIR) + "/tests/wireless/fixtures/"; }

// A file that cannot be opened gives a marker text with its path, so a golden comparison fails
// with the path in its message instead of looking like an empty file.
std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return "<missing " + path + ">";
	std::stringstream s;
	// Inserting the buffer of an empty file sets the fail bit on s, which does no harm here: str()
	// still returns an empty string.
	s << in.rdbuf();
	return s.str();
}

// Compares text with fixtures/<name>; ORVANE_UPDATE_GOLDEN=1 rewrites the file.
void expect_golden(const std::string &name, const std::string &text)
{
	std::string path = fixtures() + name;
	// The stream is a temporary, closed at the end of the statement, so the comparison below
	// already reads the new contents. An update run therefore still fails if the file could not be
	// written.
	if (getenv("ORVANE_UPDATE_GOLDEN"))
		std::ofstream(path, std::ios::binary) << text;
	EXPECT_EQ(read_file(path), text) << "golden " << name;
}

// Stores the pairs in order, so a later apply overrides an earlier one; the cases rely on this to
// lay their own settings over a base. The ASSERT leaves only this helper: the calling test carries
// on with the failure recorded.
void apply(const Settings &settings)
{
	for (const auto &[k, v] : settings)
		ASSERT_EQ(0, nvram_set(k, v)) << k;
}

// Settings of the fixture file: one name=value a line.
Settings read_settings(const std::string &path, std::vector<std::string> *storage)
{
	// The returned pairs are pointers into the strings of storage, so the caller must keep storage
	// alive and unchanged for as long as it uses the result.
	std::ifstream in(path);
	std::string line;
	while (std::getline(in, line))
		if (!line.empty() && line[0] != '#')
			storage->push_back(line);
	Settings out;
	// Pointers are taken in a second pass because storage may move its strings while it grows, and
	// a short string keeps its characters inside the object itself.
	for (std::string &l : *storage) {
		// The first '=' splits the line, so a value may contain further ones. Each line that is
		// neither empty nor a '#' comment must have one.
		size_t eq = l.find('=');
		// Overwriting the '=' turns one buffer into two C strings: in "wlan0_ssid=home" eq is 10,
		// the name starts at 0 and the value at 11.
		l[eq] = '\0';
		out.push_back({l.c_str(), l.c_str() + eq + 1});
	}
	return out;
}

// A final newline adds no empty entry: "a\nb\n" gives two lines and an empty text gives none,
// which is what an expected Lines list compares with.
Lines lines_of(const std::string &text)
{
	Lines out;
	std::istringstream in(text);
	std::string l;
	while (std::getline(in, l))
		out.push_back(l);
	return out;
}

// The beacon_limit feature matters to the cases that set wlan0_bcn: together with vifs it makes
// the writer raise an interval of 9 to 100.
const char k2g[] = "radio phy=0 driver=ath9k hwaddr=00:11:22:33:44:55 bands=2g ht=0x19ef tx=3 rx=3 "
		   "features=beacon_limit\n"
		   "freqs 2g\n";
// Has the same hwaddr as k2g, so the expected addresses are the same on both radios. The text must
// keep its final newline, since cases append lines such as "autochannel 5200" to it.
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

// One call of write_hostapd_config and the result it should return. A vector of these is a whole
// run, in call order.
struct Section {
	const char *primary;
	// True when this call opens the file, false when it appends. It is not tied to index 0: with
	// an 802.1X or station primary, the section of vif 1 is the one that opens the file.
	bool first;
	// 0 is the primary itself, n the nth word of its vifs setting. Words without a section still
	// count: in the "vifs" case wlan0.3 is left out and wlan0.4 keeps index 4.
	int index;
	// Expected return value: false for an interface that gets no section.
	bool written;
};

// The store and the recorded system calls are new for each test but shared by the rows of a table,
// so the looping tests create a TempStore per row and clear what the previous row recorded in sys.
struct Hostapd : ::testing::Test {
	TempStore store;
	FakeSys sys;
	// An absent file reads as "<missing>" and not as an empty string, so a test can tell "no file
	// written" from "written empty".
	std::string file(const char *path)
	{
		auto it = sys.files.find(path);
		return it == sys.files.end() ? "<missing>" : it->second;
	}
	// Picks the hostapd messages out of the recorded calls, in order, and cuts off the prefix:
	// "log hostapd: " is 13 characters long.
	Lines logs()
	{
		Lines out;
		for (const std::string &c : sys.calls)
			if (c.starts_with("log hostapd: "))
				out.push_back(c.substr(13));
		return out;
	}
	// Runs the sections in the given order, which counts because later ones append to what the
	// first created. EXPECT instead of ASSERT lets the remaining sections run after a wrong
	// result, so the golden comparison that follows shows the whole file.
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
		// Also the golden file's name, with ".conf" added.
		const char *name;
		std::string radios;
		// Applied after kBase, so a row lists only what it adds or changes, such as wlan0_akm or
		// wlan0_mode.
		Settings settings;
		std::vector<Section> sections;
		// The complete stderr output in order; an interface without a section has no setup line.
		// Vif n is expected on the radio's address with 2 + 4 * (n - 1) in the first octet, which
		// here starts at 00: vif 1 has 02, vif 2 06, vif 4 0E and vif 5 12. The position decides,
		// so leaving out vif 3 does not shift vif 4.
		Lines stderr_lines;
	} hostapd_file_cases[] = {
		{"ac80",
		 k5g,
		 {{"wlan0_net_mode", "ac-only"}, {"wlan0_channel", "5180"}, {"wlan0_channelbw", "80"}},
		 {{"wlan0", true, 0, true}},
		 {"setup wlan0 00:11:22:33:44:55"}},
		// The centre of each segment also as its channel number (the form a
		// daemon without the frequency keys reads); a 6 GHz one only in MHz.
		{"ac8080",
		 k5g,
		 {{"wlan0_net_mode", "ac-only"},
		  {"wlan0_channel", "5180"},
		  {"wlan0_channel2", "5775"},
		  {"wlan0_channelbw", "80+80"}},
		 {{"wlan0", true, 0, true}},
		 {"setup wlan0 00:11:22:33:44:55"}},
		{"ac80_6g",
		 "radio phy=0 driver=mt7915e hwaddr=00:11:22:33:44:55 bands=5g,6g ht=0x09ef vht=0x0f8b69b5 "
		 "tx=15 rx=15\nfreqs 5g 6g\n",
		 {{"wlan0_net_mode", "mixed"}, {"wlan0_channel", "5975"}, {"wlan0_channelbw", "80"}},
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
		// VHT rates on 2.4 GHz: the radio's VHT lines in the first section,
		// vendor VHT in every one.
		{"turbo_qam",
		 "radio phy=0 driver=ath10k hwaddr=00:11:22:33:44:55 bands=2g ht=0x19ef vht=0x0f8b69b5 "
		 "features=qam256\nfreqs 2g\n",
		 {{"wlan0_net_mode", "ng-only"},
		  {"wlan0_channel", "2412"},
		  {"wlan0_channelbw", "40"},
		  {"wlan0_turbo_qam", "1"},
		  {"wlan0_vifs", "wlan0.1"},
		  {"wlan0.1_akm", "disabled"}},
		 {{"wlan0", true, 0, true}, {"wlan0", false, 1, true}},
		 {"setup wlan0 00:11:22:33:44:55", "setup wlan0.1 02:11:22:33:44:55"}},
		// One section of each security form, for the real parser.
		{"security_forms",
		 k5g,
		 {{"wlan0_net_mode", "ac-only"},
		  {"wlan0_channel", "5180"},
		  {"wlan0_channelbw", "80"},
		  {"wlan0_mfp", "-1"},
		  {"wlan0_mbo", "1"},
		  {"wan_ipaddr", "198.51.100.7"},
		  {"wlan0_vifs", "wlan0.1 wlan0.2 wlan0.3 wlan0.4 wlan0.5"},
		  {"wlan0.1_ssid", "wep"},
		  {"wlan0.1_akm", "wep"},
		  {"wlan0.1_authmode", "auto"},
		  {"wlan0.1_key1", "0123456789abcdef0123456789"},
		  {"wlan0.1_key2", "\"abcde\""},
		  {"wlan0.1_key", "2"},
		  {"wlan0.2_ssid", "enterprise"},
		  {"wlan0.2_akm", "wpa psk2"},
		  {"wlan0.2_wpa_psk", "enterprise passphrase"},
		  {"wlan0.2_ccmp", "1"},
		  {"wlan0.2_radius_ipaddr", "192.168.1.2"},
		  {"wlan0.2_radius_port", "1812"},
		  {"wlan0.2_radius_key", "radius secret"},
		  {"wlan0.2_radius2_ipaddr", "192.168.1.3"},
		  {"wlan0.2_radius2_port", "1812"},
		  {"wlan0.2_radius2_key", "second secret"},
		  {"wlan0.2_acct", "1"},
		  {"wlan0.2_acct_ipaddr", "192.168.1.2"},
		  {"wlan0.2_acct_port", "1813"},
		  {"wlan0.2_acct_key", "acct secret"},
		  {"wlan0.3_ssid", "roaming"},
		  {"wlan0.3_akm", "psk2 psk3"},
		  {"wlan0.3_wpa_psk", "roaming passphrase"},
		  {"wlan0.3_ccmp", "1"},
		  {"wlan0.3_ft", "1"},
		  {"wlan0.3_nas", "ap1.example"},
		  {"wlan0.3_domain", "a1b2"},
		  {"wlan0.4_ssid", "owe"},
		  {"wlan0.4_akm", "owe"},
		  {"wlan0.4_ccmp", "1"},
		  {"wlan0.4_owe_ifname", "wlan0.5"},
		  {"wlan0.5_ssid", "owe-open"},
		  {"wlan0.5_akm", "disabled"},
		  {"wlan0.5_owe", "1"},
		  {"wlan0.5_owe_ifname", "wlan0.4"}},
		 {{"wlan0", true, 0, true},
		  {"wlan0", false, 1, true},
		  {"wlan0", false, 2, true},
		  {"wlan0", false, 3, true},
		  {"wlan0", false, 4, true},
		  {"wlan0", false, 5, true}},
		 {"setup wlan0 00:11:22:33:44:55", "setup wlan0.1 02:11:22:33:44:55",
		  "setup wlan0.2 06:11:22:33:44:55", "setup wlan0.3 0A:11:22:33:44:55",
		  "setup wlan0.4 0E:11:22:33:44:55", "setup wlan0.5 12:11:22:33:44:55"}},
		// An 802.1X access point has no section: its first vif opens the
		// file on the radio's own channel.
		{"first_vif_opens",
		 k5g,
		 {{"wlan0_akm", "8021X"},
		  {"wlan0_net_mode", "mixed"},
		  {"wlan0_channel", "5180"},
		  {"wlan0_channelbw", "20"},
		  {"wlan0_vifs", "wlan0.1"},
		  {"wlan0.1_ssid", "guest"},
		  {"wlan0.1_akm", "disabled"}},
		 {{"wlan0", true, 0, false}, {"wlan0", true, 1, true}},
		 {"setup wlan0.1 02:11:22:33:44:55"}},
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
		// sys outlives the row. Without clearing it, a row that wrote nothing would be compared
		// with the previous row's file, and the put_file search below would find the previous
		// row's call.
		sys.files.clear();
		sys.calls.clear();
		RadioFixture fx(c.radios);
		// The order matters: the row's settings must come second to replace the base ones.
		apply(kBase);
		apply(c.settings);
		// The capture spans only the section writes, so the exact comparison of lines sees no
		// output from the setup above.
		testing::internal::CaptureStderr();
		write_sections(c.sections);
		std::string err = testing::internal::GetCapturedStderr();
		expect_golden(std::string(c.name) + ".conf", file("/tmp/wlan0_hostap.conf"));
		EXPECT_EQ(c.stderr_lines, lines_of(err));
		// Looks at the first put_file call, the one that creates the file: the mode is 0600
		// because the file holds passphrases and shared secrets. Each row writes at least one
		// section, so there is a call to find.
		EXPECT_EQ("put_file /tmp/wlan0_hostap.conf 0600",
			  *std::find_if(sys.calls.begin(), sys.calls.end(),
					[](const std::string &l) { return l.starts_with("put_file"); }));
	}
}

// The radio fixture and settings the sandbox run of "service configurewifi
// start" uses: the same sections give the same file.
TEST_F(Hostapd, TwoRadios)
{
	// apply gets pairs that point into this vector, so it is declared here to outlive the call.
	std::vector<std::string> storage;
	RadioFixture fx(read_file(fixtures() + "two_radios.radios"));
	apply(read_settings(fixtures() + "two_radios.settings", &storage));
	testing::internal::CaptureStderr();
	// Each radio has its own file, so both primaries open one, and wlan1 coming first has no
	// effect on wlan0's. The vif is then appended to the file of the primary it names.
	write_sections({{"wlan1", true, 0, true}, {"wlan0", true, 0, true}, {"wlan0", false, 1, true}});
	// Ends the capture and drops the text: the setup lines are not compared in this test, only the
	// two files.
	testing::internal::GetCapturedStderr();
	expect_golden("two_radios.wlan0.conf", file("/tmp/wlan0_hostap.conf"));
	expect_golden("two_radios.wlan1.conf", file("/tmp/wlan1_hostap.conf"));
}

// A radio whose channel cannot carry an access point has no file: hostapd
// would fail it and end the radios of every other file with it. A radar
// channel waits for its clearance and stays; a radio whose channels are
// unknown is left to hostapd.
TEST_F(Hostapd, RadioChannelCases)
{
	// Has no freqs line of its own; each row appends one. The row with an empty string leaves the
	// radio's channels unknown.
	const std::string radio = "radio phy=0 driver=ath10k hwaddr=00:11:22:33:44:55 bands=5g ht=0x09ef "
				  "vht=0x0f8b69b5\n";
	struct {
		const char *name;
		// A flag follows the frequency after a colon: disabled, no-ir (passive, no transmission
		// may be started there) or radar.
		std::string freqs;
		// "0" asks for the automatic choice; the other values are a frequency in MHz.
		const char *channel;
		const char *refused; // the MHz of the log line; null: written
	} radio_channel_cases[] = {
		{"disabled", "freqs 5180:disabled 5200\n", "5180", "5180"},
		{"passive", "freqs 5180:no-ir 5200\n", "5180", "5180"},
		{"not on this radio", "freqs 5180 5200\n", "2412", "2412"},
		{"automatic, every channel passive: neither choice nor fallback",
		 "freqs 5180:no-ir 5200:no-ir 5500:no-ir\n", "0", "5500"},
		{"radar", "freqs 5180 5260:radar\n", "5260", nullptr},
		{"automatic past the passive ones", "freqs 5180:no-ir 5200\n", "0", nullptr},
		{"channels unknown", "", "5180", nullptr},
	};
	for (auto &c : radio_channel_cases) {
		SCOPED_TRACE(c.name);
		TempStore fresh;
		sys.files.clear();
		sys.calls.clear();
		RadioFixture fx(radio + c.freqs);
		apply(kBase);
		// The 20 MHz width keeps each row to one frequency, so the result depends only on the
		// flags of that channel and not on a neighbour's.
		apply({{"wlan0_net_mode", "mixed"}, {"wlan0_channelbw", "20"}, {"wlan0_channel", c.channel}});
		testing::internal::CaptureStderr();
		// A null refused means the section is expected to be written, so the negated pointer is
		// the expected return value.
		write_sections({{"wlan0", true, 0, !c.refused}});
		testing::internal::GetCapturedStderr();
		std::string conf = file("/tmp/wlan0_hostap.conf");
		if (!c.refused) {
			// The newlines on both sides demand a whole line, so an interface name that only
			// begins with wlan0 would not match.
			EXPECT_NE(std::string::npos, conf.find("\ninterface=wlan0\n")) << conf;
			// A written section must not log anything, and that includes the radar and
			// unknown-channel rows: neither is worth a warning.
			EXPECT_EQ(Lines{}, logs());
		} else {
			EXPECT_EQ("<missing>", conf);
			// Two messages in this order: first the reason with the frequency, then the general
			// refusal that names the setting. With every channel passive the setting is 0, yet the
			// reason names 5500, so the frequency is the one the writer arrived at and not the
			// stored value.
			EXPECT_EQ((Lines{"wlan0: no access point can start on " + std::string(c.refused) +
						 " MHz on this radio",
					 "wlan0: hostapd would refuse the value of wlan0_channel, interface "
					 "left out"}),
				  logs());
		}
	}
}

// What the sections leave in the store: defaults as read, the BSSIDs, the MAC
// list without its bad word (logged).
TEST_F(Hostapd, StoredDefaultsBssidsAndMacList)
{
	RadioFixture fx(k2g);
	apply(kBase);
	// wlan0.1 has no SSID here, to show the default, and the second word of its MAC list is one
	// digit short in the last octet.
	apply({{"wlan0_channel", "2412"},
	       {"wlan0_vifs", "wlan0.1"},
	       {"wlan0.1_akm", "disabled"},
	       {"wlan0.1_macmode", "allow"},
	       {"wlan0.1_maclist", "00:aa:bb:cc:dd:01 00:aa:bb:cc:dd:0 00:AA:BB:CC:DD:02"}});
	testing::internal::CaptureStderr();
	write_sections({{"wlan0", true, 0, true}, {"wlan0", false, 1, true}});
	testing::internal::GetCapturedStderr();
	// None of the plain defaults is set above, so finding them proves that writing the sections
	// stored them. wlan0_psk2 is derived from the word in wlan0_akm, and the addresses from the
	// radio. A null value means that the key must still be unset, as wlan0_psk is because the akm
	// holds no such word.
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
	// The good words go out one to a line with their letter case as typed; the short one between
	// them leaves no empty line.
	EXPECT_EQ("00:aa:bb:cc:dd:01\n00:AA:BB:CC:DD:02\n", file("/tmp/wlan0.1_accept"));
	// The message names the interface and the setting but does not repeat the bad word.
	EXPECT_EQ((Lines{"wlan0.1: a word of wlan0.1_maclist is no MAC address, left out"}), logs());
	std::string conf = file("/tmp/wlan0_hostap.conf");
	// An "allow" list becomes an accept file with macaddr_acl=1, the hostapd mode that turns away
	// stations not on the list.
	EXPECT_NE(std::string::npos, conf.find("accept_mac_file=/tmp/wlan0.1_accept\nmacaddr_acl=1\n"));

	// A second run reads the stored vif address back, whatever the primary now is.
	apply({{"wlan0_hwaddr", "00:22:22:22:22:22"}});
	testing::internal::CaptureStderr();
	write_sections({{"wlan0", true, 0, true}, {"wlan0", false, 1, true}});
	// An address derived again would be 02:22:22:22:22:22. Keeping 02:11:22:33:44:55 shows that
	// the stored wlan0.1_hwaddr of the first run wins, so clients see the same BSSID after the
	// primary's has changed.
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
		// Written in capitals even when the setting is in small letters: a stored
		// 00:66:77:88:99:aa is expected as 00:66:77:88:99:AA.
		const char *primary_bssid;
		// The primary's address in use with 02 as its first octet, so a cloned 00:CC:CC:CC:CC:01
		// gives 02:CC:CC:CC:CC:01. A valid wlan0.1_hwaddr replaces it; an invalid one falls back
		// to the derived address.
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
		// Needed for more than the settings: a run stores the addresses it used, and the next row
		// would read them back as its "stored" ones.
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
		// Searching for a whole line also catches an address with something left over behind it.
		EXPECT_NE(std::string::npos, conf.find(std::string("\nbssid=") + c.primary_bssid + "\n"))
			<< conf;
		EXPECT_NE(std::string::npos, conf.find(std::string("\nbssid=") + c.vif_bssid + "\n")) << conf;
	}
}

namespace {

// The lines every WPA block starts and ends with (unbridged, default debug).
const std::string kWpaHead =
	"logger_syslog=-1\nlogger_syslog_level=2\nlogger_stdout=-1\nlogger_stdout_level=2\n"
	"eapol_version=1\neapol_key_index_workaround=0\n";
// The 3600 is the wlan0_wpa_gtk_rekey of kSecurityBase, so the two have to change together.
const std::string kWpaTail = "wpa_group_rekey=3600\nwpa_strict_rekey=0\n";
// The RADIUS block when the WAN has an address: own_ip_addr is the wan_ipaddr of kSecurityBase and
// the server lines are its wlan0_radius_ settings. Rows that expect another own address spell the
// block out.
const std::string kRadiusWan = "own_ip_addr=198.51.100.7\neap_server=0\nauth_algs=1\n"
			       "radius_retry_primary_interval=600\nauth_server_addr=192.168.1.2\n"
			       "auth_server_port=1812\nauth_server_shared_secret=radius secret\n";
// Names no key management, cipher or bridge, so each row chooses its own. The RADIUS server is set
// for all rows, which also shows that a passphrase network gets no auth_server lines from it.
const Settings kSecurityBase = {
	{"lan_ifname", "br0"},
	{"lan_ipaddr", "192.168.1.1"},
	{"wan_proto", "dhcp"},
	{"wan_ipaddr", "198.51.100.7"},
	{"wlan0_wpa_psk", "passphrase1"},
	{"wlan0_wpa_gtk_rekey", "3600"},
	{"wlan0_radius_ipaddr", "192.168.1.2"},
	{"wlan0_radius_port", "1812"},
	{"wlan0_radius_key", "radius secret"},
};

} // namespace

// The security lines of one section for each key-management form, and the
// flag keys they leave in the store (null: must stay unset).
TEST_F(Hostapd, SecurityCases)
{
	// A named string because the table keeps only its c_str() pointer, which must stay valid until
	// the loop is done.
	const std::string k64(64, 'a');
	struct {
		const char *name;
		Settings settings;
		// False for a section after the first. The one row that uses it has TKIP alone and expects
		// ieee80211n=0 among the section's own lines.
		bool first;
		// The exact text, including order and the space after the last key-management word. In
		// wpa=, 1 stands for WPA and 2 for WPA2 and later, so "wpa psk2" adds up to 3. ieee80211w
		// is 0 for off, 1 for optional and 2 for required: "psk2 psk3" gives 1, psk3 alone 2, and
		// wlan0_mfp set to 1 raises the mixed network to 2.
		std::string lines;
		// Flags derived from the akm words and the older crypto setting: "tkip+aes" must leave
		// both wlan0_ccmp and wlan0_tkip at 1.
		Settings flags;
	} security_cases[] = {
		{"psk2 psk3: mfp from the strong word, passphrase, no sae_password",
		 {{"wlan0_akm", "psk2 psk3"}, {"wlan0_ccmp", "1"}, {"wlan0_sae_key", "unused"}},
		 true,
		 kWpaHead +
			 "wpa=2\nieee80211w=1\nsae_require_mfp=1\nwpa_passphrase=passphrase1\n"
			 "wpa_key_mgmt=WPA-PSK SAE \nsae_groups=19 20 21\nwpa_pairwise=CCMP\n"
			 "group_mgmt_cipher=AES-128-CMAC\nokc=1\n" +
			 kWpaTail,
		 {{"wlan0_psk2", "1"}, {"wlan0_psk3", "1"}, {"wlan0_psk", nullptr}, {"wlan0_tkip", nullptr}}},
		{"psk3 alone",
		 {{"wlan0_akm", "psk3"}, {"wlan0_ccmp", "1"}, {"wlan0_sae_key", "sae secret"}},
		 true,
		 kWpaHead +
			 "wpa=2\nieee80211w=2\nsae_require_mfp=1\nsae_password=sae secret\nwpa_key_mgmt=SAE "
			 "\n"
			 "sae_groups=19 20 21\nwpa_pairwise=CCMP\ngroup_mgmt_cipher=AES-128-CMAC\nokc=1\n" +
			 kWpaTail,
		 {{"wlan0_psk3", "1"}, {"wlan0_psk2", nullptr}}},
		{"64 hex digits are the key itself",
		 {{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_wpa_psk", k64.c_str()}},
		 true,
		 kWpaHead + "wpa=2\nieee80211w=0\nwpa_psk=" + k64 +
			 "\nwpa_key_mgmt=WPA-PSK \nwpa_pairwise=CCMP\nokc=0\ndisable_pmksa_caching=1\n" +
			 kWpaTail,
		 {{"wlan0_psk2", "1"}}},
		{"wpa3-192 alone: GCMP-256 with no cipher flag",
		 {{"wlan0_akm", "wpa3-192"}},
		 true,
		 kWpaHead +
			 "wpa=2\nieee80211w=2\nsae_require_mfp=1\nwpa_key_mgmt=WPA-EAP-SUITE-B-192 "
			 "\nieee8021x=1\n" +
			 kRadiusWan + "wpa_pairwise=GCMP-256\ngroup_mgmt_cipher=BIP-GMAC-256\nokc=1\n" +
			 kWpaTail,
		 {{"wlan0_wpa3-192", "1"}, {"wlan0_gcmp-256", nullptr}}},
		{"older crypto setting tkip+aes",
		 {{"wlan0_akm", "psk2"}, {"wlan0_crypto", "tkip+aes"}},
		 true,
		 kWpaHead +
			 "wpa=2\nieee80211w=0\nwpa_passphrase=passphrase1\nwpa_key_mgmt=WPA-PSK \n"
			 "wpa_pairwise=TKIP CCMP\nokc=0\ndisable_pmksa_caching=1\n" +
			 kWpaTail,
		 {{"wlan0_ccmp", "1"}, {"wlan0_tkip", "1"}}},
		{"older crypto setting tkip, later section",
		 {{"wlan0_akm", "psk"}, {"wlan0_crypto", "tkip"}},
		 false,
		 kWpaHead +
			 "wpa=1\nieee80211w=0\nwpa_passphrase=passphrase1\nwpa_key_mgmt=WPA-PSK "
			 "\nieee80211n=0\n"
			 "wpa_pairwise=TKIP\nokc=0\ndisable_pmksa_caching=1\n" +
			 kWpaTail,
		 {{"wlan0_tkip", "1"}, {"wlan0_ccmp", nullptr}, {"wlan0_psk", "1"}}},
		{"wep, shared key, third key",
		 {{"wlan0_akm", "wep"},
		  {"wlan0_wpa_debug", "1"},
		  {"wlan0_authmode", "shared"},
		  {"wlan0_key1", "0123456789"},
		  {"wlan0_key3", "\"abcde\""},
		  {"wlan0_key", "3"}},
		 true,
		 "logger_syslog=-1\nlogger_syslog_level=1\nlogger_stdout=-1\nlogger_stdout_level=2\nauth_"
		 "algs=2\n"
		 "wep_key0=0123456789\nwep_key2=\"abcde\"\nwep_default_key=2\n",
		 {}},
		{"radius: own address, second server, accounting",
		 {{"wlan0_akm", "radius"},
		  {"wlan0_local_ip", "10.0.0.2"},
		  {"wlan0_radius2_ipaddr", "192.168.1.3"},
		  {"wlan0_radius2_port", "1812"},
		  {"wlan0_radius2_key", "second"},
		  {"wlan0_acct", "1"},
		  {"wlan0_acct_ipaddr", "192.168.1.2"},
		  {"wlan0_acct_port", "1813"},
		  {"wlan0_acct_key", "acct secret"}},
		 true,
		 "ieee8021x=1\nradius_client_addr=10.0.0.2\nown_ip_addr=10.0.0.2\neap_server=0\nauth_algs=1\n"
		 "radius_retry_primary_interval=600\nauth_server_addr=192.168.1.2\nauth_server_port=1812\n"
		 "auth_server_shared_secret=radius "
		 "secret\nauth_server_addr=192.168.1.3\nauth_server_port=1812\n"
		 "auth_server_shared_secret=second\nacct_server_addr=192.168.1.2\nacct_server_port=1813\n"
		 "acct_server_shared_secret=acct secret\n",
		 {}},
		{"radius: no second server without its port, LAN address with the WAN off",
		 {{"wlan0_akm", "radius"},
		  {"wan_proto", "disabled"},
		  {"wlan0_radius2_ipaddr", "192.168.1.3"}},
		 true,
		 "ieee8021x=1\nown_ip_addr=192.168.1.1\neap_server=0\nauth_algs=1\nradius_retry_primary_"
		 "interval=600\n"
		 "auth_server_addr=192.168.1.2\nauth_server_port=1812\nauth_server_shared_secret=radius "
		 "secret\n",
		 {}},
		{"radius: LAN address while the WAN has none",
		 {{"wlan0_akm", "radius"}, {"wan_ipaddr", ""}},
		 true,
		 "ieee8021x=1\nown_ip_addr=192.168.1.1\neap_server=0\nauth_algs=1\nradius_retry_primary_"
		 "interval=600\n"
		 "auth_server_addr=192.168.1.2\nauth_server_port=1812\nauth_server_shared_secret=radius "
		 "secret\n",
		 {}},
		{"fast transition",
		 {{"wlan0_akm", "psk2"},
		  {"wlan0_ccmp", "1"},
		  {"wlan0_ft", "1"},
		  {"wlan0_nas", "ap1"},
		  {"wlan0_domain", "a1b2"}},
		 true,
		 kWpaHead +
			 "wpa=2\nieee80211w=0\nwpa_passphrase=passphrase1\nwpa_key_mgmt=WPA-PSK FT-PSK \n"
			 "nas_identifier=ap1\nmobility_domain=a1b2\nft_over_ds=0\nft_psk_generate_local=1\n"
			 "pmk_r1_push=1\nreassociation_deadline=1000\nwpa_pairwise=CCMP\nokc=0\n"
			 "disable_pmksa_caching=1\n" +
			 kWpaTail,
		 {{"wlan0_psk2", "1"}}},
		{"owe, fast transition without its lines",
		 {{"wlan0_akm", "owe"},
		  {"wlan0_ccmp", "1"},
		  {"wlan0_ft", "1"},
		  {"wlan0_owe_ifname", "wlan0.2"}},
		 true,
		 kWpaHead +
			 "wpa=2\nieee80211w=2\nsae_require_mfp=1\nwpa_key_mgmt=OWE \n"
			 "owe_transition_ifname=wlan0.2\nowe_groups=19 20 21\nwpa_pairwise=CCMP\n"
			 "group_mgmt_cipher=AES-128-CMAC\nokc=1\n" +
			 kWpaTail,
		 {{"wlan0_owe", "1"}}},
		{"wpa and psk2",
		 {{"wlan0_akm", "wpa psk2"}, {"wlan0_ccmp", "1"}},
		 true,
		 kWpaHead +
			 "wpa=3\nieee80211w=0\nwpa_passphrase=passphrase1\nwpa_key_mgmt=WPA-PSK WPA-EAP \n"
			 "ieee8021x=1\n" +
			 kRadiusWan + "wpa_pairwise=CCMP\nokc=0\ndisable_pmksa_caching=1\n" + kWpaTail,
		 {{"wlan0_wpa", "1"}, {"wlan0_psk2", "1"}}},
		{"mbo asks for optional protection",
		 {{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_mbo", "1"}},
		 true,
		 kWpaHead +
			 "wpa=2\nieee80211w=1\nwpa_passphrase=passphrase1\nwpa_key_mgmt=WPA-PSK "
			 "\nwpa_pairwise=CCMP\n"
			 "okc=0\ndisable_pmksa_caching=1\n" +
			 kWpaTail,
		 {}},
		{"mfp optional",
		 {{"wlan0_akm", "psk2"}, {"wlan0_ccmp", "1"}, {"wlan0_mfp", "-1"}, {"wlan0_wpa_debug", "x"}},
		 true,
		 "logger_syslog=-1\nlogger_stdout=-1\nlogger_stdout_level=2\neapol_version=1\n"
		 "eapol_key_index_workaround=0\nwpa=2\nieee80211w=1\nwpa_passphrase=passphrase1\n"
		 "wpa_key_mgmt=WPA-PSK \nwpa_pairwise=CCMP\ngroup_mgmt_cipher=AES-128-CMAC\nokc=0\n"
		 "disable_pmksa_caching=1\n" +
			 kWpaTail,
		 {}},
		{"mfp required on a mixed WPA2/WPA3 network",
		 {{"wlan0_akm", "psk2 psk3"},
		  {"wlan0_ccmp", "1"},
		  {"wlan0_mfp", "1"},
		  {"wlan0_wpa_debug", "3"}},
		 true,
		 "logger_syslog=-1\nlogger_syslog_level=0\nlogger_stdout=-1\nlogger_stdout_level=2\neapol_"
		 "version=1\n"
		 "eapol_key_index_workaround=0\nwpa=2\nieee80211w=2\nsae_require_mfp=1\nwpa_passphrase="
		 "passphrase1\n"
		 "wpa_key_mgmt=WPA-PSK SAE \nsae_groups=19 20 21\nwpa_pairwise=CCMP\n"
		 "group_mgmt_cipher=AES-128-CMAC\nokc=1\n" +
			 kWpaTail,
		 {}},
		{"wpa2-sha384",
		 {{"wlan0_akm", "wpa2-sha384"}, {"wlan0_ccmp", "1"}},
		 true,
		 kWpaHead + "wpa=2\nieee80211w=2\nwpa_key_mgmt=WPA-EAP-SHA384 \nieee8021x=1\n" + kRadiusWan +
			 "wpa_pairwise=CCMP\ngroup_mgmt_cipher=AES-128-CMAC\nokc=0\ndisable_pmksa_caching="
			 "1\n" +
			 kWpaTail,
		 {{"wlan0_wpa2-sha384", "1"}}},
		{"open network, bridged",
		 {{"wlan0_akm", "disabled"}, {"wlan0_bridged", "1"}},
		 true,
		 "bridge=br0\n",
		 {}},
	};
	for (auto &c : security_cases) {
		SCOPED_TRACE(c.name);
		TempStore fresh;
		apply(kSecurityBase);
		apply(c.settings);
		// The function fills a section object in memory, so this test needs neither a radio nor a
		// file; only the interface name is given.
		hostapd_section out{.name = "wlan0"};
		write_security_lines(out, c.first);
		EXPECT_EQ(c.lines, out.text);
		// refused must stay empty, as these rows hold only acceptable values. Bad ones are the
		// subject of SectionValidityCases.
		EXPECT_EQ("", out.refused);
		for (const auto &[k, v] : c.flags) {
			const char *got = nvram_get(k);
			if (v)
				EXPECT_STREQ(v, got ? got : "<unset>") << k;
			else
				EXPECT_EQ(nullptr, got) << k;
		}
	}
}

// Pairwise and group cipher lists: order, strict CCMP, key-management words,
// group names once, and the bounds of both lists.
TEST_F(Hostapd, CipherListCases)
{
	struct {
		const char *name;
		Settings settings;
		// With strict set, CCMP no longer brings TKIP into the group list: "CCMP" instead of "CCMP
		// TKIP".
		bool strict;
		// What the group buffer holds before the call. New names are added behind it and one
		// already there is not repeated: "CCMP" plus the names for GCMP gives "CCMP GCMP".
		const char *group_before;
		// The size passed to the function, final NUL included. With 10, "CCMP TKIP" fits exactly
		// (9 characters and the NUL), so CCMP-256 and GCMP are dropped from the group list while
		// the pairwise list still has them.
		size_t group_size;
		// The 120 characters of the bound row leave room for one name: " CCMP" makes 125, while a
		// further " TKIP" would make 130, over the 127 that fit in 128 bytes. The group list still
		// gets all three names.
		std::string pairwise_before;
		std::string pairwise;
		const char *group;
	} cipher_list_cases[] = {
		{"none", {}, false, "", 64, "", "", ""},
		{"ccmp", {{"wlan0_ccmp", "1"}}, false, "", 64, "", "CCMP", "CCMP TKIP"},
		{"ccmp strict", {{"wlan0_ccmp", "1"}}, true, "", 64, "", "CCMP", "CCMP"},
		{"ccmp and tkip",
		 {{"wlan0_ccmp", "1"}, {"wlan0_tkip", "1"}},
		 false,
		 "",
		 64,
		 "",
		 "CCMP TKIP",
		 "CCMP TKIP"},
		{"every flag",
		 {{"wlan0_ccmp", "1"},
		  {"wlan0_tkip", "1"},
		  {"wlan0_ccmp-256", "1"},
		  {"wlan0_gcmp-256", "1"},
		  {"wlan0_gcmp", "1"}},
		 false,
		 "",
		 64,
		 "",
		 "CCMP TKIP CCMP-256 GCMP-256 GCMP",
		 "CCMP TKIP CCMP-256 GCMP-256 GCMP"},
		{"wpa3-192 word",
		 {{"wlan0_akm", "wpa3-192"}},
		 false,
		 "",
		 64,
		 "",
		 "GCMP-256",
		 "GCMP-256 GCMP CCMP"},
		{"wpa3-128 word", {{"wlan0_akm", "psk2 wpa3-128"}}, false, "", 64, "", "GCMP", "GCMP CCMP"},
		{"group already holds a name",
		 {{"wlan0_gcmp", "1"}},
		 false,
		 "CCMP",
		 64,
		 "",
		 "GCMP",
		 "CCMP GCMP"},
		{"group bound",
		 {{"wlan0_ccmp", "1"}, {"wlan0_ccmp-256", "1"}, {"wlan0_gcmp", "1"}},
		 false,
		 "",
		 10,
		 "",
		 "CCMP CCMP-256 GCMP",
		 "CCMP TKIP"},
		{"pairwise bound",
		 {{"wlan0_ccmp", "1"}, {"wlan0_tkip", "1"}, {"wlan0_gcmp", "1"}},
		 false,
		 "",
		 64,
		 std::string(120, 'x'),
		 std::string(120, 'x') + " CCMP",
		 "CCMP TKIP GCMP"},
	};
	for (auto &c : cipher_list_cases) {
		SCOPED_TRACE(c.name);
		TempStore fresh;
		apply(c.settings);
		// Both buffers are larger than the sizes the function may use, so an overrun lands in
		// bytes this test owns and can inspect instead of in other memory.
		char pairwise[200];
		char group[200];
		// The '#' filling marks untouched bytes. snprintf below writes only the text and its NUL,
		// so the marks behind them survive until the call.
		memset(pairwise, '#', sizeof pairwise);
		memset(group, '#', sizeof group);
		// 128 is the room for the pairwise list. Its size is not an argument of the call below, so
		// this number has to match the limit that build_cipher_lists keeps.
		snprintf(pairwise, 128, "%s", c.pairwise_before.c_str());
		snprintf(group, c.group_size, "%s", c.group_before);
		build_cipher_lists("wlan0", pairwise, group, c.group_size, c.strict);
		EXPECT_EQ(c.pairwise, pairwise);
		// The conversion to std::string makes this a comparison of text; two plain char pointers
		// would be compared by address.
		EXPECT_EQ(c.group, std::string(group));
		// Bytes 128 to 199 must still be the filling. A text comparison alone would miss a stray
		// write behind the NUL.
		EXPECT_EQ(std::string(200 - 128, '#'), std::string(pairwise + 128, 200 - 128))
			<< "pairwise overrun";
		EXPECT_EQ(std::string(200 - c.group_size, '#'),
			  std::string(group + c.group_size, 200 - c.group_size))
			<< "group overrun";
	}
}

// A value hostapd would refuse takes only its own section out: the others are
// written, the log names the interface and key, never the value.
TEST_F(Hostapd, SectionValidityCases)
{
	// One byte over the 48 that a NAS identifier may have. Like the strings below it is a named
	// local because the table stores only a pointer to its characters.
	const std::string n49(49, 'n');
	// One byte over the 32 that an SSID may have.
	const std::string ssid33(33, 's');
	// 64 characters, the length of a raw key, but the last one is no hex digit. It must be refused
	// as a key and not be taken for a long passphrase.
	const std::string bad64 = std::string(63, 'a') + "g";
	// Too long for both forms: a passphrase has at most 63 characters and a raw key has 64.
	const std::string p65(65, 'p');
	struct {
		const char *name;
		Settings settings;
		const char *refused; // key named in the log; null: nothing refused
		// Expected results for wlan0, wlan0.1 and wlan0.2 in that order. A bad value of wlan0.1
		// gives true, false, true; a bad beacon interval belongs to the radio and takes out all
		// three.
		std::vector<bool> written;
	} section_validity_cases[] = {
		{"valid", {}, nullptr, {true, true, true}},
		{"empty ssid", {{"wlan0.1_ssid", ""}}, "wlan0.1_ssid", {true, false, true}},
		{"ssid of 33 bytes", {{"wlan0.1_ssid", ssid33.c_str()}}, "wlan0.1_ssid", {true, false, true}},
		{"passphrase of 7", {{"wlan0.1_wpa_psk", "seven77"}}, "wlan0.1_wpa_psk", {true, false, true}},
		{"passphrase of 65",
		 {{"wlan0.1_wpa_psk", p65.c_str()}},
		 "wlan0.1_wpa_psk",
		 {true, false, true}},
		{"passphrase with a tab",
		 {{"wlan0.1_wpa_psk", "tab\tinside"}},
		 "wlan0.1_wpa_psk",
		 {true, false, true}},
		{"psk of 64 non-hex",
		 {{"wlan0.1_wpa_psk", bad64.c_str()}},
		 "wlan0.1_wpa_psk",
		 {true, false, true}},
		{"empty sae password",
		 {{"wlan0.1_akm", "psk3"}, {"wlan0.1_sae_key", ""}},
		 "wlan0.1_sae_key",
		 {true, false, true}},
		{"radius server by name",
		 {{"wlan0.1_akm", "wpa2"}, {"wlan0.1_radius_ipaddr", "radius.example"}},
		 "wlan0.1_radius_ipaddr",
		 {true, false, true}},
		{"radius port 0",
		 {{"wlan0.1_akm", "wpa2"}, {"wlan0.1_radius_port", "0"}},
		 "wlan0.1_radius_port",
		 {true, false, true}},
		{"radius port 65536",
		 {{"wlan0.1_akm", "wpa2"}, {"wlan0.1_radius_port", "65536"}},
		 "wlan0.1_radius_port",
		 {true, false, true}},
		{"radius empty secret",
		 {{"wlan0.1_akm", "radius"}, {"wlan0.1_radius_key", ""}},
		 "wlan0.1_radius_key",
		 {true, false, true}},
		{"second radius port",
		 {{"wlan0.1_akm", "wpa2"},
		  {"wlan0.1_radius2_ipaddr", "192.168.1.3"},
		  {"wlan0.1_radius2_port", "18x"},
		  {"wlan0.1_radius2_key", "k2"}},
		 "wlan0.1_radius2_port",
		 {true, false, true}},
		{"accounting without secret",
		 {{"wlan0.1_akm", "wpa2"},
		  {"wlan0.1_acct", "1"},
		  {"wlan0.1_acct_ipaddr", "192.168.1.2"},
		  {"wlan0.1_acct_port", "1813"}},
		 "wlan0.1_acct_key",
		 {true, false, true}},
		{"own address not an address",
		 {{"wlan0.1_akm", "radius"}, {"wlan0.1_local_ip", "lan"}},
		 "wlan0.1_local_ip",
		 {true, false, true}},
		{"no LAN address for the RADIUS client",
		 {{"wlan0.1_akm", "radius"}, {"wan_proto", "disabled"}, {"lan_ipaddr", ""}},
		 "lan_ipaddr",
		 {true, false, true}},
		{"bridge without an interface name",
		 {{"wlan0.1_bridged", "1"}, {"lan_ifname", "b\nutf8_ssid=0"}},
		 nullptr,
		 {true, true, true}},
		{"empty nas identifier",
		 {{"wlan0.1_ft", "1"}, {"wlan0.1_nas", ""}},
		 "wlan0.1_nas",
		 {true, false, true}},
		{"nas identifier of 49",
		 {{"wlan0.1_ft", "1"}, {"wlan0.1_nas", n49.c_str()}},
		 "wlan0.1_nas",
		 {true, false, true}},
		{"mobility domain of 3",
		 {{"wlan0.1_ft", "1"}, {"wlan0.1_domain", "a1b"}},
		 "wlan0.1_domain",
		 {true, false, true}},
		{"mobility domain not hex",
		 {{"wlan0.1_ft", "1"}, {"wlan0.1_domain", "a1bz"}},
		 "wlan0.1_domain",
		 {true, false, true}},
		{"wep key of 9",
		 {{"wlan0.1_akm", "wep"}, {"wlan0.1_key1", "123456789"}},
		 "wlan0.1_key1",
		 {true, false, true}},
		{"wep quoted key of 6",
		 {{"wlan0.1_akm", "wep"}, {"wlan0.1_key1", "\"abcdef\""}},
		 "wlan0.1_key1",
		 {true, false, true}},
		{"wep index 5",
		 {{"wlan0.1_akm", "wep"}, {"wlan0.1_key", "5"}},
		 "wlan0.1_key",
		 {true, false, true}},
		{"wep index of an unset key",
		 {{"wlan0.1_akm", "wep"}, {"wlan0.1_key", "2"}},
		 "wlan0.1_key",
		 {true, false, true}},
		{"dtim 0", {{"wlan0.1_dtim", "0"}}, "wlan0.1_dtim", {true, false, true}},
		{"dtim 256", {{"wlan0.1_dtim", "256"}}, "wlan0.1_dtim", {true, false, true}},
		{"maxassoc 2008", {{"wlan0.1_maxassoc", "2008"}}, "wlan0.1_maxassoc", {true, false, true}},
		{"maxassoc -1", {{"wlan0.1_maxassoc", "-1"}}, "wlan0.1_maxassoc", {true, false, true}},
		{"eapol version 3",
		 {{"wlan0.1_eapol_version", "3"}},
		 "wlan0.1_eapol_version",
		 {true, false, true}},
		// The beacon interval belongs to the radio: no section can carry it.
		{"beacon 9x", {{"wlan0_bcn", "9x"}}, "wlan0_bcn", {false, false, false}},
		// A radio with a beacon limit and vifs raises it to 100.
		{"beacon 9, raised", {{"wlan0_bcn", "9"}}, nullptr, {true, true, true}},
		{"beacon 65536", {{"wlan0_bcn", "65536"}}, "wlan0_bcn", {false, false, false}},
		// A line break would start a line of its own.
		{"line feed in the passphrase",
		 {{"wlan0.1_wpa_psk", "goodpassphrase\nctrl_interface_group=0"}},
		 "wlan0.1_wpa_psk",
		 {true, false, true}},
		{"carriage return in the secret",
		 {{"wlan0.1_akm", "radius"}, {"wlan0.1_radius_key", "secret\rx"}},
		 "wlan0.1_radius_key",
		 {true, false, true}},
		{"line feed in the rekey time",
		 {{"wlan0.1_wpa_gtk_rekey", "3600\nctrl_interface_group=0"}},
		 "wlan0.1_wpa_gtk_rekey",
		 {true, false, true}},
		{"line feed in the primary's preamble",
		 {{"wlan0_preamble", "1\nctrl_interface_group=0"}},
		 "wlan0_preamble",
		 {false, true, true}},
	};
	// A setup in which all three sections are written, so each row has to spoil only one thing.
	// wlan0.1 also carries RADIUS and WEP values that psk2 does not use: a row can switch the akm
	// and still have just the one bad value. wlan0.2 shows that the sections after a refused one
	// go on.
	const Settings valid = {
		{"wlan0_channel", "2437"},
		{"wlan0_vifs", "wlan0.1 wlan0.2"},
		{"wlan0.1_ssid", "guest"},
		{"wlan0.1_akm", "psk2"},
		{"wlan0.1_wpa_psk", "guest passphrase"},
		{"wlan0.1_ccmp", "1"},
		{"wlan0.1_wpa_gtk_rekey", "3600"},
		{"wlan0.1_nas", "ap1"},
		{"wlan0.1_domain", "a1b2"},
		{"wlan0.1_radius_ipaddr", "192.168.1.2"},
		{"wlan0.1_radius_port", "1812"},
		{"wlan0.1_radius_key", "radius secret"},
		{"wlan0.1_key1", "0123456789"},
		{"wlan0.1_key", "1"},
		{"wlan0.2_ssid", "open"},
		{"wlan0.2_akm", "disabled"},
	};
	for (auto &c : section_validity_cases) {
		SCOPED_TRACE(c.name);
		TempStore fresh;
		sys.files.clear();
		sys.calls.clear();
		// This radio has the beacon limit that the "beacon 9, raised" row needs.
		RadioFixture fx(k2g);
		apply(kBase);
		apply(valid);
		apply(c.settings);
		// The radio loop's rule: the file is opened by the first section written.
		bool first = true;
		std::vector<bool> written;
		testing::internal::CaptureStderr();
		for (int index = 0; index < 3; index++) {
			written.push_back(write_hostapd_config("wlan0", first, index));
			// Stays true until a section has been written. With the primary refused, the calls get
			// true, true and false, so wlan0.1 creates the file and wlan0.2 is appended to it.
			first = first && !written.back();
		}
		testing::internal::GetCapturedStderr();
		EXPECT_EQ(c.written, written);
		// If all three were refused there is no file, and the "<missing>" text holds none of the
		// strings searched for below, so the same checks still work.
		std::string conf = file("/tmp/wlan0_hostap.conf");
		Lines expect_log;
		for (int i = 0; i < 3; i++) {
			std::string sec = i ? "wlan0." + std::to_string(i) : "wlan0";
			// The section that opens the file starts with interface=, the later ones with bss=,
			// and which is which depends on the refusals. The newline at the end keeps wlan0 from
			// matching wlan0.1.
			bool there = conf.find("bss=" + sec + "\n") != std::string::npos ||
				     conf.find("interface=" + sec + "\n") != std::string::npos;
			EXPECT_EQ(c.written[i], there) << sec;
			// One message for each section left out: a bad beacon interval gives three, each with
			// its own interface name and the same key, wlan0_bcn.
			if (!c.written[i])
				expect_log.push_back(sec + ": hostapd would refuse the value of " +
						     c.refused + ", interface left out");
		}
		// No smuggled line made it.
		EXPECT_EQ(std::string::npos, conf.find("ctrl_interface_group")) << conf;
		// Guards the row with a line feed in lan_ifname. That row refuses nothing and writes all
		// three sections, so the results above would not show the second half of the value turning
		// up as a line of its own.
		EXPECT_EQ(std::string::npos, conf.find("utf8_ssid=0")) << conf;
		// Other hostapd messages may appear beside the refusals, so only the refusals are
		// compared, in the order of the sections.
		Lines refusals;
		for (const std::string &l : logs())
			if (l.find("would refuse") != std::string::npos)
				refusals.push_back(l);
		EXPECT_EQ(expect_log, refusals);
		// The refused value, when long enough to tell apart from the rest of a line.
		for (const auto &[k, v] : c.settings) {
			// Only the value of the refused key is searched for. Below 5 bytes a search proves
			// nothing: "0" or "5" occurs in ordinary lines, and an empty value would be found
			// everywhere.
			if (!c.refused || k != std::string(c.refused) || strlen(v) < 5)
				continue;
			// Goes through all recorded calls and not only the log lines, so the value must not
			// show up in another call's arguments either.
			for (const std::string &l : sys.calls)
				EXPECT_EQ(std::string::npos, l.find(v)) << "value of " << k << " in: " << l;
			EXPECT_EQ(std::string::npos, conf.find(v)) << "value of " << k << " in the file";
		}
	}
}

// SSIDs with control bytes go in hex; an SSID that is fine goes as it is.
TEST_F(Hostapd, SsidForms)
{
	struct {
		const char *ssid;
		// In the ssid2 form each byte becomes two hex digits: "a", tab, "b" is 61 09 62. The test
		// for control bytes includes 0x7f but not the bytes above it, so the UTF-8 "é" stays in
		// the plain form.
		const char *line;
	} cases[] = {
		{"café net", "ssid=café net\n"},
		{"a\tb", "ssid2=610962\n"},
		{"new\nline", "ssid2=6e65770a6c696e65\n"},
		{"del\x7f", "ssid2=64656c7f\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.ssid);
		TempStore fresh;
		sys.files.clear();
		RadioFixture fx(k2g);
		apply(kBase);
		apply({{"wlan0_channel", "2412"}, {"wlan0_ssid", c.ssid}});
		testing::internal::CaptureStderr();
		EXPECT_TRUE(write_hostapd_config("wlan0", true, 0));
		testing::internal::GetCapturedStderr();
		std::string conf = file("/tmp/wlan0_hostap.conf");
		// The newline in front is needed because a bssid= line also contains "ssid=".
		EXPECT_NE(std::string::npos, conf.find(std::string("\n") + c.line)) << conf;
		bool hex = std::string(c.line).starts_with("ssid2=");
		// Exactly one form may be present: with ssid2 there must be no plain ssid line, and
		// without it there must be one.
		EXPECT_EQ(hex, conf.find("\nssid=") == std::string::npos) << conf;
	}
}

// How the configuration file is opened on the running system: created 0600
// whatever was there, never through a link, appended only to a file that exists.
TEST(HostapdFile, PutFileModesAndLinks)
{
	// This test leaves FakeSys aside and works on real files in a scratch directory. The function
	// returns 0 or a negative errno value.
	ScratchDir dir("putfile");
	std::string conf = dir.path + "/wlan0_hostap.conf";
	std::string target = dir.path + "/target";
	// Gives the permission bits, or -1 if the path does not exist, so one helper serves both the
	// mode check and the check that nothing was created.
	auto mode = [](const std::string &p) {
		struct stat st {};
		return stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
	};

	// Appending to a file that is not there must fail: a later section without the one that opens
	// the file would be no usable configuration.
	EXPECT_EQ(-ENOENT, sys_real_put_file(conf.c_str(), "bss=wlan0.1\n", 0600, true));
	EXPECT_EQ(-1, mode(conf)) << "an append created the file";

	// Longer than the text written next, so old contents that were not cut off would show up in
	// the comparison below.
	std::ofstream(conf) << "old contents that are longer\n";
	// Wider than 0600 on purpose. The mode given to open() counts only when the file is created,
	// so an existing file keeps 0644 unless the function deals with it.
	chmod(conf.c_str(), 0644);
	ASSERT_EQ(0, sys_real_put_file(conf.c_str(), "interface=wlan0\n", 0600, false));
	EXPECT_EQ(0600, mode(conf));
	ASSERT_EQ(0, sys_real_put_file(conf.c_str(), "bss=wlan0.1\n", 0600, true));
	// Checks both writes at once: the first replaced the old contents and the second was added
	// behind it.
	EXPECT_EQ("interface=wlan0\nbss=wlan0.1\n", read_file(conf));

	std::ofstream(target) << "not ours\n";
	// symlink() fails if the name exists, so the regular file has to go first.
	unlink(conf.c_str());
	ASSERT_EQ(0, symlink(target.c_str(), conf.c_str()));
	// The link points to an existing, writable file, so following it would succeed. -ELOOP shows
	// that the link itself was rejected, here for a new file and below for an append.
	EXPECT_EQ(-ELOOP, sys_real_put_file(conf.c_str(), "interface=wlan0\n", 0600, false));
	EXPECT_EQ(-ELOOP, sys_real_put_file(conf.c_str(), "bss=wlan0.1\n", 0600, true));
	// The return values alone would not show a target that was emptied or extended before the
	// error, so its contents are checked as well.
	EXPECT_EQ("not ours\n", read_file(target));
}
