// Board identification from /proc/cmdline and /etc/board, the board's name,
// radios and memory from /proc and /sys.
#include "platform/board.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/wireless.h"

#include <dirent.h>
#include <sys/sysinfo.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A decimal number at p, ended by white space or the end of the text; -1 otherwise.
long leading_number(const char *p)
{
	if (!isdigit(static_cast<unsigned char>(*p)))
		return -1;
	char *end;
	long n = strtol(p, &end, 10);
	if (*end && !isspace(static_cast<unsigned char>(*end)))
		return -1;
	return n >= 0 && n <= 0x7fffffff ? n : -1;
}

} // namespace

int board_code_from(const char *cmdline, const char *board_file)
{
	for (const char *p = cmdline; p && *p;) {
		p += strspn(p, " \t\n");
		if (strncmp(p, "board=", 6) == 0) {
			long n = leading_number(p + 6);
			if (n >= 0)
				return static_cast<int>(n);
		}
		p += strcspn(p, " \t\n");
	}
	if (board_file) {
		const char *p = board_file + strspn(board_file, " \t\n");
		long n = leading_number(p);
		if (n >= 0)
			return static_cast<int>(n);
	}
	return 0;
}

int getRouterBrand()
{
	static int brand = -1;
	if (brand < 0) {
		std::string cmdline, file;
		bool have_cmdline = read_text("/proc/cmdline", &cmdline);
		bool have_file = read_text("/etc/board", &file);
		brand = board_code_from(have_cmdline ? cmdline.c_str() : nullptr,
					have_file ? file.c_str() : nullptr);
	}
	return brand;
}

const char *getRouter()
{
	static std::string name;
	static bool done;
	if (!done) {
		done = true;
		const char *sources[] = {"/proc/device-tree/model", "/sys/class/dmi/id/product_name"};
		for (const char *path : sources) {
			std::string text;
			if (!read_text(path, &text))
				continue;
			// The device tree ends the text with a NUL, DMI with a newline.
			text.resize(strcspn(text.c_str(), "\r\n"));
			if (!text.empty()) {
				name = text;
				break;
			}
		}
		if (name.empty())
			name = "unknown";
	}
	return name.c_str();
}

int getdevicecount() { return wireless_ops()->count(); }

unsigned long long getmemfree()
{
	struct sysinfo si;
	return sysinfo(&si) == 0 ? static_cast<unsigned long long>(si.freeram) * si.mem_unit : 0;
}

unsigned long long getmemtotal()
{
	struct sysinfo si;
	return sysinfo(&si) == 0 ? static_cast<unsigned long long>(si.totalram) * si.mem_unit : 0;
}

int check_hw_type() { return 0; }

bool check_now_boot() { return false; }

void setWifiPass() {}

void del_wds_wsec(int radio, int index)
{
	char key[32];
	snprintf(key, sizeof key, "wl%d_wds%d_wsec", radio, index);
	nvram_safe_unset(key);
}
