// The real table of the platform seam, the root-only locks and the log line.
#include "platform/sys.h"
#include "platform/shutils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

constexpr SysOps sys_real = {
	.run = sys_real_run,
	.start = sys_real_start,
	.pidof = sys_real_pidof,
	.killall = sys_real_killall,
	.kill = sys_real_kill,
	.waitfordead = sys_real_waitfordead,
	.write_proc = sys_real_write_proc,
	.read_file = sys_real_read_file,
	.write_file = sys_real_write_file,
	.exists = sys_real_exists,
	.lock = sys_real_lock,
	.unlock = sys_real_unlock,
	.log = sys_real_log,
};
constinit const SysOps *sys_ops = &sys_real;

int sys_real_lock_in(const char *dir, const char *name)
{
	if (!name || !*name || strchr(name, '/'))
		return -1;
	// A lock that others can create or replace lets them block root's writer.
	if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
		orvane_loginfo("lock", "%s: %s", dir, strerror(errno));
		return -1;
	}
	struct stat st;
	if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
	    (st.st_mode & (S_IWGRP | S_IWOTH))) {
		orvane_loginfo("lock", "%s is no directory that only we can write, %s not locked", dir, name);
		return -1;
	}
	std::string path = std::string(dir) + "/" + name + ".lock";
	int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0) {
		orvane_loginfo("lock", "%s: %s", path.c_str(), strerror(errno));
		return -1;
	}
	while (flock(fd, LOCK_EX) != 0) {
		if (errno != EINTR) {
			orvane_loginfo("lock", "%s: %s", path.c_str(), strerror(errno));
			close(fd);
			return -1;
		}
	}
	return fd;
}

int sys_real_lock(const char *name) { return sys_real_lock_in("/var/lock", name); }

void sys_real_unlock(int handle)
{
	if (handle >= 0)
		close(handle);
}

void sys_real_log(const char *tag, const char *msg)
{
	openlog(tag && *tag ? tag : "service", 0, LOG_DAEMON);
	syslog(LOG_INFO, "%s", msg);
	closelog();
	orvane_debug(DEBUG_GENERAL, "%s: %s\n", tag ? tag : "", msg);
}
