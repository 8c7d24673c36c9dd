// Radios and their virtual interfaces: creates every mac80211 interface with
// iw, sets the radio's physical parameters, has the hostapd and station files
// written, starts the one global hostapd and the station daemons, and puts
// the interfaces into their bridges (settings "wlan%d_*" and "<if>_*";
// markers /tmp/wlan%d_configured).
#include "lan/lan.h"
#include "platform/board.h"
#include "platform/leds.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/sys.h"
#include "platform/wireless.h"
#include "wireless/hostapd.h"
#include "wireless/wireless.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Bounds repeater_k. A radio numbered 16 or above is still configured, but its position is not
// recorded and post_hostapd reads it as 0.
constexpr int kMaxRadios = 16;
// Room for 31 file paths plus the null pointer that add_to_list keeps after the last one.
constexpr int kListSize = 32;

// Position of the virtual interface whose hostapd control socket a station
// primary hands to its wpa_supplicant (0: none), per radio, set by the radio
// pass for the steps after hostapd started.
int repeater_k[kMaxRadios];

bool word_in(const char *w, std::initializer_list<const char *> words)
{
	for (const char *x : words)
		if (!strcmp(w, x))
			return true;
	return false;
}

// Modes in which the primary gets a station file instead of a hostapd section. A mode missing from
// this list, unknown words included, is handled on the hostapd side.
bool station_mode(const char *m)
{
	return word_in(m, {"sta", "wet", "wdssta", "wdssta_mtik", "infra", "mesh", "tdma"});
}

void led_pair(const char *dev, int led0, int led1, int action)
{
	if (!strncmp(dev, "wlan0", 5))
		led_control(led0, action);
	else if (!strncmp(dev, "wlan1", 5))
		led_control(led1, action);
}

std::string key(const char *ifname, const char *suffix) { return std::string(ifname) + "_" + suffix; }

const char *get(const char *ifname, const char *suffix)
{
	return nvram_safe_get(key(ifname, suffix).c_str());
}

const char *get_default(const char *ifname, const char *suffix, const char *def)
{
	return nvram_default_get(key(ifname, suffix).c_str(), def);
}

// Decides whether a mesh interface is created with its mesh_id: with a PSK the id is left out of
// the iw command and the join is left to wpa_supplicant.
bool has_psk(const char *ifname)
{
	std::string akm = key(ifname, "akm");
	return nvhas(akm.c_str(), "psk") || nvhas(akm.c_str(), "psk2") || nvhas(akm.c_str(), "psk3");
}

// A debugfs knob of the phy: written directly (the value is ours, an integer).
void write_phy_knob(const char *phy, const char *rel, const char *value)
{
	std::string path = std::string("/sys/kernel/debug/ieee80211/") + phy + "/" + rel;
	writeproc(path.c_str(), value);
}

void set_compression(const char *ifname)
{
	// The index is the fc setting, so fc 3 with the default threshold runs "set compr lz4 512".
	// Slot 0 is a placeholder the range check below never reaches; 0, text and values above 4 turn
	// compression off.
	static const char *const algo[] = {nullptr, "lzo", "lzma", "lz4", "zstd"};
	const char *th = get_default(ifname, "fc_th", "512");
	int fc = atoi(get_default(ifname, "fc", "0"));
	if (fc >= 1 && fc <= 4)
		eval_va("iw", "dev", ifname, "set", "compr", algo[fc], th);
	else
		eval_va("iw", "dev", ifname, "set", "compr", "off");
}

// Centre of the first segment for iw: the control channel moved by side x offset x 5 MHz.
int first_segment_centre(const char *ifname, int freq)
{
	// With control channel 5180, side 1 and offset 6 the result is 5180 + 30 = 5210, the centre of
	// that 80 MHz block.
	int side = 0, offset = 0;
	get_channeloffset(ifname, &side, &offset);
	return freq + side * offset * 5;
}

