// Settings repair and migration at boot, and the missing settings filled in from the factory table.
#include "core/boot.h"
#include "core/core.h"
#include "core/hooks.h"
#include "orvane_build.h"
#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

// Interface names of this board family; a reset sets them before the factory
// table, which therefore never carries them.
constexpr nvram_pair kInterfaceDefaults[] = {
	{"lan_ifname", "br0"},    {"lan_ifnames", "vlan1 vlan2 ra0 ba0"},
	{"wan_ifname2", "vlan2"}, {"wan_ifname", "vlan2"},
	{"wan_default", "vlan2"}, {"wan_ifnames", "vlan2"},
};

// Removed at the end of a reset, after the factory table is written, so a table value under one of
// these names does not survive a reset either.
constexpr const char *kResetUnsets[] = {
	"ppp_username_1",     "ppp_passwd_1",        "ppp_idletime_1",       "ppp_demand_1",
	"ppp_redialperiod_1", "ppp_service_1",       "mpppoe_enable",        "mpppoe_dname",
	"hsiab_mode",         "hsiab_provider",      "hsiab_device_id",      "hsiab_device_password",
	"hsiab_admin_url",    "hsiab_registered",    "hsiab_configured",     "hsiab_register_ops",
	"hsiab_session_ops",  "hsiab_config_ops",    "hsiab_manual_reg_ops", "hsiab_proxy_host",
	"hsiab_proxy_port",   "hsiab_conf_time",     "hsiab_stats_time",     "hsiab_session_time",
	"hsiab_sync",         "hsiab_config",        "artemis_enable",       "artemis_SVCGLOB",
	"artemis_HB_DB",      "artemis_provisioned",
};

// State a previous run left behind; meaningless after a reboot.
constexpr const char *kStaleUnsets[] = {"shutdown", "cert_running", "probe_working", "probe_blacklist"};
// Set to "0" on each run rather than removed, so that they exist afterwards, unlike the names in
// kRuntimeUnsets.
constexpr const char *kRuntimeZero[] = {"service_running", "ntp_success", "wanup", "sysup", "ddns_once"};
constexpr const char *kRuntimeUnsets[] = {
	"rc_opt_run",   "lan_dhcpaddr",    "lan_dhcpmask",      "lan_dhcpgw",           "lan_dhcpdns",
	"ipv6_get_dns", "ipv6_get_domain", "ipv6_get_sip_name", "ipv6_get_sip_servers",
};

bool is_interface_default(const char *name)
{
	for (const nvram_pair &p : kInterfaceDefaults)
		if (strcmp(p.name, name) == 0)
			return true;
	return false;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
	// substr stops at the end of a shorter text, which then compares unequal, so no length check
	// is needed.
	return text.substr(0, prefix.size()) == prefix;
}

// Two brands have a fixed count of 2, the others are counted. The result decides which wl1_ and
// wl2_ factory values restore_defaults_with writes.
int board_radios()
{
	int brand = getRouterBrand();
	return brand == 46106 || brand == 43797 ? 2 : getdevicecount();
}

void memory_defaults(const BootFacts &f)
{
	nvram_default_get("ip_conntrack_tcp_timeouts", "3600");
	// The limits are exclusive: exactly 256 MiB free still gets 32768, and exactly 64 MiB gets
	// 4096.
	nvram_default_get("ip_conntrack_max", f.memfree > 268435456ULL  ? "65536"
					      : f.memfree > 67108864ULL ? "32768"
									: "4096");
	nvram_default_get("sshd_rw", f.memtotal > 134217728ULL ? "262144" : "24576");
}

// Only the old form of dhcp_start (the last octet alone, 1-3 digits) is
// converted; an empty value would become "a.b.c." otherwise.
void convert_dhcp_start()
{
	const char *start = nvram_safe_get("dhcp_start");
	size_t len = strlen(start);
	if (len < 1 || len > 3 || strspn(start, "0123456789") != len)
		return;
	const char *ip = nvram_safe_get("lan_ipaddr");
	char buf[64];
	snprintf(buf, sizeof buf, "%d.%d.%d.%s", get_single_ip(ip, 0), get_single_ip(ip, 1),
		 get_single_ip(ip, 2), start);
	nvram_set("dhcp_start", buf);
}

