// The dispatcher: picks one handler of one service out of the service table,
// runs it and returns the exit status. Owns the change detection that lets a
// start do nothing while the settings are unchanged and the daemon runs.
#include "core/dispatcher.h"
#include "core/service_table.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const ServiceEntry *find_service(const char *name)
{
	for (size_t i = 0; i < service_table_size; i++) {
		if (strcmp(service_table[i].name, name) == 0)
			return &service_table[i];
	}
	return nullptr;
}

const ServiceEntry *find_main(const char *name)
{
	for (size_t i = 0; i < service_table_size; i++) {
		if (service_table[i].main && strcmp(service_table[i].name, name) == 0)
			return &service_table[i];
	}
	return nullptr;
}

// Every handler call goes through here so that a trace shows which ran.
void call(Handler h, const char *kind, const char *name)
{
	orvane_debug(DEBUG_HANDLERS, "handler %s_%s\n", kind, name);
	h();
}

int call_main(MainRoutine m, const char *name, int argc, char **argv)
{
	if (orvane_debug_enabled(DEBUG_HANDLERS)) {
		std::string args;
		for (int i = 0; i < argc; i++)
			args.append(" ").append(argv[i] ? argv[i] : "(null)");
		orvane_debug(DEBUG_HANDLERS, "handler %s_main argc=%d argv:%s%s\n", name, argc, args.c_str(),
			     argv[argc] ? " (not terminated)" : "");
	}
	return m(argc, argv);
}

int start_service(const ServiceEntry &row, bool force)
{
	const char *name = row.name;
	orvane_debug(DEBUG_DISPATCHER, "call start for %s\n", name);
	const char *list = nullptr;
	bool changed = false;
	if (row.deps) {
		list = row.deps();
		orvane_debug(DEBUG_DISPATCHER, "%s_deps exists, check nvram params %s\n", name, list);
		changed = nvram_states(list) != 0;
		if (!changed && row.proc) {
			orvane_debug(DEBUG_DISPATCHER, "%s_proc exists, check process\n", name);
			if (pidof(row.proc()) == -1) {
				orvane_debug(DEBUG_DISPATCHER,
					     "process died or is not existing, trigger restart\n");
				changed = true;
			}
		}
	} else if (!row.proc) {
		call(row.start, "start", name);
		return 0;
	} else {
		changed = true; // proc alone is never consulted
	}
	if (!changed && !force)
		return 0;
	call(row.start, "start", name);
	// Record the values the service now runs with.
	if (list)
		nvram_states(list);
	return 0;
}

int restart_service(const ServiceEntry &row, bool cold)
{
	orvane_debug(DEBUG_DISPATCHER, "call restart for %s\n", row.name);
	if (row.restart && !cold) {
		call(row.restart, "restart", row.name);
		return 0;
	}
	if (!row.start || !row.stop)
		return -1;
	call(row.stop, "stop", row.name);
	call(row.start, "start", row.name);
	return 0;
}

int main_service(const ServiceEntry &row, int argc, char **argv)
{
	orvane_debug(DEBUG_DISPATCHER, "call main for %s\n", row.name);
	// name, then the words after "main"; room for argc entries as the
	// vector is never longer than the incoming one.
	static char **vec; // lives until exit, as the routine may keep pointers into it
	vec = static_cast<char **>(orvane_malloc(sizeof(char *) * static_cast<size_t>(argc)));
	if (!vec)
		return -1;
	int n = 0;
	vec[n++] = argv[1];
	for (int i = 3; i < argc; i++)
		vec[n++] = argv[i];
	vec[n] = nullptr;
	return call_main(row.main, row.name, argc - 2, vec);
}

// Stops everything; the LAN side and the system log go last, in the order
// that keeps the WAN from losing its bridge and the log its last lines.
int shutdown_all()
{
	static const char *const kLast[] = {"lan", "wan", "bridging", "bridgesif", "vlantagging", "syslog"};
	for (size_t i = 0; i < service_table_size; i++) {
		const ServiceEntry &row = service_table[i];
		bool skip = false;
		for (const char *n : kLast)
			skip |= strcmp(row.name, n) == 0;
		if (!skip && row.stop)
			call(row.stop, "stop", row.name);
	}
	static const char *const kOrder[] = {"wan", "vlantagging", "bridgesif", "bridging", "syslog", "lan"};
	for (const char *n : kOrder) {
		const ServiceEntry *row = find_service(n);
		if (row && row->stop)
			call(row->stop, "stop", row->name);
	}
	return 0;
}

