// Device initialisation at boot: kernel file systems, /dev, /tmp, board drivers and the factory reset.
#include "core/services.h"

void start_defaults() {}

void start_devinit() {}

void start_sysinit() {}
