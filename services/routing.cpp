// Routing daemons (the zebra family and olsrd).
#include "core/daemons.h"
#include "services/services.h"

// Ends the routing daemons one process at a time, by name.
void start_olsrd() {}

void stop_olsrd() { stop_daemon_process("olsrd", "daemon"); }

void start_quagga_writememory() {}

void start_zebra() {}

void stop_zebra()
{
	// The watcher goes first, since watchquagga restarts daemons it finds down and could revive
	// one just stopped.
	stop_daemon_process("watchquagga", "daemon");
	stop_daemon_process("zebra", "daemon");
	stop_daemon_process("ripd", "daemon");
	stop_daemon_process("ospfd", "daemon");
	stop_daemon_process("ospf6d", "daemon");
	stop_daemon_process("bgpd", "daemon");
}
