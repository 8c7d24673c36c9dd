// Prints the firewall's rule file for the current settings: the three tables
// as start_firewall writes them, built by the same code, into FILE (or
// standard output). Commands the build would run (vconfig, insmod, ip6tables)
// go to a seam that only swallows them; files are read for real.
// usage: fw_print [FILE]
#include "firewall/firewall.h"
#include "platform/shutils.h"
#include "platform/sys.h"

#include <cstdio>
#include <cstring>

namespace {

int no_run(const char *const[], const char *, int) { return 0; }
int no_start(const char *const[], const char *, pid_t *pid)
{
	if (pid)
		*pid = -1;
	return 0;
}
int no_write(const char *, const char *, bool) { return 0; }

} // namespace

int main(int argc, char **argv)
{
	SysOps ops = sys_real;
	ops.run = no_run;
	ops.start = no_start;
	ops.write_proc = no_write;
	sys_ops = &ops;
	build_rule_tables();
	const std::string &text = ipt_text();
	if (argc > 1) {
		int rc = write_file_atomic(argv[1], text, 0644);
		if (rc != 0) {
			fprintf(stderr, "%s: %s\n", argv[1], strerror(-rc));
			return 1;
		}
		return 0;
	}
	return fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
