// Network-interface hotplug events.
#include "lan/lan.h"

void start_hotplug_net() {}

void stop_hotplug_net() {}
