// Settings store on LMDB. Two databases in one environment: "settings" (what
// show, getall and commit see) and "states" (change-detection records, never
// committed). Every operation is one transaction, so readers never block and a
// killed process leaves nothing half-written.
#include "platform/nvram.h"
#include "platform/nvram_image.h"
#include "platform/shutils.h"

#include <lmdb.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kMaxKey = 255;
constexpr size_t kMapSize = 64u << 20;

std::string g_rundir = "/tmp/nvram";
std::string g_persistdir = "/nvram";

MDB_env *g_env;
bool g_writable; // g_env was opened for writing
MDB_dbi g_settings, g_states;
MDB_txn *g_rtxn;  // reused read transaction (reset between operations)
MDB_txn *g_batch; // open write transaction of nvram_batch_begin
int g_batch_depth;
int g_batch_error; // first failed write of the open batch: the batch is then dropped
int g_open_error;  // why the store could not be opened (not retried in this process)

// Texts handed out by the get functions stay valid until exit: a caller may
// hold one across a later set of the same key. Every text ever handed out is
// kept in one arena; a key's latest text is reused while its value is unchanged.
struct Kept {
	const char *text;
	size_t len;
};
// Keys are looked up as they come, without a string built for each read.
struct KeyHash {
	using is_transparent = void;
	size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct TextArena {
	std::unordered_map<std::string, Kept, KeyHash, std::equal_to<>> latest;
	std::vector<std::unique_ptr<char[]>> all;
};

TextArena &arena()
{
	static auto *a = new TextArena;
	return *a;
}

const char *keep(std::string_view key, const char *data, size_t len)
{
	TextArena &a = arena();
	auto it = a.latest.find(key);
	if (it != a.latest.end() && it->second.len == len && memcmp(it->second.text, data, len) == 0)
		return it->second.text;
	auto copy = std::make_unique<char[]>(len + 1);
	memcpy(copy.get(), data, len);
	copy[len] = '\0';
	if (it == a.latest.end())
		it = a.latest.emplace(std::string(key), Kept{}).first;
	it->second = {copy.get(), len};
	a.all.push_back(std::move(copy));
	return it->second.text;
}

// LMDB results as 0 or a negative errno: its own codes are positive errnos or
// MDB_* values.
int store_errno(int rc)
{
	if (rc == 0)
		return 0;
	if (rc == MDB_MAP_FULL)
		return -ENOSPC;
	return rc > 0 ? -rc : -EIO;
}

int open_dbis(MDB_env *env, unsigned flags)
{
	MDB_txn *txn;
	int rc = mdb_txn_begin(env, nullptr, flags & MDB_CREATE ? 0 : MDB_RDONLY, &txn);
	if (rc)
		return rc;
	rc = mdb_dbi_open(txn, "settings", flags, &g_settings);
	if (!rc)
		rc = mdb_dbi_open(txn, "states", flags, &g_states);
	if (rc) {
		mdb_txn_abort(txn);
		return rc;
	}
	return mdb_txn_commit(txn);
}

// 0 or a negative errno. LMDB opens its data file without O_CLOEXEC: the
// descriptor is marked at once, or every program we start would inherit
// access to every setting.
int new_env(const char *dir, bool write, MDB_env **out)
{
	MDB_env *env;
	int rc = mdb_env_create(&env);
	if (rc)
		return store_errno(rc);
	mdb_env_set_maxdbs(env, 2);
	mdb_env_set_mapsize(env, kMapSize);
	// The run-time store is on tmpfs: syncing buys nothing there.
	rc = mdb_env_open(env, dir, MDB_NOTLS | MDB_NOSYNC | MDB_NOMETASYNC | (write ? 0 : MDB_RDONLY), 0600);
	mdb_filehandle_t fd;
	// FD_CLOEXEC is the only descriptor flag: nothing to keep of the old ones.
	if (rc == 0 && mdb_env_get_fd(env, &fd) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) < 0)
		rc = errno;
	if (rc) {
		mdb_env_close(env);
		return store_errno(rc);
	}
	*out = env;
	return 0;
}

