// Word lists, records, files, kernel modules and the addresses derived from
// the settings.
#include "platform/shutils.h"
#include "platform/flash.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/sys.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// ---- Word lists and records --------------------------------------------------

void append_vformat(std::string *out, const char *fmt, va_list ap)
{
	// The starting length is kept so the fast path can be undone. "%d and %5d" first appends the
	// number and " and ", then meets a conversion it does not know, cuts the text back to this
	// length and formats everything anew.
	size_t start = out->size();
	va_list args;
	// The caller's ap is read only through copies, because up to three passes may walk the same
	// arguments: the direct one, the try into buf and the one for long text.
	va_copy(args, ap);
	for (const char *p = fmt;;) {
		const char *pct = strchr(p, '%');
		if (!pct) {
			out->append(p);
			va_end(args);
			return;
		}
		out->append(p, pct - p);
		if (pct[1] == 's') {
			const char *s = va_arg(args, const char *);
			out->append(s ? s : "(null)");
		} else if (pct[1] == 'd') {
			// An int needs at most 11 characters with its sign, so to_chars cannot run out of
			// room. It writes no terminator, hence the length from r.ptr.
			char num[16];
			auto r = std::to_chars(num, num + sizeof num, va_arg(args, int));
			out->append(num, r.ptr - num);
		} else {
			// "%%", flags, widths, length modifiers and a '%' at the very end all land here.
			break;
		}
		p = pct + 2;
	}
	va_end(args);
	// Another conversion: the whole text again, by vsnprintf.
	out->resize(start);
	char buf[512];
	va_copy(args, ap);
	int n = vsnprintf(buf, sizeof buf, fmt, args);
	va_end(args);
	if (n <= 0)
		return;
	if (static_cast<size_t>(n) < sizeof buf) {
		out->append(buf, n);
		return;
	}
	// One byte more than the text, since vsnprintf writes a terminator too. With start 10 and n
	// 600 the string grows to 611 and is then cut to 610.
	out->resize(start + n + 1);
	va_copy(args, ap);
	vsnprintf(out->data() + start, n + 1, fmt, args);
	va_end(args);
	out->resize(start + n);
}

namespace {

// The shared step of foreach_first and foreach_last. The returned cursor stands on the delimiter
// after the word, or on the terminator, so the next call can go on from it. With size 4, "abcd ef"
// yields "ef": "abcd" would need five bytes. With size 0 no word fits and nothing is written.
const char *next_word(const char *p, char *word, const char *delims, size_t size)
{
	if (!delims)
		delims = " ";
	// Cleared before the search, because an empty word is how the caller's loop learns that the
	// list has ended.
	if (size)
		word[0] = '\0';
	if (!p)
		return p;
	for (;;) {
		p += strspn(p, delims);
		if (!*p)
			return p;
		size_t len = strcspn(p, delims);
		if (len < size) {
			memcpy(word, p, len);
			word[len] = '\0';
			return p + len;
		}
		p += len; // does not fit: skipped whole, never cut
	}
}

} // namespace

const char *foreach_first(const char *list, char *word, const char *delims, size_t size)
{
	return next_word(list, word, delims, size);
}

const char *foreach_last(const char *cursor, char *word, const char *delims, size_t size)
{
	return next_word(cursor, word, delims, size);
}

// Walks field by field from the start, with pos at the field's first character and end at its
// delimiter. For "a>b:c" and ">:", index 1 gives pos 2 and end 3, so "b". The view points into
// entry and is valid only as long as that text is.
std::optional<std::string_view> entry_field(std::string_view entry, int idx, std::string_view delims)
{
	if (idx < 0)
		return std::nullopt;
	size_t pos = 0;
	for (int i = 0;; i++) {
		// One delimiter: one memchr, not one per character.
		size_t end =
			delims.size() == 1 ? entry.find(delims[0], pos) : entry.find_first_of(delims, pos);
		if (end == std::string_view::npos)
			end = entry.size();
		if (i == idx) {
			if (end == pos)
				return std::nullopt;
			return entry.substr(pos, end - pos);
		}
		// This was the last field and idx was not reached. A record ending in a delimiter takes
		// one more turn, with pos equal to the size, and finds an empty last field.
		if (end == entry.size())
			return std::nullopt;
		pos = end + 1;
	}
}

