// Radios outside the mac80211 stack.
#include "wireless/wireless.h"

void start_vifs() {}

void stop_vifs() {}
