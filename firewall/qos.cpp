// Traffic shaping.
#include "core/services.h"

void start_qos() {}

void stop_qos() {}
