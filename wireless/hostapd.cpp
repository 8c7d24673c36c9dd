// hostapd configuration files of the access points, /tmp/<primary>_hostap.conf:
// the radio header of the first section, the BSS and tail lines of every
// section, and the MAC filter lists /tmp/<section>_deny and _accept. A section
// is built whole in memory and written only when hostapd accepts every value
// in it: hostapd reads all files before it starts and one refused line would
// take every radio down.
#include "wireless/hostapd.h"

#include "platform/board.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/sys.h"
#include "platform/wireless.h"

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Radio state the first section of a radio leaves for its later sections.
struct RadioState {
	std::string vcaps;
	int freq = 0;
	int side = 0;
};
// radio_header fills this and bss_lines reads it in the same write_hostapd_config call, so the
// header has to be built before the BSS lines. Whatever an earlier radio left here is overwritten
// by the next header.
RadioState radio_state;

// Joins interface and setting name, so "wlan0" and "mode" give "wlan0_mode". The string is
// returned by value: a c_str() taken directly from the call ends with that statement, so keep the
// string in a variable when the key is needed later.
std::string key_of(std::string_view ifname, const char *name)
{
	std::string k(ifname);
	k += '_';
	k += name;
	return k;
}

bool is_one_of(std::string_view v, std::initializer_list<const char *> words)
{
	for (const char *w : words)
		if (v == w)
			return true;
	return false;
}

// Mesh counts as a station here; write_hostapd_config takes it out again when it decides on the
// placeholder channel.
bool station_mode(std::string_view mode)
{
	return is_one_of(mode, {"sta", "wet", "wdssta", "wdssta_mtik", "infra", "mesh", "tdma"});
}

// Width words of "%s_channelbw"; 8080 stands for 80+80.
int channel_width(const char *bw)
{
	std::string_view v = bw;
	if (v == "40" || v == "2040")
		return 40;
	if (v == "10" || v == "5" || v == "80" || v == "160")
		return atoi(bw);
	if (v == "80+80")
		return 8080;
	// An empty or unknown word also ends here. The result 8080 is a tag, not a width in MHz, yet
	// it still passes tests such as width > 20 and fails width < 80 as an 80 MHz radio would.
	return 20;
}

bool vht_capable_mode(std::string_view nm)
{
	return is_one_of(nm, {"ac-only", "mixed", "acn-mixed", "ax6-only", "ax5-only", "ax-only", "axg-only",
			      "xacn-mixed"});
}

// Contains every mode of vht_capable_mode plus the n-only ones. A mode missing here, such as
// b-only, gets no ieee80211n line and keeps the HT20 word.
bool ht_mode(std::string_view nm)
{
	return is_one_of(nm, {"ng-only", "na-only", "n2-only", "n5-only", "ac-only", "ax-only", "ax6-only",
			      "ax5-only", "axg-only", "acn-mixed", "xacn-mixed", "mixed"});
}

// Side, offset and HT word an autochannel position bit gives, by width; rows
// are tested in order and the last match wins.
struct PositionRow {
	int width;
	// Tested against the bits that both the channel entry and the automatic choice carry.
	unsigned bit;
	int side;
	// Distance from the primary channel to the segment centre in channel numbers of 5 MHz, so 6
	// means 30 MHz. The 40 MHz rows leave it alone because their centre is computed from the side
	// and a fixed 10 MHz.
	int offset; // -1: unchanged
	const char *htword;
};
constexpr PositionRow kPositionRows[] = {
	{40, 8, -1, -1, "HT40-"},   {40, 16, 1, -1, "HT40+"},

	{80, 8, -1, 2, "HT40+"},    {80, 32, 1, 6, "HT40+"},   {80, 4, -1, 6, "HT40-"},
	{80, 16, 1, 2, "HT40-"},

	{160, 128, 1, 14, "HT40+"}, {160, 64, 1, 10, "HT40-"}, {160, 32, 1, 6, "HT40+"},
	{160, 16, 1, 2, "HT40-"},   {160, 8, -1, 2, "HT40+"},  {160, 4, -1, 6, "HT40-"},
	{160, 2, -1, 10, "HT40+"},  {160, 1, -1, 14, "HT40-"},
};

struct Channel {
	// In MHz; 0 in the settings asks for an automatic choice.
	int freq = 0;
	// Centre of the second segment in MHz, written only for 80+80.
	int seg1 = 0;
	// 1 puts the centre above the primary channel, -1 below it, 0 on the channel itself.
	int side = 0;
	int offset = 6;
	const char *htword = "HT20";
};

