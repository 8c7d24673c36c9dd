// Hotspot gateway chilli.
#include "core/daemons.h"
#include "services/services.h"

#include <cstdio>
#include <ftw.h>
#include <unistd.h>

namespace {

int remove_entry(const char *path, const struct stat *, int, FTW *)
{
	remove(path);
	return 0;
}

} // namespace

void start_chilli() {}

void stop_chilli()
{
	if (!stop_daemon_process("chilli", "daemon"))
		return;
	static const char *const kFiles[] = {
		"/tmp/chilli/chilli.conf",
		"/tmp/chilli/hotss.conf",
		"/tmp/chilli/ip-up.sh",
		"/tmp/chilli/ip-down.sh",
	};
	for (const char *f : kFiles)
		unlink(f);
	// The daemon's state directory (pid file, control socket); start makes it anew.
	nftw("/var/run/chilli1", remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

void restart_chilli() {}
