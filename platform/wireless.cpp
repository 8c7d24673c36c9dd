// Wireless capability layer over a backend's radio facts: chip tests,
// capability texts, channel positions, automatic channel choice, country codes
// and time zones. The backends (wireless_real.cpp, wireless_fixture.cpp) only
// report facts and carry out the few mutating calls.
#include "platform/wireless.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// Null until the first wireless_ops() call, and again after wireless_reset().
const WirelessOps *chosen_ops = nullptr;
// Facts per radio index, read once per process (reset by invalidate_channelcache).
std::vector<std::optional<wl_radio>> radio_cache;
// Grows together with radio_cache and tells "not asked yet" from "asked, but there is no such
// radio".
std::vector<bool> radio_cached;

// Any driver of the name family: "mt76x2e" and "mt7915e" are mt76, "ath9k" is
// not "ath9k_htc" unless asked by prefix.
bool driver_is(const char *ifname, std::initializer_list<const char *> names)
{
	const wl_radio *r = wl_radio_of(ifname);
	if (!r)
		return false;
	for (const char *n : names)
		if (r->driver == n)
			return true;
	return false;
}

// A driver name shorter than the prefix simply compares unequal, so no length check is needed.
bool driver_prefix(const char *ifname, const char *prefix)
{
	const wl_radio *r = wl_radio_of(ifname);
	return r && r->driver.compare(0, strlen(prefix), prefix) == 0;
}

// With several bits in f, one match is enough; an unknown radio has no feature.
bool feature(const char *ifname, unsigned f)
{
	const wl_radio *r = wl_radio_of(ifname);
	return r && (r->features & f);
}

bool band(const char *ifname, unsigned b)
{
	const wl_radio *r = wl_radio_of(ifname);
	return r && (r->bands & b);
}

// Frequencies are in MHz. The 5 GHz range also takes in the 4.9 GHz channels, and 0 matches no
// band mask, so callers that test with & drop unknown frequencies by themselves.
unsigned band_of(int freq)
{
	if (freq >= 2400 && freq < 2500)
		return WL_BAND_2G;
	if (freq >= 5955 && freq <= 7115)
		return WL_BAND_6G;
	if (freq >= 4900 && freq < 5950)
		return WL_BAND_5G;
	return 0;
}

// First frequencies of the 5 GHz blocks of each width.
constexpr int blocks_40[] = {5180, 5220, 5260, 5300, 5340, 5380, 5420, 5460, 5500,
			     5540, 5580, 5620, 5660, 5700, 5745, 5785, 5825, 5865};
// The starts cannot be computed by adding the width: 5660 + 80 is 5740, but the next block begins
// at 5745.
constexpr int blocks_80[] = {5180, 5260, 5340, 5420, 5500, 5580, 5660, 5745, 5825};
constexpr int blocks_160[] = {5180, 5340, 5500, 5660, 5745};

// Start of the block of width that holds freq, 0 when none does.
int block_start(int freq, int width)
{
	// The 6 GHz blocks follow one another without a gap from 5955. For 6015 at 80 MHz, k is 3 and
	// 3 / 4 is 0, so the block starts at 5955; for 6035, k is 4 and the start is 6035.
	if (band_of(freq) == WL_BAND_6G) {
		int k = (freq - 5955) / 20;
		// A frequency off the 20 MHz grid is no channel and belongs to no block.
		if ((freq - 5955) % 20)
			return 0;
		return 5955 + (k / (width / 20)) * width;
	}
	if (band_of(freq) != WL_BAND_5G)
		return 0;
	// For a width without a table n stays 0, the loop below does not run and the result is 0.
	const int *b = nullptr;
	size_t n = 0;
	if (width == 40) {
		b = blocks_40;
		n = std::size(blocks_40);
	} else if (width == 80) {
		b = blocks_80;
		n = std::size(blocks_80);
	} else if (width == 160) {
		b = blocks_160;
		n = std::size(blocks_160);
	}
	// The remainder test matters as well as the range: at 160 MHz the blocks from 5660 and 5745
	// overlap. 5765 lies in both ranges, but 105 is no multiple of 20 while 20 is, so it belongs
	// to 5745.
	for (size_t i = 0; i < n; i++)
		if (freq >= b[i] && freq < b[i] + width && (freq - b[i]) % 20 == 0)
			return b[i];
	return 0;
}

// The result points into r.freqs and holds only as long as that list is unchanged.
const wl_freq *find_freq(const wl_radio &r, int freq)
{
	for (const wl_freq &f : r.freqs)
		if (f.freq == freq)
			return &f;
	return nullptr;
}

// Takes null, so a find_freq result can be passed straight in.
bool usable(const wl_freq *f) { return f && !f->disabled; }

