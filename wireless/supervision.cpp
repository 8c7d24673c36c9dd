// Wireless daemon supervision and deconfiguration.
#include "wireless/wireless.h"

void start_checkhostapd() {}

void start_deconfigurewifi() {}

void start_restarthostapd() {}

void start_restarthostapd_ifneeded() {}
