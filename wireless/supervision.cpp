// Wireless daemons: the hostapd launcher (/var/run/global_hostapd.pid, or
// /var/run/<if>_hostapd.pid per legacy interface), the teardown of every
// radio before a configuration run, and the supervision of the legacy radios'
// hostapd and wpa_supplicant.
#include "core/daemons.h"
#include "platform/board.h"
#include "platform/leds.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/sys.h"
#include "platform/wireless.h"
#include "wan/wan.h"
#include "wireless/wireless.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

void remove_file(const char *path)
{
	if (f_exists(path))
		unlink(path);
}

void nap_ms(int ms)
{
	// Split because nanosleep rejects a nanosecond part of a full second or more: 1500 ms becomes
	// 1 s and 500000000 ns. A signal can end the sleep early, and the rest is not made up.
	timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
	nanosleep(&ts, nullptr);
}

// The first word of the process's command line, "" when it has none (gone).
std::string cmdline_name(pid_t pid)
{
	std::string text;
	std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
	if (!read_text(path.c_str(), &text))
		return "";
	// Arguments in /proc are separated by NUL bytes, so the text before the first one is the
	// program. Its directory is then cut off: /usr/sbin/hostapd gives hostapd.
	std::string first = text.substr(0, text.find('\0'));
	size_t slash = first.rfind('/');
	return slash == std::string::npos ? first : first.substr(slash + 1);
}

// Whether pid is a live process of the daemon (its command line names it).
bool runs_daemon(pid_t pid, const char *daemon)
{
	// The sign test comes first because read_pidfile returns -1 or 0 when there is no usable pid,
	// and kill gives such values a wider meaning than one process.
	return pid > 0 && killpid(pid, 0) == 0 && cmdline_name(pid) == daemon;
}

// Ends the daemon of a pid file: SIGTERM, at most 4 s for it to go, then
// SIGKILL. A pid whose process is not that daemon is left alone.
void stop_pid(pid_t pid, const char *daemon)
{
	if (!runs_daemon(pid, daemon))
		return;
	killpid(pid, SIGTERM);
	// Up to 40 polls, 100 ms apart. Each checks the name again, so a pid that has passed to
	// another program counts as gone and is spared the SIGKILL. Nothing waits after the SIGKILL.
	for (int waited = 0; waited < 4000; waited += 100) {
		if (!runs_daemon(pid, daemon))
			return;
		nap_ms(100);
	}
	orvane_loginfo(daemon, "%s hanging, send SIGKILL", daemon);
	killpid(pid, SIGKILL);
}

// The pid a pid file holds: -1 when it cannot be read, 0 for no number.
pid_t read_pidfile(const char *path)
{
	std::string text;
	if (!read_text(path, &text))
		return -1;
	return static_cast<pid_t>(atoi(text.c_str()));
}

const char *text_of(const char *ifname, const char *suffix)
{
	return nvram_safe_get((std::string(ifname) + "_" + suffix).c_str());
}

void address_unbridged(const char *dev)
{
	std::string mtu = std::to_string(getMTU(dev)), txq = std::to_string(getTXQ(dev));
	eval_va("ifconfig", dev, "mtu", mtu.c_str());
	eval_va("ifconfig", dev, "txqueuelen", txq.c_str());
	eval_va("ifconfig", dev, text_of(dev, "ipaddr"), "netmask", text_of(dev, "netmask"), "up");
}

void supervision_pass(int mode)
{
	int n = getdevicecount();
	for (int i = 0; i < n; i++) {
		char dev[16];
		snprintf(dev, sizeof dev, "wlan%d", i);
		// Radios driven by mac80211 are skipped along with their virtual interfaces, as are
		// disabled ones.
		if (!strcmp(text_of(dev, "net_mode"), "disabled") || is_mac80211(dev))
			continue;
		supervise_wireless_daemon(dev, mode);
		for_each_word(text_of(dev, "vifs"), [&](std::string_view w) {
			// The word is a view into a longer list and not terminated, so it is copied before it
			// is used as a C string.
			std::string v(w);
			if (valid_ifname(v.c_str()))
				supervise_wireless_daemon(v.c_str(), mode);
		});
	}
}

} // namespace

