// The boot start and stop sequences, TCP and connection-tracking settings, kernel parameters and the host
// name.
#include "core/boot.h"
#include "core/core.h"
#include "core/service_table.h"
#include "lan/lan.h"
#include "orvane_build.h"
#include "platform/board.h"
#include "platform/leds.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/sysctl.h"
#include "services/services.h"
#include "tools/tools.h"
#include "wan/wan.h"
#include "wireless/wireless.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// One step of a sequence. Steps that run a handler name it for the crash
// report; the glue between them (marked) leaves the previous name standing.
struct Step {
	// Recorded for the crash report just for steps that are not glue; for a glue step it is a
	// label in the table and nothing more.
	const char *name;
	Handler fn;
	bool glue;
};

// Declared ahead of their bodies because the constant tables below take their addresses.
void tcp_and_lazy_wds();
void run_startservices();
void radios_at_boot();
void diag_led_off();
void run_modules_wait();
void kill_dhcp_clients();
void run_stopservices();

// Handlers return nothing, so a step that fails does not hold up the next. Order is what counts:
// bridges come before the LAN, the LAN before the services and the WAN. start_reset_bootfails
// stands near the end, so a boot that hangs earlier leaves boot_fails raised for the next check.
constexpr Step kInitStart[] = {
	{"apply_tcp_settings", tcp_and_lazy_wds, true},
	{"start_jffs2", start_jffs2, false},
	{"start_syslog", start_syslog, false},
	{"start_ipv6", start_ipv6, false},
	{"start_resetbutton", start_resetbutton, false},
	{"start_setup_vlans", start_setup_vlans, false},
	{"start_bridging", start_bridging, false},
	{"start_ubus", start_ubus, false},
	{"start_lan", start_lan, false},
	// Again once the LAN is up.
	{"start_setup_vlans", start_setup_vlans, false},
	{"start_stabridge", start_stabridge, false},
	{"start_vlantagging", start_vlantagging, false},
	{"start_bridgesif", start_bridgesif, false},
	{"start_usteer", start_usteer, false},
	{"startservices", run_startservices, true},
	{"start_wan_boot", start_wan_boot, false},
	{"start_ttraff", start_ttraff, false},
	{"radios", radios_at_boot, true},
	{"start_radio_timer", start_radio_timer, false},
	{"start_chilli", start_chilli, false},
	{"start_wifidog", start_wifidog, false},
	{"start_httpd", start_httpd, false},
	{"diag LED", diag_led_off, true},
	// The reset-button daemon is restarted once the web server runs.
	{"stop_resetbutton", stop_resetbutton, false},
	{"start_resetbutton", start_resetbutton, false},
	// The boot counts as completed.
	{"start_reset_bootfails", start_reset_bootfails, true},
	{"modules_wait", run_modules_wait, true},
};

// Not a mirror of kInitStart: jffs2 and syslog have no stop step here. DHCP clients and services
// end before the interfaces under them are taken down.
constexpr Step kInitStop[] = {
	{"killall udhcpc", kill_dhcp_clients, false},
	{"stopservices", run_stopservices, false},
	{"stop_radio_timer", stop_radio_timer, false},
	{"stop_ttraff", stop_ttraff, false},
	{"stop_wan", stop_wan, false},
	{"stop_stabridge", stop_stabridge, false},
	{"stop_bridging", stop_bridging, false},
	{"stop_bridgesif", stop_bridgesif, false},
	{"stop_vlantagging", stop_vlantagging, false},
	{"stop_usteer", stop_usteer, false},
	{"stop_ubus", stop_ubus, false},
	{"stop_lan", stop_lan, false},
	{"stop_resetbutton", stop_resetbutton, false},
	{"stop_ipv6", stop_ipv6, false},
	{"start_run_rc_shutdown", start_run_rc_shutdown, false},
};

