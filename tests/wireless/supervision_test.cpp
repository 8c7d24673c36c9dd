/*
 * Checks how hostapd is started, replaced and supervised, with FakeSys standing in for processes,
 * files and commands. Each case plants pid files and command lines, runs one launch or one
 * supervision pass, then compares the recorded calls in order. The Launch tests call
 * launch_hostapd directly, while the Supervision tests use passes without arguments, which find
 * their radios through RadioFixture and their settings through nvram. That state must therefore be
 * in place before the pass runs.
 */
#include "platform/nvram.h"
#include "platform/wireless.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"
#include "tests/wireless/radio_fixture.h"
#include "wireless/wireless.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// A live process of that name at pid 100 with its /proc command line.
void process(FakeSys &sys, const char *name, const char *argv0)
{
	sys.daemon(name);
	// Arguments in /proc cmdline are each ended by a NUL. They are appended as single characters
	// because a NUL inside a string literal would cut the text short.
	sys.files["/proc/100/cmdline"] = std::string(argv0) + '\0' + "-B" + '\0';
}

// Calls that are not the alive test of a pid (kill PID 0).
Calls without_probes(Calls calls)
{
	// Both ends are tested: "kill 100 0" goes, while "kill 100 TERM" and "kill 100 KILL" stay.
	std::erase_if(calls,
		      [](const std::string &c) { return c.ends_with(" 0") && c.starts_with("kill "); });
	return calls;
}

} // namespace

