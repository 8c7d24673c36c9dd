// Radios and their virtual interfaces.
#include "wireless/wireless.h"

void start_configurewifi() {}