char *getentrybyidx_ds(char *buf, size_t size, const char *entry, int idx, const char *delims)
{
	if (!buf || !size || !entry)
		return nullptr;
	auto field = entry_field(entry, idx, delims ? delims : ">:");
	// The longest field that fits has size - 1 characters. When null is returned, buf is
	// unchanged.
	if (!field || field->size() >= size)
		return nullptr;
	memcpy(buf, field->data(), field->size());
	buf[field->size()] = '\0';
	return buf;
}

char *getentrybyidx_s(char *buf, size_t size, const char *entry, int idx)
{
	return getentrybyidx_ds(buf, size, entry, idx, ">:");
}

char *strspcattach(char *buf, size_t size, const char *word)
{
	if (!buf || !word || !size)
		return buf;
	size_t len = strlen(buf), wlen = strlen(word);
	// Old text, a blank if there is old text, the word and the terminator: "ab" plus "cd" needs 2
	// + 1 + 2 + 1 = 6 bytes. buf must already hold a terminated string, even if an empty one.
	size_t need = len + (len ? 1 : 0) + wlen + 1;
	if (need > size)
		return buf;
	if (len)
		buf[len++] = ' ';
	memcpy(buf + len, word, wlen + 1);
	return buf;
}

char *chomp(char *s)
{
	if (!s)
		return s;
	size_t len = strlen(s);
	while (len && (s[len - 1] == '\n' || s[len - 1] == '\r'))
		s[--len] = '\0';
	return s;
}

// ---- Kernel modules ------------------------------------------------------------

namespace {

void each_module(const char *tool, const char *list)
{
	for_each_word(list ? list : "", [&](std::string_view m) {
		// The word is a view into the list without a terminator, so argv needs a copy. The call
		// waits for the tool to end, which lets a later module depend on an earlier one.
		std::string name(m);
		const char *argv[] = {tool, name.c_str(), nullptr};
		_evalpid(argv, ">/dev/null", 0, nullptr);
	});
}

} // namespace

void insmod(const char *list) { each_module("insmod", list); }
void rmmod(const char *list) { each_module("rmmod", list); }

// ---- Files ---------------------------------------------------------------------

namespace {

int write_fd(const char *path, int flags, const char *value)
{
	int fd = open(path, flags | O_CLOEXEC, 0644);
	if (fd < 0)
		return -1;
	size_t len = value ? strlen(value) : 0;
	// The value goes out in a single write, and a short one counts as failure instead of being
	// continued, since a /proc file may take each write as a complete value. A null or empty value
	// makes no write call at all; opened with O_TRUNC, the file is then simply left empty.
	ssize_t n = len ? write(fd, value, len) : 0;
	int rc = (n == static_cast<ssize_t>(len)) ? 0 : -1;
	// Some file systems report a failed write only at close.
	if (close(fd) != 0)
		rc = -1;
	return rc;
}

} // namespace

int sys_real_write_proc(const char *path, const char *value, bool create)
{
	return path ? write_fd(path, create ? O_WRONLY | O_CREAT | O_TRUNC : O_WRONLY, value) : -1;
}

int writeproc(const char *path, const char *value) { return sys_ops->write_proc(path, value, false); }

namespace {

// A key below base: dotted keys are converted, keys given with slashes are
// taken as they are, since interface names ("eth0.1") may hold dots.
int write_proc_key(const char *base, const char *key, const char *value)
{
	if (!key)
		return -1;
	// "ipv4.ip_forward" becomes "ipv4/ip_forward", while "ipv4/conf/eth0.1/rp_filter" stays as it
	// is because it already has slashes.
	std::string k = key;
	if (k.find('/') == std::string::npos)
		for (char &c : k)
			if (c == '.')
				c = '/';
	// A ".." part would lead out of base. Dotted keys have no dots left by now, so this concerns
	// keys given with slashes.
	if (k.find("..") != std::string::npos)
		return -1;
	return writeproc((std::string(base) + k).c_str(), value);
}

} // namespace