// The width a setting "%s_channelbw" asks for: 20, 40, 80, 160 or 8080.
int width_of(const char *bw)
{
	if (!strcmp(bw, "40") || !strcmp(bw, "2040"))
		return 40;
	if (!strcmp(bw, "80"))
		return 80;
	if (!strcmp(bw, "160"))
		return 160;
	// 8080 is a marker and not a width in MHz; it has to be turned into 80 before any arithmetic.
	if (!strcmp(bw, "80+80"))
		return 8080;
	return 20;
}

} // namespace

// ---- Backend and cache -----------------------------------------------------------------

const WirelessOps *wireless_ops()
{
	// An empty ORVANE_RADIOS counts as unset. The variable is read once, so a later change has no
	// effect before wireless_reset().
	if (!chosen_ops) {
		const char *fixture = getenv("ORVANE_RADIOS");
		chosen_ops = fixture && *fixture ? &wireless_fixture : &wireless_real;
	}
	return chosen_ops;
}

// The cached facts came from the old backend, so they have to go together with it.
void wireless_reset()
{
	chosen_ops = nullptr;
	radio_cache.clear();
	radio_cached.clear();
}

// Virtual interfaces share the index of their radio: "wlan1" and "wlan1.2" both give 1. "wlan" and
// "wlan0x" give -1.
int wl_radio_index(const char *ifname)
{
	if (!ifname || strncmp(ifname, "wlan", 4) != 0)
		return -1;
	const char *p = ifname + 4;
	if (*p < '0' || *p > '9')
		return -1;
	int n = 0;
	// The bound keeps n from overflowing. "wlan12345" stops at 1234, and the digit left over makes
	// the test below refuse the name.
	while (*p >= '0' && *p <= '9' && n < 1000)
		n = n * 10 + (*p++ - '0');
	if (*p && *p != '.')
		return -1;
	return n;
}

// The pointer leads into radio_cache. It goes stale when the cache is cleared, and may do so when
// a lookup of a higher index makes the vector grow, so don't keep it across such calls.
const wl_radio *wl_radio_of(const char *ifname)
{
	int i = wl_radio_index(ifname);
	if (i < 0 || i >= 64)
		return nullptr;
	if (radio_cache.size() <= static_cast<size_t>(i)) {
		radio_cache.resize(i + 1);
		radio_cached.resize(i + 1, false);
	}
	if (!radio_cached[i]) {
		// Set before the backend is asked, so a failure is remembered too: a radio that turns up
		// later is not seen until the cache is cleared.
		radio_cached[i] = true;
		wl_radio r;
		if (wireless_ops()->radio(i, &r))
			radio_cache[i] = std::move(r);
	}
	return radio_cache[i] ? &*radio_cache[i] : nullptr;
}

// ---- Chip tests ------------------------------------------------------------------------------

bool is_mac80211(const char *ifname)
{
	const wl_radio *r = wl_radio_of(ifname);
	return r && r->mac80211;
}
bool is_ath9k(const char *ifname) { return driver_is(ifname, {"ath9k", "ath9k_htc"}); }
bool is_ath10k(const char *ifname) { return driver_prefix(ifname, "ath10k"); }
// The two prefixes take in the drivers of is_mt7615, is_mt7915 and is_mt7921, so test for those
// first where they need their own treatment.
bool is_mt76(const char *ifname) { return driver_prefix(ifname, "mt76") || driver_prefix(ifname, "mt79"); }
bool is_mt7615(const char *ifname) { return driver_is(ifname, {"mt7615e", "mt7663e", "mt7663u", "mt7663s"}); }
bool is_mt7915(const char *ifname) { return driver_is(ifname, {"mt7915e"}); }
bool is_mt7921(const char *ifname) { return driver_is(ifname, {"mt7921e", "mt7921u", "mt7921s"}); }

// Goes through the interface name to share the cached lookup. A negative index makes "wlan-1",
// which wl_radio_index refuses, so it ends in -1 as well.
int mac80211_get_phy_idx(int radio)
{
	char name[16];
	snprintf(name, sizeof name, "wlan%d", radio);
	const wl_radio *r = wl_radio_of(name);
	return r && r->mac80211 ? r->phy : -1;
}

// ---- Capabilities -----------------------------------------------------------------------------

bool has_2ghz(const char *ifname) { return band(ifname, WL_BAND_2G); }
bool has_5ghz(const char *ifname) { return band(ifname, WL_BAND_5G); }
bool has_6ghz(const char *ifname) { return band(ifname, WL_BAND_6G); }

