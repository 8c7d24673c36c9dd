/*
 * Checks the wireless layer against radios described in text: facts about chips and bands, channel
 * lists and block positions, automatic channel choice, capability strings, regulatory names and
 * the logging of changes. RadioFixture writes the text and resets the layer, so later queries
 * answer from it. The automatic choice builds on the same channel flags and position bits that the
 * list and position tests pin down. Pure conversions are called without a fixture.
 */
#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/wireless.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"
#include "tests/wireless/radio_fixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// Interface numbers follow the order of the radio lines, not the phy numbers, which are swapped
// here on purpose of telling them apart: wlan0 is phy 1 and wlan1 is phy 0. The lines after a
// radio line belong to that radio, so text appended at the end applies to wlan1.
const char kTwoRadios[] = "radio phy=1 driver=ath9k hwaddr=00:11:22:33:44:55 bands=2g ht=0x19ef tx=3 rx=7\n"
			  "freqs 2g\n"
			  "radio phy=0 driver=mt7915e hwaddr=00:11:22:33:44:66 bands=5g ht=0x09ef "
			  "vht=0x0f8b69b5 tx=15 rx=15 features=uapsd,atf,beacon_limit\n"
			  "freqs 5g 5260:radar 5280:radar 5300:radar 5320:radar 5580:no80\n"
			  "netdevs wlan1 wlan1.1\n";

} // namespace

TEST(WirelessLayer, FixtureFactsAndChipTests)
{
	RadioFixture fx(kTwoRadios);
	EXPECT_EQ(2, getdevicecount());
	EXPECT_EQ(1, mac80211_get_phy_idx(0));
	EXPECT_EQ(0, mac80211_get_phy_idx(1));
	EXPECT_EQ(-1, mac80211_get_phy_idx(2));
	EXPECT_TRUE(is_mac80211("wlan0"));
	// A virtual interface takes its facts from the radio before the dot; wlan1.3 is not even in
	// the netdevs line. A name with other trailing characters, such as wlan0x, matches no radio.
	EXPECT_TRUE(is_mac80211("wlan1.3"));
	EXPECT_FALSE(is_mac80211("wlan2"));
	EXPECT_FALSE(is_mac80211("eth0"));
	EXPECT_FALSE(is_mac80211("wlan0x"));
	EXPECT_TRUE(is_ath9k("wlan0"));
	EXPECT_FALSE(is_mt76("wlan0"));
	EXPECT_TRUE(is_mt76("wlan1"));
	EXPECT_TRUE(is_mt7915("wlan1"));
	EXPECT_FALSE(is_mt7615("wlan1"));
	EXPECT_TRUE(has_2ghz("wlan0"));
	EXPECT_FALSE(has_5ghz("wlan0"));
	EXPECT_TRUE(has_5ghz("wlan1.1"));
	EXPECT_FALSE(has_ac("wlan0"));
	EXPECT_TRUE(has_ac("wlan1"));
	EXPECT_TRUE(has_uapsd("wlan1"));
	EXPECT_FALSE(has_uapsd("wlan0"));
	EXPECT_TRUE(has_airtime_fairness("wlan1"));
	EXPECT_TRUE(has_beacon_limit("wlan1"));
	EXPECT_FALSE(has_qam256("wlan1"));
	EXPECT_EQ(3, mac80211_get_avail_tx_antenna("wlan0"));
	EXPECT_EQ(7, mac80211_get_avail_rx_antenna("wlan0"));

	// Filled with 9s to show that a failed lookup returns -1 and leaves the buffer as it was.
	unsigned char mac[6] = {9, 9, 9, 9, 9, 9};
	EXPECT_EQ(0, wl_hwaddr("wlan1", mac));
	EXPECT_EQ(0x66, mac[5]);
	unsigned char untouched[6] = {9, 9, 9, 9, 9, 9};
	EXPECT_EQ(-1, wl_hwaddr("wlan5", untouched));
	EXPECT_EQ(9, untouched[0]);

	// The argument is the radio index, not the phy number: the netdevs line belongs to phy 0,
	// which is radio 1.
	std::vector<std::string> devs = wireless_ops()->netdevs(1);
	EXPECT_EQ((std::vector<std::string>{"wlan1", "wlan1.1"}), devs);
}

TEST(WirelessLayer, NoFixtureNoRadios)
{
	RadioFixture fx("");
	EXPECT_EQ(0, getdevicecount());
	EXPECT_FALSE(is_mac80211("wlan0"));
	EXPECT_EQ("", mac80211_get_caps("wlan0", true, true, true, true, 0));
}

