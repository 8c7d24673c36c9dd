// The multi-call executable. Link names used by the PPP daemon's scripts are
// translated to the routines of the same meaning before dispatching; our own
// helper programs that are no service run their main routine directly.
#include "core/dispatcher.h"
#include "wan/wan.h"

#include <cstring>

namespace {

struct Alias {
	const char *link;
	const char *routine;
};

constexpr Alias kAliases[] = {
	{"ip-up", "ipup"},
	{"ip-down", "ipdown"},
	{"dhcp6c-state", "dhcp6c_state"},
};

struct Program {
	const char *link;
	int (*main)(int argc, char **argv);
};

constexpr Program kPrograms[] = {
	{"listen", listen_main},
};

} // namespace

int main(int argc, char **argv, char **envp)
{
	if (argc > 0 && argv[0]) {
		const char *slash = strrchr(argv[0], '/');
		const char *base = slash ? slash + 1 : argv[0];
		for (const Program &p : kPrograms) {
			if (strcmp(base, p.link) == 0)
				return p.main(argc, argv) & 0xff;
		}
		for (const Alias &a : kAliases) {
			if (strcmp(base, a.link) == 0) {
				argv[0] = const_cast<char *>(a.routine);
				break;
			}
		}
	}
	return service_dispatch(argc, argv, envp) & 0xff;
}