// A capability word of 0 stands for no HT at all; has_ac reads vht_capa the same way.
bool has_ht(const char *ifname)
{
	const wl_radio *r = wl_radio_of(ifname);
	return r && r->ht_capa;
}

bool has_ac(const char *ifname)
{
	const wl_radio *r = wl_radio_of(ifname);
	return r && r->vht_capa;
}

bool has_ax(const char *ifname) { return feature(ifname, WL_FEAT_HE); }

// SM power save field of the HT capabilities: 0 static, 1 dynamic, 3 off.
bool has_static_smps(const char *ifname)
{
	// The word must be tested for 0 first: a radio without HT would otherwise read as field value
	// 0, static.
	const wl_radio *r = wl_radio_of(ifname);
	return r && r->ht_capa && ((r->ht_capa >> 2) & 3) == 0;
}

bool has_dynamic_smps(const char *ifname)
{
	const wl_radio *r = wl_radio_of(ifname);
	return r && r->ht_capa && ((r->ht_capa >> 2) & 3) == 1;
}

bool has_uapsd(const char *ifname) { return feature(ifname, WL_FEAT_UAPSD); }
bool has_qam256(const char *ifname) { return feature(ifname, WL_FEAT_QAM256); }
bool has_beacon_limit(const char *ifname) { return feature(ifname, WL_FEAT_BEACON_LIMIT); }
bool has_airtime_fairness(const char *ifname) { return feature(ifname, WL_FEAT_ATF); }

// The flags can only take away: a text appears when the radio has the bit and its flag, if it has
// one, is set. With shortgi, ht40 and ldpc set, 0x01ef gives
// [LDPC][SHORT-GI-20][SHORT-GI-40][TX-STBC][RX-STBC1].
std::string ht_caps_text(unsigned c, bool shortgi, bool greenfield, bool ht40, bool ldpc)
{
	std::string s;
	if (ldpc && (c & 0x0001))
		s += "[LDPC]";
	if (greenfield && (c & 0x0010))
		s += "[GF]";
	if (shortgi && (c & 0x0020))
		s += "[SHORT-GI-20]";
	if (shortgi && ht40 && (c & 0x0040))
		s += "[SHORT-GI-40]";
	if (c & 0x0080)
		s += "[TX-STBC]";
	static const char *const rx_stbc[] = {"", "[RX-STBC1]", "[RX-STBC12]", "[RX-STBC123]"};
	// Bits 8 and 9 hold the number of receive streams, 0 to 3, which is the index into the table.
	s += rx_stbc[(c >> 8) & 3];
	if (c & 0x0400)
		s += "[DELAYED-BA]";
	if (c & 0x0800)
		s += "[MAX-AMSDU-7935]";
	if (ht40 && (c & 0x1000))
		s += "[DSSS_CCK-40]";
	if (c & 0x4000)
		s += "[40-INTOLERANT]";
	if (c & 0x8000)
		s += "[LSIG-TXOP-PROT]";
	return s;
}

std::string vht_caps_text(unsigned c, bool shortgi, bool vht80, bool vht160, bool vht8080, bool su_bf,
			  bool mu_bf)
{
	// Without this a radio that has no VHT would still get the A-MPDU text, which is added below
	// without a condition.
	if (!c)
		return "";
	std::string s;
	// Values 0 and 3 add nothing; the empty last entry keeps the two-bit index inside the table.
	static const char *const mpdu[] = {"", "[MAX-MPDU-7991]", "[MAX-MPDU-11454]", ""};
	s += mpdu[c & 3];
	// Value 1 means 160 MHz alone, value 2 means 160 and 80+80 MHz. That is why either setting
	// lets the second text through.
	unsigned widths = (c >> 2) & 3;
	if (widths == 1 && vht160)
		s += "[VHT160]";
	if (widths == 2 && (vht160 || vht8080))
		s += "[VHT160-80PLUS80]";
	if (c & (1u << 4))
		s += "[RXLDPC]";
	if (shortgi && vht80 && (c & (1u << 5)))
		s += "[SHORT-GI-80]";
	if (shortgi && vht160 && (c & (1u << 6)))
		s += "[SHORT-GI-160]";
	if (c & (1u << 7))
		s += "[TX-STBC-2BY1]";
	static const char *const rx_stbc[] = {"", "[RX-STBC-1]", "[RX-STBC-12]", "[RX-STBC-123]",
					      "[RX-STBC-1234]"};
	// Three bits can hold up to 7 but the table ends at 4, so larger values must not reach it.
	unsigned rs = (c >> 8) & 7;
	if (rs <= 4)
		s += rx_stbc[rs];
	if (su_bf && (c & (1u << 11)))
		s += "[SU-BEAMFORMER]";
	if (su_bf && (c & (1u << 12))) {
		s += "[SU-BEAMFORMEE]";
		// The field holds one less than the number: 3 gives [BF-ANTENNA-4]. The sounding
		// dimensions below count the same way.
		unsigned sts = (c >> 13) & 7;
		if (sts)
			s += "[BF-ANTENNA-" + std::to_string(sts + 1) + "]";
	}
	if (su_bf && (c & (1u << 11))) {
		unsigned dims = (c >> 16) & 7;
		if (dims)
			s += "[SOUNDING-DIMENSION-" + std::to_string(dims + 1) + "]";
	}
	if (mu_bf && (c & (1u << 19)))
		s += "[MU-BEAMFORMER]";
	if (mu_bf && (c & (1u << 20)))
		s += "[MU-BEAMFORMEE]";
	if (c & (1u << 21))
		s += "[VHT-TXOP-PS]";
	if (c & (1u << 22))
		s += "[HTC-VHT]";
	// Written for exponent 0 too, so a radio with VHT never gets an empty text.
	s += "[MAX-A-MPDU-LEN-EXP" + std::to_string((c >> 23) & 7) + "]";
	unsigned la = (c >> 26) & 3;
	if (la == 2)
		s += "[VHT-LINK-ADAPT2]";
	else if (la == 3)
		s += "[VHT-LINK-ADAPT3]";
	if (c & (1u << 28))
		s += "[RX-ANTENNA-PATTERN]";
	if (c & (1u << 29))
		s += "[TX-ANTENNA-PATTERN]";
	return s;
}