// A null ifname selects the global instance, with its own pid file, debug setting and log. list
// holds further arguments, normally configuration files, and must end with a null pointer; it may
// itself be null.
void launch_hostapd(char *const *list, const char *ifname)
{
	std::string pidfile = ifname ? "/var/run/" + std::string(ifname) + "_hostapd.pid"
				     : std::string("/var/run/global_hostapd.pid");
	// An old instance would keep the control sockets: it goes first, but only
	// when the pid still names a hostapd (a stale file may name anything).
	pid_t old = read_pidfile(pidfile.c_str());
	if (old > 0)
		stop_pid(old, "hostapd");

	// The vector only borrows its pointers, so pidfile and log have to live until _evalpid
	// returns.
	std::vector<const char *> argv = {"hostapd", "-B", "-P", pidfile.c_str()};
	int level = ifname ? atoi(text_of(ifname, "wpa_debug")) : atoi(nvram_safe_get("wpa_debug"));
	static const char *const words[] = {nullptr, "-d", "-dd", "-ddd"};
	std::string log = std::string("/tmp/") + (ifname ? ifname : "global") + "_debug";
	// Levels outside 1 to 3 add no options; an empty setting reads as 0. Level 2 on wlan0 adds -dd
	// -f /tmp/wlan0_debug.
	if (level >= 1 && level <= 3) {
		argv.push_back(words[level]);
		argv.push_back("-f");
		argv.push_back(log.c_str());
	}
	for (int i = 0; list && list[i]; i++)
		argv.push_back(list[i]);
	// The terminator must be in place before the loop below, which stops at it, as _evalpid's
	// argument list does.
	argv.push_back(nullptr);

	std::string line;
	for (size_t i = 0; argv[i]; i++)
		line += (i ? " " : "") + std::string(argv[i]);
	orvane_loginfo("hostapd", "%s", line.c_str());
	// With -B the foreground process returns once the files are read and the
	// driver is set up, so its status says whether hostapd really started.
	int rc = _evalpid(argv.data(), nullptr, 10, nullptr);
	orvane_logstart("hostapd", rc);
}

void deconfigure_single_ath9k(int i)
{
	char dev[16];
	snprintf(dev, sizeof dev, "wlan%d", i);
	if (!strncmp(dev, "wlan0", 5)) {
		led_control(30, LED_OFF);
		led_control(11, LED_OFF);
	} else if (!strncmp(dev, "wlan1", 5)) {
		led_control(31, LED_OFF);
		led_control(12, LED_OFF);
	}
	if (is_mac80211(dev)) {
		int phy = mac80211_get_phy_idx(i);
		orvane_debug(DEBUG_GENERAL, "mac80211: start %s\n", "deconfigure_single_ath9k");
		fprintf(stderr, "ath9k deconfigure_single: phy%d wlan%d\n", phy, i);
		remove_file(("/tmp/" + std::string(dev) + "_hostap.conf").c_str());
		remove_file(("/tmp/" + std::string(dev) + "_wpa_supplicant.conf").c_str());
		orvane_debug(DEBUG_GENERAL, "mac80211: start %s\n", "delete_ath9k_devices");
		for (const std::string &name : wireless_ops()->netdevs(i)) {
			if (!valid_ifname(name.c_str()))
				continue;
			char br[IFNAMSIZ + 1];
			// Each interface leaves its bridge and goes down before it is deleted.
			br_del_interface(getBridge(name.c_str(), br), name.c_str());
			eval_va("ifconfig", name.c_str(), "down");
			eval_va("iw", name.c_str(), "del");
		}
		orvane_debug(DEBUG_GENERAL, "mac80211: leave %s\n", "delete_ath9k_devices");
		orvane_debug(DEBUG_GENERAL, "mac80211: leave %s\n", "deconfigure_single_ath9k");
	} else {
		std::vector<std::string> cands;
		// The legacy path gathers the names wlan0.1 to wlan0.9 up front, since they are walked
		// twice: once to bring them down and once to destroy them.
		for (int j = 1; j <= 9; j++)
			cands.push_back(std::string(dev) + "." + std::to_string(j));
		for (int j = 0; j <= 9; j++) {
			std::string wds = std::string(dev) + ".wds" + std::to_string(j);
			if (ifexists(wds.c_str())) {
				br_del_interface("br0", wds.c_str());
				ifconfig(wds.c_str(), 0, nullptr, nullptr);
			}
		}
		// Remembered so that the destroy step below acts only on a device that was there to be
		// brought down.
		bool has_dev = ifexists(dev);
		if (has_dev) {
			br_del_interface("br0", dev);
			ifconfig(dev, 0, nullptr, nullptr);
		}
		for (const std::string &c : cands)
			if (ifexists(c.c_str()))
				ifconfig(c.c_str(), 0, nullptr, nullptr);
		if (has_dev)
			eval_va("wlanconfig", dev, "destroy");
		// Existence is tested again here, because the state may have changed since the first walk,
		// now that the parent has been destroyed.
		for (const std::string &c : cands)
			if (ifexists(c.c_str()))
				eval_va("wlanconfig", c.c_str(), "destroy");
	}
	remove_file(("/tmp/" + std::string(dev) + "_configured").c_str());
}

