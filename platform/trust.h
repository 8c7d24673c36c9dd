// Files in shared places whose contents decide what root does (rule lists and
// scripts under /tmp).
#pragma once

#include <string>

/// Opens path for reading when nobody but us (root) can have written it: a
/// regular file of ours that group and others cannot write, opened without
/// following a link, every directory on the way (from /) owned by root or us
/// and writable by nobody else unless sticky. Otherwise -1, and the refusal is
/// logged under tag (a missing file is not).
int open_trusted(const char *path, const char *tag);
/// Whether open_trusted accepts path (the file is closed again).
bool trusted_file(const char *path, const char *tag);
/// The whole of a file open_trusted accepts; false when refused or unreadable.
bool read_trusted(const char *path, std::string *out, const char *tag);