std::string mac80211_get_caps(const char *ifname, bool shortgi, bool greenfield, bool ht40, bool ldpc, int)
{
	const wl_radio *r = wl_radio_of(ifname);
	return r ? ht_caps_text(r->ht_capa, shortgi, greenfield, ht40, ldpc) : "";
}

std::string mac80211_get_vhtcaps(const char *ifname, bool shortgi, bool vht80, bool vht160, bool vht8080,
				 bool su_bf, bool mu_bf)
{
	const wl_radio *r = wl_radio_of(ifname);
	return r ? vht_caps_text(r->vht_capa, shortgi, vht80, vht160, vht8080, su_bf, mu_bf) : "";
}

std::string hostapd_eap_get_types() { return ""; }

// ---- Antennas and address ----------------------------------------------------------------------

int mac80211_get_avail_tx_antenna(const char *ifname)
{
	const wl_radio *r = wl_radio_of(ifname);
	return r ? static_cast<int>(r->avail_tx) : 0;
}

int mac80211_get_avail_rx_antenna(const char *ifname)
{
	const wl_radio *r = wl_radio_of(ifname);
	return r ? static_cast<int>(r->avail_rx) : 0;
}

int mac80211_set_antennas(const char *ifname, int tx, int rx)
{
	int i = wl_radio_index(ifname);
	// A well-formed name is not enough: the radio behind the index must exist too.
	if (i < 0 || !wl_radio_of(ifname))
		return -1;
	char line[96];
	snprintf(line, sizeof line, "set_antennas %s tx %d rx %d", ifname, tx, rx);
	// Noted before the call, so the backend has the request on record even when setting the
	// antennas fails.
	wireless_ops()->note(line);
	return wireless_ops()->set_antennas(i, tx, rx);
}

int wl_hwaddr(const char *ifname, unsigned char *mac)
{
	const wl_radio *r = wl_radio_of(ifname);
	// Parsed into a local buffer first, so the caller's mac stays untouched on failure.
	unsigned char e[6];
	if (!r || !ether_atoe(r->hwaddr.c_str(), e))
		return -1;
	memcpy(mac, e, 6);
	return 0;
}

// ---- Channels --------------------------------------------------------------------------------------

int ieee80211_mhz2ieee(int freq)
{
	// Channel 14 lies off the 5 MHz raster; the formula below would make it 15.
	if (freq == 2484)
		return 14;
	if (freq > 2407 && freq < 2484)
		return (freq - 2407) / 5;
	// 6 GHz numbers start again at 1: 5955 and 2412 both give channel 1, so a number without its
	// band is ambiguous.
	if (freq >= 5955 && freq <= 7115)
		return (freq - 5950) / 5;
	if (freq >= 5000 && freq < 5950)
		return (freq - 5000) / 5;
	// The 4.9 GHz channels count from 4000: 4920 gives 184.
	if (freq >= 4910 && freq <= 4980)
		return (freq - 4000) / 5;
	return 0;
}

int ieee80211_mhz2ieee(const char *, int freq) { return ieee80211_mhz2ieee(freq); }