// Mesh point and ad-hoc channels: FREQ HT, or FREQ HT CF1 for 80 MHz and up
// (80+80 in iw's two-segment form).
void channel_words(const char *ifname, const char *freq, std::string *w1, std::string *w2, std::string *w3)
{
	// Fills the words from left to right: HT20 leaves w2 and w3 empty, 80 MHz on 5180 could give
	// "80MHz" and "5210", and 80+80 fills all three with a fixed second centre. An empty w2
	// therefore implies an empty w3.
	const char *ht = gethtmode(ifname);
	*w2 = *w3 = "";
	if (!strcmp(ht, "NOHT") || !strncmp(ht, "HT", 2)) {
		*w1 = ht;
		return;
	}
	std::string cf1 = std::to_string(first_segment_centre(ifname, atoi(freq)));
	if (!strcmp(ht, "80+80MHz")) {
		*w1 = "80+80";
		*w2 = cf1;
		*w3 = "5775";
		return;
	}
	*w1 = ht;
	*w2 = cf1;
}

void create_mesh(const char *phy, const char *dev)
{
	// The result is dropped: the call is there to give a missing akm its default before has_psk
	// and gethtmode read it.
	get_default(dev, "akm", "disabled");
	// The channel setting holds a frequency in MHz, which iw takes as it is and channel_words
	// turns into a number.
	std::string freq = get(dev, "channel");
	if (has_psk(dev))
		eval_va("iw", phy, "interface", "add", dev, "type", "mp");
	else
		eval_va("iw", phy, "interface", "add", dev, "type", "mp", "mesh_id", get(dev, "ssid"));
	std::string a, b, c;
	channel_words(dev, freq.c_str(), &a, &b, &c);
	// Empty words become null pointers, which end the argument list. That works because
	// channel_words leaves no gap between filled words.
	eval_va("iw", "dev", dev, "set", "freq", freq.c_str(), a.c_str(), b.empty() ? nullptr : b.c_str(),
		c.empty() ? nullptr : c.c_str());
}

void create_adhoc(const char *phy, const char *dev)
{
	eval_va("iw", phy, "interface", "add", dev, "type", "ibss");
	std::string freq = get(dev, "channel");
	// The kernel refuses an IBSS join on an interface that is down, so this has to come before the
	// join.
	eval_va("ifconfig", dev, "up");
	std::string a, b, c;
	channel_words(dev, freq.c_str(), &a, &b, &c);
	eval_va("iw", "dev", dev, "ibss", "join", get(dev, "ssid"), freq.c_str(), a.c_str(),
		b.empty() ? nullptr : b.c_str(), c.empty() ? nullptr : c.c_str());
}

// Antenna chains: the stored ones, capped at what the hardware offers.
void set_antennas(int i, const char *dev)
{
	int rx = mac80211_get_avail_rx_antenna(dev);
	int tx = mac80211_get_avail_tx_antenna(dev);
	char rxkey[32], txkey[32];
	snprintf(rxkey, sizeof rxkey, "wlan%d_rxantenna", i);
	snprintf(txkey, sizeof txkey, "wlan%d_txantenna", i);
	bool changed = false;
	// Stored limits count only when both keys hold a value; otherwise the hardware's figures are
	// applied.
	if (*nvram_safe_get(rxkey) && *nvram_safe_get(txkey)) {
		// On hardware offering 2 chains, a stored 4 stays at 2 and sets changed, while a stored 1
		// lowers the result to 1 and leaves the setting alone.
		int srx = nvram_geti(rxkey), stx = nvram_geti(txkey);
		if (srx > rx)
			changed = true;
		else
			rx = srx;
		if (stx > tx)
			changed = true;
		else
			tx = stx;
	}
	if (changed) {
		// Writes the capped values back, so the settings no longer ask for chains the hardware
		// lacks.
		nvram_seti(txkey, tx);
		nvram_seti(rxkey, rx);
	} else {
		char v[16];
		snprintf(v, sizeof v, "%d", tx);
		nvram_default_get(txkey, v);
		snprintf(v, sizeof v, "%d", rx);
		nvram_default_get(rxkey, v);
	}
	mac80211_set_antennas(dev, tx, rx);
}

const char *verbosity(const char *dev)
{
	// The flags go to wpa_supplicant as one word. -B is in each variant, since the daemon has to
	// detach for the calling command to return; more d letters mean more debug output, and s sends
	// it to syslog.
	const char *d = get(dev, "wpa_debug");
	if (!strcmp(d, "1"))
		return "-Bds";
	if (!strcmp(d, "2"))
		return "-Bdds";
	if (!strcmp(d, "3"))
		return "-Bddds";
	return "-B";
}