// The web interface's style must name an installed one.
void repair_style(bool reset)
{
	dirent **list;
	int n = scandir("/www/style", &list, nullptr, alphasort);
	if (n < 0)
		return;
	const char *style = nvram_safe_get("router_style");
	bool known = false;
	std::string fallback;
	for (int i = 0; i < n; i++) {
		const char *name = list[i]->d_name;
		if (name[0] != '.') {
			if (strcmp(name, style) == 0)
				known = true;
			if (fallback.empty() && strcmp(name, "pwc") != 0 && strlen(name) <= 31)
				fallback = name;
		}
		free(list[i]);
	}
	free(list);
	if (known || fallback.empty())
		return;
	nvram_set("router_style", fallback.c_str());
	// After a reset the caller commits by itself, later and with more changes included.
	if (!reset)
		nvram_async_commit();
}

} // namespace

// The values follow the field order of BootFacts. start_overclocking is handed over as a function
// and not called here: restore_defaults_with calls it once the overclocking setting is in place.
BootFacts boot_facts()
{
	return {getmemfree(),    getmemtotal(),    board_radios(),
		check_hw_type(), check_now_boot(), start_overclocking};
}

// Writes each table entry over what is stored, with no check for existing values, radios or
// interface names as restore_defaults_with has. The entry with a null name ends the table.
void load_factory_table()
{
	const nvram_pair *table = load_defaults();
	nvram_batch_begin();
	for (const nvram_pair *p = table; p->name; p++)
		nvram_set(p->name, p->value);
	nvram_batch_end();
	free_defaults(table);
}

void restore_defaults_with(const BootFacts &f)
{
	const nvram_pair *table = load_defaults();
	memory_defaults(f);

	// A reset has three causes: the request setting, the INSPECTION product name, or a store
	// without router_name, which counts as never set up. All three lead to the same clear, and the
	// flag then steers the rest of the function.
	bool reset = nvram_geti("sv_restore_defaults") != 0;
	if (nvram_match("product_name", "INSPECTION")) {
		nvram_unset("product_name");
		reset = true;
	}
	if (!nvram_exists("router_name") || reset) {
		nvram_clear();
		reset = true;
	}
	int radios = f.radios;
	// The place between the clear and the filling matters: on a normal boot a setting stored by
	// these scripts counts as existing and is kept, while on a reset the table overwrites the
	// names it holds.
	run_config_scripts(".pf");

	nvram_batch_begin();
	for (const nvram_pair &p : kInterfaceDefaults)
		if (reset || !nvram_exists(p.name))
			nvram_set(p.name, p.value);
	for (const nvram_pair *p = table; p->name; p++) {
		// Interface names were settled by the loop above; a table entry for one of them must not
		// replace that value.
		if ((!reset && nvram_exists(p->name)) || is_interface_default(p->name))
			continue;
		// Factory values for radios the board lacks are not kept.
		if ((radios < 2 && starts_with(p->name, "wl1_")) ||
		    (radios <= 2 && starts_with(p->name, "wl2_")))
			continue;
		nvram_set(p->name, p->value);
	}
	nvram_batch_end();
	free_defaults(table);

	// Name and password are replaced as a pair, so one never stays behind with a default for the
	// other. This follows the filling, so it also judges a name that came from the table.
	const char *user = nvram_safe_get("http_username");
	if (!*user || strcmp(user, "admin") == 0) {
		nvram_set("http_username", DEFAULT_USER_HASH);
		nvram_set("http_passwd", DEFAULT_PASSWORD_HASH);
	}
	if (reset)
		nvram_set("lan_ipaddr", "192.168.1.1");
	nvram_set("os_version", BUILD_REVISION);
	nvram_set("os_date", BUILD_DATE);
	for (const char *k : kStaleUnsets)
		nvram_safe_unset(k);
	if (!nvram_exists("overclocking") && nvram_exists("clkfreq")) {
		std::string clk = nvram_safe_get("clkfreq");
		// "800,400" gives "800". Without a comma find returns npos, min turns that into 63, and
		// substr takes what there is up to that length.
		clk = clk.substr(0, std::min<size_t>(clk.find(','), 63));
		nvram_set("overclocking", clk.c_str());
	}
	f.overclocking();

	nvram_safe_unset("flash_active");
	for (const char *k : kRuntimeZero)
		nvram_set(k, "0");
	for (const char *k : kRuntimeUnsets)
		nvram_safe_unset(k);
	convert_dhcp_start();
	if (f.now_boot)
		nvram_set("portprio_support", "0");
	repair_style(reset);

	// What follows belongs to a reset only; a normal boot ends here.
	if (!reset)
		return;
	for (const char *k : kResetUnsets)
		nvram_safe_unset(k);
	setWifiPass();
	nvram_async_commit();
	nvram_batch_begin();
	for (int i = 0; i < 256; i++) {
		del_wds_wsec(0, i);
		del_wds_wsec(1, i);
	}
	nvram_batch_end();
}

