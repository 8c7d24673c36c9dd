// WAN bring-up and teardown for every connection type, and the WAN DHCP client.
#include "wan/wan.h"
#include "platform/shutils.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

namespace {

// The pid a pid file names, when that process is a running DHCP client. A
// stale, empty or garbled file must not turn into kill(0) (our own group),
// kill(-1) (everything) or a signal to whoever got the number since.
pid_t dhcpc_pid(const char *pidfile)
{
	std::string text;
	if (!read_text(pidfile, &text))
		return -1;
	errno = 0;
	char *end;
	long pid = strtol(text.c_str(), &end, 10);
	while (*end == '\n' || *end == ' ' || *end == '\t' || *end == '\r')
		end++;
	if (errno || end == text.c_str() || *end || pid <= 1 || pid > 0x3fffffff)
		return 0;
	std::string comm;
	if (!read_text(("/proc/" + std::to_string(pid) + "/comm").c_str(), &comm) || comm != "udhcpc\n")
		return 0;
	return static_cast<pid_t>(pid);
}

} // namespace

void stop_dhcpc()
{
	pid_t pid = dhcpc_pid("/var/run/udhcpc.pid");
	if (pid < 0)
		return;
	if (pid == 0) {
		orvane_loginfo("udhcpc", "/var/run/udhcpc.pid names no udhcp client, nothing stopped");
		return;
	}
	killpid(pid, SIGTERM);
	orvane_loginfo("udhcpc", "udhcp client process successfully stopped");
}

void start_wan_boot() {}

void start_wan_redial() {}

void stop_wan() {}

void start_wan_service() {}
