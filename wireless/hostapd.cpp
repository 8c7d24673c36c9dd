// hostapd configuration files of the access points: radio header, BSS lines,
// tail lines and the MAC filter lists.
#include "wireless/hostapd.h"

bool write_hostapd_config(const char *, bool, int) { return false; }

void setMacFilter(FILE *, const char *) {}

bool hostapd_section_valid(const char *, const char *) { return true; }