// The 5 GHz channel of a radio the settings give none for: the placeholder a
// station will move (auto_fallback false), or an automatic choice that found
// nothing; they differ in the second segment and the 40 MHz side.
void fallback_5ghz(Channel &ch, int width, bool auto_fallback)
{
	// With side 1 the header computes the centre from here: 5500 + 6 * 5 = 5530 for 80 MHz and
	// 5500 + 14 * 5 = 5570 for 160 MHz.
	ch.freq = 5500;
	if (width == 80 || width == 8080) {
		ch.side = 1;
		ch.offset = 6;
		ch.htword = "HT40+";
		ch.seg1 = 5775;
	} else if (width == 160) {
		ch.side = 1;
		ch.offset = 14;
		ch.htword = "HT40+";
		if (!auto_fallback)
			ch.seg1 = 0;
	} else if (width == 40) {
		ch.htword = "HT40+";
		if (auto_fallback)
			ch.side = 1;
		else {
			ch.side = 0;
			ch.seg1 = 0;
		}
	} else {
		ch.htword = "HT20";
		if (!auto_fallback)
			ch.seg1 = 0;
	}
}

// Replaces what get_channeloffset put into the channel, since the stored settings do not count for
// a placeholder.
void placeholder_channel(const char *p, Channel &ch, int width)
{
	// These widths take the 5 GHz placeholder without asking for the band.
	if (width == 80 || width == 8080 || width == 160) {
		fallback_5ghz(ch, width, false);
		return;
	}
	// The order matters for a radio with both bands: 2437 is set first and the 5 GHz fallback then
	// overwrites it.
	if (has_2ghz(p))
		ch.freq = 2437;
	if (has_5ghz(p))
		fallback_5ghz(ch, width, false);
	else
		ch.htword = width == 40 ? "HT40+" : "HT20";
	// Clears a side that get_channeloffset may have left, so the 40 MHz centre falls on the
	// primary channel itself.
	if (width == 40)
		ch.side = 0;
}

// Lets mac80211autochannel pick the frequency, then looks that frequency up in the channel list to
// learn on which side the wider channel extends. Side, offset and HT word keep their earlier
// values when no position row matches.
void auto_channel(const char *p, Channel &ch, int width, const char *country)
{
	fprintf(stderr, "call mac80211autochannel for interface: %s\n", p);
	ifconfig(p, IFUP, nullptr, nullptr);
	// Half the width in units of 20 MHz: 40 gives 1, 80 gives 2, 160 gives 4. 80+80 is treated
	// like 160, and 20 MHz or less gives 0.
	int span = width == 40 ? 1 : width == 80 ? 2 : (width == 160 || width == 8080) ? 4 : 0;
	mac80211_ac *ac = mac80211autochannel(p, nullptr, 2, 0, span);
	if (!ac) {
		// As with the placeholder, 5 GHz wins on a radio that has both bands.
		if (has_2ghz(p))
			ch.freq = 2437;
		if (has_5ghz(p))
			fallback_5ghz(ch, width, true);
		return;
	}
	ch.freq = ac->freq;
	fprintf(stderr, "mac80211autochannel interface: %s frequency: %d\n", p, ch.freq);
	// The first segment of 80+80 is itself 80 MHz wide, so it uses the 80 MHz rows. The channel
	// list is still asked for with the full width tag.
	int table_width = width == 8080 ? 80 : width;
	for (const wifi_channel &c : mac80211_get_channels_simple(p, country, width, 255)) {
		if (c.freq != ch.freq)
			continue;
		// Several bits can remain. At width 80 a value of 40 (8 and 32) first matches the row with
		// side -1 and offset 2, then the one with side 1 and offset 6, which stays: 5180 becomes a
		// centre of 5210.
		unsigned pos = c.position & ac->position;
		if (table_width != 40 && table_width != 80 && table_width != 160)
			ch.htword = "HT20";
		for (const PositionRow &r : kPositionRows) {
			if (r.width != table_width || !(pos & r.bit))
				continue;
			ch.side = r.side;
			if (r.offset >= 0)
				ch.offset = r.offset;
			ch.htword = r.htword;
		}
		// The first entry with the chosen frequency decides; later duplicates are not looked at.
		break;
	}
	// The result belongs to this function, and ac->position is read inside the loop, so it can be
	// released only here.
	free_mac80211_ac(ac);
}

// The rates are in units of 100 kbit/s, as hostapd reads them: "60" is 6 Mbit/s. The pointers
// refer to string literals, so a row can be returned by value.
struct RateRow {
	const char *hw_mode;
	const char *supported; // null: no rate lines
	const char *basic;
};

// Picks hardware mode and rates from the band, the mode and the cell density cd; a higher density
// drops the slow rates. Densities 0 and 1 share a row, and outside b-only any value other than 0,
// 1 and 2 gets the fastest set.
RateRow rates_for(int freq, std::string_view nm, int cd, int legacy)
{
	bool low = cd == 0 || cd == 1;
	if (freq > 3999) {
		if (low)
			return {"a", "60 90 120 180 240 360 480 540", "60 120 240"};
		if (cd == 2)
			return {"a", "120 180 240 360 480 540", "120 240"};
		return {"a", "240 360 480 540", "240"};
	}
	// Density 2 has no row of its own in b-only mode: it returns null rates, and radio_header then
	// writes hw_mode alone.
	if (nm == "b-only") {
		if (low)
			return {"b", "55 110", "55 110"};
		if (cd >= 3)
			return {"b", "110", "110"};
		return {"b", nullptr, nullptr};
	}
	// legacy adds the 802.11b rates, for example 55 and 110, and counts only up to density 2. At
	// 2437 MHz, density 0 with legacy starts the list at 1 Mbit/s, without it at 6.
	if (low)
		return legacy ? RateRow{"g", "10 20 55 60 90 110 120 180 240 360 480 540",
					"55 60 110 120 240"}
			      : RateRow{"g", "60 90 120 180 240 360 480 540", "60 90 120 240"};
	if (cd == 2)
		return legacy ? RateRow{"g", "110 120 180 240 360 480 540", "110 120 240"}
			      : RateRow{"g", "120 180 240 360 480 540", "120 240"};
	return {"g", "240 360 480 540", "240"};
}