// Expects the configuration file of dev to be written already. ctrl is the hostapd control socket
// of a repeater, or null; bridge_test lets the bridge be passed with -b, and plain sta primaries
// call with false.
void start_supplicant(const char *dev, const char *b, bool bridge_test, const char *ctrl)
{
	std::string pid = std::string("/var/run/") + dev + "_wpa_supplicant.pid";
	std::string conf = std::string("/tmp/") + dev + "_wpa_supplicant.conf";
	std::string iface = std::string("-i") + dev;
	const char *h = ctrl ? "-H" : nullptr;
	if (bridge_test && !strcmp(get(dev, "bridged"), "1")) {
		char br[IFNAMSIZ + 1];
		getBridge(dev, br);
		if (h)
			log_eval_va("wpa_supplicant", "-P", pid.c_str(), "-b", br, b, "-Dnl80211",
				    iface.c_str(), h, ctrl, "-c", conf.c_str());
		else
			log_eval_va("wpa_supplicant", "-P", pid.c_str(), "-b", br, b, "-Dnl80211",
				    iface.c_str(), "-c", conf.c_str());
	} else if (h) {
		log_eval_va("wpa_supplicant", "-P", pid.c_str(), b, "-Dnl80211", iface.c_str(), h, ctrl, "-c",
			    conf.c_str());
	} else {
		log_eval_va("wpa_supplicant", "-P", pid.c_str(), b, "-Dnl80211", iface.c_str(), "-c",
			    conf.c_str());
	}
}

// iw counts power in hundredths of a dBm, so the default 16 becomes 1600.
unsigned txpower_mbm(const char *dev)
{
	return static_cast<unsigned>(atoi(get_default(dev, "txpwrdbm", "16")) * 100);
}

// The three commands of an interface with an address of its own.
void address_unbridged(const char *dev)
{
	std::string mtu = std::to_string(getMTU(dev)), txq = std::to_string(getTXQ(dev));
	eval_va("ifconfig", dev, "mtu", mtu.c_str());
	eval_va("ifconfig", dev, "txqueuelen", txq.c_str());
	eval_va("ifconfig", dev, get(dev, "ipaddr"), "netmask", get(dev, "netmask"), "up");
}

void join_bridge(const char *dev)
{
	char br[IFNAMSIZ + 1];
	getBridge(dev, br);
	br_add_interface(br, dev);
}

// Interface names from settings reach argv and paths: a bad one is skipped.
bool usable_name(const char *name, const char *from)
{
	if (valid_ifname(name))
		return true;
	orvane_loginfo("wireless", "skipping an invalid interface name in %s", from);
	return false;
}

void set_regdomain()
{
	// The country of wlan0 applies to the whole system, because the regulatory domain is not kept
	// per radio here. A name getIsoName does not know falls back to DE.
	const char *country = nvram_default_get("wlan0_regdomain", "UNITED_STATES");
	eval_va("iw", "reg", "set", "PA");
	const char *code = getIsoName(country);
	// Blocks for about two seconds between the two requests, and start_configurewifi calls this
	// function twice when a mac80211 radio exists.
	sleep(2);
	eval_va("iw", "reg", "set", code ? code : "DE");
}

