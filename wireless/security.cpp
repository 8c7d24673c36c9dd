// Security lines of the access-point sections: WEP, the WPA/RSN block with key
// management, management frame protection, fast transition and ciphers, the
// RADIUS client lines, and the kernel crypto modules they need. Reading a WPA
// section stores its key-management flag keys ("<if>_psk2", ...) and the
// cipher flags translated from the older "<if>_crypto".
#include "wireless/hostapd.h"

#include "platform/leds.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/wireless.h"

#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace {

// Joins interface and setting with an underscore, so "wlan0" and "akm" give "wlan0_akm". The
// result is a temporary; callers that need its c_str() beyond one expression keep it in a named
// string.
std::string key_of(std::string_view ifname, const char *name)
{
	std::string k(ifname);
	k += '_';
	k += name;
	return k;
}

// Key-management words that select the WPA block.
constexpr const char *kWpaWords[] = {"psk",  "psk2", "psk2-sha256", "psk3",        "owe",      "wpa",
				     "wpa2", "wpa3", "wpa2-sha256", "wpa2-sha384", "wpa3-128", "wpa3-192"};

// Holds only the nvram key, not its value, so each question below goes back to nvhas. The groups
// overlap on purpose of mixed setups: "psk2 psk3" is personal, classic, sae_like and strong all at
// once, and the callers settle which of these wins by the order of their tests.
struct Akm {
	std::string key;
	bool has(const char *word) const { return nvhas(key.c_str(), word); }
	bool any(std::initializer_list<const char *> words) const
	{
		for (const char *w : words)
			if (has(w))
				return true;
		return false;
	}
	bool personal() const { return any({"psk", "psk2", "psk2-sha256"}); }
	bool sae_like() const { return any({"owe", "psk3", "wpa3", "wpa3-128", "wpa3-192"}); }
	// These words call for management frame protection. load_crypto_modules spells out the same
	// eight words, so a word added here has to be added there too.
	bool strong() const { return sae_like() || any({"wpa2-sha256", "wpa2-sha384", "psk2-sha256"}); }
	bool classic() const { return any({"psk", "psk2", "wpa", "wpa2"}); }
	bool eap() const
	{
		return any({"wpa", "wpa2", "wpa3", "wpa2-sha256", "wpa2-sha384", "wpa3-128", "wpa3-192"});
	}
	// Walks kWpaWords, the same table that later stores the flag keys, so a word missing from that
	// table neither opens the WPA block nor gets a flag.
	bool wpa() const
	{
		for (const char *w : kWpaWords)
			if (has(w))
				return true;
		return false;
	}
};

bool all_hex(std::string_view v)
{
	for (unsigned char c : v)
		if (!isxdigit(c))
			return false;
	return true;
}

// The buffer has the size of an IPv6 address and so holds either family. Only a return of 1 means
// success, which rejects host names and the empty string.
bool ip_literal(const char *v)
{
	unsigned char buf[sizeof(struct in6_addr)];
	return inet_pton(AF_INET, v, buf) == 1 || inet_pton(AF_INET6, v, buf) == 1;
}

// A WEP key hostapd takes: 10, 26 or 32 hex digits, or 5, 13 or 16 quoted bytes.
bool wep_key_ok(std::string_view k)
{
	// The length test comes first because a lone quote is both front and back, and size() - 2
	// would then wrap around to a huge number.
	if (k.size() >= 2 && k.front() == '"' && k.back() == '"') {
		size_t n = k.size() - 2;
		return n == 5 || n == 13 || n == 16;
	}
	return (k.size() == 10 || k.size() == 26 || k.size() == 32) && all_hex(k);
}

void security_led(const std::string &s)
{
	// A prefix test, so a virtual interface such as wlan0.1 lights the LED of its radio.
	if (s.starts_with("wlan0"))
		led_control(30, LED_ON);
	else if (s.starts_with("wlan1"))
		led_control(31, LED_ON);
}

