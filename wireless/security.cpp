// Security lines of the access-point sections: WEP, WPA/RSN, RADIUS, cipher
// lists and the kernel crypto modules they need.
#include "wireless/hostapd.h"

void write_security_lines(FILE *, const char *, bool) {}

void write_wpa_settings(FILE *, const char *, bool) {}

void write_radius_lines(FILE *, const char *) {}

void build_cipher_lists(const char *, char *pairwise, char *group, size_t, bool)
{
	(void)pairwise;
	(void)group;
}

void load_crypto_modules(const char *) {}