// Second pass over a radio, run once hostapd has been launched: it starts the supplicants that had
// to wait, then sets up bridges or addresses, WDS links, power and driver knobs. Radios that are
// switched off or disabled are left untouched.
void post_hostapd(int i)
{
	char dev[16], phy[16];
	snprintf(dev, sizeof dev, "wlan%d", i);
	if (!is_mac80211(dev) || atoi(get(dev, "off")) != 0 || !strcmp(get(dev, "net_mode"), "disabled"))
		return;
	snprintf(phy, sizeof phy, "phy%d", mac80211_get_phy_idx(i));
	std::string m = get(dev, "mode");
	const char *b = verbosity(dev);

	int k = i < kMaxRadios ? repeater_k[i] : 0;
	// mesh and infra are excluded because configure_single_ath9k has already started their
	// supplicant. The other repeaters wait until now, since hostapd creates the socket they are
	// given, for example /var/run/hostapd/wlan0.1 for position 1.
	if (station_mode(m.c_str()) && k && m != "mesh" && m != "infra") {
		std::string ctrl = std::string("/var/run/hostapd/") + dev + "." + std::to_string(k);
		start_supplicant(dev, b, word_in(m.c_str(), {"wdssta", "wdssta_mtik", "wet"}), ctrl.c_str());
	}

	bool bridged = !strcmp(get_default(dev, "bridged", "1"), "1");
	// A sta primary set to bridged gets neither a bridge nor an address here; unbridged, it is
	// addressed like the other modes.
	if (m != "sta") {
		if (bridged) {
			eval_va("ifconfig", dev, "0.0.0.0", "up");
			join_bridge(dev);
			eval_va("ifconfig", dev, "0.0.0.0", "up");
		} else {
			address_unbridged(dev);
		}
	} else if (!bridged) {
		address_unbridged(dev);
	}

	// A copy of its own, because the words handed to the callback are views into this string and
	// have to stay valid while it reads other settings.
	std::string vifs = get(dev, "vifs");
	for_each_word(vifs, [&](std::string_view w) {
		std::string v(w);
		if (!usable_name(v.c_str(), "vifs"))
			return;
		std::string mv = get(v.c_str(), "mode");
		bool vbridged = !strcmp(get(v.c_str(), "bridged"), "1");
		// Virtual mesh and infra interfaces get their own supplicant here, with the primary's
		// verbosity and without a pid file.
		if (mv == "mesh" || mv == "infra") {
			std::string iface = "-i" + v, conf = "/tmp/" + v + "_wpa_supplicant.conf";
			if (vbridged) {
				char br[IFNAMSIZ + 1];
				getBridge(v.c_str(), br);
				log_eval_va("wpa_supplicant", "-b", br, b, "-Dnl80211", iface.c_str(), "-c",
					    conf.c_str());
			} else {
				log_eval_va("wpa_supplicant", b, "-Dnl80211", iface.c_str(), "-c",
					    conf.c_str());
			}
		}
		// A primary gets this flag in its iw add command; a virtual interface gets it here, once
		// it exists.
		if (mv == "wdsap_mtik")
			eval_va("iw", "dev", v.c_str(), "set", "mtikwds", "on");
		if (mv != "sta") {
			if (!strcmp(get_default(v.c_str(), "bridged", "1"), "1")) {
				eval_va("ifconfig", v.c_str(), "0.0.0.0", "up");
				join_bridge(v.c_str());
			} else {
				address_unbridged(v.c_str());
			}
		}
	});

	if (word_in(m.c_str(), {"ap", "wdsap", "wdsap_mtik", "apup"})) {
		for (int j = 1; j <= 10; j++) {
			char k1[40];
			snprintf(k1, sizeof k1, "%s_wds%d_if", dev, j);
			std::string w = nvram_safe_get(k1);
			// A slot needs a usable interface name, a peer address and an enable value other than
			// "0". Only the link itself is made here; wds_links later takes it down and gives it
			// its address or bridge.
			if (w.empty() || !usable_name(w.c_str(), k1))
				continue;
			const char *mac = nvram_nget("%s_wds%d_hwaddr", dev, j);
			if (nvram_nmatch("0", "%s_wds%d_enable", dev, j) || !*mac)
				continue;
			eval_va("iw", phy, "interface", "add", w.c_str(), "type", "wds");
			// The peer is set before the interface comes up, as a WDS link has no destination
			// without it.
			eval_va("iw", "dev", w.c_str(), "set", "peer", mac);
			eval_va("ifconfig", w.c_str(), "0.0.0.0", "up");
		}
	}

	std::string mbm = std::to_string(txpower_mbm(dev));
	eval_va("iw", "dev", dev, "set", "txpower", "fixed", mbm.c_str());

	if (is_ath9k(dev)) {
		const char *intmit = get_default(dev, "intmit", "1");
		char *end;
		long v = strtol(intmit, &end, 10);
		// Accepts whole integers from -1 to 1000: "12a" leaves text at end and is rejected, as is
		// an empty value. The number is then printed afresh, so the setting's own text never
		// reaches debugfs.
		if (*intmit && !*end && v >= -1 && v <= 1000) {
			write_phy_knob(phy, "ath9k/ani", std::to_string(v).c_str());
		} else {
			orvane_loginfo("wireless",
				       "%s_intmit is no integer, interference mitigation left as it is", dev);
		}
	}
	if (has_airtime_fairness(dev))
		write_phy_knob(phy, "airtime_flags", atoi(get_default(dev, "atf", "1")) == 1 ? "3" : "0");
}

