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
	.put_file = sys_real_put_file,
};
constinit const SysOps *sys_ops = &sys_real;

namespace {

// Our lock files are safe from others in a directory of ours that nobody else
// can write, or that is sticky (others may add names but not take ours).
bool lock_dir_closed(const struct stat &st)
{
	return S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
	       (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX));
}

bool lock_file_ours(const struct stat &st)
{
	return S_ISREG(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH)) &&
	       st.st_nlink == 1;
}

} // namespace

int sys_real_lock_in(const char *dir, const char *name)
{
	if (!name || !*name || strchr(name, '/'))
		return -1;
	if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
		orvane_loginfo("lock", "%s: %s", dir, strerror(errno));
		return -1;
	}
	struct stat st;
	if (lstat(dir, &st) != 0 || !lock_dir_closed(st)) {
		orvane_loginfo("lock", "%s is no directory that only we can write, %s not locked", dir, name);
		return -1;
	}
	// Whatever else sits at the name (a link, another user's file, a second
	// name of some file) is removed and the file made afresh; a name taken
	// from us while we waited for the lock is locked again.
	std::string path = std::string(dir) + "/" + name + ".lock";
	for (int tries = 0; tries < 8; tries++) {
		int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
		if (fd < 0 && errno != ELOOP && errno != EISDIR && errno != ENXIO)
			break;
		struct stat own, now;
		if (fd < 0 || fstat(fd, &own) != 0 || !lock_file_ours(own)) {
			if (fd >= 0)
				close(fd);
			if (unlink(path.c_str()) != 0 && rmdir(path.c_str()) != 0)
				break;
			continue;
		}
		int rc;
		while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
		}
		if (rc != 0) {
			close(fd);
			break;
		}
		if (lstat(path.c_str(), &now) == 0 && now.st_dev == own.st_dev && now.st_ino == own.st_ino)
			return fd;
		close(fd);
	}
	orvane_loginfo("lock", "%s: %s, no lock to be had", path.c_str(), strerror(errno));
	return -1;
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

int sys_real_put_file(const char *path, std::string_view data, mode_t mode, bool append)
{
	int fd = append ? open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC)
			: open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
	if (fd < 0)
		return -errno;
	// A file that was already there keeps its old mode through O_CREAT.
	int rc = append || fchmod(fd, mode) == 0 ? 0 : -errno;
	if (rc == 0)
		rc = write_all(fd, data);
	if (close(fd) != 0 && rc == 0)
		rc = -EIO;
	return rc;
}