int writeprocsys(const char *key, const char *value) { return write_proc_key("/proc/sys/", key, value); }
int writeprocsysnet(const char *key, const char *value)
{
	return write_proc_key("/proc/sys/net/", key, value);
}

int writestr(const char *path, const char *value) { return sys_ops->write_proc(path, value, true); }

int writeint(const char *path, int value)
{
	char buf[16];
	snprintf(buf, sizeof buf, "%d", value);
	return writestr(path, buf);
}

bool sys_real_exists(const char *path)
{
	// stat follows links, so a link whose target is missing counts as absent.
	struct stat st;
	return path && stat(path, &st) == 0;
}

int f_exists(const char *path) { return sys_ops->exists(path); }

bool read_fd(int fd, std::string *out)
{
	out->clear();
	// To end of file, whatever the size says: /proc and /sys files report 0 or 4096.
	char buf[16384];
	ssize_t n;
	// Two ways out: n is 0 at the end of the file, or negative on an error other than an
	// interruption. In the second case the part already read is thrown away, so a caller does not
	// mistake it for the whole file.
	while ((n = read(fd, buf, sizeof buf)) != 0) {
		if (n > 0)
			out->append(buf, static_cast<size_t>(n));
		else if (errno != EINTR)
			break;
	}
	if (n == 0)
		return true;
	out->clear();
	return false;
}

bool sys_real_read_file(const char *path, std::string *out, int flags)
{
	out->clear();
	int fd = open(path, O_RDONLY | O_CLOEXEC | flags);
	if (fd < 0)
		return false;
	bool ok = read_fd(fd, out);
	// close may change errno, and callers use the value left by the failed read.
	int err = errno;
	close(fd);
	errno = err;
	return ok;
}

bool read_text(const char *path, std::string *out, int flags)
{
	return path && sys_ops->read_file(path, out, flags);
}

pid_t fork_daemon()
{
	pid_t pid = fork();
	// The parent leaves here, and so does a failed fork with -1. Everything below runs in the
	// child only.
	if (pid != 0)
		return pid;
	setsid();
	if (chdir("/") != 0)
		perror("/");
	int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
	if (fd >= 0) {
		dup2(fd, 0);
		dup2(fd, 1);
		dup2(fd, 2);
		// If the caller had a standard descriptor closed, open may have returned 0, 1 or 2 itself,
		// and that one has to stay open.
		if (fd > 2)
			close(fd);
	}
	return 0;
}

int write_all(int fd, std::string_view data)
{
	const char *p = data.data();
	size_t left = data.size();
	while (left) {
		ssize_t n = write(fd, p, left);
		if (n < 0 && errno == EINTR)
			continue;
		// A write of 0 bytes is treated as an error too, since trying again could loop forever.
		if (n <= 0)
			return -EIO;
		p += n;
		left -= static_cast<size_t>(n);
	}
	return 0;
}

int sys_real_write_file(const char *path, std::string_view data, mode_t mode, bool durable)
{
	// The temporary name lies beside the target because rename works only within one file system.
	// Readers of path see the old content or the new, not a half-written file.
	std::string tmp = std::string(path) + ".XXXXXX";
	int fd = mkostemp(tmp.data(), O_CLOEXEC);
	if (fd < 0)
		return -errno;
	int rc = 0;
	// mkostemp creates the file with 0600. fchmod sets the wanted mode exactly, without the umask
	// taking bits away.
	if (fchmod(fd, mode) != 0)
		rc = -errno;
	if (rc == 0)
		rc = write_all(fd, data);
	// The data must reach storage before the new name does; otherwise a power cut could leave path
	// naming an empty or partial file.
	if (rc == 0 && durable && fsync(fd) != 0)
		rc = -errno;
	// The descriptor is closed in any case, but an earlier error is kept as the result.
	if (close(fd) != 0 && rc == 0)
		rc = -EIO;
	if (rc == 0 && rename(tmp.c_str(), path) != 0)
		rc = -errno;
	// After a failure path still has its old content and only the temporary file has to go.
	if (rc != 0)
		unlink(tmp.c_str());
	return rc;
}