// Two settings are left out on purpose, wmm_ac_be_txop_limit and tx_queue_data2_burst:
// radio_header writes them with values that depend on the network mode.
constexpr const char *kQueueLines = "wmm_ac_bk_cwmin=4\n"
				    "wmm_ac_bk_cwmax=10\n"
				    "wmm_ac_bk_aifs=7\n"
				    "wmm_ac_bk_txop_limit=0\n"
				    "wmm_ac_bk_acm=0\n"
				    "wmm_ac_be_aifs=3\n"
				    "wmm_ac_be_cwmin=4\n"
				    "wmm_ac_be_cwmax=10\n"
				    "wmm_ac_be_acm=0\n"
				    "wmm_ac_vi_aifs=2\n"
				    "wmm_ac_vi_cwmin=3\n"
				    "wmm_ac_vi_cwmax=4\n"
				    "wmm_ac_vi_txop_limit=94\n"
				    "wmm_ac_vi_acm=0\n"
				    "wmm_ac_vo_aifs=2\n"
				    "wmm_ac_vo_cwmin=2\n"
				    "wmm_ac_vo_cwmax=3\n"
				    "wmm_ac_vo_txop_limit=47\n"
				    "wmm_ac_vo_acm=0\n"
				    "tx_queue_data3_aifs=7\n"
				    "tx_queue_data3_cwmin=15\n"
				    "tx_queue_data3_cwmax=1023\n"
				    "tx_queue_data3_burst=0\n"
				    "tx_queue_data2_aifs=3\n"
				    "tx_queue_data2_cwmin=15\n"
				    "tx_queue_data2_cwmax=63\n"
				    "tx_queue_data1_aifs=1\n"
				    "tx_queue_data1_cwmin=7\n"
				    "tx_queue_data1_cwmax=15\n"
				    "tx_queue_data1_burst=3.0\n"
				    "tx_queue_data0_aifs=1\n"
				    "tx_queue_data0_cwmin=3\n"
				    "tx_queue_data0_cwmax=7\n"
				    "tx_queue_data0_burst=1.5\n";

// The centre of a segment, in MHz and as the channel number: a daemon that
// knows only the number and finds none cannot start a radio wider than
// 40 MHz, and with several files one radio that fails ends them all. A 6 GHz
// number would read as a 5 GHz one, so there the frequency stands alone.
void centre_lines(hostapd_section &out, int segment, int freq)
{
	hostapd_printf(out, "vht_oper_centr_freq_seg%d_idx_freq=%d\n", segment, freq);
	// 5210 is written both ways, the number being 42; 5955 gets the frequency line only. A
	// frequency of 0 also gets no number.
	if (freq > 0 && freq < 5925)
		hostapd_printf(out, "vht_oper_centr_freq_seg%d_idx=%d\n", segment, ieee80211_mhz2ieee(freq));
}

// Whether the radio can open an access point on freq: a channel it lacks,
// one the regulatory domain disables or keeps passive (no-IR) would fail
// this radio in hostapd, and hostapd ends all the radios of its files with
// it. A radio whose channels are unknown is left to hostapd.
bool ap_channel(const char *p, int freq)
{
	const wl_radio *r = wl_radio_of(p);
	if (!r || r->freqs.empty())
		return true;
	// The first entry with this frequency decides. A frequency missing from a known list, 0
	// included, counts as unusable.
	for (const wl_freq &f : r->freqs)
		if (f.freq == freq)
			return !f.disabled && !f.no_ir;
	return false;
}

