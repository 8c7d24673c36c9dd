// System utility layer: running commands, word lists, processes, kernel
// modules, /proc and /sys writes, logging, crash-report context. Commands,
// processes and files go through the platform seam (platform/sys.h).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// ---- Running commands ------------------------------------------------------

/// Result of a command killed because it outlived its timeout.
constexpr int EVAL_TIMEOUT = -110;
/// Result when the program could not be started (not found, not executable).
constexpr int EVAL_NOEXEC = 127;

/// Runs argv (no shell; found through PATH) with fds 0-2 only. redirect: null
/// (inherit), ">path" (truncate), ">>path" (append) or "path"; stdout and stderr
/// both go there. timeout in seconds, 0 for none. With ppid the child runs in the
/// background and its pid is stored (0, or EVAL_NOEXEC); otherwise returns its
/// exit status, 128+signal when a signal ended it, EVAL_NOEXEC when it could not
/// be started, or EVAL_TIMEOUT when it was killed at the timeout.
int _evalpid(const char *const argv[], const char *redirect, int timeout, pid_t *ppid);
/// _evalpid, then the start result logged under the program's name.
int _log_evalpid(const char *const argv[], const char *redirect, int timeout, pid_t *ppid);

/// eval_va("ip", "link", "set", ifname, "up") runs the command and waits; a null
/// argument (C style terminator) ends the vector early.
template <class... Args> int eval_va(const char *prog, Args... args)
{
	const char *argv[] = {prog, static_cast<const char *>(args)..., nullptr};
	return _evalpid(argv, nullptr, 0, nullptr);
}
template <class... Args> int log_eval_va(const char *prog, Args... args)
{
	const char *argv[] = {prog, static_cast<const char *>(args)..., nullptr};
	return _log_evalpid(argv, nullptr, 0, nullptr);
}

/// Command line through /bin/sh -c; exit status as for _evalpid.
int orvane_system(const char *cmd);
int sysprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/// The text as one single-quoted shell word.
std::string shell_quote(std::string_view s);

// ---- Word lists and records --------------------------------------------------

