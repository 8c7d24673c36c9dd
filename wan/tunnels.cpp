// PPTP and L2TP WAN tunnels.
#include "core/services.h"

void start_l2tp_boot() {}

void start_l2tp_redial() {}

void stop_l2tp() {}
