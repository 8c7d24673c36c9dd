// LAN helpers the WAN, wireless and DNS groups call: the hosts file, the LAN and
// default WAN hardware addresses, and the pieces start_set_routes builds from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

/// Default WAN MAC text into buf (32 bytes): the system MAC, raised by one
/// unless the board or a disabled WAN keeps it; et1macaddr + 1 with port_swap.
char *get_default_wan_mac(char *buf);
/// Gives the interface the LAN hardware address, deriving lan_hwaddr and
/// et0macaddr when they are missing.
void set_lan_hwaddr(const char *ifname);

/// Rebuilds the hosts file: localhost and the router's name on the LAN address.
void write_hosts_file();
/// Adds "<address>\t<name>[.<lan_domain>]" unless the host text is already there.
/// Names of [A-Za-z0-9._-] up to 99 characters and parsable addresses only.
void add_hosts_entry(const char *name, const char *address, bool with_domain);
/// Where the hosts file lives (/tmp/hosts); tests point it elsewhere.
void hosts_set_path(const char *path);

/// The "ip route add" words of one static_route entry. False when the entry is
/// skipped. default_gw is set when the entry also replaces the main default route.
bool static_route_command(std::string_view entry, std::vector<std::string> *argv, std::string *default_gw);
/// The words of one pbr_rule entry ("not", "from", "10.1.0.0/16", ...): 1 when
/// they make a rule, 0 when the entry names nothing, -1 when nothing of it
/// narrows the packets the rule applies to (it would then take any rule).
int policy_rule_words(std::string_view entry, std::vector<std::string> *words);
