// The firmware's service commands: startservice, stopservice, startservice_f,
// startservices and stopservices, one executable under five names. Each runs
// the service executable found through PATH.
#include "core/general_services.h"
#include "platform/shutils.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

int run(const char *name, const char *action, bool force)
{
	// Without force the fourth slot is already the null that ends the list, so the service gets no
	// empty extra argument.
	const char *argv[] = {"service", name, action, force ? "-f" : nullptr, nullptr};
	return _evalpid(argv, nullptr, 0, nullptr);
}

int usage(const char *cmd)
{
	fprintf(stderr, "usage: %s <service>%s\n", cmd, strcmp(cmd, "startservice_f") == 0 ? "" : " [-f]");
	return 1;
}

} // namespace

int main(int argc, char **argv)
{
	const char *slash = argc > 0 ? strrchr(argv[0], '/') : nullptr;
	// A name without a slash is used whole; with no arguments at all cmd is empty and ends at the
	// unknown command message.
	const char *cmd = slash ? slash + 1 : argc > 0 ? argv[0] : "";
	bool force = argc > 2 && strcmp(argv[2], "-f") == 0;
	if (strcmp(cmd, "startservice") == 0 || strcmp(cmd, "stopservice") == 0) {
		if (argc < 2)
			return usage(cmd);
		// Only two names get here, so the first five letters decide the action; any failure
		// becomes exit status 1.
		return run(argv[1], strncmp(cmd, "start", 5) == 0 ? "start" : "stop", force) == 0 ? 0 : 1;
	}
	if (strcmp(cmd, "startservice_f") == 0) {
		if (argc < 2)
			return usage(cmd);
		return run(argv[1], "start", true) == 0 ? 0 : 1;
	}
	if (strcmp(cmd, "startservices") == 0) {
		// Results are ignored, so one service that fails does not keep the rest from starting.
		for (const char *s : general_services)
			run(s, "start", false);
		return 0;
	}
	if (strcmp(cmd, "stopservices") == 0) {
		size_t n = sizeof general_services / sizeof general_services[0];
		// The test comes before the decrement: 19 entries are visited from index 18 down to 0.
		while (n--)
			run(general_services[n], "stop", false);
		return 0;
	}
	fprintf(stderr,
		"%s: unknown firmware command (use startservice, stopservice, startservice_f, "
		"startservices or stopservices)\n",
		cmd);
	return 1;
}