int write_file_atomic(const char *path, std::string_view data, mode_t mode, bool durable)
{
	return path ? sys_ops->write_file(path, data, mode, durable) : -EINVAL;
}

int write_fifo(const char *path, std::string_view data, int timeout_ms)
{
	if (!path)
		return -EINVAL;
	timespec start;
	// The monotonic clock keeps the limit right when the system time is set while waiting.
	clock_gettime(CLOCK_MONOTONIC, &start);
	for (;;) {
		int err;
		// Non-blocking: with no reader the open fails at once (ENXIO) instead
		// of waiting for one; never created, never through a link.
		int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
		if (fd >= 0) {
			struct stat st;
			// Checked on the open descriptor, before anything is written, so the test and the
			// write concern the same file. A regular file would open just as well and have its
			// start overwritten.
			if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
				close(fd);
				return -EINVAL;
			}
			ssize_t n = write(fd, data.data(), data.size());
			err = n < 0 ? errno : 0;
			close(fd);
			if (n == static_cast<ssize_t>(data.size()))
				return 0;
			// Part of the data is already in the pipe. Sending it all again would give the reader
			// that part twice, so this is not retried. Up to PIPE_BUF bytes, a non-blocking write
			// goes in whole or fails with EAGAIN.
			if (n >= 0)
				return -EIO;
		} else {
			err = errno;
		}
		// A reader that is still starting: the FIFO may not exist yet, have
		// no reader yet, or be full for a moment.
		if (err != ENOENT && err != ENXIO && err != EAGAIN && err != EINTR)
			return -err;
		timespec now;
		clock_gettime(CLOCK_MONOTONIC, &now);
		// The nanosecond difference may be negative and the sum still comes out right: from 5.9 s
		// to 7.1 s it is 2000 - 800 = 1200 ms.
		long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
		if (elapsed >= timeout_ms)
			return -err;
		// The last pause is shortened to end at the limit: with timeout_ms 250 and 200 ms gone it
		// is 50 ms. A timeout of 0 returns above after a single attempt.
		long pause = std::min(100L, timeout_ms - elapsed);
		timespec ts = {pause / 1000, (pause % 1000) * 1000000};
		nanosleep(&ts, nullptr);
	}
}

void *orvane_malloc(size_t size) { return malloc(size); }

// ---- Addresses and settings-derived names -------------------------------------

const char *get_lan_ipaddr() { return nvram_safe_get("lan_ipaddr"); }
const char *get_lan_netmask() { return nvram_safe_get("lan_netmask"); }
// The address the router's WAN traffic leaves with: the tunnel's own address
// while a PPTP or L2TP session is up (wan_ipaddr then still names the link
// under it), else wan_ipaddr.
const char *get_wan_ipaddr()
{
	const char *proto = nvram_safe_get("wan_proto");
	const char *tunnel = !strcmp(proto, "pptp")   ? "pptp_get_ip"
			     : !strcmp(proto, "l2tp") ? "l2tp_get_ip"
						      : nullptr;
	// An address in the settings is not enough, since it may outlast its session; the link file
	// has to exist as well.
	if (tunnel && *nvram_safe_get(tunnel) && check_wan_link(0))
		return nvram_safe_get(tunnel);
	return nvram_safe_get("wan_ipaddr");
}

