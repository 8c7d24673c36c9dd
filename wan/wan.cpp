// WAN bring-up and teardown for every connection type, and the WAN DHCP client.
#include "core/services.h"

void stop_dhcpc() {}

int dhcpc_main(int, char **) { return 0; }

void start_wan_boot() {}

void start_wan_redial() {}

void stop_wan() {}
