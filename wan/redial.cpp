// Redial supervisor, forced dial and the heartbeat login.
#include "core/daemons.h"
#include "wan/wan.h"

#include <unistd.h>

void start_force_to_dial() {}

void stop_force_to_dial() {}

int hb_connect_main(int, char **) { return 0; }

int hb_disconnect_main(int, char **) { return 0; }

void start_heartbeat_boot() {}

void stop_heartbeat_boot() { stop_heartbeat(); }

void start_heartbeat_redial() {}

void stop_heartbeat_redial() { stop_heartbeat(); }

void stop_heartbeat()
{
	stop_daemon_process("bpalogin", "bpalogin");
	unlink("/tmp/ppp/link");
}

void start_redial() {}

void stop_redial() { stop_daemon_process("redial", "ppp redial daemon"); }
