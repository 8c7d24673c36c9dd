// Switch VLAN matrix.
#include "core/services.h"

void start_config_vlan() {}

void start_setup_vlans() {}