void syslog_level_line(hostapd_section &out)
{
	// The setting and hostapd's level run in opposite directions: hostapd logs more at lower
	// levels, so 3 becomes level 0, while 1 and 2 keep their number. An unset key counts as 2;
	// other values, the empty one included, write no level line.
	const char *v = nvram_get(key_of(out.name, "wpa_debug").c_str());
	std::string_view d = v ? v : "";
	if (!v || d == "2")
		out.text += "logger_syslog_level=2\n";
	else if (d == "1")
		out.text += "logger_syslog_level=1\n";
	else if (d == "3")
		out.text += "logger_syslog_level=0\n";
}

void logger_lines(hostapd_section &out)
{
	out.text += "logger_syslog=-1\n";
	syslog_level_line(out);
	out.text += "logger_stdout=-1\nlogger_stdout_level=2\n";
}

void bridge_line(hostapd_section &out)
{
	if (!nvram_match(key_of(out.name, "bridged").c_str(), "1"))
		return;
	// A name that fails valid_ifname is logged and skipped, and the section goes on without a
	// bridge; it is not refused as a bad key would be.
	char br[32];
	if (valid_ifname(getBridge(out.name.c_str(), br)))
		hostapd_printf(out, "bridge=%s\n", br);
	else
		orvane_loginfo("hostapd", "%s: its bridge has no interface name, no bridge line",
			       out.name.c_str());
}

void wep_lines(hostapd_section &out)
{
	security_led(out.name);
	logger_lines(out);
	std::string_view mode = nvram_safe_get(key_of(out.name, "authmode").c_str());
	// auth_algs is a bit mask in hostapd: 1 is open, 2 is shared key, 3 is both. Anything but
	// "shared" or "auto" falls back to open.
	hostapd_printf(out, "auth_algs=%d\n", mode == "shared" ? 2 : mode == "auto" ? 3 : 1);
	// Indexed by the nvram key number 1 to 4, so slot 0 stays false. It records which keys had a
	// value, for the check of the default key below.
	bool set[5] = {};
	for (int k = 1; k <= 4; k++) {
		std::string key = key_of(out.name, ("key" + std::to_string(k)).c_str());
		const char *v = hostapd_value(out, key);
		if (!*v)
			continue;
		set[k] = true;
		if (!wep_key_ok(v))
			hostapd_refuse(out, key.c_str());
		// nvram counts keys from 1 and hostapd from 0, so key1 becomes wep_key0; the default index
		// below is shifted in the same way.
		hostapd_printf(out, "wep_key%d=%s\n", k - 1, v);
	}
	std::string key = key_of(out.name, "key");
	const char *idx = hostapd_value(out, key);
	// The range test must stay first, since it is what keeps atoi(idx) inside set[]. The chosen
	// key must also have a value: index 3 with an empty key3 is refused.
	if (!int_in(idx, 1, 4) || !set[atoi(idx)])
		hostapd_refuse(out, key.c_str());
	hostapd_printf(out, "wep_default_key=%d\n", atoi(idx) - 1);
}

// One server's address, port and secret lines; prefix "auth" or "acct".
void server_lines(hostapd_section &out, const char *prefix, const char *addr_name, const char *port_name,
		  const char *key_name)
{
	std::string addr_key = key_of(out.name, addr_name);
	std::string port_key = key_of(out.name, port_name);
	std::string secret_key = key_of(out.name, key_name);
	const char *addr = hostapd_value(out, addr_key);
	const char *port = hostapd_value(out, port_key);
	const char *secret = hostapd_value(out, secret_key);
	// All three values are required: a literal address, a port from 1 to 65535 and a non-empty
	// secret. Each refusal names the nvram key at fault.
	if (!ip_literal(addr))
		hostapd_refuse(out, addr_key.c_str());
	if (!int_in(port, 1, 65535))
		hostapd_refuse(out, port_key.c_str());
	if (!*secret)
		hostapd_refuse(out, secret_key.c_str());
	// The address line has to come first: hostapd opens a new server entry at it and applies the
	// port and secret lines that follow to that entry.
	hostapd_printf(out, "%s_server_addr=%s\n%s_server_port=%s\n%s_server_shared_secret=%s\n", prefix,
		       addr, prefix, port, prefix, secret);
}

} // namespace