namespace {

// Connection types whose link is a PPP interface.
bool ppp_based(const char *proto)
{
	static const char *const kinds[] = {"pppoe", "pptp", "l2tp", "pppoe_dual", "3g", "pppoa"};
	for (const char *k : kinds)
		if (strcmp(proto, k) == 0)
			return true;
	return false;
}

const char *wireless_client(const char *mode)
{
	// One buffer for getSTA and getWET: the next call that finds a radio overwrites the name, so a
	// caller who needs it longer has to copy it. When several radios match, the lowest number
	// wins.
	static char name[16];
	for (int i = 0; i < 3; i++) {
		if (nvram_nmatch(mode, "wlan%d_mode", i)) {
			snprintf(name, sizeof name, "wlan%d", i);
			return name;
		}
	}
	return nullptr;
}

} // namespace

const char *getSTA() { return wireless_client("sta"); }
const char *getWET() { return wireless_client("wet"); }

char *safe_get_wan_face(char *buf)
{
	const char *proto = nvram_safe_get("wan_proto");
	const char *face;
	// The PPP test comes first: with PPPoE over a wireless client, traffic leaves through the PPP
	// interface and not the radio.
	if (ppp_based(proto)) {
		// wan_iface names the physical port under the PPP link; the link
		// itself is what pppd reported, ppp0 until it did.
		face = nvram_safe_get("pppd_pppifname");
		if (!valid_ifname(face))
			face = "ppp0";
	} else if (const char *sta = getSTA()) {
		face = sta;
	} else {
		face = nvram_safe_get("wan_ifname");
	}
	// 16 bytes is the kernel's size for an interface name with its terminator; a longer setting is
	// cut to 15 characters.
	snprintf(buf, 16, "%s", face);
	return buf;
}

// ---- WAN resolver, callbacks and busy check ----------------------------------------

namespace {

// A domain for the search line: labels of letters, digits and '-', not
// starting or ending with '-', dot-separated, 253 characters at most.
bool valid_domain(std::string_view d)
{
	if (d.empty() || d.size() > 253)
		return false;
	size_t label = 0;
	// Starting as if after a dot makes the first label obey the same rule as the others: label is
	// 0, so a leading '.' or '-' is refused. "a-.b" fails at the dot because prev is '-', and "a."
	// fails in the final test.
	char prev = '.';
	for (char c : d) {
		if (c == '.') {
			if (label == 0 || prev == '-')
				return false;
			label = 0;
		} else if (isalnum(static_cast<unsigned char>(c)) || c == '-') {
			if (c == '-' && label == 0)
				return false;
			// DNS allows 63 characters in a label.
			if (++label > 63)
				return false;
		} else {
			return false;
		}
		prev = c;
	}
	return prev != '-' && prev != '.';
}

// 4 or 6 for an address text of that family, 0 for anything else.
int address_family(std::string_view word)
{
	char buf[INET6_ADDRSTRLEN + 1];
	// INET6_ADDRSTRLEN already counts the terminator, so a longer word cannot be an address. The
	// copy is needed because inet_pton wants terminated text.
	if (word.size() >= sizeof buf)
		return 0;
	memcpy(buf, word.data(), word.size());
	buf[word.size()] = '\0';
	unsigned char bin[sizeof(in6_addr)];
	if (inet_pton(AF_INET, buf, bin) == 1)
		return 4;
	if (inet_pton(AF_INET6, buf, bin) == 1)
		return 6;
	return 0;
}

} // namespace

std::string get_dns_list(int which)
{
	std::string v4, v6;
	// Duplicates are found by comparing text, so one IPv6 address spelled in two ways stays in
	// twice. A match empties word, which then stops the append.
	auto add = [](std::string &list, std::string_view word) {
		for_each_word(list, [&](std::string_view have) {
			if (have == word)
				word = {};
		});
		if (word.empty())
			return;
		if (!list.empty())
			list += ' ';
		list.append(word);
	};
	auto take = [&](const char *key) {
		for_each_word(
			nvram_safe_get(key),
			[&](std::string_view w) {
				int fam = address_family(w);
				if (fam == 4)
					add(v4, w);
				else if (fam == 6)
					add(v6, w);
			},
			" \t\r\n");
	};
	take("wan_dns");
	take("wan_get_dns");
	if (nvram_matchi("ipv6_enable", 1))
		take("ipv6_get_dns");
	if (which == 0)
		return v4;
	if (which == 2)
		return v6;
	// The blank goes in only between two non-empty lists, so the result never begins or ends with
	// one.
	if (!v4.empty() && !v6.empty())
		v4 += ' ';
	return v4 + v6;
}

