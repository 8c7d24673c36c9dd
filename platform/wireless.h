// Wireless capability layer: radio count and chip tests, capability queries,
// antennas, channels and automatic channel choice, regulatory names. Radio i
// is "wlan%d"; every query takes an interface name and answers for the radio
// whose "wlanN" prefix it carries (so "wlan1.2" asks radio 1).
//
// Two backends behind WirelessOps: the running system (nl80211 through
// platform/unl.h plus /sys/class/ieee80211), and a fixture of radios named by
// the environment variable ORVANE_RADIOS (see wireless_fixture.cpp), which
// logs its mutating calls through sys_ops->log under the tag "wireless" and,
// when ORVANE_RADIOS_LOG names a file, appends them there as well.
#pragma once

#include <string>
#include <vector>

// ---- Radio facts ----------------------------------------------------------------

/// Bands of a radio.
enum { WL_BAND_2G = 1, WL_BAND_5G = 2, WL_BAND_6G = 4 };
/// Features beyond the HT/VHT capability words.
enum {
	WL_FEAT_UAPSD = 1,        ///< AP U-APSD
	WL_FEAT_QAM256 = 2,       ///< VHT rates on 2.4 GHz (vendor VHT)
	WL_FEAT_BEACON_LIMIT = 4, ///< beacon interval must be >= 100 with several BSS
	WL_FEAT_ATF = 8,          ///< airtime fairness
	WL_FEAT_HE = 16,          ///< 802.11ax
};

/// One frequency the radio offers, with the regulatory flags of the kernel.
struct wl_freq {
	int freq = 0; ///< MHz
	bool disabled = false;
	bool no_ht40plus = false;
	bool no_ht40minus = false;
	bool no_80mhz = false;
	bool no_160mhz = false;
	bool radar = false;
	bool no_ir = false; ///< no access point, mesh or ad-hoc may start here
	int max_eirp = 0;   ///< mBm
};

/// What a backend knows of one radio.
struct wl_radio {
	bool mac80211 = true;  ///< false: a radio of the legacy driver tools
	int phy = -1;          ///< phy index ("phy%d")
	std::string driver;    ///< kernel driver name (ath9k, mt7915e, mac80211_hwsim, ...)
	std::string hwaddr;    ///< permanent address text
	unsigned bands = 0;    ///< WL_BAND_*
	unsigned features = 0; ///< WL_FEAT_*
	unsigned ht_capa = 0;  ///< HT capability info (0: no HT)
	unsigned vht_capa = 0; ///< VHT capability info (0: no VHT)
	unsigned avail_tx = 0; ///< antenna chain bitmaps the hardware offers
	unsigned avail_rx = 0;
	std::vector<wl_freq> freqs;
};

/// Busy share of one channel from the radio's survey.
struct wl_survey {
	int freq = 0;
	int busy = 0; ///< per mille of the active time
	int noise = 0;
};

struct WirelessOps {
	/// Radios present.
	int (*count)();
	/// Facts of radio i: false when there is no such radio.
	bool (*radio)(int i, wl_radio *out);
	/// Survey of the radio's channels (empty when it has none).
	std::vector<wl_survey> (*survey)(int i);
	/// Network interfaces the radio carries, by name.
	std::vector<std::string> (*netdevs)(int i);
	/// Antenna chains in use: 0 or -1.
	int (*set_antennas)(int i, unsigned tx, unsigned rx);
	/// A fixed autochannel answer: true with *freq (0: none found) when the
	/// backend has one, false to run the survey choice.
	bool (*fixed_autochannel)(int i, int *freq);
	/// One line of what a mutating call did (the fixture logs it; the real system does nothing).
	void (*note)(const char *line);
};

extern const WirelessOps wireless_real;
extern const WirelessOps wireless_fixture;
/// The backend in use: the fixture when ORVANE_RADIOS is set at first use, else the real one.
const WirelessOps *wireless_ops();
/// Forgets the backend choice and every cached radio (tests change ORVANE_RADIOS).
void wireless_reset();

/// Radio index of "wlanN..." names, -1 for any other name.
int wl_radio_index(const char *ifname);
/// Cached facts of the radio the name belongs to; null when there is none.
const wl_radio *wl_radio_of(const char *ifname);

// ---- Radio count and chip tests --------------------------------------------------
// (getdevicecount() of platform/board.h is the radio count of the backend.)

/// True when the radio is driven by the mac80211 stack (every radio nl80211 lists).
bool is_mac80211(const char *ifname);
bool is_ath9k(const char *ifname);
bool is_ath10k(const char *ifname);
/// Any MediaTek mt76 driver.
bool is_mt76(const char *ifname);
bool is_mt7615(const char *ifname);
bool is_mt7915(const char *ifname);
bool is_mt7921(const char *ifname);
/// phy index of radio i ("phy%d"), which need not equal i; -1 when absent.
int mac80211_get_phy_idx(int radio);

// ---- Capability queries --------------------------------------------------------------

bool has_2ghz(const char *ifname);
bool has_5ghz(const char *ifname);
bool has_6ghz(const char *ifname);
/// 802.11n / ac / ax.
bool has_ht(const char *ifname);
bool has_ac(const char *ifname);
bool has_ax(const char *ifname);
bool has_static_smps(const char *ifname);
bool has_dynamic_smps(const char *ifname);
bool has_uapsd(const char *ifname);
bool has_qam256(const char *ifname);
bool has_beacon_limit(const char *ifname);
bool has_airtime_fairness(const char *ifname);