// Builds everything hostapd wants once per radio. The channel is settled first, from the settings,
// the placeholder or the automatic choice, because the capability, VHT, rate and frequency lines
// are all derived from it.
void radio_header(hostapd_section &out, const char *p, bool placeholder, int width)
{
	out.text += "driver=nl80211\nctrl_interface=/var/run/hostapd\n";
	out.text += kQueueLines;
	// The country comes from wlan0 for every radio; a missing or empty code becomes DE.
	const char *iso = getIsoName(nvram_default_get("wlan0_regdomain", "UNITED_STATES"));
	const char *country = iso && *iso ? iso : "DE";
	hostapd_printf(out, "country_code=%s\n", country);

	std::string nm = nvram_default_get(key_of(p, "net_mode").c_str(), "mixed");
	if (vht_capable_mode(nm))
		out.text += "tx_queue_data2_burst=2.0\nwmm_ac_be_txop_limit=0\n";
	else
		out.text += "tx_queue_data2_burst=0\nwmm_ac_be_txop_limit=64\n";
	if (has_ac(p) && !is_one_of(nm, {"acn-mixed", "ac-only", "ax-only", "ax6-only", "ax5-only",
					 "xacn-mixed", "mixed"}))
		out.text += "ieee80211ac=0\n";

	Channel ch;
	// WEP switches HT off, since 802.11n does not allow WEP with HT rates. The channel then keeps
	// its HT20 word unless a later step replaces it.
	bool ht = ht_mode(nm) && !nvram_match(key_of(p, "akm").c_str(), "wep");
	// The side and offset from the settings come first because the placeholder and automatic steps
	// below may overwrite them. For 40 MHz no offset is asked for: that centre lies 10 MHz away.
	if (ht && width == 40)
		ch.htword = get_channeloffset(p, &ch.side, nullptr);
	else if (ht && (width == 80 || width == 160 || width == 8080))
		ch.htword = get_channeloffset(p, &ch.side, &ch.offset);

	if (placeholder)
		placeholder_channel(p, ch, width);
	else {
		ch.freq = nvram_default_ngeti(0, "%s_channel", p);
		ch.seg1 = nvram_default_ngeti(0, "%s_channel2", p);
		if (ch.freq == 0)
			auto_channel(p, ch, width, country);
	}
	// The check follows all three ways of choosing a channel, so the placeholder and the automatic
	// result are tested too. A refusal is only recorded; the rest is still built and
	// write_hostapd_config drops it.
	if (!ap_channel(p, ch.freq)) {
		orvane_loginfo("hostapd", "%s: no access point can start on %d MHz on this radio", p,
			       ch.freq);
		hostapd_refuse(out, key_of(p, "channel").c_str());
	}

	if (ht) {
		if (!is_one_of(nm, {"mixed", "ng-only", "na-only"}))
			out.text += "require_ht=1\n";
		out.text += "ieee80211n=1\n";
		// Only the word 2040 asks for dynamic 40 MHz. channel_width maps it to 40 as well, so the
		// setting itself has to be read again here.
		if (nvram_nmatch("2040", "%s_channelbw", p))
			out.text += "dynamic_ht40=1\n";
		else
			out.text += "noscan=1\ndynamic_ht40=0\n";
	}

	bool shortgi = nvram_default_ngeti(1, "%s_shortgi", p) == 1;
	int ldpc = nvram_default_ngeti(1, "%s_ldpc", p);
	// In these modes LDPC is forced on and the stored setting has no effect.
	if (is_one_of(nm, {"mixed", "ac-only", "acn-mixed", "axg-only", "xacn-mixed", "ax-only", "ax6-only",
			   "ax5-only"}))
		ldpc = 1;
	int smps = atoi(nvram_safe_get(key_of(p, "smps").c_str()));
	std::string caps = mac80211_get_caps(p, shortgi, nvram_default_ngeti(0, "%s_gf", p) == 1, width > 20,
					     ldpc != 0, smps);
	// The flag is written only if the radio supports that power save mode; otherwise the setting
	// is ignored without a refusal.
	const char *smps_flag = smps == 1 && has_static_smps(p)    ? "[SMPS-STATIC]"
				: smps == 2 && has_dynamic_smps(p) ? "[SMPS-DYNAMIC]"
								   : "";
	// A null word can come from get_channeloffset. The brackets are then left out, and the line is
	// written only when there is a power save flag to carry.
	if (ch.htword)
		hostapd_printf(out, "ht_capab=[%s]%s%s\n", ch.htword, caps.c_str(), smps_flag);
	else if (*smps_flag)
		hostapd_printf(out, "ht_capab=%s%s\n", caps.c_str(), smps_flag);
	radio_state.freq = ch.freq;
	radio_state.side = ch.side;

	bool wide = width == 80 || width == 160 || width == 8080;
	radio_state.vcaps = mac80211_get_vhtcaps(p, shortgi, wide, width == 160, width == 8080,
						 nvram_default_ngeti(0, "%s_subf", p) == 1,
						 nvram_default_ngeti(0, "%s_mubf", p) == 1);
	const std::string &vcaps = radio_state.vcaps;

	if (has_ac(p) && (has_5ghz(p) || has_6ghz(p)) && ch.freq > 3999) {
		// Null and empty differ: null skips the whole VHT block, while an empty string writes
		// capabilities, width and centres without the mode lines.
		const char *extra =
			nm == "mixed"       ? "ieee80211ac=1\nieee80211d=1\nieee80211h=1\n"
			: nm == "ac-only"   ? "ieee80211ac=1\nrequire_vht=1\nieee80211d=1\nieee80211h=1\n"
			: nm == "acn-mixed" ? "ieee80211ac=1\nrequire_ht=1\nieee80211d=1\nieee80211h=1\n"
			: is_one_of(nm, {"ax-only", "ax6-only", "ax5-only", "xacn-mixed"}) ? ""
											   : nullptr;
		if (extra) {
			if (!vcaps.empty())
				hostapd_printf(out, "vht_capab=%s\n", vcaps.c_str());
			out.text += extra;
			out.text += "no_country_ie=1\n";
			// The centre of the first segment in MHz. For 80 MHz, 5180 with offset 6 and side 1
			// gives 5210, and 5240 with offset 6 and side -1 gives 5210 too, both lying in the
			// same block.
			int seg0 = ch.freq + ch.offset * ch.side * 5;
			switch (width) {
			case 8080:
				out.text += "vht_oper_chwidth=3\n";
				centre_lines(out, 0, seg0);
				centre_lines(out, 1, ch.seg1);
				break;
			case 160:
				out.text += "vht_oper_chwidth=2\n";
				centre_lines(out, 0, seg0);
				break;
			case 40:
				out.text += "vht_oper_chwidth=0\n";
				// A 40 MHz centre lies half a 20 MHz channel away: 5180 with side 1 gives 5190.
				centre_lines(out, 0, ch.freq + ch.side * 10);
				break;
			case 80:
				out.text += "vht_oper_chwidth=1\n";
				centre_lines(out, 0, seg0);
				break;
			default: out.text += "vht_oper_chwidth=0\n";
			}
		}
	}

	int cd = nvram_default_ngeti(0, "%s_cell_density", p);
	int legacy = nvram_default_ngeti(1, "%s_legacy", p);
	RateRow rates = rates_for(ch.freq, nm, cd, legacy);
	hostapd_printf(out, "hw_mode=%s\n", rates.hw_mode);
	if (rates.supported)
		hostapd_printf(out, "supported_rates=%s\nbasic_rates=%s\n", rates.supported, rates.basic);

	hostapd_printf(out, "channel=%d\nfrequency=%d\n", ieee80211_mhz2ieee(p, ch.freq), ch.freq);

	std::string bcn_key = key_of(p, "bcn");
	const char *bcn_text = hostapd_value(out, bcn_key, "100");
	int bcn = atoi(bcn_text);
	// Radios with a beacon limit need at least 100 once virtual interfaces exist, so a smaller
	// value is raised and not refused: 50 becomes 100.
	if (*nvram_safe_get(key_of(p, "vifs").c_str()) && has_beacon_limit(p) && bcn < 100)
		bcn = 100;
	// The original text is checked as well as the number, because atoi reads "100ms" as 100. The
	// range applies to the number after raising.
	if (!int_in(bcn_text, INT32_MIN, INT32_MAX) || bcn < 10 || bcn > 65535)
		hostapd_refuse(out, bcn_key.c_str());
	hostapd_printf(out, "beacon_int=%d\n", bcn);

	std::string_view at = nvram_safe_get(key_of(p, "at_policy").c_str());
	// Anything but these three values writes no line; the comparison guarantees that at[0] is the
	// whole value.
	if (at == "0" || at == "1" || at == "2")
		hostapd_printf(out, "airtime_mode=%c\n", at[0]);
}

