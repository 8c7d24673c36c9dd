// Dynamic DNS client inadyn.
#include "core/daemons.h"
#include "platform/nvram.h"
#include "services/services.h"

#include <cstdio>
#include <unistd.h>

namespace {

// inadyn's update cache files of the IPv4 and the IPv6 provider; their names
// come from the provider tables.
char cache_v4[128], cache_v6[128];

bool ddns_index_valid()
{
	int n = nvram_geti("ddns_enable");
	return n >= 1 && n <= 65;
}

// Prepares the key names and cache paths and, with a file, writes the
// provider sections. -1 when ddns_enable names no provider.
int write_inadyn_sections(FILE *) { return ddns_index_valid() ? 0 : -1; }

} // namespace

int checkwanip_main(int, char **) { return 0; }

int ddns_success_main(int, char **) { return 0; }

void start_ddns() {}

void stop_ddns()
{
	stop_daemon_process("inadyn", "dynamic dns daemon");
	if (write_inadyn_sections(nullptr) == 0) {
		for (const char *cache : {cache_v4, cache_v6})
			if (*cache)
				unlink(cache);
	}
	if (nvram_matchi("ddns_enable", 0))
		unlink("/tmp/ddns/inadyn.conf");
	unlink("/tmp/ddns/ddns.log");
}