void write_radius_lines(hostapd_section &out)
{
	std::string local_key = key_of(out.name, "local_ip");
	const char *local = hostapd_value(out, local_key, "0.0.0.0");
	const char *own;
	const char *own_key = local_key.c_str();
	if (strcmp(local, "0.0.0.0") != 0) {
		hostapd_printf(out, "radius_client_addr=%s\n", local);
		own = local;
	} else if (nvram_match("wan_proto", "disabled") || !*get_wan_ipaddr()) {
		own = get_lan_ipaddr();
		own_key = "lan_ipaddr";
	} else {
		own = get_wan_ipaddr();
		own_key = "wan_ipaddr";
	}
	if (!ip_literal(own))
		hostapd_refuse(out, own_key);
	hostapd_printf(out, "own_ip_addr=%s\neap_server=0\nauth_algs=1\nradius_retry_primary_interval=%s\n",
		       own, hostapd_default_get(out, "radius_retry", "600"));
	out.text += hostapd_eap_get_types();
	server_lines(out, "auth", "radius_ipaddr", "radius_port", "radius_key");
	std::string_view second = nvram_default_get(key_of(out.name, "radius2_ipaddr").c_str(), "0.0.0.0");
	if (!second.empty() && second != "0.0.0.0" &&
	    *nvram_safe_get(key_of(out.name, "radius2_port").c_str()))
		server_lines(out, "auth", "radius2_ipaddr", "radius2_port", "radius2_key");
	if (nvram_match(key_of(out.name, "acct").c_str(), "1"))
		server_lines(out, "acct", "acct_ipaddr", "acct_port", "acct_key");
}