// Tells by one bit where the primary 20 MHz channel sits in its block; 0 means the width is not
// possible there. On 2.4 GHz two bits may be set, as there are no fixed blocks.
unsigned channel_position(int freq, int width, unsigned bands_present)
{
	if (width == 8080)
		width = 80;
	if (width != 40 && width != 80 && width != 160)
		return 0;
	unsigned b = band_of(freq);
	if (!(b & bands_present))
		return 0;
	if (b == WL_BAND_2G) {
		if (width != 40)
			return 0;
		// 2412 has room above only and gets the lower position, 2472 only the upper one, and 2437
		// gets both.
		unsigned pos = 0;
		if (freq + 20 <= 2472)
			pos |= WL_POS_40_LOWER;
		if (freq - 20 >= 2412)
			pos |= WL_POS_40_UPPER;
		return pos;
	}
	int start = block_start(freq, width);
	if (!start)
		return 0;
	int n = width / 20;
	int k = (freq - start) / 20;
	unsigned base = width == 40 ? 8 : width == 80 ? 4 : 1;
	// The lowest sub-channel has the highest bit, and base centres the bits of the narrower widths
	// within the eight of 160 MHz. For 5200 at 80 MHz, start is 5180, k is 1 and the result is (1
	// << 2) * 4 = 16. get_channeloffset undoes this formula, so change both together.
	return (1u << (n - 1 - k)) * base;
}

// Keeps the order of r.freqs, which mac80211autochannel relies on for its fallback. Below 40 MHz
// no position is worked out. At 80 or 160 MHz the 2.4 GHz channels drop out, since their position
// is 0.
std::vector<wifi_channel> channels_for(const wl_radio &r, int width, unsigned bands)
{
	if (width == 8080)
		width = 80;
	std::vector<wifi_channel> out;
	for (const wl_freq &f : r.freqs) {
		if (f.disabled || !(band_of(f.freq) & bands))
			continue;
		wifi_channel c;
		c.freq = f.freq;
		c.channel = ieee80211_mhz2ieee(f.freq);
		c.dfs = f.radar;
		c.max_eirp = f.max_eirp;
		if (width >= 40) {
			// This is arithmetic only; what the radio and its regulatory rules forbid is taken out
			// of pos below.
			unsigned pos = channel_position(f.freq, width);
			if (band_of(f.freq) == WL_BAND_2G) {
				// 40 MHz on 2.4 GHz: the secondary 20 MHz above or below.
				if ((pos & WL_POS_40_LOWER) &&
				    (f.no_ht40plus || !usable(find_freq(r, f.freq + 20))))
					pos &= ~WL_POS_40_LOWER;
				if ((pos & WL_POS_40_UPPER) &&
				    (f.no_ht40minus || !usable(find_freq(r, f.freq - 20))))
					pos &= ~WL_POS_40_UPPER;
			} else if (pos) {
				int start = block_start(f.freq, width);
				// One member that is missing, disabled or barred from the width spoils the whole
				// block, whichever channel is primary.
				for (int m = start; m < start + width; m += 20) {
					const wl_freq *g = find_freq(r, m);
					if (!usable(g) || (width == 80 && g->no_80mhz) ||
					    (width == 160 && g->no_160mhz))
						pos = 0;
				}
				// A primary in the lower half needs its partner above (HT40+), one in the upper
				// half needs it below (HT40-).
				if (width == 40 && ((pos & WL_POS_40_LOWER) ? f.no_ht40plus : f.no_ht40minus))
					pos = 0;
			}
			if (!pos)
				continue;
			c.position = pos;
		}
		out.push_back(c);
	}
	return out;
}

std::vector<wifi_channel> mac80211_get_channels_simple(const char *ifname, const char *, int width,
						       unsigned char band)
{
	const wl_radio *r = wl_radio_of(ifname);
	if (!r)
		return {};
	// 255 stands for all three bands; other values are used as a band mask.
	return channels_for(*r, width, band == 255 ? (WL_BAND_2G | WL_BAND_5G | WL_BAND_6G) : band);
}

