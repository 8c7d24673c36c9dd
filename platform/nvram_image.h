// Persistent image of the settings store: one file in the persistent directory,
// replaced whole by every commit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

/// Calls fn for every pair of a valid image; a missing or damaged image loads
/// nothing. Returns the number of pairs, or -1 when there was no valid image.
int nvram_image_load(const std::string &dir,
		     const std::function<void(std::string_view, std::string_view)> &fn);
/// Writes blob ("name=value\0" pairs) as the new image: temporary file, fsync,
/// rename, fsync of the directory. 0 or a negative errno.
int nvram_image_save(const std::string &dir, std::string_view blob);
