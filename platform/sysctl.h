// Kernel parameters mirrored in the settings store: every writable file under
// /proc/sys has the key of its path with "." for "/" (net.ipv4.ip_forward).
#pragma once

/// Callback of sysctl_apply: the file's directory, its settings key, its file
/// name, an unused argument and the cleanup flag.
using sysctl_fn = void (*)(const char *dir, const char *key, const char *name, const char *unused,
			   int cleanup);

/// Calls fn for every writable regular file below root (default /proc/sys)
/// whose key is a valid settings name, in name order; links are not followed.
/// Returns the number of files.
int sysctl_apply(int cleanup, sysctl_fn fn, const char *root = "/proc/sys");
/// The callback of the sysctl services: on cleanup unsets the key, else writes
/// a non-empty setting into dir/name. Paths of 128 characters or more are
/// skipped, never cut (a cut path names another file).
void sysctl_write(const char *dir, const char *key, const char *name, const char *unused, int cleanup);