// LMDB maps its lock file shared and writes into it: on a full tmpfs a page
// that cannot be backed kills the process with SIGBUS. The loader reserves
// the file first (larger than LMDB's own size, which it then keeps), so a full
// /tmp is an ENOSPC like any other.
constexpr off_t kLockFileSize = 64 << 10;

int reserve_lock_file(const std::string &dir)
{
	int fd = open((dir + "/lock.mdb").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (fd < 0)
		return -errno;
	int rc = posix_fallocate(fd, 0, kLockFileSize);
	close(fd);
	return -rc;
}

// First use after boot: build the run-time store in a private directory from
// the persistent image, then move it into place, so that no process ever opens
// a half-loaded store. A lock file keeps two first users from both loading.
// 0 or a negative errno.
int create_rundir()
{
	std::string lockpath = g_rundir + ".lock";
	int lock = open(lockpath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (lock < 0)
		return -errno;
	flock(lock, LOCK_EX);
	int rc = 0;
	std::string data = g_rundir + "/data.mdb";
	if (access(data.c_str(), F_OK) != 0) {
		std::string tmpl = g_rundir + ".XXXXXX";
		char *tmp = mkdtemp(tmpl.data());
		MDB_env *env = nullptr;
		rc = !tmp ? -errno : reserve_lock_file(tmp);
		if (rc == 0)
			rc = new_env(tmp, true, &env);
		if (rc == 0)
			rc = store_errno(open_dbis(env, MDB_CREATE));
		MDB_txn *txn;
		if (rc == 0 && (rc = store_errno(mdb_txn_begin(env, nullptr, 0, &txn))) == 0) {
			int put = 0;
			nvram_image_load(g_persistdir, [&](std::string_view name, std::string_view value) {
				MDB_val k{name.size(), const_cast<char *>(name.data())};
				MDB_val v{value.size(), const_cast<char *>(value.data())};
				if (put == 0)
					put = mdb_put(txn, g_settings, &k, &v, 0);
			});
			if (put)
				mdb_txn_abort(txn);
			rc = store_errno(put ? put : mdb_txn_commit(txn));
		}
		if (env)
			mdb_env_close(env);
		if (rc == 0 && rename(tmp, g_rundir.c_str()) != 0)
			rc = -errno;
		if (rc != 0 && tmp) {
			unlink((std::string(tmp) + "/data.mdb").c_str());
			unlink((std::string(tmp) + "/lock.mdb").c_str());
			rmdir(tmp);
		}
	}
	flock(lock, LOCK_UN);
	close(lock);
	return rc;
}

// 0 or a negative errno; a failure is kept for the rest of the process. A
// process that only reads opens the store read-only, which spares LMDB's write
// buffers (3 MB) and a descriptor; its first write opens the store anew.
int open_store(bool write)
{
	if (g_env && (g_writable || !write))
		return 0;
	if (g_open_error)
		return g_open_error;
	if (g_env) {
		if (g_rtxn)
			mdb_txn_abort(g_rtxn);
		g_rtxn = nullptr;
		mdb_env_close(g_env);
		g_env = nullptr;
	}
	std::string data = g_rundir + "/data.mdb";
	int rc = access(data.c_str(), F_OK) == 0 ? 0 : create_rundir();
	if (rc == 0)
		rc = new_env(g_rundir.c_str(), write, &g_env);
	g_writable = write;
	if (rc == 0 && (rc = store_errno(open_dbis(g_env, 0))) != 0) {
		mdb_env_close(g_env);
		g_env = nullptr;
	}
	if (rc) {
		g_open_error = rc;
		return rc;
	}
	int dead;
	mdb_reader_check(g_env, &dead); // slots of killed readers would pin old pages
	return 0;
}

// Runs fn inside a read transaction (or the open batch); fn returns an MDB
// code. 0 or a negative errno.
template <class Fn> int with_read(Fn fn)
{
	if (int rc = open_store(false))
		return rc;
	if (g_batch)
		return store_errno(fn(g_batch));
	int rc = g_rtxn ? mdb_txn_renew(g_rtxn) : mdb_txn_begin(g_env, nullptr, MDB_RDONLY, &g_rtxn);
	if (rc)
		return store_errno(rc);
	rc = fn(g_rtxn);
	mdb_txn_reset(g_rtxn);
	return store_errno(rc);
}

// Runs fn inside a write transaction (or the open batch); fn returns an MDB
// code. 0 or a negative errno. Inside a batch a failed write marks the whole
// batch failed, and a batch that could not begin writes nothing.
template <class Fn> int with_write(Fn fn)
{
	if (int rc = open_store(true))
		return rc;
	if (g_batch_depth > 0) {
		if (!g_batch)
			return g_batch_error ? g_batch_error : -EIO;
		int rc = store_errno(fn(g_batch));
		if (rc && !g_batch_error)
			g_batch_error = rc;
		return rc;
	}
	MDB_txn *txn;
	int rc = mdb_txn_begin(g_env, nullptr, 0, &txn);
	if (rc)
		return store_errno(rc);
	rc = fn(txn);
	if (rc) {
		mdb_txn_abort(txn);
		return store_errno(rc);
	}
	return store_errno(mdb_txn_commit(txn));
}

MDB_val mval(std::string_view s) { return MDB_val{s.size(), const_cast<char *>(s.data())}; }

bool read_value(MDB_txn *txn, MDB_dbi dbi, std::string_view key, std::string *out)
{
	MDB_val k = mval(key), v;
	if (key.empty() || key.size() > kMaxKey || mdb_get(txn, dbi, &k, &v))
		return false;
	if (out)
		out->assign(static_cast<const char *>(v.mv_data), v.mv_size);
	return true;
}

const char *vformat(char *buf, size_t size, const char *fmt, va_list ap)
{
	int n = vsnprintf(buf, size, fmt, ap);
	return n < 0 || static_cast<size_t>(n) >= size ? "" : buf;
}

// The n-forms build their key like printf; a key that does not fit is "",
// which no setting has.
#define FORMAT_KEY(name, fmt)                                                                                \
	char name##_buf[kMaxKey + 1];                                                                        \
	va_list ap;                                                                                          \
	va_start(ap, fmt);                                                                                   \
	const char *name = vformat(name##_buf, sizeof name##_buf, fmt, ap);                                  \
	va_end(ap)

// Record of the current values of the listed keys: per key "=value" or "!"
// (unset), NUL-separated, so that unset and empty are told apart.
std::string state_record(MDB_txn *txn, std::string_view list)
{
	std::string rec, value;
	size_t pos = 0;
	while (pos < list.size()) {
		size_t end = list.find_first_of(" \t\n", pos);
		if (end == std::string_view::npos)
			end = list.size();
		if (end > pos) {
			if (read_value(txn, g_settings, list.substr(pos, end - pos), &value)) {
				rec += '=';
				rec += value;
			} else {
				rec += '!';
			}
			rec += '\0';
		}
		pos = end + 1;
	}
	return rec;
}

// LMDB keys are limited to 511 bytes: long lists are keyed by a hash.
std::string state_key(char kind, std::string_view name)
{
	std::string key(1, kind);
	if (name.size() < 400)
		return key.append(name);
	unsigned long long h = 1469598103934665603ULL;
	for (unsigned char c : name)
		h = (h ^ c) * 1099511628211ULL;
	char hex[17];
	snprintf(hex, sizeof hex, "%016llx", h);
	return key.append(name.substr(0, 380)).append(hex);
}

int record_state(char kind, std::string_view list)
{
	std::string key = state_key(kind, list);
	// Mostly nothing changed: a look first, so that only a change takes the
	// writer's lock (the write below compares again).
	bool same = false;
	int looked = with_read([&](MDB_txn *txn) {
		std::string rec = state_record(txn, list), old;
		same = read_value(txn, g_states, key, &old) && old == rec;
		return 0;
	});
	if (looked == 0 && same)
		return 0;
	int changed = 0;
	int rc = with_write([&](MDB_txn *txn) {
		std::string rec = state_record(txn, list), old;
		changed = !read_value(txn, g_states, key, &old) || old != rec;
		if (!changed)
			return 0;
		MDB_val k = mval(key), v = mval(rec);
		return mdb_put(txn, g_states, &k, &v, 0);
	});
	// A store that cannot be read reports a change: a needless restart is
	// better than a service left running with old settings.
	return rc ? 1 : changed;
}

} // namespace

void nvram_set_paths(const char *rundir, const char *persistdir)
{
	nvram_close();
	if (rundir)
		g_rundir = rundir;
	if (persistdir)
		g_persistdir = persistdir;
	g_open_error = 0;
}

const char *nvram_rundir() { return g_rundir.c_str(); }
const char *nvram_persistdir() { return g_persistdir.c_str(); }

void nvram_close()
{
	if (g_batch)
		mdb_txn_abort(g_batch);
	g_batch = nullptr;
	g_batch_depth = 0;
	g_batch_error = 0;
	if (g_rtxn) {
		mdb_txn_abort(g_rtxn);
		g_rtxn = nullptr;
	}
	if (g_env) {
		mdb_env_close(g_env);
		g_env = nullptr;
	}
	g_writable = false;
	arena().latest.clear();
}

const char *nvram_key_error(std::string_view key)
{
	if (key.empty())
		return "empty key";
	if (key.size() > kMaxKey)
		return "key longer than 255 bytes";
	for (unsigned char c : key) {
		if (c == '=')
			return "key contains '='";
		if (c <= ' ' || c == 0x7f)
			return "key contains white space or a control character";
	}
	return nullptr;
}

int nvram_read(const char *key, const char **value)
{
	*value = nullptr;
	if (!key)
		return 0;
	int rc = with_read([&](MDB_txn *txn) {
		MDB_val k = mval(key), v;
		if (!k.mv_size || k.mv_size > kMaxKey)
			return 0;
		int rc = mdb_get(txn, g_settings, &k, &v);
		if (rc == 0)
			*value = keep({key, k.mv_size}, static_cast<const char *>(v.mv_data), v.mv_size);
		return rc == MDB_NOTFOUND ? 0 : rc;
	});
	return rc ? rc : *value != nullptr;
}

const char *nvram_get(const char *key)
{
	const char *v;
	nvram_read(key, &v);
	return v;
}

const char *nvram_safe_get(const char *key)
{
	const char *v = nvram_get(key);
	return v ? v : "";
}

const char *nvram_default_get(const char *key, const char *def)
{
	const char *v = nvram_get(key);
	if (v)
		return v;
	if (!def)
		return "";
	nvram_set(key, def);
	return def;
}

int nvram_geti(const char *key) { return atoi(nvram_safe_get(key)); }
int nvram_default_geti(const char *key, int def)
{
	const char *v = nvram_get(key);
	if (v)
		return atoi(v);
	nvram_seti(key, def);
	return def;
}

const char *nvram_prefix_get(const char *name, const char *prefix)
{
	return nvram_nget("%s_%s", prefix, name);
}

const char *nvram_nget(const char *fmt, ...)
{
	FORMAT_KEY(k, fmt);
	return nvram_safe_get(k);
}

int nvram_ngeti(const char *fmt, ...)
{
	FORMAT_KEY(k, fmt);
	return nvram_geti(k);
}

const char *nvram_default_nget(const char *def, const char *fmt, ...)
{
	FORMAT_KEY(k, fmt);
	return nvram_default_get(k, def);
}

int nvram_default_ngeti(int def, const char *fmt, ...)
{
	FORMAT_KEY(k, fmt);
	return nvram_default_geti(k, def);
}

int nvram_match(const char *key, const char *v)
{
	const char *cur = nvram_get(key);
	return cur && v && strcmp(cur, v) == 0;
}

namespace {

// A setting "holds" an integer only when its whole text is that number.
bool parse_int(const char *s, long *out)
{
	if (!s || !*s)
		return false;
	char *end;
	errno = 0;
	*out = strtol(s, &end, 10);
	return errno == 0 && *end == '\0';
}

} // namespace

int nvram_matchi(const char *key, int n)
{
	long v;
	return parse_int(nvram_get(key), &v) && v == n;
}

int nvram_invmatch(const char *key, const char *v) { return !nvram_match(key, v); }
int nvram_invmatchi(const char *key, int n) { return !nvram_matchi(key, n); }

int nvram_default_match(const char *key, const char *v, const char *def)
{
	const char *cur = nvram_get(key);
	if (!cur)
		cur = def ? def : "";
	return v && strcmp(cur, v) == 0;
}

int nvram_default_matchi(const char *key, int n, int def)
{
	const char *cur = nvram_get(key);
	long v;
	if (!cur)
		return def == n;
	return parse_int(cur, &v) && v == n;
}

int nvram_nmatch(const char *v, const char *fmt, ...)
{
	FORMAT_KEY(k, fmt);
	return nvram_match(k, v);
}

int nvram_default_nmatchi(int n, int def, const char *fmt, ...)
{
	FORMAT_KEY(k, fmt);
	return nvram_default_matchi(k, n, def);
}

int nvhas(const char *key, const char *word)
{
	std::string_view list = nvram_safe_get(key), w = word ? word : "";
	if (w.empty())
		return 0;
	size_t pos = 0;
	while (pos <= list.size()) {
		size_t end = list.find(' ', pos);
		if (end == std::string_view::npos)
			end = list.size();
		if (list.substr(pos, end - pos) == w)
			return 1;
		pos = end + 1;
	}
	return 0;
}

int nvram_exists(const char *key) { return nvram_get(key) != nullptr; }

int nvram_set(std::string_view key, std::string_view v)
{
	if (nvram_key_error(key) || v.find('\0') != std::string_view::npos)
		return -EINVAL;
	return with_write([&](MDB_txn *txn) {
		MDB_val k = mval(key), val = mval(v);
		return mdb_put(txn, g_settings, &k, &val, 0);
	});
}

int nvram_set(const char *key, const char *v)
{
	if (!key)
		return -EINVAL;
	return nvram_set(std::string_view(key), std::string_view(v ? v : ""));
}

int nvram_seti(const char *key, int n)
{
	char buf[16];
	snprintf(buf, sizeof buf, "%d", n);
	return nvram_set(key, buf);
}

int nvram_nset(const char *v, const char *fmt, ...)
{
	FORMAT_KEY(k, fmt);
	return nvram_set(k, v);
}

int nvram_nseti(int n, const char *fmt, ...)
{
	FORMAT_KEY(k, fmt);
	return nvram_seti(k, n);
}

int nvram_unset(const char *key)
{
	if (!key || nvram_key_error(key))
		return -EINVAL;
	return with_write([&](MDB_txn *txn) {
		MDB_val k = mval(key);
		int rc = mdb_del(txn, g_settings, &k, nullptr);
		return rc == MDB_NOTFOUND ? 0 : rc;
	});
}

int nvram_safe_unset(const char *key) { return nvram_exists(key) ? nvram_unset(key) : 0; }

int nvram_states(const char *list) { return record_state('l', list ? list : ""); }

int nvram_state_change(const char *key) { return record_state('k', key ? key : ""); }

int nvram_delstates(const char *list)
{
	std::string key = state_key('l', list ? list : "");
	return with_write([&](MDB_txn *txn) {
		MDB_val k = mval(key);
		int rc = mdb_del(txn, g_states, &k, nullptr);
		return rc == MDB_NOTFOUND ? 0 : rc;
	});
}

bool nvram_foreach(const std::function<void(std::string_view name, std::string_view value)> &fn)
{
	int rc = with_read([&](MDB_txn *txn) {
		MDB_cursor *cur;
		int rc = mdb_cursor_open(txn, g_settings, &cur);
		if (rc)
			return rc;
		MDB_val k, v;
		for (rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0;
		     rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
			fn(std::string_view(static_cast<const char *>(k.mv_data), k.mv_size),
			   std::string_view(static_cast<const char *>(v.mv_data), v.mv_size));
		mdb_cursor_close(cur);
		return rc == MDB_NOTFOUND ? 0 : rc;
	});
	if (rc)
		errno = -rc;
	return rc == 0;
}

int nvram_getall(char *buf, size_t size)
{
	if (!buf || size == 0)
		return -ENOSPC;
	size_t used = 0;
	bool full = false;
	bool ok = nvram_foreach([&](std::string_view name, std::string_view value) {
		size_t need = name.size() + 1 + value.size() + 1;
		if (full || used + need + 1 > size) {
			full = true;
			return;
		}
		memcpy(buf + used, name.data(), name.size());
		buf[used + name.size()] = '=';
		memcpy(buf + used + name.size() + 1, value.data(), value.size());
		buf[used + need - 1] = '\0';
		used += need;
	});
	if (!ok) {
		int err = errno;
		buf[0] = '\0';
		return -err;
	}
	buf[used] = '\0';
	return full ? -ENOSPC : 0;
}

size_t nvram_size()
{
	size_t used = 1;
	nvram_foreach([&](std::string_view name, std::string_view value) {
		used += name.size() + value.size() + 2;
	});
	return used;
}

int nvram_clear()
{
	return with_write([](MDB_txn *txn) { return mdb_drop(txn, g_settings, 0); });
}

void nvram_batch_begin()
{
	if (g_batch_depth++ > 0)
		return;
	g_batch_error = open_store(true);
	if (g_batch_error == 0)
		g_batch_error = store_errno(mdb_txn_begin(g_env, nullptr, 0, &g_batch));
	if (g_batch_error)
		g_batch = nullptr;
}

int nvram_batch_end()
{
	if (g_batch_depth == 0 || --g_batch_depth > 0)
		return 0;
	int rc = g_batch_error;
	if (g_batch && rc)
		mdb_txn_abort(g_batch);
	else if (g_batch)
		rc = store_errno(mdb_txn_commit(g_batch));
	g_batch = nullptr;
	g_batch_error = 0;
	return rc;
}

int nvram_commit()
{
	std::string blob;
	if (!nvram_foreach([&](std::string_view name, std::string_view value) {
		    blob.append(name).append(1, '=').append(value).append(1, '\0');
	    }))
		return -errno;
	return nvram_image_save(g_persistdir, blob);
}

int nvram_async_commit()
{
	pid_t pid = fork();
	if (pid < 0)
		return nvram_commit();
	if (pid > 0) {
		// The middle child exits at once, so the committer is reparented
		// and never becomes our zombie.
		int st;
		waitpid(pid, &st, 0);
		return 0;
	}
	setsid();
	if (fork() != 0)
		_exit(0);
	// LMDB environments must not be used across fork: open a fresh one. The
	// inherited descriptors stay open but are close-on-exec like our own.
	g_env = nullptr;
	g_rtxn = nullptr;
	g_batch = nullptr;
	g_batch_depth = 0;
	g_batch_error = 0;
	_exit(nvram_commit() == 0 ? 0 : 1);
}

int fwritenvram(const char *key, FILE *f)
{
	if (!f)
		return -1;
	const char *v = nvram_safe_get(key);
	size_t len = strlen(v);
	return fwrite(v, 1, len, f) == len ? 0 : -1;
}

// Keys and certificates go through here: the file appears whole with its
// final mode, and a link planted at path is replaced, never followed.
int write_nvram(const char *path, const char *key, mode_t mode)
{
	if (!path)
		return -1;
	return write_file_atomic(path, nvram_safe_get(key), mode) == 0 ? 0 : -1;
}

int writenvram(const char *key, const char *path, mode_t mode) { return write_nvram(path, key, mode); }
int nvram2file(const char *key, const char *path, mode_t mode) { return write_nvram(path, key, mode); }
