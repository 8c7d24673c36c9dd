// Flash partitions as the kernel lists them under /sys/class/mtd.
#include "platform/flash.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>

namespace {

// "mtd<N>" only: the read-only twins "mtd<N>ro" and anything else are skipped.
int mtd_index(const char *entry)
{
	const char *digits = entry + 3;
	size_t len = strlen(digits);
	if (strncmp(entry, "mtd", 3) != 0 || len == 0 || len > 6 || strspn(digits, "0123456789") != len)
		return -1;
	return static_cast<int>(strtol(digits, nullptr, 10));
}

} // namespace

int getMTD(const char *name)
{
	if (!name || !*name)
		return -1;
	DIR *d = opendir("/sys/class/mtd");
	if (!d)
		return -1;
	int found = -1;
	while (dirent *e = readdir(d)) {
		int n = mtd_index(e->d_name);
		if (n < 0 || (found >= 0 && n >= found))
			continue;
		std::string text;
		if (!read_text(("/sys/class/mtd/" + std::string(e->d_name) + "/name").c_str(), &text))
			continue;
		while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
			text.pop_back();
		if (text == name)
			found = n;
	}
	closedir(d);
	return found;
}

bool jffs_mounted() { return nvram_matchi("jffs_mounted", 1); }
