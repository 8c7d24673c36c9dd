// Settings store: named string values shared by every process of the router.
// The run-time store lives on tmpfs and is loaded from the persistent image at
// first use after boot; nvram_commit writes the image back atomically.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

struct nvram_pair {
	const char *name;
	const char *value;
};

/// Locations of the run-time store (directory) and the persistent image directory.
/// Only tests and tools change them; the defaults are the router's paths.
void nvram_set_paths(const char *rundir, const char *persistdir);
const char *nvram_rundir();
const char *nvram_persistdir();

/// Value of key, or null when unset. The text stays valid until the process ends.
const char *nvram_get(const char *key);
/// As nvram_get, telling a broken store from an unset key: 1 when set, 0 when
/// unset, a negative errno when the store cannot be opened or read.
int nvram_read(const char *key, const char **value);
/// Value of key, "" when unset; never null.
const char *nvram_safe_get(const char *key);
/// Value of key; when unset the default is stored and returned.
const char *nvram_default_get(const char *key, const char *def);
int nvram_default_geti(const char *key, int def);
int nvram_geti(const char *key);
const char *nvram_nget(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int nvram_ngeti(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *nvram_default_nget(const char *def, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int nvram_default_ngeti(int def, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/// Value of "<prefix>_<name>".
const char *nvram_prefix_get(const char *name, const char *prefix);

int nvram_match(const char *key, const char *v);
int nvram_matchi(const char *key, int n);
int nvram_invmatch(const char *key, const char *v);
int nvram_invmatchi(const char *key, int n);
/// As nvram_match, with def standing for an unset key.
int nvram_default_match(const char *key, const char *v, const char *def);
int nvram_default_matchi(const char *key, int n, int def);
int nvram_nmatch(const char *v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int nvram_default_nmatchi(int n, int def, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
/// 1 when word is one of the space-separated words of the value.
int nvhas(const char *key, const char *word);
int nvram_exists(const char *key);

/// 0 on success; -EINVAL for an empty key, a key with '=' or white space, or a
/// value with a NUL byte; -ENOSPC when the store cannot grow; another negative
/// errno when it cannot be opened or written.
int nvram_set(const char *key, const char *v);
int nvram_set(std::string_view key, std::string_view v);
int nvram_seti(const char *key, int n);
int nvram_nset(const char *v, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int nvram_nseti(int n, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int nvram_unset(const char *key);
/// Unsets only when present (no write otherwise).
int nvram_safe_unset(const char *key);
/// Why a key is refused, or null when it is a valid key.
const char *nvram_key_error(std::string_view key);

/// Writes the persistent image now (temporary file, fsync, rename).
int nvram_commit();
/// Commits in a detached child; returns at once.
int nvram_async_commit();

/// Change detection: nonzero when a key of the space-separated list differs from
/// the value recorded by the previous call with the same list, or nothing was
/// recorded; records the current values.
int nvram_states(const char *list);
/// Drops the record of that list: the next nvram_states reports a change.
int nvram_delstates(const char *list);
/// One-key form: nonzero when key differs from what this call recorded last time.
int nvram_state_change(const char *key);

/// Calls fn for every setting in key order, all from one snapshot of the store
/// (concurrent writers are seen wholly or not at all). fn must not change the
/// store. False, with errno set, when the store cannot be opened or read.
bool nvram_foreach(const std::function<void(std::string_view name, std::string_view value)> &fn);
/// All pairs of one snapshot as "name=value\0" strings, the whole ended by an
/// empty string. 0 when everything fitted, -ENOSPC when only the pairs that fit
/// were written, another negative errno (and an empty list) when the store
/// cannot be read.
int nvram_getall(char *buf, size_t size);
/// Bytes nvram_getall needs, final NUL included.
size_t nvram_size();
/// Removes every setting (change-detection records stay).
int nvram_clear();

/// Runs several writes as one transaction (cheaper for loops over thousands of keys).
/// Reads inside the batch see its writes. Nested begin/end pairs count. All or
/// nothing: when one write fails (or the batch could not begin) the outermost
/// end drops every write of the batch and returns that error; else 0.
void nvram_batch_begin();
int nvram_batch_end();

/// Factory table of (name, value) pairs ended by a null name.
const nvram_pair *load_defaults();
void free_defaults(const nvram_pair *t);

/// Value written verbatim to a file, which appears whole with mode (whatever the
/// umask) and replaces whatever was at path, a link included (its target stays
/// untouched). 0 on success, -1 when the file cannot be written (nothing is left
/// behind then).
int write_nvram(const char *path, const char *key, mode_t mode = 0600);
int writenvram(const char *key, const char *path, mode_t mode = 0600);
int nvram2file(const char *key, const char *path, mode_t mode = 0600);
/// Value written verbatim to an open stream.
int fwritenvram(const char *key, FILE *f);

/// Closes the store (tests only; the process normally just exits).
void nvram_close();
