// Processes by name, read from /proc. Daemons are known by their name only,
// so these walks are how every service finds, signals and waits for them.
#include "platform/shutils.h"
#include "platform/sys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kCommLen = 15; // the kernel keeps 15 characters of a name

struct ProcInfo {
	pid_t pid;
	pid_t ppid;
	char state;
	unsigned long long start;
	std::string comm;
};

bool read_stat(pid_t pid, ProcInfo *p)
{
	char path[32];
	std::string text;
	snprintf(path, sizeof path, "/proc/%d/stat", pid);
	if (!sys_real_read_file(path, &text, 0) || text.empty())
		return false;
	char *buf = text.data();
	// "pid (comm) state ppid ..." - comm may itself hold ')' or blanks.
	char *open_paren = strchr(buf, '(');
	char *close_paren = strrchr(buf, ')');
	if (!open_paren || !close_paren || close_paren < open_paren)
		return false;
	p->pid = pid;
	p->comm.assign(open_paren + 1, close_paren);
	char *rest = close_paren + 2;
	p->state = *rest;
	// Fields after comm: state(3) ppid(4) ... starttime(22).
	char *save = nullptr;
	int field = 3;
	for (char *tok = strtok_r(rest, " ", &save); tok; tok = strtok_r(nullptr, " ", &save), field++) {
		if (field == 4)
			p->ppid = static_cast<pid_t>(atoi(tok));
		else if (field == 22) {
			p->start = strtoull(tok, nullptr, 10);
			return true;
		}
	}
	return false;
}

// Whether one of the first words of the command line names the program:
// argv[0], or the script path a shebang interpreter was given.
bool cmdline_names(pid_t pid, std::string_view name)
{
	char path[32];
	std::string text;
	snprintf(path, sizeof path, "/proc/%d/cmdline", pid);
	if (!sys_real_read_file(path, &text, 0) || text.empty())
		return false;
	const char *p = text.data(), *end = p + text.size();
	for (int word = 0; word < 3 && p < end; word++) {
		std::string_view w(p);
		size_t slash = w.rfind('/');
		if ((slash == std::string_view::npos ? w : w.substr(slash + 1)) == name)
			return true;
		p += w.size() + 1;
	}
	return false;
}

// The kernel keeps 15 characters of a name: a comm of 15 may belong to any
// longer name ("process_monitor" to "process_monitor_x"), so such names are
// told apart by the command line.
bool name_matches(const ProcInfo &p, std::string_view name)
{
	if (name.size() < kCommLen)
		return p.comm == name;
	return p.comm == name.substr(0, kCommLen) && cmdline_names(p.pid, name);
}

// Live processes of that name, the caller left out: a routine that runs under
// a daemon's name must never signal itself.
std::vector<ProcInfo> find_processes(const char *name)
{
	std::vector<ProcInfo> found;
	if (!name || !*name)
		return found;
	DIR *d = opendir("/proc");
	if (!d)
		return found;
	pid_t self = getpid();
	while (dirent *e = readdir(d)) {
		if (e->d_name[0] < '1' || e->d_name[0] > '9')
			continue;
		pid_t pid = static_cast<pid_t>(atoi(e->d_name));
		ProcInfo p{};
		if (pid == self || !read_stat(pid, &p) || p.state == 'Z' || p.state == 'X')
			continue;
		if (name_matches(p, name))
			found.push_back(p);
	}
	closedir(d);
	return found;
}

} // namespace

pid_t sys_real_pidof(const char *name)
{
	std::vector<ProcInfo> found = find_processes(name);
	if (found.empty())
		return -1;
	// Daemons that fork helpers under their own name: the main process is the
	// one whose parent has another name (a reload sent to a helper would kill
	// it without reloading anything). The oldest such one wins.
	const ProcInfo *best = nullptr;
	for (const ProcInfo &p : found) {
		bool parent_same = false;
		for (const ProcInfo &q : found)
			parent_same |= q.pid == p.ppid;
		if (!parent_same &&
		    (!best || p.start < best->start || (p.start == best->start && p.pid < best->pid)))
			best = &p;
	}
	if (!best) {
		for (const ProcInfo &p : found)
			if (!best || p.start < best->start)
				best = &p;
	}
	return best->pid;
}

int sys_real_killall(const char *name, int sig)
{
	int rc = -1;
	for (const ProcInfo &p : find_processes(name)) {
		if (kill(p.pid, sig) == 0)
			rc = 0;
	}
	return rc;
}

int sys_real_kill(pid_t pid, int sig) { return kill(pid, sig); }

pid_t pidof(const char *name) { return sys_ops->pidof(name); }
int killall(const char *name, int sig) { return sys_ops->killall(name, sig); }
int killpid(pid_t pid, int sig) { return sys_ops->kill(pid, sig); }
