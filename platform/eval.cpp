// Running commands: argument vectors without a shell, and shell lines where
// redirection or backgrounding is wanted.
#include "platform/shutils.h"
#include "platform/sys.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

void sleep_ms(long ms)
{
	timespec ts{ms / 1000, (ms % 1000) * 1000000L};
	while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
	}
}

long now_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Polls start at 1 ms and double up to 100 ms: a child or daemon that ends at
// once costs a millisecond, one that takes seconds costs few wake-ups.
long next_step(long step) { return step * 2 < 100 ? step * 2 : 100; }

int decode_status(int st)
{
	if (WIFEXITED(st))
		return WEXITSTATUS(st);
	if (WIFSIGNALED(st))
		return 128 + WTERMSIG(st);
	return -1;
}

std::string joined(const char *const argv[])
{
	std::string line;
	for (int i = 0; argv[i]; i++) {
		if (i)
			line += ' ';
		line += argv[i];
	}
	return line;
}

// Waits for pid; at the timeout (seconds, 0 = none) the child is killed and
// reaped so that nothing it started outlives the call unnoticed.
int wait_child(pid_t pid, int timeout, const char *what)
{
	int st;
	if (timeout <= 0) {
		while (waitpid(pid, &st, 0) < 0) {
			if (errno != EINTR)
				return -1;
		}
		return decode_status(st);
	}
	long deadline = now_ms() + timeout * 1000L;
	long step = 1;
	for (;;) {
		pid_t r = waitpid(pid, &st, WNOHANG);
		if (r == pid)
			return decode_status(st);
		if (r < 0 && errno != EINTR)
			return -1;
		long left = deadline - now_ms();
		if (left <= 0)
			break;
		sleep_ms(step < left ? step : left);
		step = next_step(step);
	}
	kill(pid, SIGKILL);
	while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
	}
	orvane_loginfo("eval", "%s: killed after a timeout of %d s", what, timeout);
	return EVAL_TIMEOUT;
}

int spawn(const char *const argv[], const char *redirect, int timeout, pid_t *ppid)
{
	if (!argv || !argv[0])
		return -1;
	orvane_debug(DEBUG_COMMANDS, "run %s\n", joined(argv).c_str());
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	if (redirect && *redirect) {
		int flags = O_WRONLY | O_CREAT | O_TRUNC;
		const char *path = redirect;
		if (strncmp(path, ">>", 2) == 0) {
			flags = O_WRONLY | O_CREAT | O_APPEND;
			path += 2;
		} else if (*path == '>') {
			path++;
		}
		posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, path, flags, 0644);
		posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
	}
	// Children get 0-2 only, whatever the controller has open without
	// close-on-exec (a store handle in a daemon dropped to nobody leaks secrets).
	posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
	posix_spawnattr_t attr;
	posix_spawnattr_init(&attr);
	// Children start with default signal handling whatever the caller ignores.
	sigset_t all;
	sigfillset(&all);
	posix_spawnattr_setsigdefault(&attr, &all);
	sigset_t none;
	sigemptyset(&none);
	posix_spawnattr_setsigmask(&attr, &none);
	posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
	pid_t pid;
	int rc = posix_spawnp(&pid, argv[0], &fa, &attr, const_cast<char *const *>(argv), environ);
	posix_spawn_file_actions_destroy(&fa);
	posix_spawnattr_destroy(&attr);
	if (rc != 0) {
		orvane_debug(DEBUG_COMMANDS, "cannot run %s: %s\n", argv[0], strerror(rc));
		return EVAL_NOEXEC;
	}
	if (ppid) {
		*ppid = pid;
		return 0;
	}
	return wait_child(pid, timeout, argv[0]);
}

} // namespace

int sys_real_run(const char *const argv[], const char *redirect, int timeout)
{
	return spawn(argv, redirect, timeout, nullptr);
}

int sys_real_start(const char *const argv[], const char *redirect, pid_t *pid)
{
	pid_t dummy;
	return spawn(argv, redirect, 0, pid ? pid : &dummy);
}

int _evalpid(const char *const argv[], const char *redirect, int timeout, pid_t *ppid)
{
	if (ppid)
		return sys_ops->start(argv, redirect, ppid);
	return sys_ops->run(argv, redirect, timeout);
}

int _log_evalpid(const char *const argv[], const char *redirect, int timeout, pid_t *ppid)
{
	int rc = _evalpid(argv, redirect, timeout, ppid);
	if (argv && argv[0]) {
		const char *slash = strrchr(argv[0], '/');
		orvane_logstart(slash ? slash + 1 : argv[0], rc);
	}
	return rc;
}

int orvane_system(const char *cmd)
{
	if (!cmd)
		return -1;
	const char *argv[] = {"/bin/sh", "-c", cmd, nullptr};
	return sys_ops->run(argv, nullptr, 0);
}

int sysprintf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	char *line = nullptr;
	int n = vasprintf(&line, fmt, ap);
	va_end(ap);
	if (n < 0)
		return -1;
	int rc = orvane_system(line);
	free(line);
	return rc;
}

std::string shell_quote(std::string_view s)
{
	std::string q = "'";
	for (char c : s) {
		if (c == '\'')
			q += "'\\''";
		else
			q += c;
	}
	q += '\'';
	return q;
}

int sys_real_waitfordead(const char *name, int secs)
{
	// A look at once, then the short polls: a daemon that ends on its signal
	// costs about as long as it takes to end.
	long deadline = now_ms() + secs * 1000L;
	long step = 1;
	while (sys_ops->pidof(name) > 0) {
		long left = deadline - now_ms();
		if (left <= 0)
			return -1;
		sleep_ms(step < left ? step : left);
		step = next_step(step);
	}
	return 0;
}

int waitfordead(const char *name, int secs) { return sys_ops->waitfordead(name, secs); }
