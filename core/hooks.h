// User script hooks: owner scripts from the configuration directories and
// from settings, run at fixed moments (boot, WAN, firewall, shutdown, USB).
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

/// Runs, one after the other in byte order of their names, the scripts of dir
/// that belong to the hook: for "K**" and "S**" the start/kill name form
/// (K10name) with the owner-execute bit, for any other pattern a name suffix.
void run_scripts_in_dir(const char *dir, const char *pattern);
/// run_scripts_in_dir over every configuration directory in its fixed order.
void run_config_scripts(const char *pattern);
/// The setting's text as the executable script /tmp/.<name>; an empty setting
/// leaves an earlier file as it is.
void write_nvram_script(const char *name);

/// Whether a directory entry of that name and mode belongs to the hook.
bool hook_script_wanted(const char *pattern, const char *name, mode_t mode);
/// A setting's text as script bytes: an interpreter line unless it brings its
/// own, carriage returns dropped.
std::string nvram_script_text(std::string_view text);
