// The shared daemon stop and reload routines, and the small firmware daemons
// without a group of their own (reset-button watcher, iptqueue, ntpclient).
#include "core/daemons.h"
#include "core/core.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <csignal>

DaemonProcs daemon_procs = {pidof, killall, waitfordead, kill, orvane_loginfo};

int stop_daemon_process(const char *name, const char *description)
{
	const DaemonProcs &p = daemon_procs;
	if (nvram_matchi("console_debug", 1))
		p.loginfo(name, "%s trying to stop", description);
	if (p.pidof(name) < 1)
		return 0;
	p.killall(name, SIGTERM);
	p.waitfordead(name, 4);
	if (p.pidof(name) > 0) {
		p.loginfo(name, "%s hanging, send SIGKILL", description);
		p.killall(name, SIGKILL);
		p.waitfordead(name, 4);
		// A process stuck in the kernel can outlive SIGKILL: say so rather
		// than report it stopped. Callers still clean up after a 1.
		if (p.pidof(name) > 0) {
			p.loginfo(name, "%s still running after SIGKILL", description);
			return 1;
		}
	}
	p.loginfo(name, "%s successfully stopped", description);
	return 1;
}

int reload_daemon(const char *name)
{
	const DaemonProcs &p = daemon_procs;
	pid_t pid = p.pidof(name);
	if (pid < 1)
		return -1;
	p.kill(pid, SIGHUP);
	p.loginfo(name, "config reloaded");
	return 0;
}

void start_iptqueue()
{
	if (!nvram_matchi("iptqueue_enable", 0))
		log_eval_va("iptqueue");
}

void stop_iptqueue()
{
	stop_daemon_process("iptqueue", "daemon");
}

void stop_ntpc()
{
	stop_daemon_process("ntpclient", "Network Time Protocol client");
}

void start_resetbutton()
{
	log_eval_va("resetbutton");
}

void stop_resetbutton()
{
	stop_daemon_process("resetbutton", "daemon");
}
