// Switch VLAN matrix.
#include "lan/lan.h"

void start_config_vlan() {}

void start_setup_vlans() {}
