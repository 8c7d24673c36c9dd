// OpenVPN server.
#include "core/services.h"

void start_openvpnserver() {}

void stop_openvpnserver() {}

void start_openvpnserversys() {}

void stop_openvpnserversys() {}

void start_openvpnserverwan() {}

void stop_openvpnserverwan() {}