const char *list_format(const char *name)
{
	size_t len = strlen(name);
	if (len < 8)
		return "\t%s\t\t\t%s\n";
	if (len < 16)
		return "\t%s\t\t%s\n";
	return "\t%s\t%s\n";
}

} // namespace

void print_usage(const char *progname)
{
	printf("%s servicename start|stop|restart|shutdown|main args... [-f]\n", progname);
	fputs("commands:\n"
	      "start          : starts a registered service\n"
	      "stop           : stops a registered service\n"
	      "restart [cold] : stops a registered service\n"
	      "shutdown       : shutdown all service\n\n"
	      "options:\n"
	      "-f : force start of service, no matter if neccessary\n"
	      "List of services:\n",
	      stdout);
	for (size_t i = 0; i < service_table_size; i++) {
		const ServiceEntry &row = service_table[i];
		if (!row.start && !row.stop)
			continue;
		std::string tags;
		if (row.start)
			tags += "[start] ";
		if (row.stop)
			tags += "[stop] ";
		if (row.start && row.stop)
			tags += row.restart ? "[restart] (native) " : "[restart] (emulated) ";
		else if (row.restart)
			tags += "[restart] (native) ";
		printf(list_format(row.name), row.name, tags.c_str());
	}
	fputs("\nList of main routines:\n", stdout);
	for (size_t i = 0; i < service_table_size; i++) {
		const ServiceEntry &row = service_table[i];
		if (row.main)
			printf(list_format(row.name), row.name, "[main]");
	}
}

void print_main_links()
{
	for (size_t i = 0; i < service_table_size; i++) {
		if (service_table[i].main)
			printf("%s\n", service_table[i].name);
	}
}

int run_service_handler(const char *name, const char *action)
{
	const ServiceEntry *row = name && action ? find_service(name) : nullptr;
	if (row) {
		if (strcmp(action, "start") == 0 && row->start) {
			call(row->start, "start", row->name);
			return 0;
		}
		if (strcmp(action, "stop") == 0 && row->stop) {
			call(row->stop, "stop", row->name);
			return 0;
		}
		if (strcmp(action, "restart") == 0 && restart_service(*row, false) == 0)
			return 0;
	}
	orvane_loginfo("service", "no %s handler for %s", action ? action : "(null)", name ? name : "(null)");
	return -1;
}

int service_dispatch(int argc, char **argv, char **envp)
{
	airbag_init(argc, argv, envp);
	const char *prog = argc > 0 && argv[0] ? argv[0] : "service";
	const char *slash = strrchr(prog, '/');
	const char *base = slash ? slash + 1 : prog;

	if (strcmp(base, "service") != 0) {
		const ServiceEntry *row = find_main(base);
		if (!row) {
			fprintf(stderr, "cannot find method %s\n", base);
			return -1;
		}
		orvane_debug(DEBUG_DISPATCHER, "call main for %s\n", row->name);
		return call_main(row->main, row->name, argc, argv);
	}

	// Not in the usage: the install step lays out one link per name printed.
	if (argc == 2 && strcmp(argv[1], "--list-main") == 0) {
		print_main_links();
		return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
	}
	if (argc < 2 || (argc == 2 && strcmp(argv[1], "shutdown") != 0)) {
		print_usage(prog);
		return -1;
	}
	const char *name = argv[1];
	orvane_debug(DEBUG_DISPATCHER, "call service for %s\n", name);
	bool force = argc >= 4 && strcmp(argv[3], "-f") == 0;
	airbag_setpostinfo(name);
	if (strcmp(name, "shutdown") == 0)
		return shutdown_all();

	const char *action = argc >= 3 ? argv[2] : "";
	const ServiceEntry *found = find_service(name);
	if (!found) {
		orvane_debug(DEBUG_DISPATCHER, "function %s_%s not found\n", action, name);
		fprintf(stderr, "method %s not found\n", name);
		return -1;
	}
	const ServiceEntry row = *found; // handlers copied out; the table stays constant

	if (strcmp(action, "start") == 0 && row.start)
		return start_service(row, force);
	if (strcmp(action, "stop") == 0 && row.stop) {
		orvane_debug(DEBUG_DISPATCHER, "call stop for %s\n", name);
		call(row.stop, "stop", name);
		return 0;
	}
	if (strcmp(action, "restart") == 0 && ((row.start && row.stop) || row.restart))
		return restart_service(row, argc >= 4 && strcmp(argv[3], "cold") == 0);
	if (strcmp(action, "main") == 0 && row.main)
		return main_service(row, argc, argv);
	orvane_debug(DEBUG_DISPATCHER, "function %s_%s not found\n", action, name);
	return -1;
}
