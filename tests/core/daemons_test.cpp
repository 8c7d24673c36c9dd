/*
 * Checks how daemons are started, stopped and reloaded, by comparing the calls that reach a fake
 * system with expected lists. The first tests call the stop and reload helpers directly. The later
 * ones look up a row of the service table and run its start or stop handler, so they cover the
 * table's wiring as well. A case sets up processes and settings, drains the call log with take(),
 * runs the code, then takes the log again to compare.
 */
#include "core/daemons.h"
#include "core/service_table.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;
using Reacts = FakeSys::Reacts;

// gtest builds a new fixture for each test, but the cases of a table inside one test share it. The
// loops therefore reset processes, settings and the call log themselves.
class StopDaemon : public ::testing::Test {
      protected:
	TempStore store;
	FakeSys sys;
};

const ServiceEntry *service_row(const char *name)
{
	for (size_t i = 0; i < service_table_size; i++)
		if (strcmp(service_table[i].name, name) == 0)
			return &service_table[i];
	// Callers assert on the row before using it, so an unknown name fails the test rather than
	// dereferencing null.
	return nullptr;
}

} // namespace

TEST_F(StopDaemon, SignalsWaitsAndLogs)
{
	struct {
		const char *what;
		bool present;
		Reacts reacts;
		bool console_debug;
		// Tells whether the process was found, not whether it is gone: "survives KILL" still
		// expects 1, and only the absent cases expect 0.
		int result;
		// The whole exchange in order. A daemon that ignores TERM gets TERM, a wait of 4, a log
		// line, KILL and a second wait of 4. With console_debug the "trying to stop" line comes
		// even when nothing runs.
		Calls calls;
	} cases[] = {
		{"absent", false, Reacts::ExitsOnTerm, false, 0, {}},
		{"absent, console_debug",
		 false,
		 Reacts::ExitsOnTerm,
		 true,
		 0,
		 {"log ntpd: NTP daemon trying to stop"}},
		{"exits on TERM",
		 true,
		 Reacts::ExitsOnTerm,
		 false,
		 1,
		 {"killall ntpd TERM", "waitfordead ntpd 4", "log ntpd: NTP daemon successfully stopped"}},
		{"ignores TERM",
		 true,
		 Reacts::IgnoresTerm,
		 false,
		 1,
		 {"killall ntpd TERM", "waitfordead ntpd 4", "log ntpd: NTP daemon hanging, send SIGKILL",
		  "killall ntpd KILL", "waitfordead ntpd 4", "log ntpd: NTP daemon successfully stopped"}},
		{"survives KILL",
		 true,
		 Reacts::SurvivesKill,
		 false,
		 1,
		 {"killall ntpd TERM", "waitfordead ntpd 4", "log ntpd: NTP daemon hanging, send SIGKILL",
		  "killall ntpd KILL", "waitfordead ntpd 4",
		  "log ntpd: NTP daemon still running after SIGKILL"}},
		{"console_debug, exits",
		 true,
		 Reacts::ExitsOnTerm,
		 true,
		 1,
		 {"log ntpd: NTP daemon trying to stop", "killall ntpd TERM", "waitfordead ntpd 4",
		  "log ntpd: NTP daemon successfully stopped"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		sys.procs.clear();
		if (c.present)
			sys.daemon("ntpd", c.reacts);
		// Written in both cases, since a "1" left by an earlier case would add a log line to the
		// next.
		nvram_set("console_debug", c.console_debug ? "1" : "0");
		sys.take();
		EXPECT_EQ(stop_daemon_process("ntpd", "NTP daemon"), c.result);
		EXPECT_EQ(sys.take(), c.calls);
	}
}

TEST_F(StopDaemon, ReloadSignalsOnlyARunningDaemon)
{
	// With no such process the result is -1, and neither a signal nor a log line may follow.
	EXPECT_EQ(reload_daemon("radvd"), -1);
	EXPECT_EQ(sys.take(), Calls{});
	sys.daemon("radvd");
	EXPECT_EQ(reload_daemon("radvd"), 0);
	// The signal goes to a process id, here 100, not to a name as in the stop path.
	EXPECT_EQ(sys.take(), (Calls{"kill 100 HUP", "log radvd: config reloaded"}));
	EXPECT_EQ(sys.procs.count("radvd"), 1u); // reloaded, not stopped
}

// The stop handlers that are nothing but stop calls: every process name with
// its description in order, and the change record cleared where the service
// has one (notifier keeps its record).
TEST_F(StopDaemon, PlainStopHandlers)
{
	struct {
		const char *service;
		Calls stopped; // "<name>: <description>"
	} cases[] = {
		{"iptqueue", {"iptqueue: daemon"}},
		{"resetbutton", {"resetbutton: daemon"}},
		{"ntpc", {"ntpclient: Network Time Protocol client"}},
		{"igmprt", {"igmprt: multicast daemon"}},
		{"cron", {"cron: daemon"}},
		{"syslog", {"klogd: kernel log daemon", "syslogd: syslog daemon"}},
		{"redial", {"redial: ppp redial daemon"}},
		{"ttraff", {"ttraff: traffic counter daemon"}},
		{"radio_timer", {"radio_timer: daemon"}},
		{"process_monitor", {"process_monitor: daemon"}},
		{"wland", {"wland: daemon"}},
		{"notifier", {"notifier: conntrack notifier"}},
		{"watchdog", {"watchdog: watchdog timer"}},
		{"ubus", {"ubusd: daemon"}},
		{"usteer", {"usteerd: daemon"}},
		{"dhcp6s", {"dhcp6s: daemon"}},
		{"dhcp6c", {"dhcp6c: daemon"}},
		{"stabridge", {"relayd: Client Bridge Relay Daemon"}},
		{"wifidog", {"wifidog: daemon"}},
		{"pppoerelay", {"pppoe-relay: daemon"}},
		{"telnetd", {"telnetd: daemon"}},
		{"sshd", {"dropbear: ssh daemon"}},
		{"freeradius", {"radiusd: daemon"}},
		{"dhcpfwd", {"dhcpfwd: dhcp forwarder"}},
		{"zebra",
		 {"watchquagga: daemon", "zebra: daemon", "ripd: daemon", "ospfd: daemon", "ospf6d: daemon",
		  "bgpd: daemon"}},
		{"snmp", {"snmpd: daemon"}},
		{"wol", {"wol: Wake On LAN Daemon"}},
		{"splashd", {"nodogsplash: nodogsplash daemon"}},
		{"olsrd", {"olsrd: daemon"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.service);
		const ServiceEntry *row = service_row(c.service);
		ASSERT_TRUE(row && row->stop);
		sys.procs.clear();
		Calls want;
		for (const std::string &s : c.stopped) {
			// "klogd: kernel log daemon" gives the process name "klogd", while the whole string
			// returns in the expected log line.
			std::string name = s.substr(0, s.find(':'));
			sys.daemon(name);
			want.push_back("log " + s + " successfully stopped");
		}
		// Records the current settings first, so that a nonzero result after the stop can only
		// come from a cleared record.
		if (row->deps)
			nvram_states(row->deps());
		sys.take();
		row->stop();
		Calls logged;
		// Keeps only the log lines; the signals and waits around them are covered by
		// SignalsWaitsAndLogs.
		for (const std::string &e : sys.take())
			if (e.compare(0, 4, "log ") == 0)
				logged.push_back(e);
		EXPECT_EQ(logged, want);
		// A process still listed here is one the handler failed to stop.
		EXPECT_TRUE(sys.procs.empty());
		if (row->deps) {
			bool cleared = nvram_states(row->deps()) != 0;
			// For notifier the second call must return 0, as its record survives the stop.
			EXPECT_EQ(cleared, strcmp(c.service, "notifier") != 0);
		}
	}
}

// Handlers as tables: the settings they read, the processes running before,
// and every call they make through the platform seam in order.
TEST_F(StopDaemon, HandlersCallTheSystemAsListed)
{
	struct {
		const char *name;
		const char *service, *action;
		std::vector<std::pair<const char *, const char *>> settings;
		// The order here does not set the stop order: syslogd is listed first, yet klogd must be
		// stopped first.
		std::vector<const char *> running;
		Calls calls;
	} cases[] = {
		{"iptqueue starts unless disabled",
		 "iptqueue",
		 "start",
		 {},
		 {},
		 {"run iptqueue", "log iptqueue: daemon successfully started"}},
		{"iptqueue disabled", "iptqueue", "start", {{"iptqueue_enable", "0"}}, {}, {}},
		{"resetbutton starts",
		 "resetbutton",
		 "start",
		 {{"iptqueue_enable", "0"}},
		 {},
		 {"run resetbutton", "log resetbutton: daemon successfully started"}},
		{"resetbutton stops",
		 "resetbutton",
		 "stop",
		 {},
		 {"resetbutton"},
		 {"killall resetbutton TERM", "waitfordead resetbutton 4",
		  "log resetbutton: daemon successfully stopped"}},
		{"ntpc with nothing running", "ntpc", "stop", {}, {}, {}},
		{"syslog stops klogd, then syslogd",
		 "syslog",
		 "stop",
		 {},
		 {"syslogd", "klogd"},
		 {"killall klogd TERM", "waitfordead klogd 4",
		  "log klogd: kernel log daemon successfully stopped", "killall syslogd TERM",
		  "waitfordead syslogd 4", "log syslogd: syslog daemon successfully stopped"}},
		{"zebra stops what runs of its family",
		 "zebra",
		 "stop",
		 {},
		 {"ospfd"},
		 {"killall ospfd TERM", "waitfordead ospfd 4", "log ospfd: daemon successfully stopped"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		const ServiceEntry *row = service_row(c.service);
		ASSERT_TRUE(row);
		// Anything other than "start" selects the stop handler, so a misspelt action would run
		// stop.
		void (*fn)() = strcmp(c.action, "start") == 0 ? row->start : row->stop;
		ASSERT_TRUE(fn);
		// Two cases set this to "0" and the first needs it unset. A case that uses another setting
		// must have it reset here too, or it carries over to later cases.
		nvram_unset("iptqueue_enable");
		for (auto &[k, v] : c.settings)
			nvram_set(k, v);
		sys.procs.clear();
		for (const char *p : c.running)
			sys.daemon(p);
		sys.take();
		fn();
		EXPECT_EQ(sys.take(), c.calls);
	}
}

// The start of a program that is not there is logged as such.
TEST_F(StopDaemon, StartFailureIsLogged)
{
	// Makes the fake report that the program cannot be executed. The attempt is still recorded as
	// a run, followed by the failure line in place of "successfully started".
	sys.status["resetbutton"] = EVAL_NOEXEC;
	const ServiceEntry *row = service_row("resetbutton");
	ASSERT_TRUE(row && row->start);
	row->start();
	EXPECT_EQ(sys.take(), (Calls{"run resetbutton",
				     "log resetbutton: daemon could not be started (program not found)"}));
}