/// hostapd ht_capab flags the radio supports, "[LDPC][SHORT-GI-20]..." (no
/// width word, no SMPS flag): short GI, greenfield, 40 MHz, LDPC as asked.
std::string mac80211_get_caps(const char *ifname, bool shortgi, bool greenfield, bool ht40, bool ldpc,
			      int smps);
/// hostapd vht_capab flags: short GI for the widths asked, 160 and 80+80,
/// single-user and multi-user beamforming as asked; "" without VHT.
std::string mac80211_get_vhtcaps(const char *ifname, bool shortgi, bool vht80, bool vht160, bool vht8080,
				 bool su_bf, bool mu_bf);
/// The same from capability words (what both backends use).
std::string ht_caps_text(unsigned ht_capa, bool shortgi, bool greenfield, bool ht40, bool ldpc);
std::string vht_caps_text(unsigned vht_capa, bool shortgi, bool vht80, bool vht160, bool vht8080, bool su_bf,
			  bool mu_bf);

/// EAP lines for hostapd's own server; "" (the router runs no EAP server).
std::string hostapd_eap_get_types();

// ---- Antennas ------------------------------------------------------------------------------

int mac80211_get_avail_tx_antenna(const char *ifname);
int mac80211_get_avail_rx_antenna(const char *ifname);
/// Chains in use: 0 or -1 (logged by the fixture as "set_antennas IF tx TX rx RX").
int mac80211_set_antennas(const char *ifname, int tx, int rx);

// ---- Hardware address --------------------------------------------------------------------

/// The radio's permanent address into mac (6 bytes): 0, or -1 (mac untouched).
int wl_hwaddr(const char *ifname, unsigned char *mac);

// ---- Channels --------------------------------------------------------------------------------

/// Position bits of a 20 MHz channel inside its wider block:
/// 40 MHz: 16 lower, 8 upper; 80 MHz: 32 lowest, 16, 8, 4 highest;
/// 160 MHz: 128 lowest ... 1 highest. 2.4 GHz 40 MHz channels carry 16 when a
/// channel 20 MHz above exists and 8 when one 20 MHz below does (both may hold).
enum { WL_POS_40_LOWER = 16, WL_POS_40_UPPER = 8 };

struct wifi_channel {
	int freq = 0;          ///< MHz
	int channel = 0;       ///< IEEE channel number
	unsigned position = 0; ///< position bits for the width asked (0 for 20 MHz)
	bool dfs = false;
	int max_eirp = 0;
};

/// Usable channels of the radio for width (20, 40, 80, 160; 8080 counts as
/// 80), in frequency order: a channel is listed when it is enabled, and for a
/// wider width only with the position bits its whole block allows (a channel
/// whose block is not fully usable has position 0 and is left out). band 255
/// means every band, else WL_BAND_*. country names the code the kernel's
/// regulatory domain already applies (unused by the query itself).
std::vector<wifi_channel> mac80211_get_channels_simple(const char *ifname, const char *country, int width,
						       unsigned char band);
/// The same over given facts (what both backends use).
std::vector<wifi_channel> channels_for(const wl_radio &radio, int width, unsigned band);
/// Position bits of freq inside its block of width (0 when it is in none).
unsigned channel_position(int freq, int width, unsigned bands_present = WL_BAND_2G | WL_BAND_5G | WL_BAND_6G);

/// Result of the automatic channel choice.
struct mac80211_ac {
	int freq = 0;
	unsigned position = 0; ///< position bits of freq for the span's width
	int noise = 0;
	int busy = 0; ///< per mille
};
/// Least busy allowed channel of the radio (survey), else the lowest allowed
/// one; null when the radio has none. freq_range: null, or "F1-F2" limiting
/// the choice; scans and ammount are kept for the callers' shape; enable_ht
/// is the span: 0 20 MHz, 1 40, 2 80, 4 160 (only channels whose block fits).
/// Free the result with free_mac80211_ac. Logged by the fixture.
mac80211_ac *mac80211autochannel(const char *ifname, const char *freq_range, int scans, int ammount,
				 int enable_ht);
void free_mac80211_ac(mac80211_ac *ac);
/// Forgets survey results of an earlier choice.
void mac80211autochannel_cleanup();
/// Forgets cached channel lists (radios changed).
void invalidate_channelcache();

/// "HT40+" or "HT40-" for the interface's control channel ("%s_channel",
/// MHz) and width ("%s_channelbw"); with offset, for 80 and 160 MHz, also the
/// distance of the block's centre from the control channel in 5 MHz steps.
/// *side is +1 (centre above) or -1. Null (side 0) without a channel or below 40 MHz.
const char *get_channeloffset(const char *ifname, int *side, int *offset);
/// IEEE channel number of a frequency in MHz (0 when it is none).
int ieee80211_mhz2ieee(const char *ifname, int freq);
int ieee80211_mhz2ieee(int freq);

// ---- Regulatory and radio-wide calls -----------------------------------------------------

/// ISO 3166 code of a country name ("UNITED_STATES" -> "US"); null when unknown.
const char *getIsoName(const char *country);
/// Regulatory adjustments of radio i after the domain is set (none on these
/// chips; logged by the fixture).
void adjust_regulatory(int radio);
/// Multicast-to-unicast on the bridge ports of the wireless interfaces whose
/// "%s_m2u" is 1 (/sys/class/net/IF/brport/multicast_to_unicast).
void sync_multicast_to_unicast();

// ---- Time zones ------------------------------------------------------------------------------

struct timezone_entry {
	const char *name; ///< zone name ("Europe/Berlin")
	const char *tz;   ///< POSIX TZ text
};
/// Zone names and TZ texts, ended by an entry with a null name.
extern const timezone_entry allTimezones[];
