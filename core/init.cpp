// Init stand-in of the router: runs the boot services of the service executable
// one after the other, reaps orphans, reloads on SIGHUP and on SIGTERM stops
// the services and reboots.
// "initstop=<service>" on the kernel command line ends the boot after that step
// (failed-boot tests): it waits for the step's children and powers off.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char *kBoot[] = {"devinit", "sysinit", "check_bootfails", "post_sysinit", "init_start"};
constexpr const char *kReload[] = {"init_stop", "init_restart", "init_start"};

sigset_t g_handled;
bool g_reload, g_stopping;
pid_t g_step; // the step running now

std::string initstop_step()
{
	char buf[4096];
	int fd = open("/proc/cmdline", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "";
	ssize_t n = read(fd, buf, sizeof buf - 1);
	close(fd);
	buf[n > 0 ? n : 0] = 0;
	for (char *w = strtok(buf, " \t\n"); w; w = strtok(nullptr, " \t\n"))
		if (strncmp(w, "initstop=", 9) == 0)
			return w + 9;
	return "";
}

void reap()
{
	while (waitpid(-1, nullptr, WNOHANG) > 0) {
	}
}

void finish(int how)
{
	sync();
	// Outside PID 1 (a sandbox test) the process ends instead of the machine.
	if (getpid() != 1)
		_exit(0);
	reboot(how);
	_exit(1);
}

void run_step(const char *name);

// Whether a child other than skip is still there (zombies are reaped first).
bool children_left(pid_t skip)
{
	while (waitpid(-1, nullptr, WNOHANG) > 0) {
	}
	DIR *d = opendir("/proc");
	if (!d)
		return false;
	bool found = false;
	pid_t self = getpid();
	while (dirent *e = readdir(d)) {
		pid_t pid = atoi(e->d_name);
		if (pid <= 0 || pid == skip)
			continue;
		char path[32], buf[256];
		snprintf(path, sizeof path, "/proc/%d/stat", pid);
		int fd = open(path, O_RDONLY | O_CLOEXEC);
		if (fd < 0)
			continue;
		ssize_t n = read(fd, buf, sizeof buf - 1);
		close(fd);
		buf[n > 0 ? n : 0] = 0;
		// "pid (name) state ppid": the name may hold blanks, so from the last ')'.
		const char *p = strrchr(buf, ')');
		int ppid = 0;
		if (p && sscanf(p + 1, " %*c %d", &ppid) == 1 && ppid == self) {
			found = true;
			break;
		}
	}
	closedir(d);
	return found;
}

// The children's work in the background (an asynchronous commit) gets 10
// seconds to finish; skip is not waited for.
void wait_children(pid_t skip)
{
	for (int i = 0; i < 200 && children_left(skip); i++)
		usleep(50000);
}

// The step in progress is left running: it may be the one that asked for
// the reboot.
void shutdown_now()
{
	pid_t interrupted = g_step;
	g_stopping = true;
	run_step("init_stop");
	wait_children(interrupted);
	finish(RB_AUTOBOOT);
}

// Waits for pid while reaping every other child; a SIGTERM does not wait for it.
void wait_for(pid_t pid)
{
	for (;;) {
		siginfo_t si;
		int sig = sigwaitinfo(&g_handled, &si);
		if (sig == SIGCHLD) {
			int st;
			pid_t got;
			bool done = false;
			while ((got = waitpid(-1, &st, WNOHANG)) > 0)
				if (got == pid)
					done = true;
			if (done || (got < 0 && errno == ECHILD))
				return;
		} else if (sig == SIGHUP) {
			g_reload = true;
		} else if (sig == SIGTERM && !g_stopping) {
			shutdown_now();
		}
	}
}

void run_step(const char *name)
{
	fprintf(stderr, "init: service %s start\n", name);
	pid_t pid = fork();
	if (pid == 0) {
		sigprocmask(SIG_UNBLOCK, &g_handled, nullptr);
		// A boot step gets the console and nothing else we may hold.
		close_range(3, ~0U, 0);
		execlp("service", "service", name, "start", static_cast<char *>(nullptr));
		fprintf(stderr, "init: cannot run service: %s\n", strerror(errno));
		_exit(127);
	}
	if (pid > 0) {
		pid_t outer = g_step;
		g_step = pid;
		wait_for(pid);
		g_step = outer;
	}
}

} // namespace

int main()
{
	sigemptyset(&g_handled);
	sigaddset(&g_handled, SIGCHLD);
	sigaddset(&g_handled, SIGHUP);
	sigaddset(&g_handled, SIGTERM);
	sigprocmask(SIG_BLOCK, &g_handled, nullptr);
	// Outside PID 1 orphans still come here to be reaped.
	prctl(PR_SET_CHILD_SUBREAPER, 1);
	if (!getenv("PATH"))
		setenv("PATH", "/sbin:/usr/sbin:/bin:/usr/bin", 1);

	std::string stop_after = initstop_step();
	for (const char *step : kBoot) {
		run_step(step);
		if (stop_after == step) {
			fprintf(stderr, "init: initstop=%s reached, powering off\n", step);
			wait_children(0);
			finish(RB_POWER_OFF);
		}
	}
	fprintf(stderr, "init: boot done\n");
	for (;;) {
		if (g_reload) {
			g_reload = false;
			for (const char *step : kReload)
				run_step(step);
			continue;
		}
		siginfo_t si;
		int sig = sigwaitinfo(&g_handled, &si);
		if (sig == SIGCHLD)
			reap();
		else if (sig == SIGHUP)
			g_reload = true;
		else if (sig == SIGTERM)
			shutdown_now();
	}
}