TEST(WirelessLayer, ChannelPositions)
{
	// The position is a bit that halves with each 20 MHz step up the block. At 80 MHz it starts at
	// 32, so 5220, two steps above 5180, gives 8; at 160 MHz it starts at 128, so 5260, four steps
	// up, gives 8 too. At 2.4 GHz and 40 MHz, 16 means room above, 8 room below, and 24 both. A
	// width without a block, or a frequency off the grid, gives 0.
	struct {
		int freq, width;
		unsigned pos;
	} cases[] = {
		{5180, 40, 16},   {5200, 40, 8},    {5180, 80, 32}, {5200, 80, 16}, {5220, 80, 8},
		{5240, 80, 4},    {5180, 160, 128}, {5320, 160, 1}, {5260, 160, 8}, {5745, 80, 32},
		{5805, 80, 4},    {5500, 160, 128}, {5180, 20, 0},  {2412, 40, 16}, {2437, 40, 24},
		{2472, 40, 8},    {2437, 80, 0},    {5955, 80, 32}, {6015, 80, 4},  {5170, 80, 0},
		{5180, 8080, 32},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.freq) + "/" + std::to_string(c.width));
		EXPECT_EQ(c.pos, channel_position(c.freq, c.width));
	}
}

TEST(WirelessLayer, ChannelListHonoursRegulatoryFlags)
{
	RadioFixture fx(kTwoRadios);
	// Returns a pointer into the list passed in, so the list must outlive it; null means the
	// frequency is absent.
	auto find = [](const std::vector<wifi_channel> &l, int f) -> const wifi_channel * {
		for (const wifi_channel &c : l)
			if (c.freq == f)
				return &c;
		return nullptr;
	};
	std::vector<wifi_channel> w80 = mac80211_get_channels_simple("wlan1", "US", 80, 255);
	ASSERT_TRUE(find(w80, 5180));
	EXPECT_EQ(32u, find(w80, 5180)->position);
	EXPECT_EQ(36, find(w80, 5180)->channel);
	ASSERT_TRUE(find(w80, 5260));
	EXPECT_TRUE(find(w80, 5260)->dfs);
	// 5580 refuses 80 MHz: its whole block (5580-5640) is out.
	EXPECT_FALSE(find(w80, 5580));
	EXPECT_FALSE(find(w80, 5620));
	// 5825 has no full block in the fixture (5845-5885 are missing).
	EXPECT_FALSE(find(w80, 5825));
	// The no80 flag bars 5580 only from 80 MHz blocks. At 20 MHz it is listed again, with position
	// 0 because there is no block to sit in.
	std::vector<wifi_channel> w20 = mac80211_get_channels_simple("wlan1", "US", 20, 255);
	ASSERT_TRUE(find(w20, 5580));
	EXPECT_EQ(0u, find(w20, 5580)->position);
	// 2.4 GHz 40 MHz: channel 1 only upwards, 13 only downwards.
	std::vector<wifi_channel> g40 = mac80211_get_channels_simple("wlan0", "US", 40, 255);
	EXPECT_EQ(16u, find(g40, 2412)->position);
	EXPECT_EQ(24u, find(g40, 2437)->position);
	EXPECT_EQ(8u, find(g40, 2472)->position);
	EXPECT_TRUE(mac80211_get_channels_simple("wlan0", "US", 40, WL_BAND_5G).empty());
}

