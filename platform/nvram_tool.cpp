// The nvram command: how people and scripts read and change the settings.
// Commands run in order; the exit status is 0 only when every one succeeded.
#include "platform/nvram.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int usage()
{
	fputs("usage: nvram [get name] [set name=value...] [unset name] [show] [commit] ...\n"
	      "  get name          print the value of name (status 1 when unset)\n"
	      "  set name=value... set each name to its value\n"
	      "  unset name        remove name\n"
	      "  show              print every name=value and the size used\n"
	      "  commit            write the settings to flash\n",
	      stderr);
	return 2;
}

bool need_arg(int i, int argc, const char *cmd)
{
	if (i + 1 < argc)
		return true;
	fprintf(stderr, "nvram: %s needs an argument\n", cmd);
	return false;
}

int show()
{
	size_t size = nvram_size();
	std::string buf(size + 1, '\0');
	nvram_getall(buf.data(), buf.size());
	for (const char *p = buf.data(); *p; p += strlen(p) + 1) {
		fputs(p, stdout);
		fputc('\n', stdout);
	}
	fprintf(stderr, "size: %zu bytes\n", size);
	return 0;
}

// One name=value word; returns the status so far, raised on failure.
int set_pair(const char *word, int status)
{
	std::string_view arg = word;
	size_t eq = arg.find('=');
	if (eq == std::string_view::npos) {
		fprintf(stderr, "nvram: set needs name=value, got \"%s\"\n", word);
		return 2;
	}
	std::string_view key = arg.substr(0, eq);
	if (const char *why = nvram_key_error(key)) {
		fprintf(stderr, "nvram: invalid name \"%.*s\": %s\n", static_cast<int>(key.size()), key.data(), why);
		return 2;
	}
	int rc = nvram_set(key, arg.substr(eq + 1));
	if (rc) {
		fprintf(stderr, "nvram: cannot set %.*s: %s\n", static_cast<int>(key.size()), key.data(), strerror(-rc));
		return status > 1 ? status : 1;
	}
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 2)
		return usage();
	int status = 0;
	for (int i = 1; i < argc; i++) {
		const char *cmd = argv[i];
		if (strcmp(cmd, "get") == 0) {
			if (!need_arg(i, argc, cmd))
				return usage();
			const char *v = nvram_get(argv[++i]);
			if (v)
				printf("%s\n", v);
			else
				status = 1;
		} else if (strcmp(cmd, "set") == 0) {
			if (!need_arg(i, argc, cmd))
				return usage();
			// set takes every name=value word that follows it
			do
				status = set_pair(argv[++i], status);
			while (i + 1 < argc && strchr(argv[i + 1], '='));
		} else if (strcmp(cmd, "unset") == 0) {
			if (!need_arg(i, argc, cmd))
				return usage();
			const char *key = argv[++i];
			if (const char *why = nvram_key_error(key)) {
				fprintf(stderr, "nvram: invalid name \"%s\": %s\n", key, why);
				status = 2;
			} else if (nvram_unset(key)) {
				fprintf(stderr, "nvram: cannot unset %s\n", key);
				status = 1;
			}
		} else if (strcmp(cmd, "show") == 0 || strcmp(cmd, "getall") == 0) {
			show();
		} else if (strcmp(cmd, "commit") == 0) {
			int rc = nvram_commit();
			if (rc) {
				fprintf(stderr, "nvram: commit failed: %s\n", strerror(-rc));
				status = 1;
			}
		} else {
			fprintf(stderr, "nvram: unknown command \"%s\"\n", cmd);
			return usage();
		}
	}
	return status;
}