// Narrows the possible channels by width, range and radar, then takes the backend's fixed channel
// or the least busy one in its survey. The caller owns the result and releases it with
// free_mac80211_ac; null means no channel fits.
mac80211_ac *mac80211autochannel(const char *ifname, const char *freq_range, int, int, int enable_ht)
{
	int i = wl_radio_index(ifname);
	const wl_radio *r = wl_radio_of(ifname);
	if (!r)
		return nullptr;
	int width = enable_ht == 1 ? 40 : enable_ht == 2 ? 80 : enable_ht >= 4 ? 160 : 20;
	// The choice is for a radio that sends first: a channel the regulatory
	// domain keeps passive (no-IR), as primary or inside the block, would leave
	// the radio without a network, and hostapd ends all its radios for one.
	wl_radio sending = *r;
	// Done on a copy, so the cached facts keep the real disabled flags. Marked this way,
	// channels_for refuses such a channel both as primary and as a member of a block.
	for (wl_freq &f : sending.freqs)
		f.disabled |= f.no_ir;
	std::vector<wifi_channel> cands = channels_for(sending, width, WL_BAND_2G | WL_BAND_5G | WL_BAND_6G);
	// Both ends are in MHz and belong to the range. A text without two numbers, such as "5180"
	// alone, sets no limit.
	int lo = 0, hi = 0;
	if (freq_range && sscanf(freq_range, "%d-%d", &lo, &hi) == 2)
		std::erase_if(cands, [&](const wifi_channel &c) { return c.freq < lo || c.freq > hi; });
	// A radar channel waits a minute for its clearance: only when nothing else is left.
	if (std::any_of(cands.begin(), cands.end(), [](const wifi_channel &c) { return !c.dfs; }))
		std::erase_if(cands, [](const wifi_channel &c) { return c.dfs; });

	// Points into cands, so cands must not be changed from here on.
	const wifi_channel *pick = nullptr;
	wl_survey best;
	int fixed = 0;
	// A fixed channel that is not among the candidates leaves pick null: there is no fallback to
	// the survey.
	if (wireless_ops()->fixed_autochannel(i, &fixed)) {
		for (const wifi_channel &c : cands)
			if (c.freq == fixed)
				pick = &c;
	} else {
		std::vector<wl_survey> survey = wireless_ops()->survey(i);
		for (const wifi_channel &c : cands) {
			auto s = std::find_if(survey.begin(), survey.end(),
					      [&](const wl_survey &w) { return w.freq == c.freq; });
			// Candidates the survey does not mention are passed over; on equal busy values the
			// earlier one stays.
			if (s != survey.end() && (!pick || s->busy < best.busy)) {
				pick = &c;
				best = *s;
			}
		}
		// With no survey data for any candidate the first one is taken, and noise and busy keep
		// their defaults.
		if (!pick && !cands.empty())
			pick = &cands.front();
	}
	// Noted before the null test, so a search without a result is on record too, with frequency 0.
	char line[96];
	snprintf(line, sizeof line, "autochannel %s span %d -> %d", ifname, enable_ht, pick ? pick->freq : 0);
	wireless_ops()->note(line);
	if (!pick)
		return nullptr;
	auto *ac = new mac80211_ac;
	ac->freq = pick->freq;
	ac->position = pick->position;
	ac->noise = best.noise;
	ac->busy = best.busy;
	return ac;
}

void free_mac80211_ac(mac80211_ac *ac) { delete ac; }

void mac80211autochannel_cleanup() { wireless_ops()->note("autochannel_cleanup"); }

// Drops the facts but keeps the chosen backend, unlike wireless_reset(). Pointers from wl_radio_of
// are stale afterwards.
void invalidate_channelcache()
{
	radio_cache.clear();
	radio_cached.clear();
}

const char *get_channeloffset(const char *ifname, int *side, int *offset)
{
	*side = 0;
	// The "_channel" setting holds a frequency in MHz, not a channel number. 0 or less gives null,
	// as does a 20 MHz width.
	int freq = nvram_ngeti("%s_channel", ifname);
	int width = width_of(nvram_nget("%s_channelbw", ifname));
	if (width == 8080)
		width = 80;
	if (freq <= 0 || width < 40)
		return nullptr;
	if (band_of(freq) == WL_BAND_2G) {
		// On 2.4 GHz a wider setting is treated as 40 MHz, and *offset is left unwritten.
		unsigned pos = channel_position(freq, 40);
		// The setting counts only where both sides have room. At the band edges the tests below
		// overrule it: 2412 always gets HT40+, 2472 always HT40-.
		const char *sb = nvram_default_nget("luu", "%s_nctrlsb", ifname);
		bool above = !strcmp(sb, "ull") || !strcmp(sb, "upper");
		if (!(pos & WL_POS_40_UPPER))
			above = true;
		else if (!(pos & WL_POS_40_LOWER))
			above = false;
		*side = above ? 1 : -1;
		return above ? "HT40+" : "HT40-";
	}
	unsigned pos = channel_position(freq, width);
	if (!pos)
		return nullptr;
	// Sub-channel k of n counted from the lowest: the centre lies
	// (n - 1 - 2k) * 10 MHz above it; odd k is the upper half of its 40 MHz pair.
	int n = width / 20;
	// Finds k again from the bit channel_position set, with the same base.
	int k = 0;
	unsigned base = width == 40 ? 8 : width == 80 ? 4 : 1;
	while (k < n && (1u << (n - 1 - k)) * base != pos)
		k++;
	// For 5200 at 80 MHz, k is 1 and dist is (4 - 1 - 2) * 2 = 2, so the centre is 10 MHz up at
	// 5210, side is 1 and the result is HT40-. As n is even, dist is never 0 and side always has a
	// direction.
	int dist = (n - 1 - 2 * k) * 2; // 5 MHz steps
	*side = dist > 0 ? 1 : -1;
	if (offset && width > 40)
		*offset = dist > 0 ? dist : -dist;
	return k % 2 == 0 ? "HT40+" : "HT40-";
}

