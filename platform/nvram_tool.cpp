// The nvram command: how people and scripts read and change the settings.
// Commands run in order; the exit status is 0 only when every one succeeded,
// else the highest of: 1 a key that get asked for is unset, 2 usage or an
// invalid name, 3 the store (or its image) cannot be opened, read or written.
#include "platform/nvram.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kUnset = 1, kUsage = 2, kStoreFailed = 3;

int raise(int status, int to) { return status > to ? status : to; }

int store_failed(const char *what, int err)
{
	fprintf(stderr, "nvram: %s: %s (settings store %s)\n", what, strerror(-err), nvram_rundir());
	return kStoreFailed;
}

int usage()
{
	fputs("usage: nvram [get name] [set name=value...] [unset name] [show] [commit] ...\n"
	      "  get name          print the value of name (status 1 when unset)\n"
	      "  set name=value... set each name to its value\n"
	      "  unset name        remove name\n"
	      "  show              print every name=value and the size used\n"
	      "  commit            write the settings to flash\n"
	      "status: 0 done, 1 a key is unset, 2 usage or invalid name, 3 the store failed\n",
	      stderr);
	return kUsage;
}

bool need_arg(int i, int argc, const char *cmd)
{
	if (i + 1 < argc)
		return true;
	fprintf(stderr, "nvram: %s needs an argument\n", cmd);
	return false;
}

// Every pair of one snapshot of the store, printed once the snapshot is
// released: a slow reader of our output must not pin the store's old pages.
int show()
{
	std::string out;
	size_t size = 1;
	bool ok = nvram_foreach([&](std::string_view name, std::string_view value) {
		out.append(name).append(1, '=').append(value).append(1, '\n');
		size += name.size() + value.size() + 2;
	});
	if (!ok)
		return store_failed("cannot read the settings", -errno);
	fwrite(out.data(), 1, out.size(), stdout);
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
		return raise(status, kUsage);
	}
	std::string_view key = arg.substr(0, eq);
	if (const char *why = nvram_key_error(key)) {
		fprintf(stderr, "nvram: invalid name \"%.*s\": %s\n", static_cast<int>(key.size()),
			key.data(), why);
		return raise(status, kUsage);
	}
	int rc = nvram_set(key, arg.substr(eq + 1));
	if (rc)
		return raise(status, store_failed(("cannot set " + std::string(key)).c_str(), rc));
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
			const char *key = argv[++i], *v;
			int rc = nvram_read(key, &v);
			if (rc > 0)
				printf("%s\n", v);
			else if (rc == 0)
				status = raise(status, kUnset);
			else
				status = raise(status,
					       store_failed((std::string("cannot get ") + key).c_str(), rc));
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
				status = raise(status, kUsage);
			} else if (int rc = nvram_unset(key)) {
				status =
					raise(status,
					      store_failed((std::string("cannot unset ") + key).c_str(), rc));
			}
		} else if (strcmp(cmd, "show") == 0 || strcmp(cmd, "getall") == 0) {
			status = raise(status, show());
		} else if (strcmp(cmd, "commit") == 0) {
			int rc = nvram_commit();
			if (rc) {
				fprintf(stderr, "nvram: commit to %s failed: %s\n", nvram_persistdir(),
					strerror(-rc));
				status = raise(status, kStoreFailed);
			}
		} else {
			fprintf(stderr, "nvram: unknown command \"%s\"\n", cmd);
			return usage();
		}
	}
	return status;
}
