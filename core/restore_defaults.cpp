// Settings repair and migration at boot, and the missing settings filled in from the factory table.
#include "core/services.h"

void start_nvram() {}

void start_restore_defaults() {}
