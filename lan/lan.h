// Handlers of the LAN group, and the LAN helpers the WAN, wireless and DNS
// groups call: the hosts file, the LAN and default WAN hardware addresses, and
// the pieces start_set_routes builds from.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// Default WAN MAC text into buf (32 bytes): the system MAC, raised by one
/// unless the board or a disabled WAN keeps it; et1macaddr + 1 with port_swap.
char *get_default_wan_mac(char *buf);
/// Gives the interface the LAN hardware address, deriving lan_hwaddr and
/// et0macaddr when they are missing.
void set_lan_hwaddr(const char *ifname);

/// Rebuilds /tmp/hosts: localhost and the router's name on the LAN address.
void write_hosts_file();
/// Adds "<address>\t<name>[.<lan_domain>]" unless the host text is already there.
/// Names of [A-Za-z0-9._-] up to 99 characters and parsable addresses only.
void add_hosts_entry(const char *name, const char *address, bool with_domain);

/// The "ip route add" words of one static_route entry. False when the entry is
/// skipped. default_gw is set when the entry also replaces the main default route.
bool static_route_command(std::string_view entry, std::vector<std::string> *argv, std::string *default_gw);
/// The words of one pbr_rule entry ("not", "from", "10.1.0.0/16", ...): 1 when
/// they make a rule, 0 when the entry names nothing, -1 when nothing of it
/// narrows the packets the rule applies to (it would then take any rule).
int policy_rule_words(std::string_view entry, std::vector<std::string> *words);

/// Stores value in key when it differs from the stored text (unset reads as
/// ""); a null value unsets a stored key. True when the store changed.
bool set_if_changed(const char *key, const char *value);

// bridges.cpp: user bridges and tagged interfaces
/// Port options of one bridgesif entry (priority, hairpin, port spanning tree,
/// path cost: fields 2-5, each when present) applied to port of bridge br.
void apply_port_options(std::string_view entry, const char *br, const char *port);
/// The commands that create (start) or delete (stop) the tagged interfaces of a
/// vlan_tags list, in order; exists answers for stop. Bad entries are skipped
/// and logged; an entry without parent or identifier ends its walk.
std::vector<std::vector<std::string>> vlan_tag_commands(std::string_view list, bool start,
							bool (*exists)(const char *ifname));
void start_bridgesif();
void stop_bridgesif();
void start_bridging();
void stop_bridging();
void start_vlantagging();
void stop_vlantagging();

// hotplug.cpp: network hotplug
/// Steering mask of queue i (rx rps_cpus, tx xps_cpus): core i alone, 0 when
/// the machine has no core i.
unsigned steer_value(int queue, int cores);
/// The queue attribute writes of an added interface ("queues/rx-0/rps_cpus",
/// value text), in order; none below 2 cores.
std::vector<std::pair<std::string, std::string>> steer_writes(int cores);
/// The radio interface of a per-station interface ("wlan0.sta1" -> "wlan0"),
/// empty for any other name.
std::string station_parent(std::string_view ifname);
void start_hotplug_net();
void stop_hotplug_net();

// ipv6.cpp: IPv6, DHCPv6 and router advertisements
int dhcp6c_state_main(int argc, char **argv);
void start_dhcp6c();
void stop_dhcp6c();
void start_dhcp6s();
void stop_dhcp6s();
void start_ipv6();
void stop_ipv6();
void start_radvd();
void stop_radvd();
void restart_radvd();
/// The MAC address text of the DHCPv6 client's DUID into buf (32 bytes): the
/// system MAC (et1macaddr, else the system MAC raised by one, with port_swap),
/// else et0macaddr_safe.
char *get_dhcp6c_mac(char *buf);
/// The 12-byte DUID file (length 10 in host order, type 3, hardware type 1,
/// the MAC); empty when the MAC does not parse.
std::string dhcp6_duid(const char *mac);
/// The generated texts of /tmp/dhcp6c.conf (for the WAN face), /tmp/dhcp6s.conf
/// and /tmp/radvd.conf; radvd's is empty when it cannot be built.
std::string dhcp6c_conf_text(const char *face);
std::string dhcp6s_conf_text();
std::string radvd_conf_text();
/// Removes the IPv6-in-IPv4 tunnel of the WAN interface and its LAN prefix.
void stop_ipv6_tunnel(const char *ifname);
/// Sets up the ipv6in4 tunnel over the WAN interface.
void start_ipv6in4_tunnel(const char *ifname);

// lan.cpp: the LAN bridge
void start_lan();
void stop_lan();

// routes.cpp: routes and policy rules
void start_set_routes();

// switch.cpp: switch VLANs
/// A settings port of the switch: its switch port number (sw_wan, sw_lan<p>
/// or a CPU port's setting; empty when unset) and whether it is a CPU port.
struct SwitchPort {
	std::string number;
	bool cpu = false;
	bool wan_cpu = false; ///< the WAN-side one of two CPU ports
};
/// Settings ports 0 to N-1 as the sw_* settings lay them out.
std::vector<SwitchPort> switch_ports();
/// swconfig's link text for a port<p>vlans list ("autoneg on", "duplex full speed 100 autoneg off", ...).
std::string switch_link_text(std::string_view portvlans);
void start_config_vlan();
void start_setup_vlans();
