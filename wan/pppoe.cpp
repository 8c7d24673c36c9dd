// PPPoE WAN connections and the PPP kernel modules.
#include "core/services.h"

void start_pppmodules() {}

void stop_pppmodules() {}

void stop_pppoe() {}

void stop_pppoe_dual() {}

void stop_pptp() {}
