// User script hooks: the startup, WAN, shutdown and USB scripts from the configuration directories and settings.
#include "core/services.h"

void start_modules() {}

void stop_modules() {}

void start_modules_wait() {}

void start_run_rc_shutdown() {}

void stop_run_rc_shutdown() {}

void start_run_rc_startup() {}

void stop_run_rc_startup() {}

void start_run_rc_usb() {}

void stop_run_rc_usb() {}

void start_wanup() {}
