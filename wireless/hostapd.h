// hostapd configuration of the access points: one file per radio,
// /tmp/<primary>_hostap.conf, one section per access-point interface, with
// the MAC filter lists /tmp/<section>_deny and /tmp/<section>_accept.
#pragma once
#include <cstddef>
#include <cstdio>

/// Writes the section of interface `index` of radio `primary` (0: the primary
/// itself); `first` creates the file, otherwise the section is appended.
/// Returns whether a section was written.
bool write_hostapd_config(const char *primary, bool first, int index);

/// Writes the MAC access-control lines of `section` and its list file.
void setMacFilter(FILE *out, const char *section);

/// Writes the bridge, WEP, WPA or RADIUS lines of `section`.
void write_security_lines(FILE *out, const char *section, bool first);

/// Writes the WPA/RSN block of `section`.
void write_wpa_settings(FILE *out, const char *section, bool first);

/// Writes the RADIUS client lines of `section`.
void write_radius_lines(FILE *out, const char *section);

/// Appends the chosen cipher names of `section` to `pairwise` (at most 128
/// bytes with its terminator) and, when `group` is given, the group ciphers
/// not yet in it (at most `group_size` bytes); `strict` keeps TKIP out of the
/// CCMP group.
void build_cipher_lists(const char *section, char *pairwise, char *group, size_t group_size, bool strict);

/// Loads the kernel crypto modules the security of `section` needs.
void load_crypto_modules(const char *section);

/// Whether every value `section` would carry into a hostapd file is one
/// hostapd accepts; a refused key is logged (never its value).
bool hostapd_section_valid(const char *primary, const char *section);
