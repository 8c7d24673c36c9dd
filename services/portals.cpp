// Captive portals wifidog and nodogsplash.
#include "core/daemons.h"
#include "services/services.h"

// Stops either portal by passing its process name and a description to stop_daemon_process.
void start_splashd() {}

void stop_splashd() { stop_daemon_process("nodogsplash", "nodogsplash daemon"); }

void start_wifidog() {}

void stop_wifidog() { stop_daemon_process("wifidog", "daemon"); }
