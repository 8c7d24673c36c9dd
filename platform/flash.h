// Flash partitions by name, and whether /jffs holds the flash file system.
#pragma once

/// Index N of the MTD partition whose name is exactly name
/// (/sys/class/mtd/mtd<N>/name); the lowest when several match, -1 when none.
int getMTD(const char *name);
/// True when the flash file system is mounted on /jffs (setting jffs_mounted 1).
bool jffs_mounted();