void start_restore_defaults() { restore_defaults_with(boot_facts()); }

// ---- Migration of older settings ------------------------------------------------

std::string qos_list_rebuild(std::string_view list, int words, int min_words, bool drop_daemons)
{
	// With words 5 and min_words 3, "a b c |" becomes "a b c 0 0 |". In "a b c | d e | f g h |"
	// the second entry is too short, which ends the loop: the third is lost as well, and only the
	// first is returned.
	std::string out;
	while (!list.empty()) {
		size_t bar = list.find('|');
		std::string_view entry = list.substr(0, bar);
		// An entry without a closing bar is the last one; emptying the list ends the loop after
		// it.
		list = bar == std::string_view::npos ? std::string_view() : list.substr(bar + 1);
		std::vector<std::string> w;
		for_each_word(entry, [&](std::string_view word) {
			// Surplus words are ignored, and each kept word is cut to 31 characters.
			if (static_cast<int>(w.size()) < words)
				w.emplace_back(word.substr(0, 31));
		});
		// Blank text after the last bar is no entry. With a min_words of 0 it would otherwise be
		// padded into one made of zeros.
		if (w.empty() && list.empty())
			break;
		if (static_cast<int>(w.size()) < min_words)
			break;
		while (static_cast<int>(w.size()) < words)
			w.emplace_back("0");
		// Index 3 needs words to be at least 4. The padding above guarantees that many elements,
		// and the one caller that sets drop_daemons passes 6.
		if (drop_daemons && (w[3] == "hostapd" || w[3] == "pppd"))
			continue;
		if (!out.empty())
			out += ' ';
		for (const std::string &s : w)
			out += s + ' ';
		out += '|';
	}
	return out;
}

