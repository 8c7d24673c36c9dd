// Board identification from /proc/cmdline and /etc/board.
#include "platform/board.h"
#include "platform/shutils.h"

#include <cctype>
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
		brand = board_code_from(have_cmdline ? cmdline.c_str() : nullptr, have_file ? file.c_str() : nullptr);
	}
	return brand;
}
