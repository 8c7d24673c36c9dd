// User-defined bridges, their member interfaces and tagged VLAN interfaces.
#include "lan/lan.h"

void start_bridgesif() {}

void stop_bridgesif() {}

void start_bridging() {}

void stop_bridging() {}

void start_vlantagging() {}

void stop_vlantagging() {}
