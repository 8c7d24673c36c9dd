#include "core/daemons.h"
#include "core/service_table.h"
#include "platform/nvram.h"
#include "tests/lan/temp_store.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// How a fake daemon answers the signals of the stop routine.
enum class Reacts { ExitsOnTerm, IgnoresTerm, SurvivesKill };

struct FakeDaemon {
	Reacts reacts;
	bool running = true;
};

std::map<std::string, FakeDaemon> g_daemons;
std::vector<std::string> g_events;

pid_t fake_pidof(const char *name)
{
	auto it = g_daemons.find(name);
	return it != g_daemons.end() && it->second.running ? 4242 : -1;
}

int fake_killall(const char *name, int sig)
{
	g_events.push_back(std::string(sig == SIGTERM ? "TERM " : sig == SIGKILL ? "KILL " : "SIG? ") + name);
	auto it = g_daemons.find(name);
	if (it == g_daemons.end() || !it->second.running)
		return -1;
	FakeDaemon &d = it->second;
	if ((sig == SIGTERM && d.reacts == Reacts::ExitsOnTerm) || (sig == SIGKILL && d.reacts != Reacts::SurvivesKill))
		d.running = false;
	return 0;
}

int fake_waitfordead(const char *name, int secs)
{
	g_events.push_back("wait " + std::string(name) + " " + std::to_string(secs));
	return 0;
}

int fake_kill(pid_t pid, int sig)
{
	g_events.push_back("kill " + std::to_string(pid) + " " + std::to_string(sig));
	return 0;
}

void fake_loginfo(const char *tag, const char *fmt, ...)
{
	char msg[256];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(msg, sizeof msg, fmt, ap);
	va_end(ap);
	g_events.push_back(std::string(tag) + ": " + msg);
}

class StopDaemon : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved = daemon_procs;
		daemon_procs = {fake_pidof, fake_killall, fake_waitfordead, fake_kill, fake_loginfo};
		g_daemons.clear();
		g_events.clear();
	}
	void TearDown() override { daemon_procs = saved; }
	TempStore store;
	DaemonProcs saved;
};

using Events = std::vector<std::string>;

} // namespace

TEST_F(StopDaemon, SignalsWaitsAndLogs)
{
	struct {
		const char *what;
		bool present;
		Reacts reacts;
		bool console_debug;
		int result;
		Events events;
	} cases[] = {
		{"absent", false, Reacts::ExitsOnTerm, false, 0, {}},
		{"absent, console_debug", false, Reacts::ExitsOnTerm, true, 0, {"ntpd: NTP daemon trying to stop"}},
		{"exits on TERM",
		 true,
		 Reacts::ExitsOnTerm,
		 false,
		 1,
		 {"TERM ntpd", "wait ntpd 4", "ntpd: NTP daemon successfully stopped"}},
		{"ignores TERM",
		 true,
		 Reacts::IgnoresTerm,
		 false,
		 1,
		 {"TERM ntpd", "wait ntpd 4", "ntpd: NTP daemon hanging, send SIGKILL", "KILL ntpd", "wait ntpd 4",
		  "ntpd: NTP daemon successfully stopped"}},
		{"survives KILL",
		 true,
		 Reacts::SurvivesKill,
		 false,
		 1,
		 {"TERM ntpd", "wait ntpd 4", "ntpd: NTP daemon hanging, send SIGKILL", "KILL ntpd", "wait ntpd 4",
		  "ntpd: NTP daemon still running after SIGKILL"}},
		{"console_debug, exits",
		 true,
		 Reacts::ExitsOnTerm,
		 true,
		 1,
		 {"ntpd: NTP daemon trying to stop", "TERM ntpd", "wait ntpd 4", "ntpd: NTP daemon successfully stopped"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		g_daemons.clear();
		g_events.clear();
		if (c.present)
			g_daemons["ntpd"] = {c.reacts};
		nvram_set("console_debug", c.console_debug ? "1" : "0");
		EXPECT_EQ(stop_daemon_process("ntpd", "NTP daemon"), c.result);
		EXPECT_EQ(g_events, c.events);
	}
}

TEST_F(StopDaemon, ReloadSignalsOnlyARunningDaemon)
{
	EXPECT_EQ(reload_daemon("radvd"), -1);
	EXPECT_EQ(g_events, Events{});
	g_daemons["radvd"] = {Reacts::ExitsOnTerm};
	EXPECT_EQ(reload_daemon("radvd"), 0);
	EXPECT_EQ(g_events, (Events{"kill 4242 1", "radvd: config reloaded"}));
}

// The stop handlers that are nothing but stop calls: every process name with
// its description in order, and the change record cleared where the service
// has one (notifier keeps its record).
TEST_F(StopDaemon, PlainStopHandlers)
{
	struct {
		const char *service;
		Events stopped; // "<name>: <description>"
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
		 {"watchquagga: daemon", "zebra: daemon", "ripd: daemon", "ospfd: daemon", "ospf6d: daemon", "bgpd: daemon"}},
		{"snmp", {"snmpd: daemon"}},
		{"wol", {"wol: Wake On LAN Daemon"}},
		{"splashd", {"nodogsplash: nodogsplash daemon"}},
		{"olsrd", {"olsrd: daemon"}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.service);
		const ServiceEntry *row = nullptr;
		for (size_t i = 0; i < service_table_size; i++)
			if (strcmp(service_table[i].name, c.service) == 0)
				row = &service_table[i];
		ASSERT_TRUE(row && row->stop);
		g_daemons.clear();
		Events want;
		for (const std::string &s : c.stopped) {
			std::string name = s.substr(0, s.find(':'));
			g_daemons[name] = {Reacts::ExitsOnTerm};
			want.push_back(s + " successfully stopped");
		}
		if (row->deps)
			nvram_states(row->deps());
		g_events.clear();
		row->stop();
		Events logged;
		for (const std::string &e : g_events)
			if (e.find(": ") != std::string::npos)
				logged.push_back(e);
		EXPECT_EQ(logged, want);
		for (auto &[name, d] : g_daemons)
			EXPECT_FALSE(d.running) << name;
		if (row->deps) {
			bool cleared = nvram_states(row->deps()) != 0;
			EXPECT_EQ(cleared, strcmp(c.service, "notifier") != 0);
		}
	}
}
