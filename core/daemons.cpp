// The shared daemon stop and reload routines, and the small firmware daemons
// without a group of their own (reset-button watcher, iptqueue, ntpclient).
#include "core/daemons.h"
#include "core/core.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <csignal>

int stop_daemon_process(const char *name, const char *description)
{
	if (nvram_matchi("console_debug", 1))
		orvane_loginfo(name, "%s trying to stop", description);
	if (pidof(name) < 1)
		return 0;
	killall(name, SIGTERM);
	waitfordead(name, 4);
	if (pidof(name) > 0) {
		orvane_loginfo(name, "%s hanging, send SIGKILL", description);
		killall(name, SIGKILL);
		waitfordead(name, 4);
		// A process stuck in the kernel can outlive SIGKILL: say so rather
		// than report it stopped. Callers still clean up after a 1.
		if (pidof(name) > 0) {
			orvane_loginfo(name, "%s still running after SIGKILL", description);
			return 1;
		}
	}
	orvane_loginfo(name, "%s successfully stopped", description);
	return 1;
}

int reload_daemon(const char *name)
{
	pid_t pid = pidof(name);
	if (pid < 1)
		return -1;
	killpid(pid, SIGHUP);
	orvane_loginfo(name, "config reloaded");
	return 0;
}

void start_iptqueue()
{
	if (!nvram_matchi("iptqueue_enable", 0))
		log_eval_va("iptqueue");
}

void stop_iptqueue() { stop_daemon_process("iptqueue", "daemon"); }

void stop_ntpc() { stop_daemon_process("ntpclient", "Network Time Protocol client"); }

void start_resetbutton() { log_eval_va("resetbutton"); }

void stop_resetbutton() { stop_daemon_process("resetbutton", "daemon"); }
