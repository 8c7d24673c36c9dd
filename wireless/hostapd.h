// hostapd configuration of the access points: one file per radio,
// /tmp/<primary>_hostap.conf, one section per access-point interface, with
// the MAC filter lists /tmp/<section>_deny and /tmp/<section>_accept.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

/// One section while it is built: its interface, its text and the first
/// setting whose value hostapd would refuse (the section is then left out).
struct hostapd_section {
	std::string name;
	std::string text;
	std::string refused;
};

/// Writes the section of interface `index` of radio `primary` (0: the primary
/// itself); `first` creates the file, otherwise the section is appended.
/// Returns whether a section was written.
bool write_hostapd_config(const char *primary, bool first, int index);

/// Adds the MAC access-control lines of the section and writes its list file.
void setMacFilter(hostapd_section &out);

/// Adds the bridge, WEP, WPA or RADIUS lines of the section.
void write_security_lines(hostapd_section &out, bool first);

/// Adds the WPA/RSN block of the section.
void write_wpa_settings(hostapd_section &out, bool first);

/// Adds the RADIUS client lines of the section.
void write_radius_lines(hostapd_section &out);

/// Appends the chosen cipher names of `section` to `pairwise` (at most 128
/// bytes with its terminator) and, when `group` is given, the group ciphers
/// not yet in it (at most `group_size` bytes); `strict` keeps TKIP out of the
/// CCMP group.
void build_cipher_lists(const char *section, char *pairwise, char *group, size_t group_size, bool strict);

/// Loads the kernel crypto modules the security of `section` needs.
void load_crypto_modules(const char *section);

// Helpers the writers share.

/// Value of key ("" when unset; def stored when given and the key is
/// missing); a value with a line break marks the section refused.
const char *hostapd_value(hostapd_section &out, const std::string &key, const char *def = nullptr);

/// Value of "<section>_<name>" ("" when unset); a value with a line break
/// marks the section refused.
const char *hostapd_get(hostapd_section &out, const char *name);
/// The same, storing def when the key is missing.
const char *hostapd_default_get(hostapd_section &out, const char *name, const char *def);
/// Marks the section refused because of "<section>_<name>" (the first wins).
void hostapd_refuse(hostapd_section &out, const char *name);
/// Whole text as a decimal integer within [lo, hi].
bool int_in(std::string_view v, long lo, long hi);
/// Appends formatted text to the section.
void hostapd_printf(hostapd_section &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
