// Checks for the values the link daemons hand over (udhcpc's and pppd's
// environment): what passes may go into settings, argument vectors, route
// scripts and resolver files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// An interface name the kernel accepts, of letters, digits and "._-@" (no
/// shell text), that no command reads as an option.
bool wan_valid_ifname(std::string_view name);
/// Four decimal octets 0-255 separated by dots, nothing else.
bool valid_ipv4(std::string_view text);
/// A dotted quad whose ones are contiguous.
bool valid_netmask(std::string_view text);
/// Decimal digits only (at most 19), value not above max; the value into *out.
bool valid_decimal(std::string_view text, uint64_t max, uint64_t *out = nullptr);
/// Dot-separated labels of letters, digits, '-' and '_' (1-63 each, no '-' at
/// either end), 253 characters at most; one trailing dot allowed.
bool valid_dns_name(std::string_view text);
/// The words of list (blanks, tabs or newlines between) that are IPv4
/// addresses, each once, separated by one blank; dropped is set when any word
/// was left out.
std::string dns_words(std::string_view list, bool *dropped = nullptr);
/// The first word of list that is an IPv4 address other than 0.0.0.0; empty
/// when there is none.
std::string first_router(std::string_view list);
/// text without control characters (bytes below 0x20 and 0x7f).
std::string strip_controls(std::string_view text);
/// An http:// or https:// URL without blanks or control characters.
bool valid_http_url(std::string_view text);
