// One-time CPU rating.
#include "core/services.h"

void start_benchmark() {}