// BSSID of the section: the primary's own address, then for a virtual
// interface its own stored one or one derived from the primary's.
bool section_bssid(hostapd_section &out, const char *p, int index, char bssid[18])
{
	unsigned char mac[6];
	bool have = false;
	const char *clone = nvram_safe_get("def_whwaddr");
	// The clone address counts for wlan0 alone and goes before the stored address, which goes
	// before the one read from the interface. The chain stops at the first that parses.
	if (nvram_matchi("mac_clone_enable", 1) && *clone && strcmp(clone, "00:00:00:00:00:00") != 0 &&
	    strcmp(p, "wlan0") == 0 && ether_atoe(clone, mac))
		have = true;
	else if (ether_atoe(nvram_safe_get(key_of(p, "hwaddr").c_str()), mac))
		have = true;
	else if (wl_hwaddr(p, mac) == 0)
		have = true;

	if (index) {
		// Parsed into a buffer of its own, so a missing or malformed address cannot damage the
		// primary's, from which the next branch derives one.
		unsigned char own[6];
		if (ether_atoe(nvram_safe_get(key_of(out.name, "hwaddr").c_str()), own)) {
			memcpy(mac, own, 6);
			have = true;
		} else if (have) {
			int brand = getRouterBrand();
			if (brand == 1052929 || brand == 1057025) {
				mac[0] |= 2;
				// Only the last byte changes and it wraps without a carry: FE with index 3 becomes
				// 01.
				mac[5] = static_cast<unsigned char>(mac[5] + (index & 15));
			} else
				mac[0] ^= static_cast<unsigned char>(((index - 1) * 4) | 2);
		}
	}
	if (!have)
		return false;
	snprintf(bssid, 18, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
	return true;
}

// Writes what belongs to one BSS. p supplies the radio-wide settings and s, the section's own
// name, the others; the two are the same for the primary's section.
void bss_lines(hostapd_section &out, const char *p, int index, bool first, int width)
{
	const char *s = out.name.c_str();
	if (nvram_default_ngeti(0, "%s_m2u", s) == 1 || nvram_nmatch("1", "%s_usteer", s))
		out.text += "multicast_to_unicast=1\n";
	else
		out.text += "multicast_to_unicast=0\n";

	bool turbo = has_qam256(s) && has_2ghz(s) && width < 80 && nvram_nmatch("1", "%s_turbo_qam", p);
	// The header writes its VHT block only above 3999 MHz, so on 2.4 GHz these lines come from
	// here. They describe the radio and therefore appear in the first section alone; vendor_vht
	// below goes into every section.
	if (turbo && first) {
		hostapd_printf(out, "vht_capab=%s\nieee80211ac=1\nvht_oper_chwidth=0\n",
			       radio_state.vcaps.c_str());
		if (width == 40)
			centre_lines(out, 0, radio_state.side * 10 + radio_state.freq);
	}
	out.text += "no_country_ie=1\n";
	if (turbo)
		out.text += "vendor_vht=1\n";
	if (index == 0)
		hostapd_printf(out, "preamble=%s\n", hostapd_default_get(out, "preamble", "1"));
	hostapd_printf(out, "disassoc_low_ack=%s\n", hostapd_default_get(out, "d_lowack", "0"));

	std::string_view mode = nvram_safe_get(key_of(s, "mode").c_str());
	if (is_one_of(mode, {"wdsap", "apup", "wdsap_mtik"}))
		out.text += "wds_sta=1\n";
	if (mode == "apup")
		out.text += "apup=1\n";

	hostapd_printf(out, "wmm_enabled=%s\n", hostapd_default_get(out, "wmm", "1"));
	if (has_uapsd(s))
		hostapd_printf(out, "uapsd_advertisement_enabled=%s\n",
			       hostapd_default_get(out, "uapsd", "0"));

	char bssid[18];
	if (section_bssid(out, p, index, bssid)) {
		hostapd_printf(out, "bssid=%s\n", bssid);
		// Stores the address in use, so the next build finds it as the section's own and does not
		// derive it again.
		nvram_nset(bssid, "%s_hwaddr", s);
		fprintf(stderr, "setup %s %s\n", s, bssid);
	} else
		orvane_loginfo("hostapd", "%s: no address of its radio, no bssid line", s);

	// Adds the filter lines to this section and writes the list file at once, even if a later
	// value gets the section refused.
	setMacFilter(out);

	if (nvram_default_ngeti(0, "%s_ap_isolate", s) == 1)
		out.text += "ap_isolate=1\n";
	hostapd_printf(out, "ignore_broadcast_ssid=%d\n",
		       nvram_default_ngeti(0, "%s_closed", s) == 1 ? 1 : 0);

	const char *maxassoc = hostapd_default_get(out, "maxassoc", "256");
	// 2007 is the highest association ID that 802.11 allows, so no more stations could be served.
	// int_in also rejects text around the number.
	if (!int_in(maxassoc, 0, 2007))
		hostapd_refuse(out, key_of(s, "maxassoc").c_str());
	const char *dtim = hostapd_default_get(out, "dtim", "2");
	if (!int_in(dtim, 1, 255))
		hostapd_refuse(out, key_of(s, "dtim").c_str());
	hostapd_printf(out, "max_num_sta=%s\ndtim_period=%s\n", maxassoc, dtim);

	// The SSID is written raw unless it holds control bytes, which would
	// break the line: then as hex. Line breaks are welcome in the hex form.
	std::string key = key_of(s, "ssid");
	std::string_view ssid = nvram_default_get(key.c_str(), "orvane");
	// An SSID has at most 32 bytes; the size counts bytes, so a UTF-8 character may take several.
	if (ssid.empty() || ssid.size() > 32)
		hostapd_refuse(out, key.c_str());
	// Bytes from 0x80 up count as plain, so UTF-8 names stay readable. A name of "a", a line feed
	// and "b" becomes ssid2=610a62. That is why this value is not read through hostapd_value,
	// which would refuse the line break.
	bool plain = true;
	for (unsigned char c : ssid)
		plain = plain && c >= 0x20 && c != 0x7f;
	if (plain)
		hostapd_printf(out, "ssid=%.*s\n", static_cast<int>(ssid.size()), ssid.data());
	else {
		out.text += "ssid2=";
		for (unsigned char c : ssid)
			hostapd_printf(out, "%02x", c);
		out.text += '\n';
	}
	out.text += "utf8_ssid=1\n";
}

const char *timezone_of(const char *name)
{
	// The table ends at the entry with a null name.
	for (const timezone_entry *t = allTimezones; t->name; t++)
		if (strcmp(t->name, name) == 0)
			return t->tz;
	return "Europe/Berlin";
}

// Must be the last part of a section, because it closes with the user's own lines, which follow
// everything this writer sets.
void tail_lines(hostapd_section &out, const char *p)
{
	const char *s = out.name.c_str();
	hostapd_printf(out, "signal_connect=%s\n", hostapd_default_get(out, "connect", "-128"));
	hostapd_printf(out, "signal_stay=%s\n", hostapd_default_get(out, "stay", "-128"));
	hostapd_printf(out, "signal_poll_time=%s\n", hostapd_default_get(out, "poll_time", "10"));
	hostapd_printf(out, "signal_strikes=%s\n", hostapd_default_get(out, "strikes", "3"));

	std::string_view at = nvram_safe_get(key_of(p, "at_policy").c_str());
	// The policy belongs to the radio, the weight and limit to the section. Policy 1 writes the
	// weight alone, policy 2 both.
	if (at == "1" || at == "2")
		hostapd_printf(out, "airtime_bss_weight=%d\n", nvram_default_ngeti(1, "%s_at_weight", s));
	if (at == "2")
		hostapd_printf(out, "airtime_bss_limit=%d\n", nvram_default_ngeti(0, "%s_at_limit", s));

	nvram_default_get(key_of(s, "protmode").c_str(), "None");
	const char *rts = nvram_default_get(key_of(s, "rts").c_str(), "0");
	// Read even when RTS is off, so a line break in this value refuses the section either way.
	const char *rtsvalue = hostapd_default_get(out, "rtsvalue", "500");
	if (strcmp(rts, "1") == 0)
		hostapd_printf(out, "rts_threshold=%s\n", rtsvalue);

	const char *owe = nvram_safe_get(key_of(s, "owe_ifname").c_str());
	// The partner must be listed among the primary's virtual interfaces, have a valid name, not be
	// disabled and have OWE switched on; otherwise the line is left out and the section goes on.
	if (*owe && nvhas(key_of(p, "vifs").c_str(), owe)) {
		if (!valid_ifname(owe))
			orvane_loginfo("hostapd", "%s: %s is no interface name, no OWE transition", s,
				       key_of(s, "owe_ifname").c_str());
		else if (!nvram_nmatch("disabled", "%s_net_mode", owe) &&
			 !nvram_nmatch("disabled", "%s_mode", owe) && nvram_nmatch("1", "%s_owe", owe))
			hostapd_printf(out, "owe_transition_ifname=%s\n", owe);
	}

	auto flag = [&](const char *name) { return nvram_match(key_of(s, name).c_str(), "1") ? 1 : 0; };
	if (flag("80211v")) {
		hostapd_printf(out, "wnm_sleep_mode=%d\nwnm_sleep_mode_no_keys=%d\nbss_transition=%d\n",
			       flag("wnm_sleep_mode"), flag("wnm_sleep_mode_no_keys"),
			       flag("bss_transition"));
		// Proxy ARP is written only for a bridged interface and brings client isolation with it,
		// whatever ap_isolate is set to.
		if (flag("proxy_arp") && flag("bridged"))
			out.text += "ap_isolate=1\nproxy_arp=1\n";
		else
			out.text += "proxy_arp=0\n";
		if (flag("time_advertisement"))
			hostapd_printf(out, "time_advertisement=2\ntime_zone=%s\n",
				       timezone_of(nvram_safe_get(key_of(s, "time_zone").c_str())));
		else
			out.text += "time_advertisement=0\n";
	}
	if (flag("80211k"))
		hostapd_printf(out, "rrm_neighbor_report=%d\nrrm_beacon_report=%d\n",
			       flag("rrm_neighbor_report"), flag("rrm_beacon_report"));
	if (nvram_default_get(key_of(s, "mbo").c_str(), "0") == std::string_view("1"))
		hostapd_printf(out, "mbo=1\nmbo_cell_data_conn_pref=%s\n",
			       hostapd_default_get(out, "mbo_cell_data_conn_pref", "0"));

	// The user's own lines go in as they are: they are the administrator's
	// way to set anything this writer does not.
	out.text += '\n';
	out.text += nvram_safe_get(key_of(s, "config").c_str());
	// Ends the user's last line even if it has no line break, so the bss= line of the next section
	// cannot run into it.
	out.text += '\n';
}

} // namespace

