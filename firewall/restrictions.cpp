// Scheduled access restrictions switched at run time.
#include "firewall/firewall.h"

int filter_main(int, char **) { return 0; }

int filtersync_main(int, char **) { return 0; }

void access_rules(const char *) {}
