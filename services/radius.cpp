// RADIUS server and its certificates.
#include "core/daemons.h"
#include "services/services.h"

// Stopping the RADIUS server means ending radiusd by its process name through stop_daemon_process.
void start_freeradius() {}

void stop_freeradius() { stop_daemon_process("radiusd", "daemon"); }

void restart_freeradius() {}

void start_gen_radius_cert() {}

void stop_gen_radius_cert() {}
