// WAN completion and the link-event callbacks of pppd and the DHCP clients.
#include "wan/wan.h"

void start_wan_done(const char *) {}

int dhcpc_main(int, char **) { return 0; }

int dhcpc_tv_main(int, char **) { return 0; }

int disconnected_pppoe_main(int, char **) { return 0; }

void start_duallink() {}

int ipdown_main(int, char **) { return 0; }

int ipup_main(int, char **) { return 0; }
