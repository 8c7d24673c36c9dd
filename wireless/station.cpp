// wpa_supplicant for station, ad-hoc and mesh interfaces.
#include "wireless/wireless.h"

int supplicant_main(int, char **) { return 0; }

void write_station_config(const char *, bool) {}