// True only if the whole text is a decimal number in lo..hi. from_chars skips no spaces and takes
// no plus sign, so " 5", "+5" and "5x" all fail, as do empty text and a number too large for long.
bool int_in(std::string_view v, long lo, long hi)
{
	long n = 0;
	auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
	return !v.empty() && ec == std::errc() && end == v.data() + v.size() && n >= lo && n <= hi;
}

// Reads a setting meant for one line of the file. A line break in it would start a line of its
// own, so the section is refused; the value is still returned and callers go on without a check. A
// null def means no default.
const char *hostapd_value(hostapd_section &out, const std::string &key, const char *def)
{
	const char *v = def ? nvram_default_get(key.c_str(), def) : nvram_safe_get(key.c_str());
	if (strpbrk(v, "\r\n"))
		hostapd_refuse(out, key.c_str());
	return v;
}

const char *hostapd_get(hostapd_section &out, const char *name)
{
	return hostapd_value(out, key_of(out.name, name), nullptr);
}

const char *hostapd_default_get(hostapd_section &out, const char *name, const char *def)
{
	return hostapd_value(out, key_of(out.name, name), def);
}

void hostapd_refuse(hostapd_section &out, const char *key)
{
	// Keeps the first key only, which is the one the log names. Building continues, and the text
	// is dropped at the end by write_hostapd_config.
	if (out.refused.empty())
		out.refused = key;
}

