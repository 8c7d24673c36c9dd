// Default gateways, static routes and policy rules.
#include "core/services.h"

void start_set_routes() {}
