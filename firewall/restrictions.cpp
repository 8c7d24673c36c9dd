// Scheduled access restrictions switched at run time.
#include "core/services.h"

int filter_main(int, char **) { return 0; }

int filtersync_main(int, char **) { return 0; }
