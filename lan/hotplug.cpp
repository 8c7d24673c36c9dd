// Network-interface hotplug events.
#include "core/services.h"

void start_hotplug_net() {}

void stop_hotplug_net() {}
