// Crash reporter: on a fatal signal the current step and a backtrace go to
// /tmp/crash.log and the system log, then the process dies of that signal so
// that its parent still sees the real cause.
#include "platform/shutils.h"

#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

namespace {

char g_step[128] = "startup";
char g_prog[64] = "service";
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE};

void put(int fd, const char *s)
{
	ssize_t w = write(fd, s, strlen(s));
	(void)w;
}

void on_crash(int sig)
{
	char line[320];
	snprintf(line, sizeof line, "%s[%d]: crashed with signal %d (%s) in step \"%s\"\n", g_prog, getpid(),
		 sig, strsignal(sig), g_step);
	void *frames[48];
	int n = backtrace(frames, 48);
	int fd = open("/tmp/crash.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (fd >= 0) {
		put(fd, line);
		backtrace_symbols_fd(frames, n, fd);
		close(fd);
	}
	put(STDERR_FILENO, line);
	openlog("airbag", LOG_CONS, LOG_DAEMON);
	syslog(LOG_CRIT, "%s", line);
	char **syms = backtrace_symbols(frames, n);
	for (int i = 0; syms && i < n; i++)
		syslog(LOG_CRIT, "  #%d %s", i, syms[i]);
	closelog();
	// SA_RESETHAND restored the default action: die of the same signal.
	raise(sig);
}

} // namespace

void airbag_init(int argc, char **argv, char ** /*envp*/)
{
	if (argc > 0 && argv && argv[0]) {
		const char *base = strrchr(argv[0], '/');
		snprintf(g_prog, sizeof g_prog, "%s", base ? base + 1 : argv[0]);
	}
	struct sigaction sa {};
	sa.sa_handler = on_crash;
	sa.sa_flags = SA_RESETHAND | SA_NODEFER;
	sigemptyset(&sa.sa_mask);
	for (int sig : kSignals)
		sigaction(sig, &sa, nullptr);
}

void airbag_setpostinfo(const char *text) { snprintf(g_step, sizeof g_step, "%s", text ? text : ""); }
