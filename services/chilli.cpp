// Hotspot gateway chilli.
#include "core/services.h"

void start_chilli() {}

void stop_chilli() {}

void restart_chilli() {}