// Expects at least one word of kWpaWords in the akm setting, which write_security_lines checks.
// Besides adding text it writes nvram: the key-management flags, and in the last branch the cipher
// flags. The argument first matters only for a TKIP-only section.
void write_wpa_settings(hostapd_section &out, bool first)
{
	const std::string &s = out.name;
	Akm akm{key_of(s, "akm")};
	security_led(s);
	bridge_line(out);
	logger_lines(out);

	std::string eapol_key = key_of(s, "eapol_version");
	const char *eapol = hostapd_value(out, eapol_key, "1");
	if (!int_in(eapol, 1, 2))
		hostapd_refuse(out, eapol_key.c_str());
	hostapd_printf(out, "eapol_version=%s\neapol_key_index_workaround=0\n", eapol);
	if (nvram_default_ngeti(0, "%s_disable_eapol_key_retries", s.c_str()) == 1)
		out.text += "wpa_disable_eapol_key_retries=1\n";
	if (nvram_match(key_of(s, "ssid_protection").c_str(), "1"))
		out.text += "ssid_protection=1\n";

	// A bit mask as hostapd reads it: 1 is WPA, 2 is WPA2/RSN. "psk psk2" gives 3, "psk3" alone
	// gives 2.
	int wpa = (akm.any({"psk", "wpa"}) ? 1 : 0) |
		  (akm.any({"psk2", "psk3", "psk2-sha256", "owe", "wpa2", "wpa3", "wpa3-128", "wpa3-192",
			    "wpa2-sha256", "wpa2-sha384"})
			   ? 2
			   : 0);
	hostapd_printf(out, "wpa=%d\n", wpa);
	for (const char *w : kWpaWords)
		if (akm.has(w))
			nvram_set(key_of(s, w).c_str(), "1");

	// Management frame protection.
	int mfp = nvram_default_ngeti(0, "%s_mfp", s.c_str());
	// Null means no ieee80211w line at all, which leaves hostapd's default. by_rule marks the two
	// branches driven by the akm words or the mfp setting, not by mbo or an explicit 0.
	const char *w_line = nullptr;
	bool by_rule = false;
	// Protection is required (2) when no older word is present, whatever mfp says. With a mixed
	// set such as "psk2 psk3" and mfp 0 the next branch makes it optional (1), so that older
	// stations can still join; mfp 1 makes it required there as well.
	if (akm.strong() && !akm.classic()) {
		w_line = "ieee80211w=2\n";
		by_rule = true;
	} else if (mfp == 1 || mfp == -1 || akm.strong()) {
		w_line = mfp == 1 ? "ieee80211w=2\n" : "ieee80211w=1\n";
		by_rule = true;
	} else if (nvram_default_ngeti(0, "%s_mbo", s.c_str()) == 1)
		w_line = "ieee80211w=1\n";
	else if (mfp == 0)
		w_line = "ieee80211w=0\n";
	if (w_line)
		out.text += w_line;
	// Where ieee80211w is only optional, this still holds SAE stations to protected management
	// frames.
	if (by_rule && akm.sae_like())
		out.text += "sae_require_mfp=1\n";

	// Secrets.
	if (akm.personal()) {
		std::string key = key_of(s, "wpa_psk");
		std::string_view psk = hostapd_value(out, key);
		// The length decides the form: 64 characters can only be the raw key in hex, since a
		// passphrase has 8 to 63.
		if (psk.size() == 64) {
			if (!all_hex(psk))
				hostapd_refuse(out, key.c_str());
			hostapd_printf(out, "wpa_psk=%s\n", psk.data());
		} else {
			bool ok = psk.size() >= 8 && psk.size() <= 63;
			// Control bytes and DEL are refused; a newline would otherwise end the line and start
			// another setting. Bytes from 0x80 up pass, so UTF-8 text is accepted.
			for (unsigned char c : psk)
				ok = ok && c >= 0x20 && c != 0x7f;
			if (!ok)
				hostapd_refuse(out, key.c_str());
			hostapd_printf(out, "wpa_passphrase=%s\n", psk.data());
		}
	} else if (akm.has("psk3")) {
		// Reached only without a pre-shared-key word. For "psk2 psk3" the branch above is taken
		// and sae_key is not read; hostapd then uses the passphrase for SAE too.
		std::string key = key_of(s, "sae_key");
		const char *sae = hostapd_value(out, key);
		if (!*sae)
			hostapd_refuse(out, key.c_str());
		hostapd_printf(out, "sae_password=%s\n", sae);
	}

	// Key management, then the fast-transition forms.
	struct Mgmt {
		// Each word carries its own trailing space, so the loops below can append without
		// separators.
		const char *word;
		std::initializer_list<const char *> akms;
	};
	static const Mgmt kMgmt[] = {
		{"WPA-PSK ", {"psk", "psk2"}},
		{"SAE ", {"psk3"}},
		{"OWE ", {"owe"}},
		{"WPA-PSK-SHA256 ", {"psk2-sha256"}},
		{"WPA-EAP ", {"wpa", "wpa2", "wpa3"}},
		{"WPA-EAP-SHA256 ", {"wpa2-sha256"}},
		{"WPA-EAP-SHA384 ", {"wpa2-sha384"}},
		{"WPA-EAP-SUITE-B ", {"wpa3-128"}},
		{"WPA-EAP-SUITE-B-192 ", {"wpa3-192"}},
	};
	static const Mgmt kFtMgmt[] = {
		{"FT-SAE ", {"psk3"}},
		{"FT-PSK ", {"psk", "psk2", "psk2-sha256"}},
		{"FT-EAP-SHA384 ", {"wpa3-192"}},
		{"FT-EAP ", {"wpa", "wpa2", "wpa3", "wpa2-sha256", "wpa2-sha384", "wpa3-128"}},
	};
	bool ft = nvram_ngeti("%s_ft", s.c_str()) == 1;
	// The plain forms come first, then the fast-transition ones. "psk2 psk3" with ft set to 1
	// gives WPA-PSK SAE FT-SAE FT-PSK.
	out.text += "wpa_key_mgmt=";
	for (const Mgmt &m : kMgmt)
		if (akm.any(m.akms))
			out.text += m.word;
	if (ft)
		for (const Mgmt &m : kFtMgmt)
			if (akm.any(m.akms))
				out.text += m.word;
	out.text += '\n';

	if (akm.has("owe")) {
		std::string key = key_of(s, "owe_ifname");
		const char *oweif = hostapd_value(out, key);
		// An empty owe_ifname is accepted and written as an empty value; only a non-empty name has
		// to be a valid interface name.
		if (*oweif && !valid_ifname(oweif))
			hostapd_refuse(out, key.c_str());
		hostapd_printf(out, "owe_transition_ifname=%s\nowe_groups=19 20 21\n", oweif);
	}
	if (akm.has("psk3"))
		out.text += "sae_groups=19 20 21\n";

	// OWE is left out because it has no row in kFtMgmt: a section with that word alone gets no
	// fast-transition lines and needs no nas or domain value.
	bool ft_words = false;
	for (const char *w : kWpaWords)
		ft_words = ft_words || (strcmp(w, "owe") != 0 && akm.has(w));
	if (ft && ft_words) {
		std::string nas_key = key_of(s, "nas");
		std::string domain_key = key_of(s, "domain");
		std::string_view nas = hostapd_value(out, nas_key);
		std::string_view domain = hostapd_value(out, domain_key);
		// The identifier must have 1 to 48 bytes. The mobility domain is a two-byte value, hence
		// exactly four hex digits, such as a1b2.
		if (nas.empty() || nas.size() > 48)
			hostapd_refuse(out, nas_key.c_str());
		if (domain.size() != 4 || !all_hex(domain))
			hostapd_refuse(out, domain_key.c_str());
		hostapd_printf(
			out,
			"nas_identifier=%s\nmobility_domain=%s\nft_over_ds=%d\nft_psk_generate_local=1\n"
			"pmk_r1_push=1\nreassociation_deadline=%d\n",
			nas.data(), domain.data(), nvram_default_ngeti(0, "%s_ft_over_ds", s.c_str()),
			nvram_default_ngeti(1000, "%s_deadline", s.c_str()));
	}
	if (akm.eap()) {
		out.text += "ieee8021x=1\n";
		write_radius_lines(out);
	}

	// Must start empty, because build_cipher_lists appends to it, and must keep its 128 bytes, a
	// size that function assumes. No group list is wanted here, hence the null.
	char pairwise[128] = "";
	build_cipher_lists(s.c_str(), pairwise, nullptr, 0, false);
	bool okc_words = akm.any({"owe", "psk3", "wpa3"});
	if (*pairwise) {
		hostapd_printf(out, "wpa_pairwise=%s\n", pairwise);
		// The 192-bit word is tested first, so it decides the management cipher when both suite
		// words are set.
		if (akm.has("wpa3-192"))
			out.text += "group_mgmt_cipher=BIP-GMAC-256\nokc=1\n";
		else if (akm.has("wpa3-128"))
			out.text += "group_mgmt_cipher=BIP-GMAC-128\nokc=1\n";
		else if (mfp == -1 || mfp == 1 || akm.strong())
			out.text +=
				okc_words
					? "group_mgmt_cipher=AES-128-CMAC\nokc=1\n"
					: "group_mgmt_cipher=AES-128-CMAC\nokc=0\ndisable_pmksa_caching=1\n";
		else
			out.text += "okc=0\ndisable_pmksa_caching=1\n";
	} else {
		struct Legacy {
			const char *crypto;
			const char *flags[2];
			const char *line;
		};
		static const Legacy kLegacy[] = {
			{"aes", {"ccmp", nullptr}, "wpa_pairwise=CCMP\n"},
			{"ccmp-256", {"ccmp-256", nullptr}, "wpa_pairwise=CCMP-256\n"},
			{"gcmp", {"gcmp", nullptr}, "wpa_pairwise=GCMP\n"},
			{"gcmp-256", {"gcmp-256", nullptr}, "wpa_pairwise=GCMP-256\n"},
			{"tkip", {"tkip", nullptr}, "wpa_pairwise=TKIP\n"},
			{"tkip+aes", {"ccmp", "tkip"}, "wpa_pairwise=TKIP CCMP\n"},
		};
		// With no cipher flag set, the older combined setting is translated. The flags stored here
		// make build_cipher_lists return a list on the next run, so the other branch is taken from
		// then on. "tkip+aes" sets both ccmp and tkip; a value outside the table writes no
		// pairwise line.
		std::string_view crypto = nvram_safe_get(key_of(s, "crypto").c_str());
		for (const Legacy &l : kLegacy) {
			if (crypto != l.crypto)
				continue;
			for (const char *f : l.flags)
				if (f)
					nvram_set(key_of(s, f).c_str(), "1");
			if (crypto == "tkip" && !first)
				out.text += "ieee80211n=0\n";
			out.text += l.line;
		}
		out.text += okc_words || akm.any({"wpa3-128", "wpa3-192"})
				    ? "okc=1\n"
				    : "okc=0\ndisable_pmksa_caching=1\n";
	}
	hostapd_printf(out, "wpa_group_rekey=%s\nwpa_strict_rekey=%d\n", hostapd_get(out, "wpa_gtk_rekey"),
		       nvram_default_ngeti(0, "%s_wpa_strict_rekey", s.c_str()));
}

