// Services that exist so that start and stop succeed for them; they have nothing to do on this platform.
#include "core/core.h"

void start_arch_defaults() {}

void start_devinit_arch() {}

void start_drivers() {}

void stop_drivers() {}

void start_drivers_net() {}

void start_hostapdwan() {}

void start_wifi_drivers() {}

void start_wlconf() {}

void stop_wlconf() {}