// LEDs switched off at boot after the power LED is lit.
constexpr int kBootLedsOff[] = {8, 9, 1, 6, 11, 12, 13, 4, 3, 7, 29, 30, 31};

void run_step(const Step &s)
{
	// While the glue step startservices runs, for example, the name set here is still
	// start_usteer, the last step that was not glue.
	if (!s.glue) {
		orvane_debug(DEBUG_HANDLERS, "step %s\n", s.name);
		airbag_setpostinfo(s.name);
	}
	s.fn();
}

void conntrack()
{
	// The maximum has no fallback, unlike the two timeouts, so it depends on a filled store;
	// start_post_sysinit restores the defaults before it gets here.
	const char *max = nvram_safe_get("ip_conntrack_max");
	const char *tcp = nvram_default_get("ip_conntrack_tcp_timeouts", "3600");
	const char *udp = nvram_default_get("ip_conntrack_udp_timeouts", "180");
	// Older kernels name the files ip_conntrack, newer nf_conntrack: both are
	// written, the missing ones fail silently.
	writeprocsysnet("ipv4/ip_conntrack_max", max);
	writeprocsysnet("ipv4/netfilter/ip_conntrack_max", max);
	writeprocsysnet("nf_conntrack_max", max);
	writeprocsysnet("ipv4/netfilter/ip_conntrack_tcp_timeout_established", tcp);
	writeprocsysnet("netfilter/nf_conntrack_tcp_timeout_established", tcp);
	// In seconds, so the fallback of 180 is three minutes. The kernel has a separate stream
	// timeout for UDP flows with traffic both ways, which is left alone.
	writeprocsysnet("ipv4/netfilter/ip_conntrack_udp_timeout", udp);
	writeprocsysnet("netfilter/nf_conntrack_udp_timeout", udp);
}

void copy_lazy_wds() { nvram_set("wl0_lazy_wds", nvram_safe_get("wl_lazy_wds")); }

void reboot_by_init()
{
	killpid(1, SIGTERM);
	// Keeps the caller from going on with the boot while process 1 acts on the signal.
	sleep(20);
}

void bootfail_reset(void (*reboot)())
{
	orvane_loginfo("init", "boot failed %d times, do reset and reboot", 5);
	// What is to be kept must be read before nvram_clear empties the store. The addresses go into
	// strings of their own; a dotted IPv4 address has at most 15 characters, so the cut at 31 does
	// not touch it.
	bool open = nvram_geti("boot_fail_open") != 0;
	bool keepip = nvram_geti("boot_fail_keepip") != 0;
	std::string ip = std::string(nvram_safe_get("lan_ipaddr")).substr(0, 31);
	std::string mask = std::string(nvram_safe_get("lan_netmask")).substr(0, 31);
	std::string gw = std::string(nvram_safe_get("lan_gateway")).substr(0, 31);
	nvram_clear();
	// The factory table makes the store complete, so the next restore_defaults
	// keeps the counter, radios and address written here.
	load_factory_table();
	// A count of 6 reaches the n > 5 branch of check_bootfails_with, so failures after this reset
	// do not set off another one.
	nvram_set("boot_last_fail", "6");
	nvram_set("boot_fails", "6");
	if (!open) {
		for (int i = 0; i <= 3; i++) {
			nvram_nset("disabled", "wlan%d_net_mode", i);
			nvram_nset("disabled", "wl%d_net_mode", i);
		}
	}
	if (keepip) {
		nvram_set("lan_ipaddr", ip.c_str());
		nvram_set("lan_netmask", mask.c_str());
		nvram_set("lan_gateway", gw.c_str());
	}
	// Has to come before reboot(), or the reset and the count of 6 would be lost.
	nvram_commit();
	reboot();
}

void tcp_and_lazy_wds()
{
	apply_tcp_settings();
	copy_lazy_wds();
}

void run_startservices()
{
	eval_va("startservices");
	// Set whatever the command returned, since its result is not looked at.
	nvram_set("sysup", "1");
}