// ---- Regulatory -------------------------------------------------------------------------------------

namespace {

// name is the search key of getIsoName, iso the two-letter code it returns.
struct country_code {
	const char *name;
	const char *iso;
};

constexpr country_code countries[] = {
	{"ALBANIA", "AL"},        {"ALGERIA", "DZ"},
	{"ARGENTINA", "AR"},      {"ARMENIA", "AM"},
	{"AUSTRALIA", "AU"},      {"AUSTRIA", "AT"},
	{"AZERBAIJAN", "AZ"},     {"BAHRAIN", "BH"},
	{"BELARUS", "BY"},        {"BELGIUM", "BE"},
	{"BOLIVIA", "BO"},        {"BRAZIL", "BR"},
	{"BULGARIA", "BG"},       {"CANADA", "CA"},
	{"CHILE", "CL"},          {"CHINA", "CN"},
	{"COLOMBIA", "CO"},       {"COSTA_RICA", "CR"},
	{"CROATIA", "HR"},        {"CYPRUS", "CY"},
	{"CZECH_REPUBLIC", "CZ"}, {"DENMARK", "DK"},
	{"ECUADOR", "EC"},        {"EGYPT", "EG"},
	{"ESTONIA", "EE"},        {"FINLAND", "FI"},
	{"FRANCE", "FR"},         {"GEORGIA", "GE"},
	{"GERMANY", "DE"},        {"GREECE", "GR"},
	{"HONG_KONG", "HK"},      {"HUNGARY", "HU"},
	{"ICELAND", "IS"},        {"INDIA", "IN"},
	{"INDONESIA", "ID"},      {"IRELAND", "IE"},
	{"ISRAEL", "IL"},         {"ITALY", "IT"},
	{"JAPAN", "JP"},          {"JORDAN", "JO"},
	{"KAZAKHSTAN", "KZ"},     {"KOREA_REPUBLIC", "KR"},
	{"KUWAIT", "KW"},         {"LATVIA", "LV"},
	{"LEBANON", "LB"},        {"LIECHTENSTEIN", "LI"},
	{"LITHUANIA", "LT"},      {"LUXEMBOURG", "LU"},
	{"MALAYSIA", "MY"},       {"MALTA", "MT"},
	{"MEXICO", "MX"},         {"MONACO", "MC"},
	{"MOROCCO", "MA"},        {"NETHERLANDS", "NL"},
	{"NEW_ZEALAND", "NZ"},    {"NORWAY", "NO"},
	{"OMAN", "OM"},           {"PAKISTAN", "PK"},
	{"PANAMA", "PA"},         {"PERU", "PE"},
	{"PHILIPPINES", "PH"},    {"POLAND", "PL"},
	{"PORTUGAL", "PT"},       {"PUERTO_RICO", "PR"},
	{"QATAR", "QA"},          {"ROMANIA", "RO"},
	{"RUSSIA", "RU"},         {"SAUDI_ARABIA", "SA"},
	{"SERBIA", "RS"},         {"SINGAPORE", "SG"},
	{"SLOVAKIA", "SK"},       {"SLOVENIA", "SI"},
	{"SOUTH_AFRICA", "ZA"},   {"SPAIN", "ES"},
	{"SWEDEN", "SE"},         {"SWITZERLAND", "CH"},
	{"TAIWAN", "TW"},         {"THAILAND", "TH"},
	{"TUNISIA", "TN"},        {"TURKEY", "TR"},
	{"UKRAINE", "UA"},        {"UNITED_ARAB_EMIRATES", "AE"},
	{"UNITED_KINGDOM", "GB"}, {"UNITED_STATES", "US"},
	{"URUGUAY", "UY"},        {"VENEZUELA", "VE"},
	{"VIETNAM", "VN"},
};

} // namespace

// The name must match exactly, capitals and underscores included ("COSTA_RICA"). Null and unknown
// names give null, so callers must test the result.
const char *getIsoName(const char *country)
{
	if (!country)
		return nullptr;
	for (const country_code &c : countries)
		if (!strcmp(c.name, country))
			return c.iso;
	return nullptr;
}