TEST(Launch, HostapdVectorPidFileAndLog)
{
	// The leading space lets the list follow either the pid file path or the debug file path
	// directly.
	const std::string files = " /tmp/wlan0_hostap.conf /tmp/wlan1_hostap.conf";
	struct {
		const char *name;
		const char *ifname;
		const char *debug;
		int status;
		Calls expected;
	} cases[] = {
		{"global, quiet",
		 nullptr,
		 "0",
		 0,
		 {"log hostapd: hostapd -B -P /var/run/global_hostapd.pid" + files,
		  "run hostapd -B -P /var/run/global_hostapd.pid" + files + " (timeout 10)",
		  "log hostapd: daemon successfully started"}},
		{"global -d",
		 nullptr,
		 "1",
		 0,
		 {"log hostapd: hostapd -B -P /var/run/global_hostapd.pid -d -f /tmp/global_debug" + files,
		  "run hostapd -B -P /var/run/global_hostapd.pid -d -f /tmp/global_debug" + files +
			  " (timeout 10)",
		  "log hostapd: daemon successfully started"}},
		{"global -dd",
		 nullptr,
		 "2",
		 0,
		 {"log hostapd: hostapd -B -P /var/run/global_hostapd.pid -dd -f /tmp/global_debug" + files,
		  "run hostapd -B -P /var/run/global_hostapd.pid -dd -f /tmp/global_debug" + files +
			  " (timeout 10)",
		  "log hostapd: daemon successfully started"}},
		{"interface -ddd, failed start",
		 "wlan0",
		 "3",
		 1,
		 {"log hostapd: hostapd -B -P /var/run/wlan0_hostapd.pid -ddd -f /tmp/wlan0_debug" + files,
		  "run hostapd -B -P /var/run/wlan0_hostapd.pid -ddd -f /tmp/wlan0_debug" + files +
			  " (timeout 10)",
		  "log hostapd: daemon failed to start (status 1)"}},
		{"debug 4 is quiet",
		 "wlan0",
		 "4",
		 0,
		 {"log hostapd: hostapd -B -P /var/run/wlan0_hostapd.pid" + files,
		  "run hostapd -B -P /var/run/wlan0_hostapd.pid" + files + " (timeout 10)",
		  "log hostapd: daemon successfully started"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		TempStore store;
		FakeSys sys;
		// The debug level is read from a key of the interface when one is given, otherwise from
		// the global key. The same choice decides the names of the pid and debug files.
		nvram_set(c.ifname ? "wlan0_wpa_debug" : "wpa_debug", c.debug);
		sys.status["hostapd"] = c.status;
		// Writable arrays, because the list holds plain char pointers; the null entry ends it.
		char a[] = "/tmp/wlan0_hostap.conf", b[] = "/tmp/wlan1_hostap.conf";
		char *list[] = {a, b, nullptr};
		launch_hostapd(list, c.ifname);
		EXPECT_EQ(c.expected, sys.take());
	}
}

// A pid may have been reused since the file was written, so a kill is expected only if the pid is
// live and its command line names hostapd, with or without a directory in front.
TEST(Launch, OldInstanceEndsOnlyWhenItIsHostapd)
{
	const char *run = "run hostapd -B -P /var/run/global_hostapd.pid /tmp/wlan0_hostap.conf (timeout 10)";
	struct {
		const char *name;
		const char *pidfile; // null: none
		const char *proc;    // command name at pid 100, null: nothing runs
		bool ignores_term;
		Calls expected; // without the alive probes
	} cases[] = {
		{"no pid file", nullptr, nullptr, false, {run}},
		{"pid 0", "0\n", nullptr, false, {run}},
		{"stale pid naming sleep", "100\n", "sleep", false, {run}},
		{"gone", "100\n", nullptr, false, {run}},
		{"old hostapd ends on TERM", "100\n", "/usr/sbin/hostapd", false, {"kill 100 TERM", run}},
		{"old hostapd hangs",
		 "100\n",
		 "hostapd",
		 true,
		 {"kill 100 TERM", "log hostapd: hostapd hanging, send SIGKILL", "kill 100 KILL", run}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		TempStore store;
		FakeSys sys;
		if (c.pidfile)
			sys.files["/var/run/global_hostapd.pid"] = c.pidfile;
		if (c.proc) {
			// The fake process is registered as hostapd in every row that has one, and only the
			// command line varies. The sleep row thus shows that the command line decides.
			process(sys, "hostapd", c.proc);
			if (c.ignores_term)
				sys.procs["hostapd"].reacts = FakeSys::IgnoresTerm;
		}
		char a[] = "/tmp/wlan0_hostap.conf";
		char *list[] = {a, nullptr};
		launch_hostapd(list, nullptr);
		Calls calls = without_probes(sys.take());
		// Drops the launch messages already covered by the vector test. The "hostapd hanging" line
		// survives, since the prefix filtered here includes "-B".
		std::erase_if(calls, [](const std::string &l) {
			return l.starts_with("log hostapd: hostapd -B") ||
			       l == "log hostapd: daemon successfully started";
		});
		EXPECT_EQ(c.expected, calls);
	}
}

TEST(Supervision, ModeByPidFileState)
{
	// Radio 0 is a legacy access point with an unbridged virtual interface;
	// radio 1 (mac80211) is never supervised.
	const char *fixture = "radio mac80211=0 driver=legacy\nradio phy=0 driver=ath9k bands=2g\n";
	const std::string start =
		"run hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf (timeout 10)";
	// Address set-up of the unbridged wlan0.1. It is expected after a restart of wlan0 as well as
	// after one of wlan0.1 itself, so both lists below end with it.
	const Calls vif_address = {"run ifconfig wlan0.1 mtu 1500", "run ifconfig wlan0.1 txqueuelen 1000",
				   "run ifconfig wlan0.1 10.9.0.1 netmask 255.255.255.0 up"};
	// Builds what one restart of wlan0 records: the reason with the pid from the file (0 if
	// missing), the launch, then the address set-up.
	auto restarted = [&](const std::string &how, int pid) {
		Calls c = {"log hostapd: daemon on wlan0 with pid " + std::to_string(pid) + " " + how, start};
		c.insert(c.end(), vif_address.begin(), vif_address.end());
		return c;
	};
	Calls vif_restart = {
		"log hostapd: daemon on wlan0.1 with pid 0 is forced to be restarted....",
		"run hostapd -B -P /var/run/wlan0.1_hostapd.pid /tmp/wlan0.1_hostap.conf (timeout 10)"};
	vif_restart.insert(vif_restart.end(), vif_address.begin(), vif_address.end());
	const std::string died = "died, restarting....", forced = "is forced to be restarted....";
	// Dead is pid 100 in the file with no such process; Other is pid 100 live but running sleep.
	enum { Missing, Zero, Dead, Hostapd, Other };
	// Mode 0 is the plain check, 1 the forced restart and 2 the restart if needed. Modes 0 and 2
	// differ only for a missing pid file: the check leaves it alone, while the other starts the
	// daemon and logs it as forced. A pid of 0 is left alone by both, and a dead or foreign pid is
	// restarted by both.
	struct {
		const char *name;
		int mode;
		int state;
		Calls expected;
	} cases[] = {
		{"check, missing", 0, Missing, {}},
		{"force, missing", 1, Missing, restarted(forced, 0)},
		{"if needed, missing", 2, Missing, restarted(forced, 0)},
		{"check, pid 0", 0, Zero, {}},
		{"force, pid 0", 1, Zero, restarted(forced, 0)},
		{"if needed, pid 0", 2, Zero, {}},
		{"check, dead", 0, Dead, restarted(died, 100)},
		{"force, dead", 1, Dead, restarted(forced, 100)},
		{"if needed, dead", 2, Dead, restarted(died, 100)},
		{"check, alive", 0, Hostapd, {}},
		{"if needed, alive", 2, Hostapd, {}},
		{"check, other process", 0, Other, restarted(died, 100)},
		{"if needed, other process", 2, Other, restarted(died, 100)},
		{"force, other process", 1, Other, restarted(forced, 100)},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		RadioFixture fx(fixture);
		TempStore store;
		FakeSys sys;
		nvram_set("wlan0_mode", "ap");
		// The second name contains a slash and must be skipped: no row expects a call for it.
		nvram_set("wlan0_vifs", "wlan0.1 bad/name");
		nvram_set("wlan0.1_bridged", "0");
		nvram_set("wlan0.1_ipaddr", "10.9.0.1");
		nvram_set("wlan0.1_netmask", "255.255.255.0");
		nvram_set("wlan0.1_mode", "ap");
		nvram_set("wlan1_mode", "sta");
		// The virtual interface's own daemon has pid 0: only a forced pass restarts it.
		sys.files["/var/run/wlan0.1_hostapd.pid"] = "0\n";
		if (c.state != Missing)
			sys.files["/var/run/wlan0_hostapd.pid"] = c.state == Zero ? "0\n" : "100\n";
		if (c.state == Hostapd)
			process(sys, "hostapd", "hostapd");
		if (c.state == Other)
			process(sys, "sleep", "sleep");
		void (*pass)() = c.mode == 0   ? start_checkhostapd
				 : c.mode == 1 ? start_restarthostapd
					       : start_restarthostapd_ifneeded;
		pass();
		Calls calls = without_probes(sys.take());
		std::erase_if(calls, [](const std::string &l) {
			return l.starts_with("log hostapd: hostapd -B") ||
			       l == "log hostapd: daemon successfully started";
		});
		Calls expected = c.expected;
		// A forced pass goes on to wlan0.1 after wlan0. For a missing file that makes ten calls:
		// five for wlan0 with its address set-up, then five for wlan0.1.
		if (c.mode == 1)
			expected.insert(expected.end(), vif_restart.begin(), vif_restart.end());
		EXPECT_EQ(expected, calls);
	}
}

// No launch messages are filtered here, so the whole order is pinned: TERM goes out before the
// restart is logged, and the new daemon starts after both. With no virtual interfaces configured,
// no address set-up follows.
TEST(Supervision, ForcedRestartEndsTheLiveDaemonFirst)
{
	RadioFixture fx("radio mac80211=0 driver=legacy\n");
	TempStore store;
	FakeSys sys;
	nvram_set("wlan0_mode", "ap");
	sys.files["/var/run/wlan0_hostapd.pid"] = "100\n";
	process(sys, "hostapd", "hostapd");
	start_restarthostapd();
	Calls calls = without_probes(sys.take());
	EXPECT_EQ((Calls{"kill 100 TERM",
			 "log hostapd: daemon on wlan0 with pid 100 is forced to be restarted....",
			 "log hostapd: hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf",
			 "run hostapd -B -P /var/run/wlan0_hostapd.pid /tmp/wlan0_hostap.conf (timeout 10)",
			 "log hostapd: daemon successfully started"}),
		  calls);
}