// Stores the defaults even when the bridge is off. An enabled radio deletes and rebuilds br1,
// which drops its ports, so this has to run for the radios before wds_links adds any.
void secondary_bridge(int i)
{
	char k[40];
	snprintf(k, sizeof k, "wlan%d_br1_enable", i);
	bool on = !strcmp(nvram_default_get(k, "0"), "1");
	snprintf(k, sizeof k, "wlan%d_br1_ipaddr", i);
	std::string ip = nvram_default_get(k, "0.0.0.0");
	snprintf(k, sizeof k, "wlan%d_br1_netmask", i);
	std::string mask = nvram_default_get(k, "255.255.255.0");
	if (!on)
		return;
	char stp[8];
	// The kernel does not delete a bridge that is still up, so it is taken down first.
	ifconfig("br1", 0, nullptr, nullptr);
	br_del_bridge("br1");
	br_add_bridge("br1");
	br_set_stp_state("br1", atoi(getBridgeSTP("br1", stp, sizeof stp)));
	br_set_bridge_max_age("br1", getBridgeMaxAge("br1"));
	br_set_bridge_forward_delay("br1", getBridgeForwardDelay("br1"));
	if (ip != "0.0.0.0") {
		ifconfig("br1", IFUP, ip.c_str(), mask.c_str());
		br_set_stp_state("br1", atoi(getBridgeSTP("br1", stp, sizeof stp)));
	}
}

void wds_links(int i)
{
	for (int j = 1; j <= 10; j++) {
		char k[48];
		snprintf(k, sizeof k, "wlan%d_wds%d_enable", i, j);
		int enable = atoi(nvram_default_get(k, "0"));
		snprintf(k, sizeof k, "wlan%d_wds%d_if", i, j);
		std::string w = nvram_safe_get(k);
		if (w.empty() || !usable_name(w.c_str(), k))
			continue;
		// Each link starts from down, so one with enable 0, an unknown value or an unusable
		// address stays that way.
		ifconfig(w.c_str(), 0, nullptr, nullptr);
		if (enable == 1) {
			std::string addr = nvram_nget("wlan%d_wds%d_ipaddr", i, j);
			std::string mask = nvram_nget("wlan%d_wds%d_netmask", i, j);
			in_addr a{}, m{};
			char bcast[INET_ADDRSTRLEN] = "";
			if (!inet_aton(addr.c_str(), &a) || inet_mask_parse(mask.c_str(), &m) != 0) {
				orvane_loginfo("wireless", "%s has no usable address, left down", w.c_str());
				continue;
			}
			in_addr bc = inet_bcastaddr_of(a, m);
			inet_ntop(AF_INET, &bc, bcast, sizeof bcast);
			eval_va("ifconfig", w.c_str(), addr.c_str(), "broadcast", bcast, "netmask",
				mask.c_str(), "up");
		} else if (enable == 2 && nvram_nmatch("1", "wlan%d_br1_enable", i)) {
			// Reached only when this radio's br1 is enabled; otherwise a link with enable 2 stays
			// down.
			eval_va("ifconfig", w.c_str(), "up");
			br_add_interface("br1", w.c_str());
		} else if (enable == 3) {
			ifconfig(w.c_str(), IFUP, nullptr, nullptr);
			join_bridge(w.c_str());
		}
	}
}

void add_to_list(char **list, int *count, const char *dev)
{
	// A full list silently drops further files. The last slot is kept free for the closing null.
	if (*count >= kListSize - 1)
		return;
	std::string path = std::string("/tmp/") + dev + "_hostap.conf";
	// The copy belongs to the list and is freed at the end of start_configurewifi.
	list[*count] = strdup(path.c_str());
	(*count)++;
	list[*count] = nullptr;
}

} // namespace