int dns_to_resolv()
{
	std::string servers;
	// The temporary list lives until the whole call is over, so the views handed to the lambda
	// stay valid.
	for_each_word(get_dns_list(1),
		      [&](std::string_view w) { servers.append("nameserver ").append(w).append("\n"); });
	std::string conf;
	const char *domain = nvram_safe_get("wan_get_domain");
	if (valid_domain(domain))
		conf.append("search ").append(domain).append("\n");
	conf += servers.empty() ? "nameserver 127.0.0.1\n" : servers;
	int r1 = write_file_atomic("/tmp/resolv.dnsmasq", servers, 0644);
	int r2 = write_file_atomic("/tmp/resolv.conf", conf, 0644);
	// Both files are attempted even if the first fails, so one error does not leave the other file
	// out of date.
	return r1 ? r1 : r2;
}

int check_action()
{
	const char *action = nvram_safe_get("action_service");
	if (!*action)
		return 0;
	static const char *const kConnect[] = {"start_pppoe", "start_pppoe_1", "start_pptp", "start_l2tp"};
	for (const char *c : kConnect)
		if (strcmp(action, c) == 0)
			return 0;
	return 1;
}

int check_wan_link(int num) { return f_exists(num == 0 ? "/tmp/ppp/link" : "/tmp/ppp/link_1") ? 1 : 0; }

const char *getenv_nospace(const char *name)
{
	const char *value = name ? getenv(name) : nullptr;
	if (!value)
		return nullptr;
	// Every answer stays valid until exit (a deque never moves its elements).
	static std::deque<std::string> kept;
	std::string &out = kept.emplace_back();
	// The limit counts the characters kept, not those read: dropped blanks do not use it up.
	for (const char *p = value; *p && out.size() < 127; p++) {
		unsigned char c = static_cast<unsigned char>(*p);
		if (!isspace(c) && !iscntrl(c))
			out += *p;
	}
	return out.c_str();
}

int isvlan(const char *ifname)
{
	// The listing's own table is not an interface.
	if (!ifname || !valid_ifname(ifname) || strcmp(ifname, "config") == 0)
		return 0;
	std::string path = std::string("/proc/net/vlan/") + ifname;
	return f_exists(path.c_str()) ? 1 : 0;
}

int getmask(const char *mask)
{
	in_addr a;
	if (!mask || inet_pton(AF_INET, mask, &a) != 1)
		return 0;
	uint32_t m = ntohl(a.s_addr);
	int bits = 0;
	while (bits < 32 && (m & (0x80000000u >> bits)))
		bits++;
	return bits;
}

int get_single_ip(const char *addr, int i)
{
	if (!addr || i < 0 || i > 3)
		return 0;
	const char *p = addr;
	for (int n = 0; n < i; n++) {
		p = strchr(p, '.');
		if (!p)
			return 0;
		p++;
	}
	return atoi(p);
}

// ---- Service configuration paths and time zone -----------------------------------

char *getdefaultconfig(const char *svc, char *buf, size_t size, const char *file)
{
	(void)svc;
	if (!size)
		return buf;
	std::string own = std::string("/jffs/etc/") + file;
	// Both conditions count: without the mounted file system a file found under /jffs is not used.
	if (jffs_mounted() && f_exists(own.c_str()))
		snprintf(buf, size, "%s", own.c_str());
	else
		snprintf(buf, size, "/tmp/%s", file);
	return buf;
}

void update_timezone()
{
	const char *tz = nvram_safe_get("time_zone");
	if (!*tz || strlen(tz) > 63)
		return;
	for (const char *p = tz; *p; p++)
		if (iscntrl(static_cast<unsigned char>(*p)))
			return;
	setenv("TZ", tz, 1);
	// setenv alone changes only the environment; tzset makes the C library take the new zone over.
	tzset();
}
