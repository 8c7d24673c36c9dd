// OpenVPN client.
#include "core/services.h"

void start_openvpn() {}

void stop_openvpn() {}

void stop_openvpn_wandone() {}