// Appends formatted text of any length. A formatting error appends nothing.
void hostapd_printf(hostapd_section &out, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char buf[512];
	int n = vsnprintf(buf, sizeof buf, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	// vsnprintf returns the full length without the terminator, so 511 bytes still fit, while 512
	// would have been cut and take the second pass.
	if (static_cast<size_t>(n) < sizeof buf) {
		out.text.append(buf, static_cast<size_t>(n));
		return;
	}
	std::string big(static_cast<size_t>(n) + 1, '\0');
	// The first pass used up the argument list, so it has to be started again.
	va_start(ap, fmt);
	vsnprintf(big.data(), big.size(), fmt, ap);
	va_end(ap);
	// Removes the terminator that vsnprintf needed room for, which would otherwise end up inside
	// the file.
	big.pop_back();
	out.text += big;
}

void setMacFilter(hostapd_section &out)
{
	const char *s = out.name.c_str();
	orvane_debug(DEBUG_GENERAL, "mac80211: start %s", "setMacFilter");
	std::string_view mode = nvram_safe_get(key_of(s, "macmode").c_str());
	// Any other mode, an empty one included, means no filter: no lines and no file.
	const char *kind = mode == "deny" ? "deny" : mode == "allow" ? "accept" : nullptr;
	if (kind) {
		char path[64];
		snprintf(path, sizeof path, "/tmp/%s_%s", s, kind);
		// macaddr_acl=0 admits every station not in the deny file, 1 admits only those in the
		// accept file.
		hostapd_printf(out, "%s_mac_file=%s\nmacaddr_acl=%d\n", kind, path, mode == "deny" ? 0 : 1);
		std::string list;
		std::string key = key_of(s, "maclist");
		// The list is rebuilt with one address per line from the words that parse, so a mistyped
		// word costs only itself and not the section.
		for_each_word(nvram_safe_get(key.c_str()), [&](std::string_view w) {
			std::string word(w);
			unsigned char mac[6];
			if (ether_atoe(word.c_str(), mac))
				list += word + "\n";
			else
				orvane_loginfo("hostapd", "%s: a word of %s is no MAC address, left out", s,
					       key.c_str());
		});
		// Written even when no address is left, because the section already names this path.
		int rc = write_file_atomic(path, list, 0644);
		if (rc < 0) {
			// Failures come back as negative errno values, and perror reads errno.
			errno = -rc;
			perror(path);
		}
	}
	orvane_debug(DEBUG_GENERAL, "mac80211: leave %s", "setMacFilter");
}

// Builds one section and writes it to the primary's file. first opens the file with the radio
// header; index 0 with first is the primary itself, otherwise the name is built, such as wlan0.1.
// False means nothing was written: bad arguments, 8021X, a refused value or a failed write.
bool write_hostapd_config(const char *primary, bool first, int index)
{
	if (!valid_ifname(primary) || index < 0)
		return false;
	hostapd_section out;
	bool placeholder = false;
	if (!first || index) {
		out.name = std::string(primary) + "." + std::to_string(index);
		// The file opened by a virtual interface of a station: the station,
		// not the settings, decides the channel.
		std::string_view pmode = nvram_default_get(key_of(primary, "mode").c_str(), "ap");
		placeholder = first && index && station_mode(pmode) && pmode != "mesh";
	} else
		out.name = primary;
	const char *s = out.name.c_str();

	load_crypto_modules(s);
	// An interface with this setting gets no section here, though its crypto modules have already
	// been loaded.
	if (nvram_match(key_of(s, "akm").c_str(), "8021X"))
		return false;

	int width = channel_width(nvram_safe_get(key_of(primary, "channelbw").c_str()));
	// The order is fixed: the radio header stands before the interface line and fills radio_state
	// for bss_lines, and the user's lines in the tail close the section.
	if (first) {
		radio_header(out, primary, placeholder, width);
		hostapd_printf(out, "\ninterface=%s\n", s);
	} else
		hostapd_printf(out, "bss=%s\n", s);
	bss_lines(out, primary, index, first, width);
	write_security_lines(out, first);
	tail_lines(out, primary);

	// The single place where refusals take effect, before the file is touched, so the sections
	// already written stay as they are.
	if (!out.refused.empty()) {
		orvane_loginfo("hostapd", "%s: hostapd would refuse the value of %s, interface left out", s,
			       out.refused.c_str());
		return false;
	}
	char path[64];
	snprintf(path, sizeof path, "/tmp/%s_hostap.conf", primary);
	// 0600 keeps the file to its owner, since the text includes the security lines.
	int rc = sys_ops->put_file(path, out.text, 0600, !first);
	if (rc < 0) {
		errno = -rc;
		perror(path);
		return false;
	}
	return true;
}
