// The boot start and stop sequences, TCP and connection-tracking settings, kernel parameters and the host name.
#include "core/services.h"

void start_check_bootfails() {}

void start_conntrack() {}

void stop_conntrack() {}

void start_hostname() {}

void start_init_restart() {}

void start_init_start() {}

void start_init_stop() {}

void start_overclocking() {}

void start_post_sysinit() {}

void start_reset_bootfails() {}

void start_sysctl_cleanup() {}

void start_sysctl_config() {}