void radios_at_boot()
{
	if (nvram_matchi("radiooff_button", 1) && nvram_matchi("radiooff_boot_off", 1)) {
		// The surrounding step is glue because the handler is chosen here; the nested run_step
		// gives the crash report the name of the handler that really runs.
		run_step({"start_radio_off", start_radio_off, false});
		led_control(29, LED_OFF);
		led_control(30, LED_OFF);
		led_control(31, LED_OFF);
	} else {
		run_step({"start_radio_on", start_radio_on, false});
	}
}

void diag_led_off() { led_control(1, LED_OFF); }

void run_modules_wait() { eval_va("startservice_f", "modules_wait"); }

// SIGKILL cannot be caught, so the clients end without any exit handling of their own.
void kill_dhcp_clients() { killall("udhcpc", SIGKILL); }

void run_stopservices() { eval_va("stopservices"); }

const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

bool valid_host_name(std::string_view name)
{
	// The explicit length of 3 keeps the NUL in the set of refused characters; built from the bare
	// literal, the view would end before it.
	return !name.empty() && name.size() <= 63 &&
	       name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string release_date(std::string_view d)
{
	// "Mon DD YYYY"
	int month = 0;
	// A month that matches no entry stays 0 and prints as 00.
	for (int i = 0; i < 12; i++)
		if (d.substr(0, 3) == kMonths[i])
			month = i + 1;
	int day = 0, year = 0;
	// substr throws when it starts past the end, hence the min for dates under three characters.
	// %d skips the padding blank, so "Jan  5 2024" gives 5 and 2024, and the result is 01/05/24.
	sscanf(std::string(d.substr(std::min<size_t>(3, d.size()))).c_str(), "%d %d", &day, &year);
	char buf[32];
	snprintf(buf, sizeof buf, "%02d/%02d/%02d", month, day % 100, year % 100);
	return buf;
}

std::string login_banner(const char *board)
{
	std::string_view date = BUILD_DATE;
	std::string year(date.substr(date.size() >= 4 ? date.size() - 4 : 0));
	return "Orvane v3.0-r" BUILD_REVISION " std (c) " + year +
	       " " FIRMWARE_MAKER "\nRelease: " + release_date(date) + "\nBoard: " + board + "\n";
}

void apply_tcp_settings()
{
	conntrack();
	const char *cc = nvram_default_get("tcp_congestion_control", "westwood");
	// Where this file exists the kernel takes the algorithm by name and one write is enough.
	// Otherwise each algorithm has its own switch, set below.
	if (f_exists("/proc/sys/net/ipv4/tcp_available_congestion_control")) {
		writeprocsysnet("ipv4/tcp_congestion_control", cc);
		return;
	}
	// westwood gives the switches 1, 0, 0 and bic gives 0, 0, 1; any other name, vegas or not,
	// turns on the vegas switch alone.
	bool westwood = !strcmp(cc, "westwood"), bic = !strcmp(cc, "bic");
	writeprocsysnet("ipv4/tcp_westwood", westwood ? "1" : "0");
	writeprocsysnet("ipv4/tcp_vegas_cong_avoid", westwood || bic ? "0" : "1");
	writeprocsysnet("ipv4/tcp_bic", bic ? "1" : "0");
	writeprocsysnet("ipv4/tcp_vegas_alpha", nvram_default_get("net.ipv4.vegas_alpha", "3"));
	writeprocsysnet("ipv4/tcp_vegas_beta", nvram_default_get("net.ipv4.vegas_beta", "3"));
}

void start_conntrack() { conntrack(); }

void stop_conntrack() {}

void start_check_bootfails() { check_bootfails_with(reboot_by_init); }

void check_bootfails_with(void (*reboot)())
{
	int n = nvram_geti("boot_fails");
	// Leaves the counter as it stands, so counting resumes from there once the setting is removed.
	if (nvram_match("no_bootfails", "1"))
		return;
	// Marks this boot as unfinished: the 1 stays unless start_reset_bootfails is reached, and the
	// next boot then counts it as a failure.
	if (n == 0) {
		orvane_loginfo("init", "no previous bootfails detected! (all ok)");
		nvram_set("boot_fails", "1");
		nvram_async_commit();
	} else if (n >= 1 && n <= 4) {
		orvane_loginfo("init", "boot failed %d times, will reset after 5 attempts", n);
		// Stored counts run 1, 2, 3, 4 over failed boots; finding 4 means the fifth step is due,
		// so the reset happens now and 5 is not stored.
		if (n == 4) {
			bootfail_reset(reboot);
			return;
		}
		// start_reset_bootfails clears boot_fails but not this key, so the last failure count
		// outlives a good boot.
		nvram_seti("boot_last_fail", n + 1);
		nvram_seti("boot_fails", n + 1);
		nvram_async_commit();
	} else if (n == 5) {
		bootfail_reset(reboot);
	} else if (n > 5) {
		orvane_loginfo("init", "boot still failed after reset. hopeless. do not alter count anymore");
	}
}

void start_reset_bootfails()
{
	// Skips the commit when there is nothing to clear.
	if (nvram_geti("boot_fails") != 0) {
		nvram_set("boot_fails", "0");
		nvram_async_commit();
	}
}

void start_hostname()
{
	const char *name = nvram_safe_get("router_name");
	if (!valid_host_name(name)) {
		if (*name)
			orvane_loginfo("init", "router_name is no valid host name, using orvane");
		// An empty name gets the fallback silently; the log line is for names that were set but
		// refused.
		name = "orvane";
	}
	sethostname(name, strlen(name));
	const char *domain = nvram_safe_get("wan_domain");
	if (!*domain)
		return;
	if (!valid_host_name(domain)) {
		orvane_loginfo("init", "wan_domain is no valid domain name, not set");
		return;
	}
	setdomainname(domain, strlen(domain));
}

void start_overclocking()
{
	// On the first run this makes both values equal, so an existing cpu_rating is kept. Later a
	// changed setting drops the rating before start_benchmark is called.
	if (!nvram_exists("prev_overclocking"))
		nvram_set("prev_overclocking", nvram_safe_get("overclocking"));
	if (!nvram_match("prev_overclocking", nvram_safe_get("overclocking"))) {
		nvram_unset("cpu_rating");
		nvram_set("prev_overclocking", nvram_safe_get("overclocking"));
	}
	start_benchmark();
}

void start_sysctl_config() { sysctl_apply(0, sysctl_write); }

void start_sysctl_cleanup() { sysctl_apply(1, sysctl_write); }

void start_post_sysinit()
{
	int brand = getRouterBrand();
	nvram_set("ntp_done", "0");
	led_control(0, LED_ON);
	for (int led : kBootLedsOff)
		led_control(led, LED_OFF);
	start_nvram();
	if (brand == 18199 || brand == 23318)
		nvram_set("vlan2hwname", "et0");
	// Has to precede the steps below, which read their settings from the store.
	start_restore_defaults();
	writeprocsysnet("ipv4/ip_forward", "1");
	apply_tcp_settings();
	// The unit is a hundredth of a second, so 1500 means a write-back every 15 seconds.
	writeprocsys("vm/dirty_writeback_centisecs",
		     nvram_default_get("vm.dirty_writeback_centisecs", "1500"));
	start_mkfiles();
	start_hostname();
	stop_httpd();
	// Read by the login programs: replaced whole, never seen half written.
	write_file_atomic("/tmp/loginprompt", login_banner(getRouter()), 0644);
}

void start_init_start()
{
	for (const Step &s : kInitStart)
		run_step(s);
}

void start_init_stop()
{
	for (const Step &s : kInitStop)
		run_step(s);
}

void start_init_restart()
{
	start_overclocking();
	copy_lazy_wds();
}
