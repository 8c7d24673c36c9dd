// Traffic shaping.
#include "firewall/firewall.h"

void start_qos() {}

void stop_qos() {}