const char *gethtmode(const char *ifname)
{
	orvane_debug(DEBUG_GENERAL, "mac80211: start %s\n", "gethtmode");
	const char *bw = get(ifname, "channelbw");
	const char *nm = get(ifname, "net_mode");
	const char *result;
	int width = 20;
	if (!strcmp(bw, "40") || !strcmp(bw, "2040"))
		width = 40;
	else if (!strcmp(bw, "5"))
		width = 5;
	else if (!strcmp(bw, "10"))
		width = 10;
	else if (!strcmp(bw, "80"))
		width = 80;
	else if (!strcmp(bw, "160"))
		width = 160;
	else if (!strcmp(bw, "80+80"))
		width = 8080;
	// The network mode and WEP override the width: a mode outside this list, or WEP, gives NOHT
	// even with channelbw 80. Widths 5 and 10 end up as HT20 below; the narrowing itself is done
	// by the chanbw knob in configure_single_ath9k.
	if (!word_in(nm, {"ng-only", "na-only", "n2-only", "n5-only", "axg-only", "ac-only", "acn-mixed",
			  "ax-only", "ax6-only", "ax5-only", "xacn-mixed", "mixed"}) ||
	    !strcmp(get(ifname, "akm"), "wep"))
		result = "NOHT";
	else if (width == 8080)
		result = "80+80MHz";
	else if (width == 160)
		result = "160MHz";
	else if (width == 80)
		result = "80MHz";
	else if (width == 40) {
		// The default "luu" gives HT40-, with the second channel below the control channel; "ull"
		// and "upper" give HT40+.
		const char *sb = get_default(ifname, "nctrlsb", "luu");
		result = !strcmp(sb, "ull") || !strcmp(sb, "upper") ? "HT40+" : "HT40-";
	} else
		result = "HT20";
	orvane_debug(DEBUG_GENERAL, "mac80211: leave %s\n", "gethtmode");
	return result;
}

void setRTS(const char *ifname)
{
	orvane_debug(DEBUG_GENERAL, "mac80211: start %s\n", "setRTS");
	get_default(ifname, "protmode", "None");
	const char *rts = get_default(ifname, "rts", "0");
	const char *value = get_default(ifname, "rtsvalue", "500");
	eval_va("iwconfig", ifname, "rts", !strcmp(rts, "1") ? value : "off");
	orvane_debug(DEBUG_GENERAL, "mac80211: leave %s\n", "setRTS");
}

