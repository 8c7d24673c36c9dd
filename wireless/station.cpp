// wpa_supplicant for station, ad-hoc and mesh interfaces.
#include "core/services.h"

int supplicant_main(int, char **) { return 0; }
