// Radios outside the mac80211 stack.
#include "core/services.h"

void start_vifs() {}

void stop_vifs() {}