// out needs room for 32 bytes. It is left unchanged when the address cannot be read, so the caller
// has to empty it first.
void read_radio_hwaddr(const char *ifname, char *out)
{
	unsigned char m[6];
	if (wl_hwaddr(ifname, m) == 0)
		snprintf(out, 32, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
}

// First pass over a radio, in two stages: create the interfaces and write their files, then queue
// the hostapd file or start a supplicant. list and count collect the files of all radios for the
// one hostapd launch.
void configure_single_ath9k(int i, char **list, int *count)
{
	char dev[16], phy[16];
	snprintf(dev, sizeof dev, "wlan%d", i);
	led_pair(dev, 30, 31, LED_OFF);
	if (!is_mac80211(dev)) {
		configure_single_legacy(i);
		return;
	}
	if (i < kMaxRadios)
		repeater_k[i] = 0;
	int phy_idx = mac80211_get_phy_idx(i);
	snprintf(phy, sizeof phy, "phy%d", phy_idx);
	orvane_debug(DEBUG_GENERAL, "mac80211: start %s\n", "configure_single_ath9k");
	fprintf(stderr, "ath9k configure_single: phy%d wlan%d\n", phy_idx, i);

	std::string nm = get_default(dev, "net_mode", "mixed");
	led_pair(dev, 11, 12, LED_OFF);
	std::string marker = "/tmp/" + std::string(dev) + "_configured";
	std::string m;
	bool written = false; // a section of this radio's hostapd file was written
	int first_ap_vif = 0; // first written access-point (ap, wdsap, wdsap_mtik) virtual interface
	int last_written = 0; // last written virtual interface
	if (nm != "disabled") {
		led_pair(dev, 11, 12, LED_ON);

		const char *qam = !strcmp(get(dev, "turbo_qam"), "1") ? "1" : "0";
		if (is_mt76(dev))
			write_phy_knob(phy, "mt76/turboqam", qam);
		write_phy_knob(phy, "turboqam", qam);

		set_antennas(i, dev);

		char mkey[24];
		snprintf(mkey, sizeof mkey, "wlan%d_mode", i);
		m = nvram_default_get(mkey, "ap");
		bool adhoc = false;
		// Access-point modes are created as managed too; hostapd switches the interface to AP mode
		// when it starts.
		if (word_in(m.c_str(), {"ap", "apup", "wdsap", "sta", "wet"}))
			eval_va("iw", phy, "interface", "add", dev, "type", "managed");
		else if (m == "wdsap_mtik")
			eval_va("iw", phy, "interface", "add", dev, "type", "managed", "mtikwds", "on");
		else if (m == "wdssta")
			eval_va("iw", phy, "interface", "add", dev, "type", "managed", "4addr", "on",
				"mtikwds", "off");
		else if (m == "wdssta_mtik")
			eval_va("iw", phy, "interface", "add", dev, "type", "managed", "4addr", "on",
				"mtikwds", "on");
		else if (m == "mesh")
			create_mesh(phy, dev);
		else {
			// Whatever is left, infra, tdma and unknown modes among it, becomes an ad-hoc
			// interface.
			create_adhoc(phy, dev);
			adhoc = true;
		}

		char hw[32] = "";
		read_radio_hwaddr(dev, hw);
		char hwkey[24];
		snprintf(hwkey, sizeof hwkey, "wlan%d_hwaddr", i);
		if (!*nvram_safe_get(hwkey) && *hw)
			nvram_set(hwkey, hw);
		int d = nvram_default_ngeti(2000, "wlan%d_distance", i);
		// Values below 1 mean automatic: 0 gives "auto", the default gives "2000".
		std::string dist = d < 1 ? "auto" : std::to_string(d);
		eval_va("iw", "phy", phy, "set", "distance", dist.c_str());
		eval_va("iw", "dev", dev, "set", "power_save", "off");
		setRTS(dev);

		// The radio's hostapd file opens with the first section actually
		// written: a refused or empty section leaves the next one first.
		bool first_ap;
		if (!station_mode(m.c_str())) {
			written = write_hostapd_config(dev, true, 0);
			first_ap = !written;
		} else {
			const char *src = m == "sta" ? "def_hwaddr" : "def_whwaddr";
			const char *clone = nvram_safe_get(src);
			// Cloning needs the switch on and a stored address that is neither empty nor all
			// zeros. Only station primaries take this path.
			if (nvram_match("mac_clone_enable", "1") && *clone &&
			    strcmp(clone, "00:00:00:00:00:00"))
				set_hwaddr(dev, clone);
			write_station_config(dev, adhoc);
			first_ap = true;
		}

		std::string vifs = get(dev, "vifs");
		int n = 0;
		for_each_word(vifs, [&](std::string_view w) {
			// Counts every word, skipped ones included, so that n stays the position within vifs.
			// If the first of two is disabled, the second is still 2, and that number later names
			// its control socket.
			n++;
			std::string v(w);
			if (!usable_name(v.c_str(), "vifs"))
				return;
			std::string mv = get(v.c_str(), "mode");
			if (mv == "disabled")
				return;
			if (mv == "mesh") {
				if (has_psk(v.c_str()))
					eval_va("iw", phy, "interface", "add", v.c_str(), "type", "mp");
				else
					eval_va("iw", phy, "interface", "add", v.c_str(), "type", "mp",
						"mesh_id", get(v.c_str(), "ssid"));
				write_station_config(v.c_str(), false);
			} else {
				// The interface that opens a hostapd file must exist before hostapd starts; it
				// creates those of the later sections itself. After a refused section first_ap is
				// still true, so the next candidate is created as well.
				if (first_ap)
					eval_va("iw", phy, "interface", "add", v.c_str(), "type", "managed");
				if (write_hostapd_config(dev, first_ap, n)) {
					written = true;
					first_ap = false;
					if (strcmp(get(v.c_str(), "net_mode"), "disabled")) {
						last_written = n;
						if (!first_ap_vif &&
						    word_in(mv.c_str(), {"ap", "wdsap", "wdsap_mtik"}))
							first_ap_vif = n;
					}
				}
			}
			set_compression(v.c_str());
			setRTS(v.c_str());
		});
		set_compression(dev);
	}

	// Stage 2: daemons of a radio that is on.
	if (atoi(get(dev, "off")) == 0 && nm != "disabled") {
		int base = is_mt7615(dev) || is_mt7915(dev) || is_mt7921(dev) ? 5 : 2;
		int w = atoi(get(dev, "channelbw"));
		// Clamps to the range from base to 20: 80 gives 20, 10 stays 10, and 3 becomes 5 where
		// base is 5. Wider channels are expressed through gethtmode instead.
		int value = w < base ? base : w > 20 ? 20 : w;
		write_phy_knob(phy, base == 5 ? "mt76/chanbw" : "ath9k/chanbw",
			       std::to_string(value).c_str());

		const char *b = verbosity(dev);
		std::string mbm = std::to_string(txpower_mbm(dev));
		eval_va("iw", "phy", phy, "set", "txpower", "fixed", mbm.c_str());

		std::string m2 = get(dev, "mode");
		if (!station_mode(m2.c_str())) {
			// With no section written there is no file from this run to hand to hostapd.
			if (written)
				add_to_list(list, count, dev);
		} else {
			// Prefers the first ap, wdsap or wdsap_mtik interface. With apup at 1 and ap at 2 and
			// 3 this gives 2; with apup alone at 1 and 3 it gives 3. Zero means no usable access
			// point, so the supplicant need not wait for hostapd.
			int k = first_ap_vif ? first_ap_vif : last_written;
			if (k) {
				add_to_list(list, count, dev);
				if (i < kMaxRadios)
					repeater_k[i] = k;
				if (m2 == "mesh" || m2 == "infra")
					start_supplicant(dev, b, true, nullptr);
			} else if (word_in(m2.c_str(), {"wdssta", "wdssta_mtik", "wet", "mesh"})) {
				start_supplicant(dev, b, true, nullptr);
			} else if (m2 == "sta" || m2 == "infra") {
				start_supplicant(dev, b, false, nullptr);
			}
		}
	}
	// Only the marker's existence counts. It is also written for a disabled radio, but not for one
	// handed to configure_single_legacy.
	write_file_atomic(marker.c_str(), "", 0644);
}

// Brings all radios up from scratch. The order matters: interfaces and files first, then hostapd,
// then the steps that need its sockets and interfaces, and finally the extra bridges and WDS
// links.
void start_configurewifi()
{
	invalidate_channelcache();
	start_deconfigurewifi();
	int n = getdevicecount();
	char *list[kListSize] = {nullptr};
	int count = 0;
	mac80211autochannel_cleanup();

	bool mac80211 = false;
	// Stops at the first mac80211 radio, as one request sets the domain for the whole system.
	for (int i = 0; i < n && !mac80211; i++) {
		char dev[16];
		snprintf(dev, sizeof dev, "wlan%d", i);
		if (is_mac80211(dev)) {
			set_regdomain();
			mac80211 = true;
		}
	}
	for (int i = 0; i < n; i++)
		adjust_regulatory(i);
	// Runs from the highest radio down, so the files in list are in that order too.
	for (int i = n - 1; i >= 0; i--) {
		char marker[40];
		snprintf(marker, sizeof marker, "/tmp/wlan%d_configured", i);
		if (f_exists(marker))
			unlink(marker);
		configure_single_ath9k(i, list, &count);
	}
	if (count > 0)
		launch_hostapd(list, nullptr);
	// The domain is applied again after the hostapd launch, and the fixed power only after that,
	// because a domain change can alter the permitted power.
	if (mac80211)
		set_regdomain();
	for (int i = 0; i < n; i++)
		adjust_regulatory(i);
	for (int i = 0; i < n; i++) {
		int phy = mac80211_get_phy_idx(i);
		if (phy < 0)
			continue;
		char dev[16], p[16];
		snprintf(dev, sizeof dev, "wlan%d", i);
		snprintf(p, sizeof p, "phy%d", phy);
		std::string mbm = std::to_string(txpower_mbm(dev));
		eval_va("iw", "phy", p, "set", "txpower", "fixed", mbm.c_str());
	}
	// Must follow the launch: waiting repeater supplicants need hostapd's control socket.
	for (int i = 0; i < n; i++)
		post_hostapd(i);
	invalidate_channelcache();
	killall("roaming_daemon", SIGKILL);
	if (!getSTA())
		getWET();
	n = getdevicecount();
	for (int i = 0; i < n; i++)
		secondary_bridge(i);
	for (int i = 0; i < n; i++)
		wds_links(i);
	set_lan_hwaddr(nvram_safe_get("lan_ifname"));
	// No service of that name here: the call stays for the boards that have
	// one, and its complaint stays out of the caller's output.
	const char *resetleds[] = {"startservice", "resetleds", "-f", nullptr};
	_evalpid(resetleds, ">/dev/null", 0, nullptr);
	sync_multicast_to_unicast();
	// Releases the copies made by add_to_list; count says how many slots hold one.
	for (int i = 0; i < count; i++)
		free(list[i]);
}
