// Radios and their virtual interfaces.
#include "core/services.h"

void start_configurewifi() {}