TEST(WirelessLayer, AutochannelPicksLeastBusyElseLowest)
{
	// The extra text extends the wlan1 section. In the first row 5200 wins although 5220 has no
	// survey entry, so an unsurveyed channel does not count as idle. In the 80 MHz row 5580 is the
	// least busy but refuses that width, which leaves 5745 at 300 ahead of 5180 at 500. The
	// positions show that span 1 is 40 MHz and span 2 is 80 MHz.
	struct {
		const char *name;
		const char *extra;
		int span;
		int freq;
		unsigned pos;
	} cases[] = {
		{"least busy", "survey 5180:500 5200:100 5745:300\n", 0, 5200, 0},
		{"no survey: lowest", "", 0, 5180, 0},
		{"80 MHz keeps its block", "survey 5180:500 5580:10 5745:300\n", 2, 5745, 32},
		{"radar only when nothing else", "survey 5260:1 5180:900\n", 0, 5180, 0},
		// An access point may not start on a passive (no-IR) channel, nor
		// with one inside its block.
		{"no-IR never chosen", "freqs 5180:no-ir 5200:no-ir\nsurvey 5180:1 5200:1 5220:900\n", 0,
		 5220, 0},
		{"no-IR sub-channel rules out the block", "freqs 5220:no-ir\nsurvey 5200:1 5745:300\n", 2,
		 5745, 32},
		{"fixed answer", "autochannel 5200\n", 1, 5200, 8},
		{"fixed none", "autochannel none\n", 0, 0, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		RadioFixture fx(std::string(kTwoRadios) + c.extra);
		FakeSys sys;
		mac80211_ac *ac = mac80211autochannel("wlan1", nullptr, 2, 0, c.span);
		if (!c.freq) {
			EXPECT_EQ(nullptr, ac);
		} else {
			ASSERT_NE(nullptr, ac);
			EXPECT_EQ(c.freq, ac->freq);
			EXPECT_EQ(c.pos, ac->position);
		}
		// The caller owns the result. The "fixed none" row passes null here, so the free must
		// accept it.
		free_mac80211_ac(ac);
		std::vector<std::string> calls = sys.take();
		// Each choice logs exactly one line, even when nothing was found, which shows as frequency
		// 0.
		ASSERT_EQ(1u, calls.size());
		EXPECT_EQ("log wireless: autochannel wlan1 span " + std::to_string(c.span) + " -> " +
				  std::to_string(c.freq),
			  calls[0]);
	}
	RadioFixture fx(kTwoRadios);
	FakeSys sys;
	// Without the range this would give 5180, as in the row without a survey; with it, the lowest
	// channel inside wins.
	mac80211_ac *limited = mac80211autochannel("wlan1", "5700-5900", 2, 0, 0);
	ASSERT_NE(nullptr, limited);
	EXPECT_EQ(5700, limited->freq);
	free_mac80211_ac(limited);
}

TEST(WirelessLayer, ChannelOffsetOfTheControlChannel)
{
	TempStore store;
	// The offset is the distance from the control channel to the block centre in 5 MHz units, and
	// side is its direction. For 5180 at 80 MHz the centre is 5210, so 30 / 5 gives 6 upwards. The
	// word names the 40 MHz pair instead: 5220 pairs with 5240 above it, hence HT40+, though the
	// centre lies below. At 2412 and 2472 the band edge overrides the configured sideband.
	struct {
		const char *channel, *bw, *sb;
		const char *word;
		int side, offset;
	} cases[] = {
		{"5180", "80", "", "HT40+", 1, 6},
		{"5200", "80", "", "HT40-", 1, 2},
		{"5220", "80", "", "HT40+", -1, 2},
		{"5240", "80", "", "HT40-", -1, 6},
		{"5180", "160", "", "HT40+", 1, 14},
		{"5320", "160", "", "HT40-", -1, 14},
		{"5260", "160", "", "HT40+", -1, 2},
		{"5180", "40", "", "HT40+", 1, -99},
		{"5200", "40", "", "HT40-", -1, -99},
		{"2437", "40", "upper", "HT40+", 1, -99},
		{"2437", "2040", "lower", "HT40-", -1, -99},
		{"2412", "40", "lower", "HT40+", 1, -99},
		{"2472", "40", "upper", "HT40-", -1, -99},
		{"5180", "20", "", nullptr, 0, -99},
		{"0", "80", "", nullptr, 0, -99},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.channel) + "/" + c.bw);
		nvram_set("wlan0_channel", c.channel);
		nvram_set("wlan0_channelbw", c.bw);
		nvram_set("wlan0_nctrlsb", c.sb);
		// Start values that no result uses. An offset still at -99 was never written, which is
		// expected below 80 MHz, whereas side is set to 0 even when no word is returned.
		int side = 7, offset = -99;
		const char *word = get_channeloffset("wlan0", &side, &offset);
		if (c.word)
			EXPECT_STREQ(c.word, word);
		else
			EXPECT_EQ(nullptr, word);
		EXPECT_EQ(c.side, side);
		EXPECT_EQ(c.offset, offset);
	}
}

