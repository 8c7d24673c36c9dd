// Radios outside the mac80211 stack.
#include "wireless/wireless.h"

void start_vifs() {}

void stop_vifs() {}

void configure_single_legacy(int) {}
