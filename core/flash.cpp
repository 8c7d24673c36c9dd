// The writable flash partition mounted on /jffs.
#include "core/services.h"

void start_jffs2() {}

void stop_jffs2() {}
