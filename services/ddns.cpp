// Dynamic DNS client inadyn.
#include "core/services.h"

int checkwanip_main(int, char **) { return 0; }

int ddns_success_main(int, char **) { return 0; }

void start_ddns() {}

void stop_ddns() {}
