// Settings store on LMDB. Two databases in one environment: "settings" (what
// show, getall and commit see) and "states" (change-detection records, never
// committed). Every operation is one transaction, so readers never block and a
// killed process leaves nothing half-written.
#include "platform/nvram.h"
#include "platform/nvram_image.h"

#include <lmdb.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

constexpr size_t kMaxKey = 255;
constexpr size_t kMapSize = 64u << 20;

std::string g_rundir = "/tmp/nvram";
std::string g_persistdir = "/nvram";

MDB_env *g_env;
MDB_dbi g_settings, g_states;
MDB_txn *g_rtxn;  // reused read transaction (reset between operations)
MDB_txn *g_batch; // open write transaction of nvram_batch_begin
int g_batch_depth;
bool g_failed;

// Texts handed out by the get functions stay valid until exit: a caller may
// hold one across a later set of the same key. Every text ever handed out is
// kept in one arena; a key's latest text is reused while its value is unchanged.
struct TextArena {
	std::unordered_map<std::string, const char *> latest;
	std::vector<std::unique_ptr<char[]>> all;
};

TextArena &arena()
{
	static auto *a = new TextArena;
	return *a;
}

const char *keep(const char *key, const char *data, size_t len)
{
	TextArena &a = arena();
	const char *&slot = a.latest[key];
	if (slot && strlen(slot) == len && memcmp(slot, data, len) == 0)
		return slot;
	auto copy = std::make_unique<char[]>(len + 1);
	memcpy(copy.get(), data, len);
	copy[len] = '\0';
	slot = copy.get();
	a.all.push_back(std::move(copy));
	return slot;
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

MDB_env *new_env(const char *dir)
{
	MDB_env *env;
	if (mdb_env_create(&env))
		return nullptr;
	mdb_env_set_maxdbs(env, 2);
	mdb_env_set_mapsize(env, kMapSize);
	// The run-time store is on tmpfs: syncing buys nothing there.
	if (mdb_env_open(env, dir, MDB_NOTLS | MDB_NOSYNC | MDB_NOMETASYNC, 0600)) {
		mdb_env_close(env);
		return nullptr;
	}
	return env;
}

// First use after boot: build the run-time store in a private directory from
// the persistent image, then move it into place, so that no process ever opens
// a half-loaded store. A lock file keeps two first users from both loading.
bool create_rundir()
{
	std::string lockpath = g_rundir + ".lock";
	int lock = open(lockpath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (lock < 0)
		return false;
	flock(lock, LOCK_EX);
	bool ok = false;
	std::string data = g_rundir + "/data.mdb";
	if (access(data.c_str(), F_OK) == 0) {
		ok = true;
	} else {
		std::string tmpl = g_rundir + ".XXXXXX";
		char *tmp = mkdtemp(tmpl.data());
		MDB_env *env = tmp ? new_env(tmp) : nullptr;
		if (env && open_dbis(env, MDB_CREATE) == 0) {
			MDB_txn *txn;
			if (mdb_txn_begin(env, nullptr, 0, &txn) == 0) {
				nvram_image_load(g_persistdir, [&](std::string_view name, std::string_view value) {
					MDB_val k{name.size(), const_cast<char *>(name.data())};
					MDB_val v{value.size(), const_cast<char *>(value.data())};
					mdb_put(txn, g_settings, &k, &v, 0);
				});
				ok = mdb_txn_commit(txn) == 0;
			}
		}
		if (env)
			mdb_env_close(env);
		if (ok)
			ok = rename(tmp, g_rundir.c_str()) == 0;
		if (!ok && tmp) {
			unlink((std::string(tmp) + "/data.mdb").c_str());
			unlink((std::string(tmp) + "/lock.mdb").c_str());
			rmdir(tmp);
		}
	}
	flock(lock, LOCK_UN);
	close(lock);
	return ok;
}

bool open_store()
{
	if (g_env)
		return true;
	if (g_failed)
		return false;
	std::string data = g_rundir + "/data.mdb";
	if (access(data.c_str(), F_OK) != 0 && !create_rundir()) {
		g_failed = true;
		return false;
	}
	g_env = new_env(g_rundir.c_str());
	if (!g_env || open_dbis(g_env, 0)) {
		if (g_env)
			mdb_env_close(g_env);
		g_env = nullptr;
		g_failed = true;
		return false;
	}
	int dead;
	mdb_reader_check(g_env, &dead); // slots of killed readers would pin old pages
	return true;
}

// Runs fn inside a read transaction (or the open batch).
template <class Fn> bool with_read(Fn fn)
{
	if (!open_store())
		return false;
	if (g_batch) {
		fn(g_batch);
		return true;
	}
	int rc = g_rtxn ? mdb_txn_renew(g_rtxn) : mdb_txn_begin(g_env, nullptr, MDB_RDONLY, &g_rtxn);
	if (rc)
		return false;
	fn(g_rtxn);
	mdb_txn_reset(g_rtxn);
	return true;
}

// Runs fn inside a write transaction (or the open batch); fn returns an MDB code.
template <class Fn> int with_write(Fn fn)
{
	if (!open_store())
		return -EIO;
	if (g_batch) {
		int rc = fn(g_batch);
		return rc == MDB_MAP_FULL ? -ENOSPC : rc ? -EIO : 0;
	}
	MDB_txn *txn;
	if (mdb_txn_begin(g_env, nullptr, 0, &txn))
		return -EIO;
	int rc = fn(txn);
	if (rc) {
		mdb_txn_abort(txn);
		return rc == MDB_MAP_FULL ? -ENOSPC : -EIO;
	}
	rc = mdb_txn_commit(txn);
	return rc == MDB_MAP_FULL ? -ENOSPC : rc ? -EIO : 0;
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
#define FORMAT_KEY(name, fmt)                                                                                 \
	char name##_buf[kMaxKey + 1];                                                                          \
	va_list ap;                                                                                            \
	va_start(ap, fmt);                                                                                     \
	const char *name = vformat(name##_buf, sizeof name##_buf, fmt, ap);                                    \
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
	int changed = 0;
	int rc = with_write([&](MDB_txn *txn) {
		std::string rec = state_record(txn, list), old;
		std::string key = state_key(kind, list);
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
	g_failed = false;
}

const char *nvram_rundir() { return g_rundir.c_str(); }
const char *nvram_persistdir() { return g_persistdir.c_str(); }

void nvram_close()
{
	if (g_batch) {
		mdb_txn_abort(g_batch);
		g_batch = nullptr;
		g_batch_depth = 0;
	}
	if (g_rtxn) {
		mdb_txn_abort(g_rtxn);
		g_rtxn = nullptr;
	}
	if (g_env) {
		mdb_env_close(g_env);
		g_env = nullptr;
	}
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

const char *nvram_get(const char *key)
{
	if (!key)
		return nullptr;
	const char *result = nullptr;
	with_read([&](MDB_txn *txn) {
		MDB_val k = mval(key), v;
		if (k.mv_size && k.mv_size <= kMaxKey && mdb_get(txn, g_settings, &k, &v) == 0)
			result = keep(key, static_cast<const char *>(v.mv_data), v.mv_size);
	});
	return result;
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

namespace {

// Calls fn(name, value) for every setting in key order.
template <class Fn> bool for_each_setting(Fn fn)
{
	return with_read([&](MDB_txn *txn) {
		MDB_cursor *cur;
		if (mdb_cursor_open(txn, g_settings, &cur))
			return;
		MDB_val k, v;
		for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == 0;
		     rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
			fn(std::string_view(static_cast<const char *>(k.mv_data), k.mv_size),
			   std::string_view(static_cast<const char *>(v.mv_data), v.mv_size));
		mdb_cursor_close(cur);
	});
}

} // namespace

int nvram_getall(char *buf, size_t size)
{
	if (!buf || size == 0)
		return -ENOSPC;
	size_t used = 0;
	bool full = false;
	for_each_setting([&](std::string_view name, std::string_view value) {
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
	buf[used] = '\0';
	return full ? -ENOSPC : 0;
}

size_t nvram_size()
{
	size_t used = 1;
	for_each_setting([&](std::string_view name, std::string_view value) { used += name.size() + value.size() + 2; });
	return used;
}

int nvram_clear()
{
	return with_write([](MDB_txn *txn) { return mdb_drop(txn, g_settings, 0); });
}

void nvram_batch_begin()
{
	if (g_batch_depth++ > 0 || !open_store())
		return;
	if (mdb_txn_begin(g_env, nullptr, 0, &g_batch))
		g_batch = nullptr;
}

int nvram_batch_end()
{
	if (g_batch_depth == 0 || --g_batch_depth > 0)
		return 0;
	if (!g_batch)
		return -EIO;
	int rc = mdb_txn_commit(g_batch);
	g_batch = nullptr;
	return rc ? -EIO : 0;
}

int nvram_commit()
{
	std::string blob;
	bool ok = for_each_setting([&](std::string_view name, std::string_view value) {
		blob.append(name).append(1, '=').append(value).append(1, '\0');
	});
	if (!ok)
		return -EIO;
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
	// LMDB environments must not be used across fork: open a fresh one.
	g_env = nullptr;
	g_rtxn = nullptr;
	g_batch = nullptr;
	_exit(nvram_commit() == 0 ? 0 : 1);
}

static int write_value(const char *key, FILE *f)
{
	const char *v = nvram_safe_get(key);
	size_t len = strlen(v);
	return fwrite(v, 1, len, f) == len ? 0 : -1;
}

int fwritenvram(const char *key, FILE *f) { return f ? write_value(key, f) : -1; }

int write_nvram(const char *path, const char *key)
{
	FILE *f = fopen(path, "w");
	if (!f)
		return -1;
	int rc = write_value(key, f);
	if (fclose(f))
		rc = -1;
	return rc;
}

int writenvram(const char *key, const char *path) { return write_nvram(path, key); }
int nvram2file(const char *key, const char *path) { return write_nvram(path, key); }