TEST(WirelessLayer, CapabilityTexts)
{
	// 0x19ef: LDPC, HT40, SMPS off, no greenfield, SGI20, SGI40, TX-STBC, RX-STBC1, AMSDU-7935,
	// DSSS/CCK-40.
	EXPECT_EQ("[LDPC][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1][MAX-AMSDU-7935][DSSS_CCK-40]",
		  ht_caps_text(0x19ef, true, true, true, true));
	// The last three flags hold back LDPC, SHORT-GI-40 and DSSS_CCK-40, and the first holds back
	// SHORT-GI-20. The rest follows from the capability word alone.
	EXPECT_EQ("[SHORT-GI-20][TX-STBC][RX-STBC1][MAX-AMSDU-7935]",
		  ht_caps_text(0x19ef, true, false, false, false));
	EXPECT_EQ("[TX-STBC][RX-STBC1][MAX-AMSDU-7935]", ht_caps_text(0x19ef, false, false, false, false));
	unsigned vht = 0x0f8b69f5; // 7991, VHT160, RXLDPC, SGI80, SGI160, STBC, SU/MU beamformer
	std::string all = vht_caps_text(vht, true, true, true, false, true, true);
	EXPECT_NE(std::string::npos, all.find("[VHT160]"));
	EXPECT_NE(std::string::npos, all.find("[SHORT-GI-160]"));
	EXPECT_NE(std::string::npos, all.find("[SU-BEAMFORMER]"));
	EXPECT_NE(std::string::npos, all.find("[MU-BEAMFORMER]"));
	std::string plain = vht_caps_text(vht, false, true, false, false, false, false);
	// Searching for stems covers both the 80 and 160 MHz guard intervals, and beamformer as well
	// as beamformee.
	EXPECT_EQ(std::string::npos, plain.find("VHT160"));
	EXPECT_EQ(std::string::npos, plain.find("SHORT-GI"));
	EXPECT_EQ(std::string::npos, plain.find("BEAMFORM"));
	// Flags only let capabilities through; they cannot add one the word lacks.
	EXPECT_EQ("", vht_caps_text(0, true, true, true, true, true, true));
}

TEST(WirelessLayer, RegulatoryNamesAndZones)
{
	EXPECT_STREQ("US", getIsoName("UNITED_STATES"));
	EXPECT_STREQ("DE", getIsoName("GERMANY"));
	EXPECT_EQ(nullptr, getIsoName("ATLANTIS"));
	EXPECT_EQ(nullptr, getIsoName(""));
	// Numbering restarts in the 6 GHz band, so 5955 is channel 1, and 2484 is a special case
	// outside the 5 MHz steps of its band. Zero maps to 0.
	EXPECT_EQ(36, ieee80211_mhz2ieee(5180));
	EXPECT_EQ(6, ieee80211_mhz2ieee("wlan0", 2437));
	EXPECT_EQ(14, ieee80211_mhz2ieee(2484));
	EXPECT_EQ(1, ieee80211_mhz2ieee(5955));
	EXPECT_EQ(0, ieee80211_mhz2ieee(0));
	bool berlin = false;
	size_t n = 0;
	// The table ends at an entry with a null name, so the loop relies on that terminator.
	for (const timezone_entry *z = allTimezones; z->name; z++, n++)
		if (!strcmp(z->name, "Europe/Berlin"))
			berlin = !strcmp(z->tz, "CET-1CEST,M3.5.0,M10.5.0/3");
	EXPECT_TRUE(berlin);
	EXPECT_GT(n, 20u);
}

TEST(WirelessLayer, MutatingCallsAreLogged)
{
	RadioFixture fx(kTwoRadios);
	ScratchDir logdir("wl-log");
	std::string log = logdir.path + "/calls";
	setenv("ORVANE_RADIOS_LOG", log.c_str(), 1);
	FakeSys sys;
	EXPECT_EQ(0, mac80211_set_antennas("wlan0", 3, 7));
	// A refused call must leave no trace: wlan9 appears neither in the recorded calls nor in the
	// file.
	EXPECT_EQ(-1, mac80211_set_antennas("wlan9", 1, 1));
	adjust_regulatory(1);
	// Unset before the ASSERT below can leave the test early, or later tests would inherit a path
	// into this scratch directory.
	unsetenv("ORVANE_RADIOS_LOG");
	EXPECT_EQ((std::vector<std::string>{"log wireless: set_antennas wlan0 tx 3 rx 7",
					    "log wireless: adjust_regulatory 1"}),
		  sys.take());
	std::string text;
	ASSERT_TRUE(sys_real_read_file(log.c_str(), &text, 0));
	EXPECT_EQ("set_antennas wlan0 tx 3 rx 7\nadjust_regulatory 1\n", text);
}
