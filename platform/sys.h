// The platform seam: every command the controller runs, every process it
// finds or signals and every system file it reads or writes goes through
// sys_ops. The public helpers of shutils.h (eval_va, _evalpid, pidof,
// killall, writeproc, read_text, write_file_atomic, ...) call it, so unit
// tests swap in a recording fake (tests/platform/fake_sys.h) for all handlers.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

struct SysOps {
	/// Runs argv and waits (redirect and timeout as _evalpid): exit status.
	int (*run)(const char *const argv[], const char *redirect, int timeout);
	/// Starts argv in the background: 0 and *pid, or EVAL_NOEXEC.
	int (*start)(const char *const argv[], const char *redirect, pid_t *pid);
	/// Main process of the name, -1 when none runs.
	pid_t (*pidof)(const char *name);
	/// sig to every process of the name: 0 when any was signalled.
	int (*killall)(const char *name, int sig);
	/// sig to one process: 0 or -1.
	int (*kill)(pid_t pid, int sig);
	/// Waits at most secs for every process of the name to end: 0, or -1 at the limit.
	int (*waitfordead)(const char *name, int secs);
	/// Writes value into an existing file (/proc, /sys); with create, creates or truncates it.
	int (*write_proc)(const char *path, const char *value, bool create);
	/// Whole file into out; flags are added to the open flags (O_NOFOLLOW). false when unreadable.
	bool (*read_file)(const char *path, std::string *out, int flags);
	/// Temporary file beside path with mode, written, fsynced when durable, renamed: 0 or -errno.
	int (*write_file)(const char *path, std::string_view data, mode_t mode, bool durable);
	/// Whether path exists (stat).
	bool (*exists)(const char *path);
	/// Exclusive lock of a name in the root-only lock directory (/var/lock): a handle, -1 on failure.
	int (*lock)(const char *name);
	void (*unlock)(int handle);
	/// One line of the system log under tag.
	void (*log)(const char *tag, const char *msg);
	/// Writes data into path in place (no temporary file), never through a link:
	/// created or truncated with mode, or appended to a file that must exist. 0 or -errno.
	int (*put_file)(const char *path, std::string_view data, mode_t mode, bool append);
};

/// The running system (a constant table).
extern const SysOps sys_real;
/// What product code goes through: &sys_real unless a test put its fake here.
extern const SysOps *sys_ops;

// The rows of sys_real, for fakes that pass some operations through.
int sys_real_run(const char *const argv[], const char *redirect, int timeout);
int sys_real_start(const char *const argv[], const char *redirect, pid_t *pid);
pid_t sys_real_pidof(const char *name);
int sys_real_killall(const char *name, int sig);
int sys_real_kill(pid_t pid, int sig);
int sys_real_waitfordead(const char *name, int secs);
int sys_real_write_proc(const char *path, const char *value, bool create);
bool sys_real_read_file(const char *path, std::string *out, int flags);
int sys_real_write_file(const char *path, std::string_view data, mode_t mode, bool durable);
bool sys_real_exists(const char *path);
/// Locks dir/name.lock (dir created 0755 when missing, refused unless it is a
/// directory of ours that group and others cannot write).
int sys_real_lock_in(const char *dir, const char *name);
int sys_real_lock(const char *name);
void sys_real_unlock(int handle);
void sys_real_log(const char *tag, const char *msg);
int sys_real_put_file(const char *path, std::string_view data, mode_t mode, bool append);
