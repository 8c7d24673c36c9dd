// Stopping and reloading daemons by process name, through the platform seam
// (platform/sys.h).
#pragma once

#include <sys/types.h>

/// SIGTERM to every process of the name, a bounded wait, SIGKILL for the ones
/// that hang; logged under the name. 1 when something was running, else 0.
int stop_daemon_process(const char *name, const char *description);
/// SIGHUP to the running daemon of that name: 0, or -1 when none runs.
int reload_daemon(const char *name);