void write_security_lines(hostapd_section &out, bool first)
{
	bridge_line(out);
	std::string akm_key = key_of(out.name, "akm");
	Akm akm{akm_key};
	// WEP is tested first and wins over other words in the same setting. "disabled" must be the
	// whole value. A setting with none of the known words leaves the section with the bridge line
	// only.
	if (akm.has("wep")) {
		wep_lines(out);
		return;
	}
	if (nvram_match(akm_key.c_str(), "disabled"))
		return;
	if (akm.wpa())
		write_wpa_settings(out, first);
	else if (akm.has("radius")) {
		out.text += "ieee8021x=1\n";
		write_radius_lines(out);
	}
}

namespace {

// Whether word is one of the space-separated words of list.
bool list_has(const char *list, std::string_view word)
{
	// Whole words are compared, so GCMP is not found in a list that holds only GCMP-256.
	bool found = false;
	for_each_word(list, [&](std::string_view w) { found = found || w == word; });
	return found;
}

} // namespace

// Appends to pairwise and group, so both must hold a terminated string on entry, and pairwise
// needs 128 bytes. A null or zero-sized group skips the group list.
void build_cipher_lists(const char *section, char *pairwise, char *group, size_t group_size, bool strict)
{
	struct Row {
		const char *flag;
		const char *akm; // also chosen by this key-management word
		const char *word;
		const char *group;
	};
	const Row rows[] = {
		{"ccmp", nullptr, "CCMP", strict ? "CCMP" : "CCMP TKIP"},
		{"tkip", nullptr, "TKIP", "TKIP"},
		{"ccmp-256", nullptr, "CCMP-256", "CCMP-256 GCMP-256 GCMP CCMP"},
		{"gcmp-256", "wpa3-192", "GCMP-256", "GCMP-256 GCMP CCMP"},
		{"gcmp", "wpa3-128", "GCMP", "GCMP CCMP"},
	};
	std::string akm = key_of(section, "akm");
	// Collects the group words with repeats. All five rows together come to 71 characters, well
	// within the buffer.
	char scratch[256] = "";
	for (const Row &r : rows) {
		// A row counts if its flag is 1 or its key-management word is set, so wpa3-192 brings in
		// GCMP-256 without a gcmp-256 flag.
		if (!nvram_match(key_of(section, r.flag).c_str(), "1") &&
		    !(r.akm && nvhas(akm.c_str(), r.akm)))
			continue;
		strspcattach(pairwise, 128, r.word);
		strspcattach(scratch, sizeof scratch, r.group);
	}
	if (!group || !group_size)
		return;
	// Drops repeats and keeps the first position: ccmp-256 with gcmp collects CCMP-256 GCMP-256
	// GCMP CCMP GCMP CCMP, and the last two are left out.
	for_each_word(scratch, [&](std::string_view w) {
		std::string word(w);
		if (!list_has(group, word))
			strspcattach(group, group_size, word.c_str());
	});
}

void load_crypto_modules(const char *section)
{
	insmod("crypto_hash crypto_null aead ctr ccm cmac");
	int mfp = nvram_default_ngeti(0, "%s_mfp", section);
	std::string akm = key_of(section, "akm");
	// The GCM modules are loaded on top of the base set when mfp is 1 or -1, or when one of the
	// listed words is present.
	bool gcm = mfp == 1 || mfp == -1;
	for (const char *w :
	     {"psk3", "owe", "wpa3", "wpa3-192", "wpa3-128", "wpa2-sha256", "wpa2-sha384", "psk2-sha256"})
		gcm = gcm || nvhas(akm.c_str(), w);
	if (gcm)
		insmod("gf128mul ghash-generic gcm");
}
