// The multi-call executable. Link names used by the PPP daemon's scripts are
// translated to the routines of the same meaning before dispatching.
#include "core/dispatcher.h"
#include "wan/wan.h"

#include <cstring>

namespace {

struct Alias {
	const char *link;
	const char *routine;
	int (*main)(int, char **); ///< set: run directly, the name has no table row
};

constexpr Alias kAliases[] = {
	{"ip-up", "ipup", nullptr},
	{"ip-down", "ipdown", nullptr},
	{"dhcp6c-state", "dhcp6c_state", nullptr},
	{"set-pppoepid", nullptr, set_pppoepid_main},
	{"redial", nullptr, redial_main},
	{"listen", nullptr, listen_main},
};

} // namespace

int main(int argc, char **argv, char **envp)
{
	if (argc > 0 && argv[0]) {
		const char *slash = strrchr(argv[0], '/');
		const char *base = slash ? slash + 1 : argv[0];
		// "rc set-pppoepid ...": the rc program given the link's name.
		if (strcmp(base, "rc") == 0 && argc > 1 && strcmp(argv[1], "set-pppoepid") == 0) {
			argc--;
			argv++;
			base = argv[0];
		}
		for (const Alias &a : kAliases) {
			if (strcmp(base, a.link) != 0)
				continue;
			if (a.main)
				return a.main(argc, argv) & 0xff;
			argv[0] = const_cast<char *>(a.routine);
			break;
		}
	}
	return service_dispatch(argc, argv, envp) & 0xff;
}
