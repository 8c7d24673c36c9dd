// The walk over /proc/sys behind the sysctl services and its write callback.
#include "platform/sysctl.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>

namespace {

// Depth-first: the running count takes in the subdirectories, and the key grows with the path, so
// "net" and then "ipv4" give "net.ipv4". A directory that cannot be listed counts as 0 and the
// walk goes on with its siblings.
int walk(const std::string &dir, const std::string &key, int cleanup, sysctl_fn fn)
{
	dirent **list;
	int n = scandir(dir.c_str(), &list, nullptr, alphasort);
	if (n < 0)
		return 0;
	int count = 0;
	for (int i = 0; i < n; i++) {
		const char *name = list[i]->d_name;
		// This drops "." and "..", which would otherwise send the recursion round in circles.
		if (name[0] != '.') {
			std::string path = dir + "/" + name;
			std::string sub = key.empty() ? name : key + "." + name;
			struct stat st;
			// lstat: links in /proc/sys would lead out of the tree.
			if (lstat(path.c_str(), &st) == 0) {
				if (S_ISDIR(st.st_mode)) {
					count += walk(path, sub, cleanup, fn);
				} else if (S_ISREG(st.st_mode) && (st.st_mode & 0200) &&
					   !nvram_key_error(sub)) {
					fn(dir.c_str(), sub.c_str(), name, nullptr, cleanup);
					count++;
				}
			}
		}
		// scandir allocates the entries one by one, so skipped names must reach this free too.
		free(list[i]);
	}
	free(list);
	return count;
}

} // namespace

int sysctl_apply(int cleanup, sysctl_fn fn, const char *root) { return walk(root, "", cleanup, fn); }

void sysctl_write(const char *dir, const char *key, const char *name, const char *, int cleanup)
{
	if (!dir)
		return;
	// Cleanup touches the stored setting alone; the kernel keeps its current value.
	if (cleanup) {
		nvram_safe_unset(key);
		return;
	}
	const char *value = nvram_safe_get(key);
	if (!*value)
		return;
	char path[128];
	int len = snprintf(path, sizeof path, "%s/%s", dir, name);
	if (len < 0 || static_cast<size_t>(len) >= sizeof path)
		return;
	writeproc(path, value);
}
