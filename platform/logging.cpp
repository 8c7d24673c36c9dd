// Log lines under a tag to the system log, and trace lines by category.
#include "platform/shutils.h"
#include "platform/sys.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

void orvane_loginfo(const char *tag, const char *fmt, ...)
{
	char msg[1024];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(msg, sizeof msg, fmt, ap);
	va_end(ap);
	sys_ops->log(tag, msg);
}

void orvane_logstart(const char *tag, int status)
{
	if (status == 0)
		orvane_loginfo(tag, "daemon successfully started");
	else if (status == EVAL_NOEXEC)
		orvane_loginfo(tag, "daemon could not be started (program not found)");
	else if (status == EVAL_TIMEOUT)
		orvane_loginfo(tag, "daemon start killed after its timeout");
	else
		orvane_loginfo(tag, "daemon failed to start (status %d)", status);
}

namespace {

// Categories come from ORVANE_DEBUG ("2", "1,2", "all"); read once per process
// so that a disabled trace costs one test.
unsigned long long enabled_mask()
{
	static const unsigned long long mask = [] {
		unsigned long long m = 0;
		const char *env = getenv("ORVANE_DEBUG");
		if (!env)
			return m;
		for (const char *p = env; *p;) {
			char *end;
			long c = strtol(p, &end, 10);
			if (end == p) {
				if (strncmp(p, "all", 3) == 0)
					return ~0ULL;
				p++;
				continue;
			}
			if (c >= 0 && c < 64)
				m |= 1ULL << c;
			p = end;
		}
		return m;
	}();
	return mask;
}

} // namespace

bool orvane_debug_enabled(int category)
{
	return category >= 0 && category < 64 && (enabled_mask() >> category & 1);
}

void orvane_debug(int category, const char *fmt, ...)
{
	if (!orvane_debug_enabled(category))
		return;
	char msg[2048];
	va_list ap;
	va_start(ap, fmt);
	int n = vsnprintf(msg, sizeof msg, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	size_t len = strlen(msg);
	// ORVANE_DEBUG_LOG collects the lines of every process in one file, for
	// daemons' callbacks whose standard error goes nowhere.
	const char *path = getenv("ORVANE_DEBUG_LOG");
	int fd = path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600)
		      : STDERR_FILENO;
	if (fd < 0)
		return;
	ssize_t w = write(fd, msg, len);
	(void)w;
	if (fd != STDERR_FILENO)
		close(fd);
}