/// Appends the printf-formatted text to out, as vsnprintf would write it.
/// "%s" and "%d", the conversions text builders mostly use, are copied
/// directly: several times faster than vsnprintf, which takes any other.
void append_vformat(std::string *out, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

/// First word of list into word (at most size-1 bytes; a longer word is skipped
/// whole rather than cut). Returns the cursor for foreach_last; word is empty at
/// the end of the list. delims null means " ".
const char *foreach_first(const char *list, char *word, const char *delims, size_t size);
const char *foreach_last(const char *cursor, char *word, const char *delims, size_t size);

/// Calls fn(word) for every non-empty word of list (delims null means " ").
template <class Fn> void for_each_word(std::string_view list, Fn fn, std::string_view delims = " ")
{
	size_t pos = 0;
	while (pos < list.size()) {
		size_t end = delims.size() == 1 ? list.find(delims[0], pos) : list.find_first_of(delims, pos);
		if (end == std::string_view::npos)
			end = list.size();
		if (end > pos)
			fn(list.substr(pos, end - pos));
		pos = end + 1;
	}
}

/// Field idx of a record whose fields are separated by any of delims. Fields
/// keep their positions ("a>>c" has an empty field 1); an empty field, or one
/// beyond the last, is absent.
std::optional<std::string_view> entry_field(std::string_view entry, int idx, std::string_view delims);
/// Field idx into buf (fields split at '>' and ':'); null when absent or when it
/// does not fit.
char *getentrybyidx_s(char *buf, size_t size, const char *entry, int idx);
char *getentrybyidx_ds(char *buf, size_t size, const char *entry, int idx, const char *delims);
template <size_t N> char *getentrybyidx(char (&buf)[N], const char *entry, int idx)
{
	return getentrybyidx_s(buf, N, entry, idx);
}
template <size_t N> char *getentrybyidx_d(char (&buf)[N], const char *entry, int idx, const char *delims)
{
	return getentrybyidx_ds(buf, N, entry, idx, delims);
}

/// Appends word after one space (no space when buf is empty); nothing is
/// appended when it does not fit. Returns buf.
char *strspcattach(char *buf, size_t size, const char *word);
/// Strips trailing newline characters (and carriage returns). Returns s.
char *chomp(char *s);

// ---- Processes -----------------------------------------------------------------

/// Main process of that name: not a zombie, not the caller, and (when several
/// share the name) one whose parent has another name, the oldest of those.
/// Names of 15 characters or more (the kernel's comm holds 15) must also be
/// the base name of argv[0] or of a script's path on the command line.
/// -1 when none runs.
pid_t pidof(const char *name);
/// Every process of that name but the caller gets sig. 0 when any was signalled.
int killall(const char *name, int sig);
/// sig to one process: 0, or -1.
int killpid(pid_t pid, int sig);
/// Waits at most secs seconds for every process of the name to end (a look at
/// once, then polls from 1 ms doubling to 100 ms). 0 when none is left, -1 at
/// the limit.
int waitfordead(const char *name, int secs);

// ---- Kernel modules, /proc and files --------------------------------------------

/// Loads (removes) the space-separated modules in list order; failures ignored.
void insmod(const char *list);
void rmmod(const char *list);

/// Writes value into an existing file (no newline added, never created). 0, or
/// -1 when it cannot be written.
int writeproc(const char *path, const char *value);
int writeprocsys(const char *key, const char *value);    ///< key below /proc/sys, dots or slashes
int writeprocsysnet(const char *key, const char *value); ///< key below /proc/sys/net
/// As writeproc, but the file is created (0644) or truncated.
int writestr(const char *path, const char *value);
int writeint(const char *path, int value);
int f_exists(const char *path);
/// Whole file of any size into out (also /proc and /sys files); false (errno
/// set, out empty) when it cannot be read. flags are added to the open flags
/// (O_NOFOLLOW: a symlink is not read).
bool read_text(const char *path, std::string *out, int flags = 0);
/// The rest of an open file into out, as read_text (the descriptor stays open).
bool read_fd(int fd, std::string *out);
/// Into the background, away from the caller's terminal and session: forks;
/// the caller gets the child's pid, or -1; the child gets 0, in a session of
/// its own, in /, with its standard descriptors on /dev/null.
pid_t fork_daemon();
/// All of data to the descriptor, through interrupted and short writes; 0 or -EIO.
int write_all(int fd, std::string_view data);
/// Writes the file whole: temporary file in the same directory created with
/// mode, written, renamed over path (fsync first when durable). 0 or -errno.
int write_file_atomic(const char *path, std::string_view data, mode_t mode, bool durable = false);

/// Writes data in one write to the FIFO at path, opened without blocking:
/// while it is missing, has no reader or is full, tried again every 100 ms
/// for at most timeout_ms. 0, -EINVAL when path is no FIFO (nothing
/// written), else the -errno of the last attempt (-ENOENT, -ENXIO, ...).
int write_fifo(const char *path, std::string_view data, int timeout_ms);

/// Memory that is never freed (the process ends soon); null when none is left.
void *orvane_malloc(size_t size);

// ---- Addresses and settings-derived names -------------------------------------

const char *get_lan_ipaddr();
const char *get_lan_netmask();
/// The WAN address: pptp_get_ip / l2tp_get_ip while that tunnel's link is up
/// (/tmp/ppp/link), else wan_ipaddr.
const char *get_wan_ipaddr();
/// Current WAN interface into buf (at least 16 bytes). PPP-based connection
/// types: the PPP interface pppd reported (pppd_pppifname), else "ppp0"; else
/// the wireless client interface; else wan_ifname.
char *safe_get_wan_face(char *buf);
/// Prefix length of a dotted netmask (contiguous ones counted; 0 for garbage).
int getmask(const char *mask);
/// Octet i (0-3) of a dotted IPv4 address, 0 when absent.
int get_single_ip(const char *addr, int i);
/// The first radio (wlan0-wlan2) in client mode ("sta"), or null.
const char *getSTA();
/// The first radio in client-bridge mode ("wet"), or null.
const char *getWET();

// ---- WAN resolver, callbacks and busy check ----------------------------------------

/// The WAN's DNS servers as one space-separated list, deduplicated, in order:
/// the words of wan_dns, then of wan_get_dns, then (with ipv6_enable 1) of
/// ipv6_get_dns; words that are no IPv4 or IPv6 address are left out.
/// which: 0 the IPv4 ones, 1 all of them (IPv4 first), 2 the IPv6 ones.
std::string get_dns_list(int which);
/// Writes the resolver files whole (mode 0644): /tmp/resolv.dnsmasq holds a
/// "nameserver" line per server of get_dns_list(1); /tmp/resolv.conf holds
/// "search <wan_get_domain>" when that is a host name, the same lines, or
/// "nameserver 127.0.0.1" when there is no server. 0, or the -errno of the
/// first write that failed.
int dns_to_resolv();
/// Nonzero while a service action of the web interface runs (action_service
/// set), except the connect requests start_pppoe, start_pppoe_1, start_pptp and
/// start_l2tp: a leftover request must not lock out its link's callbacks.
int check_action();
/// 1 while the PPP link of WAN link n is up (pppd's /tmp/ppp/link for 0,
/// /tmp/ppp/link_1 for 1), else 0.
int check_wan_link(int num);
/// The variable's value without blanks (white space and control characters
/// dropped), at most 127 characters, in memory of its own per call; null when
/// the variable is unset.
const char *getenv_nospace(const char *name);
/// 1 when the interface is an 802.1Q VLAN interface (the kernel lists it in
/// /proc/net/vlan), else 0; 0 for a name that is no interface name.
int isvlan(const char *ifname);

// ---- Logging ----------------------------------------------------------------------

/// Informational line to the system log under tag.
void orvane_loginfo(const char *tag, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/// "daemon successfully started", or the failure, from an exit status.
void orvane_logstart(const char *tag, int status);
/// Trace line of a category; off unless the environment variable ORVANE_DEBUG
/// enables the category (numbers, e.g. "1,3", or "all"; read once per process).
/// Lines go to standard error, or appended to the file ORVANE_DEBUG_LOG names.
void orvane_debug(int category, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
bool orvane_debug_enabled(int category);

enum DebugCategory {
	DEBUG_GENERAL = 0,
	DEBUG_COMMANDS = 1,   ///< every command run
	DEBUG_DISPATCHER = 2, ///< service dispatcher
	DEBUG_HANDLERS = 3,   ///< every handler the dispatcher calls
};

// ---- Crash reporter -----------------------------------------------------------------

/// Arms the crash reporter: on SIGSEGV, SIGBUS, SIGABRT, SIGILL or SIGFPE the
/// current step and a backtrace are appended to /tmp/crash.log and go to standard
/// error and the system log, then the process dies of the same signal.
void airbag_init(int argc, char **argv, char **envp);
/// Names the step now running, for the crash report.
void airbag_setpostinfo(const char *text);

// ---- Service configuration paths and time zone -----------------------------------

/// Configuration path of a service: /jffs/etc/<file> when the flash file system
/// is mounted and that file exists (the user's own), else /tmp/<file>. buf.
char *getdefaultconfig(const char *svc, char *buf, size_t size, const char *file);
/// Applies the setting time_zone (a POSIX TZ text) to this process: TZ set
/// and tzset(); an unset or unsafe value leaves TZ as it is.
void update_timezone();