namespace {

// The digit is required, so "ath0" matches and "athens" does not. The position must not lie beyond
// the end of s, or substr throws; the callers check a prefix or stay inside the text.
bool ath_digit(std::string_view s, size_t at)
{
	return s.substr(at, 3) == "ath" && at + 3 < s.size() &&
	       isdigit(static_cast<unsigned char>(s[at + 3]));
}

// "ath0_ssid" becomes "wlan0_ssid" and "bat_ath1" becomes "bat_wlan1"; other names come back
// unchanged.
std::string renamed_key(std::string_view name)
{
	if (ath_digit(name, 0))
		return "wlan" + std::string(name.substr(3));
	if (starts_with(name, "bat_") && ath_digit(name, 4))
		return "bat_wlan" + std::string(name.substr(7));
	return std::string(name);
}

// One list setting with its interface field renamed from ath to wlan.
struct ListRewrite {
	const char *key;
	int fields;
	char delim;
	int ifield;
	bool trailing_delim;
	const char *defaults[6]; // fields 0-5 when missing (bridgesif only)
};

constexpr ListRewrite kListRewrites[] = {
	{"bridgesif", 6, '>', 1, false, {"", "", "", "0", "1", "100"}},
	{"vlan_tags", 3, '>', 0, false, {}},
	{"static_route", 5, ':', 4, true, {}},
	{"mdhcpd", 5, '>', 0, false, {}},
	{"olsrd_interfaces", 10, '>', 0, false, {}},
};

// Catches interface names behind a delimiter, which ath_words_renamed misses because it looks only
// at the start of a word. Entries come out with exactly the given number of fields: in bridgesif
// "br0>ath0" becomes "br0>wlan0>>0>1>100", and surplus fields are dropped.
void rewrite_list(const ListRewrite &r)
{
	std::string out;
	const char delims[2] = {r.delim, 0};
	for_each_word(nvram_safe_get(r.key), [&](std::string_view entry) {
		std::string e;
		for (int i = 0; i < r.fields; i++) {
			auto f = entry_field(entry, i, delims);
			std::string v = f ? std::string(*f) : (i < 6 && r.defaults[i] ? r.defaults[i] : "");
			if (i == r.ifield && starts_with(v, "ath"))
				v = ("wlan" + v.substr(3)).substr(0, 63);
			if (i)
				e += r.delim;
			e += v;
		}
		if (r.trailing_delim)
			e += r.delim;
		if (!out.empty())
			out += ' ';
		out += e;
	});
	nvram_set(r.key, out.c_str());
}

// Radio interfaces were called ath<N> before version 5. The renames are
// collected from one snapshot, then written (inside the step's batch).
bool migrate_ath_names()
{
	struct Rename {
		std::string name, new_name, new_value;
	};
	std::vector<Rename> renames;
	if (!nvram_foreach([&](std::string_view name, std::string_view value) {
		    std::string new_name = renamed_key(name);
		    std::string new_value = ath_words_renamed(value);
		    // A name that would grow past the key limit keeps its old form.
		    if ((new_name != name || new_value != value) && !nvram_key_error(new_name))
			    renames.push_back({std::string(name), std::move(new_name), std::move(new_value)});
	    }))
		return false;
	nvram_set("block_multicast", "1");
	// The old name goes first: where only the value changed both names are the same, and unsetting
	// last would delete the new value.
	for (const Rename &r : renames) {
		nvram_unset(r.name.c_str());
		nvram_set(r.new_name, r.new_value);
	}
	// Must follow the renames, whose values come from the snapshot and would overwrite the
	// rewritten lists.
	for (const ListRewrite &r : kListRewrites)
		rewrite_list(r);
	return true;
}

// Numbers outside 16 to 31 stay. Inside, 18 to 21 are rotated first and then all are multiplied by
// 1000: 16 gives 16000, 18 gives 19000 and 21 gives 18000.
int renumber_vlan(int v)
{
	if (v < 16 || v > 31)
		return v;
	static const int from[] = {21, 18, 19, 20}, to[] = {18, 19, 20, 21};
	for (int i = 0; i < 4; i++)
		if (v == from[i]) {
			v = to[i];
			// Without this the new number would match the next pair: 21 would become 18, then 19,
			// 20 and 21 again.
			break;
		}
	return v * 1000;
}

void renumber_port_vlans()
{
	for (int port = 0; port <= 6; port++) {
		char key[16];
		snprintf(key, sizeof key, "port%dvlans", port);
		if (!nvram_exists(key))
			continue;
		std::string out;
		for_each_word(nvram_safe_get(key), [&](std::string_view w) {
			std::string word(w);
			char *end;
			long v = strtol(word.c_str(), &end, 10);
			if (!out.empty())
				out += ' ';
			// A word that is not wholly a number is kept as it is: "1 18 21 x" becomes "1 19000
			// 18000 x".
			out += *end || word.empty() ? word
						    : std::to_string(renumber_vlan(static_cast<int>(v)));
		});
		nvram_set(key, out.c_str());
	}
}

void unset_port_vlans()
{
	for (int port = 0; port <= 6; port++) {
		char key[16];
		snprintf(key, sizeof key, "port%dvlans", port);
		nvram_safe_unset(key);
	}
}

bool migrate_to_6()
{
	nvram_set("portvlan_count", "16");
	renumber_port_vlans();
	nvram_set("portvlanlist", "0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
	return true;
}

bool migrate_to_7()
{
	nvram_set("wifi_display", "wlan0");
	return true;
}

// Changes no setting; the step only raises the stored version to 9.
bool migrate_to_9() { return true; }

bool migrate_to_10()
{
	unset_port_vlans();
	nvram_set("vlans", "0");
	return true;
}

bool migrate_to_13()
{
	std::string dns = nvram_safe_get("sv_localdns");
	nvram_set("lan_dns", dns.c_str());
	nvram_unset("sv_localdns");
	return true;
}

// Applied only after the step's batch has ended well. With none the step asks for no commit of its
// own.
enum class StepCommit { none, background, now };

// Version steps in order: a store below `below` runs the step. Each step and
// the raise of nvram_ver are one batch: a step that fails (a write refused, or
// false from run, which it returns before writing anything) leaves the store
// and its version as they were, and the next boot retries from there.
constexpr struct {
	// Serves both as the condition and as the version stored afterwards, so the rows must stay in
	// rising order.
	int below;
	bool (*run)();
	StepCommit commit;
} kVersionSteps[] = {
	{5, migrate_ath_names, StepCommit::background},
	{6, migrate_to_6, StepCommit::none},
	{7, migrate_to_7, StepCommit::none},
	{9, migrate_to_9, StepCommit::none},
	{10, migrate_to_10, StepCommit::now},
	{13, migrate_to_13, StepCommit::none},
};

// A store at version 6 skips the first two rows and runs 7, 9, 10 and 13 in turn, each starting
// from the version the one before it reached.
void migrate_versions()
{
	int ver = nvram_geti("nvram_ver");
	for (const auto &step : kVersionSteps) {
		if (ver >= step.below)
			continue;
		nvram_batch_begin();
		bool ran = step.run();
		if (ran)
			nvram_seti("nvram_ver", step.below);
		// The batch is ended first in the condition, so it is closed even when the step returned
		// false. Later steps are not tried after a failure, since their higher version would hide
		// the one that failed.
		if (nvram_batch_end() != 0 || !ran)
			return;
		ver = step.below;
		if (step.commit == StepCommit::background)
			nvram_async_commit();
		else if (step.commit == StepCommit::now)
			nvram_commit();
	}
}

void map_value(const char *key, const char *from, const char *to)
{
	if (nvram_match(key, from))
		nvram_set(key, to);
}

} // namespace

// Only a space or the start of the text begins a word: "ath0 xath1 br0>ath2" becomes "wlan0 xath1
// br0>ath2".
std::string ath_words_renamed(std::string_view value)
{
	std::string out;
	out.reserve(value.size() + 8);
	for (size_t i = 0; i < value.size(); i++) {
		if ((i == 0 || value[i - 1] == ' ') && ath_digit(value, i)) {
			out += "wlan";
			// Together with the loop's own increment this passes the three letters; the digit is
			// then copied as an ordinary character.
			i += 2;
			continue;
		}
		out += value[i];
	}
	return out;
}

// The cleanup here does not depend on nvram_ver and runs on each call, so its changes must bear
// repeating. Its batch ends before migrate_versions opens one per step, which keeps a failing step
// apart from the cleanup. Of the boot facts only hw_type is used.
void nvram_migrate_with(const BootFacts &f)
{
	nvram_batch_begin();
	for (const char *k : {"wl0_hwaddr", "action_service", "sshd_keyready"})
		nvram_safe_unset(k);
	for (const char *k : {"wan_get_dns", "openvpn_get_dns", "ddns_change", "wan_get_domain", "ping_ip",
			      "ping_times", "filter_port", "upnp_wan_proto"})
		nvram_set(k, "");
	nvram_set("filter_id", "1");
	for (int i = 0; i < 1000; i++) {
		char key[24];
		snprintf(key, sizeof key, "forward_port%d", i);
		nvram_safe_unset(key);
	}
	nvram_set("forward_cur", "0");
	if (f.hw_type == 6) {
		nvram_set("opo", "0");
		nvram_set("ag0", "0");
	}
	for (int i = 1; i <= 4; i++) {
		char key[16];
		snprintf(key, sizeof key, "svqos_port%dbw", i);
		map_value(key, "full", "FULL");
	}
	char key[24];
	for (int i = 0; i <= 7; i++) {
		snprintf(key, sizeof key, "filter_services%d", i);
		nvram_safe_unset(key);
	}
	for (int i = 1; i <= 20; i++) {
		snprintf(key, sizeof key, "tod%d_enabled", i);
		nvram_safe_unset(key);
	}
	for (const char *k :
	     {"3gcontrol", "3gdata", "wan_3g_mode", "wan_3g_signal", "wan_3g_status", "wan_3g_imsi"})
		nvram_safe_unset(k);
	for (int i = 0; i <= 7; i++) {
		snprintf(key, sizeof key, "wlan%d_off", i);
		nvram_safe_unset(key);
	}
	// Other values are kept, and the new words match neither number, so a second run changes
	// nothing.
	for (const char *k : {"openvpn_lzo", "openvpncl_lzo"}) {
		map_value(k, "0", "no");
		map_value(k, "1", "adaptive");
	}
	for (const char *k : {"vdsl_state", "fromvdsl", "do_reboot"})
		nvram_safe_unset(k);
	nvram_set("auth_time", "0");
	nvram_set("dist_type", "std");
	// The two belong together: if either is empty, both are set again.
	if (!*nvram_safe_get("hopseq") || !*nvram_safe_get("hopdwell")) {
		nvram_set("hopdwell", "1000");
		nvram_set("hopseq", "0");
	}
	nvram_safe_unset("lasthour");
	if (!nvram_match("svqos_aqd", "fq_codel") && !nvram_match("svqos_aqd", "pie"))
		nvram_set("svqos_aqd", "sfq");
	// Entries with 4 or 5 words are padded to 6, and those with hostapd or pppd as the fourth word
	// are dropped. The address list below needs 3 of 5 words and drops no daemons.
	if (*nvram_safe_get("svqos_macs"))
		nvram_set("svqos_macs", qos_list_rebuild(nvram_safe_get("svqos_macs"), 6, 4, true).c_str());
	if (*nvram_safe_get("svqos_ips"))
		nvram_set("svqos_ips", qos_list_rebuild(nvram_safe_get("svqos_ips"), 5, 3, false).c_str());
	nvram_batch_end();
	migrate_versions();
}

void start_nvram() { nvram_migrate_with(boot_facts()); }