// Only leaves a note with the backend; no regulatory setting is changed here.
void adjust_regulatory(int radio)
{
	char line[48];
	snprintf(line, sizeof line, "adjust_regulatory %d", radio);
	wireless_ops()->note(line);
}

void sync_multicast_to_unicast()
{
	int n = wireless_ops()->count();
	for (int i = 0; i < n; i++) {
		char prim[16];
		snprintf(prim, sizeof prim, "wlan%d", i);
		// The radio's own interface comes first, then the virtual ones listed in its "_vifs"
		// setting.
		std::string names = prim;
		names += " ";
		names += nvram_nget("%s_vifs", prim);
		for_each_word(names, [](std::string_view w) {
			std::string ifname(w);
			// The name becomes part of a path under /sys, so a malformed one must not get that
			// far. The return skips this word alone.
			if (!valid_ifname(ifname.c_str()))
				return;
			std::string path = "/sys/class/net/" + ifname + "/brport/multicast_to_unicast";
			// The brport directory exists only while the interface is a bridge port; others are
			// passed over. Anything but "1" in "_m2u" writes "0", so switching the setting off
			// takes effect too.
			if (f_exists(path.c_str()))
				writeproc(path.c_str(),
					  nvram_nmatch("1", "%s_m2u", ifname.c_str()) ? "1" : "0");
		});
	}
}

// ---- Time zones ------------------------------------------------------------------------------------

const timezone_entry allTimezones[] = {
	{"Africa/Cairo", "EET-2EEST,M4.5.5/0,M10.5.4/24"},
	{"Africa/Johannesburg", "SAST-2"},
	{"Africa/Lagos", "WAT-1"},
	{"America/Anchorage", "AKST9AKDT,M3.2.0,M11.1.0"},
	{"America/Chicago", "CST6CDT,M3.2.0,M11.1.0"},
	{"America/Denver", "MST7MDT,M3.2.0,M11.1.0"},
	{"America/Los_Angeles", "PST8PDT,M3.2.0,M11.1.0"},
	{"America/Mexico_City", "CST6"},
	{"America/New_York", "EST5EDT,M3.2.0,M11.1.0"},
	{"America/Phoenix", "MST7"},
	{"America/Sao_Paulo", "<-03>3"},
	{"America/Toronto", "EST5EDT,M3.2.0,M11.1.0"},
	{"Asia/Bangkok", "<+07>-7"},
	{"Asia/Dubai", "<+04>-4"},
	{"Asia/Hong_Kong", "HKT-8"},
	{"Asia/Jerusalem", "IST-2IDT,M3.4.4/26,M10.5.0"},
	{"Asia/Kolkata", "IST-5:30"},
	{"Asia/Seoul", "KST-9"},
	{"Asia/Shanghai", "CST-8"},
	{"Asia/Singapore", "<+08>-8"},
	{"Asia/Tokyo", "JST-9"},
	{"Atlantic/Reykjavik", "GMT0"},
	{"Australia/Brisbane", "AEST-10"},
	{"Australia/Perth", "AWST-8"},
	{"Australia/Sydney", "AEST-10AEDT,M10.1.0,M4.1.0/3"},
	{"Europe/Amsterdam", "CET-1CEST,M3.5.0,M10.5.0/3"},
	{"Europe/Athens", "EET-2EEST,M3.5.0/3,M10.5.0/4"},
	{"Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"},
	{"Europe/Helsinki", "EET-2EEST,M3.5.0/3,M10.5.0/4"},
	{"Europe/Istanbul", "<+03>-3"},
	{"Europe/Lisbon", "WET0WEST,M3.5.0/1,M10.5.0"},
	{"Europe/London", "GMT0BST,M3.5.0/1,M10.5.0"},
	{"Europe/Madrid", "CET-1CEST,M3.5.0,M10.5.0/3"},
	{"Europe/Moscow", "MSK-3"},
	{"Europe/Paris", "CET-1CEST,M3.5.0,M10.5.0/3"},
	{"Europe/Rome", "CET-1CEST,M3.5.0,M10.5.0/3"},
	{"Europe/Stockholm", "CET-1CEST,M3.5.0,M10.5.0/3"},
	{"Europe/Warsaw", "CET-1CEST,M3.5.0,M10.5.0/3"},
	{"Europe/Zurich", "CET-1CEST,M3.5.0,M10.5.0/3"},
	{"Pacific/Auckland", "NZST-12NZDT,M9.5.0,M4.1.0/3"},
	{"Pacific/Honolulu", "HST10"},
	{"UTC", "UTC0"},
	{nullptr, nullptr},
};