void start_deconfigurewifi()
{
	// The daemons stop first, so that none is still using the interfaces while they are taken
	// down.
	stop_daemon_process("wrt-radauth", "Radius daemon");
	stop_daemon_process("hostapd", "hostapd daemon");
	stop_daemon_process("wpa_supplicant", "wpa_supplicant daemon");
	if (DIR *d = opendir("/var/run")) {
		// The names are collected and the directory closed before anything is deleted, so the
		// directory does not change while it is being read.
		std::vector<std::string> names;
		while (dirent *e = readdir(d))
			if (!strncmp(e->d_name, "ath", 3))
				names.push_back(std::string("/var/run/") + e->d_name);
		closedir(d);
		for (const std::string &p : names)
			remove_file(p.c_str());
	}
	int n = getdevicecount();
	for (int i = 0; i < n; i++)
		deconfigure_single_ath9k(i);
	invalidate_channelcache();
}

// Mode 0 only replaces a daemon that died, mode 1 restarts in any case, and mode 2 acts like 0 but
// also starts one whose pid file cannot be read. A pid file without a number leads to a start in
// mode 1 only.
void supervise_wireless_daemon(const char *ifname, int mode)
{
	const char *m = text_of(ifname, "mode");
	bool station = !strcmp(m, "mesh") || !strcmp(m, "sta") || !strcmp(m, "wdssta") ||
		       !strcmp(m, "wdssta_mtik") || !strcmp(m, "infra");
	const char *daemon = station ? "wpa_supplicant" : "hostapd";
	std::string pidfile =
		"/var/run/" + std::string(ifname) + (station ? "_wpa_supplicant.pid" : "_hostapd.pid");

	pid_t pid = read_pidfile(pidfile.c_str());
	bool died;
	if (pid < 0) {
		if (mode == 0)
			return;
		// From here on a missing pid file is handled as a forced start, which also selects the
		// second log message.
		mode = 1;
		pid = 0;
		died = false;
	} else {
		died = mode != 1;
		if (pid > 0 && mode == 1) {
			stop_pid(pid, daemon);
		} else if (pid > 0) {
			std::string name = cmdline_name(pid);
			// cmdline_name returns "" for a process that is gone, so a dead pid falls through to
			// the restart. A pid now held by an unrelated program does the same.
			if (name.compare(0, 7, "hostapd") == 0 || name.compare(0, 14, "wpa_supplicant") == 0)
				return;
		} else if (mode != 1) {
			return;
		}
	}

	if (died)
		orvane_loginfo(daemon, "daemon on %s with pid %d died, restarting....", ifname, pid);
	else
		orvane_loginfo(daemon, "daemon on %s with pid %d is forced to be restarted....", ifname, pid);

	if (station) {
		// A station is not restarted alone: all radios are torn down and configured again, then
		// the WAN is started. One dead wpa_supplicant therefore interrupts the other wireless
		// interfaces too.
		start_deconfigurewifi();
		start_configurewifi();
		start_wan_boot();
		return;
	}
	// The configuration file is used as it stands and is not written again here.
	std::string conf = "/tmp/" + std::string(ifname) + "_hostap.conf";
	char *list[] = {conf.data(), nullptr};
	launch_hostapd(list, ifname);
	if (!strcmp(m, "sta"))
		return;
	// Addresses are set after the launch, and only where bridged is exactly "0"; an unset value
	// leaves the interface alone. The virtual interfaces below follow the same rule.
	if (!strcmp(text_of(ifname, "bridged"), "0"))
		address_unbridged(ifname);
	for_each_word(text_of(ifname, "vifs"), [](std::string_view w) {
		std::string v(w);
		if (valid_ifname(v.c_str()) && !strcmp(text_of(v.c_str(), "bridged"), "0"))
			address_unbridged(v.c_str());
	});
}

void start_checkhostapd() { supervision_pass(0); }

void start_restarthostapd() { supervision_pass(1); }

void start_restarthostapd_ifneeded() { supervision_pass(2); }
