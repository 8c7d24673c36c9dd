// Handlers of the WAN group: bring-up and teardown, dial-up connections and
// tunnels, redial, and the link-event callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// pppoe.cpp: PPPoE connections and the PPP modules
void start_pppmodules();
void stop_pppmodules();
void stop_pppoe();
void stop_pppoe_dual();
/// start_wan's routine for wan_proto "pppoe" on the link device.
void start_wan_pppoe(const char *linkdev, int redial);
/// start_wan's routine for wan_proto "pppoe_dual" on the link device.
void start_wan_pppoe_dual(const char *linkdev, int redial);
/// The dual-access PPPoE session (also started by a DHCP lease).
void start_pppoe_dual(int redial);
/// pppoecd for link 0 or 1.
void start_pppoecd(int n);
/// The text of /tmp/ppp/options.pppoe for a session over device (dual: dual
/// access); false when a setting is refused (logged with its key).
bool pppoe_options(bool dual, const char *device, std::string *out);
struct PppoeDevice {
	std::string base;   ///< interface of the VDSL VLANs, "" when none can exist
	std::string device; ///< what the session runs on
	bool vdsl;          ///< on <base>.0007
	bool iptv;          ///< IPTV client on <base>.0008
};
/// The PPPoE device for the link device and the VDSL settings; false (logged)
/// when no usable name results.
bool pppoe_device_choice(const char *linkdev, PppoeDevice *out);
/// pppoecd's argument vector for link n over ifname; empty when a setting is
/// refused (logged).
std::vector<std::string> pppoecd_argv(int n, const char *ifname);
/// pppoecd's report "<n> <pid> <ifname>": pppoe_pid<n>, pppoe_ifname<n>.
int set_pppoepid_main(int argc, char **argv);

// redial.cpp: redial, forced dial, heartbeat
void start_force_to_dial();
void stop_force_to_dial();
int hb_connect_main(int argc, char **argv);
int hb_disconnect_main(int argc, char **argv);
void start_heartbeat_boot();
void stop_heartbeat_boot();
void start_heartbeat_redial();
void stop_heartbeat_redial();
void stop_heartbeat();
void start_redial();
void stop_redial();
/// The redial supervisor (/sbin/redial <period>): backgrounds itself and
/// redials a PPP or heartbeat session found gone at two checks in a row.
int redial_main(int argc, char **argv);
struct HbServer {
	std::string server; ///< address or host label of the heartbeat server
	std::string domain; ///< "" when none
};
/// The heartbeat server the settings name (hb_server_ip, the lease's domain,
/// else the gateway, which is logged).
HbServer hb_server_choice();
/// /tmp/bpalogin.conf's text; false when a setting is refused (logged).
bool bpalogin_conf(const HbServer &hb, std::string *out);

// tunnels.cpp: PPTP and L2TP tunnels
void start_l2tp_boot();
void start_l2tp_redial();
void stop_l2tp();
void stop_pptp();
/// start_wan's routine for wan_proto "pptp" on the link device.
void start_wan_pptp(const char *linkdev, int redial);
/// start_wan's routine for wan_proto "l2tp".
void start_wan_l2tp(int redial);
/// The L2TP session (xl2tpd and pppd).
void start_l2tp(int redial);
/// /tmp/ppp/options.pptp for the server (host name or IPv4 address) and the
/// account user, from the settings, into out. false (logged, out empty) when
/// the server or wan_ipaddr could not go on pppd's pty line, or the server is
/// 0.0.0.0 (a name that did not resolve).
bool pptp_options(const char *server, std::string_view user, std::string *out);
/// /tmp/xl2tpd/xl2tpd.conf for the account user into out. false (logged, out
/// empty) when l2tp_server_name is no server name or l2tp_server_ip no IPv4
/// address other than 0.0.0.0.
bool xl2tpd_conf(std::string_view user, std::string *out);
/// /tmp/ppp/options.l2tp for the account user.
std::string l2tp_options(std::string_view user);
/// Asks the running xl2tpd to dial the tunnel server (its [lac] section):
/// "c <server>" written to its control FIFO, tried for at most 5 s. 0, or -1
/// (logged) when the name is no server name or xl2tpd does not take it.
int l2tp_connect_request(const char *server);

// listen.cpp: the activity listener of dial on demand
/// A LAN: its router's address and mask, in network byte order.
struct LanNet {
	uint32_t addr, mask;
};
/// True for an IPv4 packet (from its header on) that a host of the LAN other
/// than the router sends to a unicast address outside it.
bool listen_triggers(const unsigned char *packet, size_t len, const LanNet &lan);
/// listen <LAN interface>: in the background until the first packet that
/// listen_triggers, then "/sbin/service force_to_dial start".
int listen_main(int argc, char **argv);

// wan.cpp: bring-up, teardown and the DHCP client
/// Prepares the WAN port and starts the connection of wan_proto; redial 1
/// skips the once-only work of the PPP routines.
void start_wan(int redial);
void start_wan_boot();
void start_wan_redial();
void stop_wan();
/// Starts udhcpc on ifname with our executable as its event script (through
/// the link /tmp/dhcpc, or script when given) after stopping every running
/// udhcpc. pidfile null: the main WAN client (/var/run/udhcpc.pid); a given
/// one marks a secondary client (no vendor class, requested address or host
/// name). ifname must be an interface name, else nothing is started.
void start_dhcpc(const char *ifname, const char *pidfile, const char *script);
/// The MAC text start_wan gives the link device, into buf (32 bytes): a
/// cloned def_hwaddr, else the default WAN MAC unless a wireless client
/// (wlclient, may be null) carries the link, else the board's derived one.
char *wan_mac_choice(char *buf, const char *linkdev, const char *wlclient);
struct WanMtu {
	int mtu;    ///< wan_mtu to store
	int enable; ///< mtu_enable to store
};
/// wan_mtu and mtu_enable clamped for the connection type.
WanMtu wan_mtu_clamp(const char *proto, int mtu_enable, int wan_mtu);
/// The MTU the link device gets: the reported one (getMTU), or for the types
/// without a PPP link a wan_mtu other than 1500.
int wan_link_mtu(const char *proto, int wan_mtu, int reported);
/// Host name as at boot (router_name); domain wan_domain, else the lease's.
void set_host_domain_name();
/// The udhcpc argument vector start_dhcpc runs (no terminating null).
/// main_client: the WAN's own client, which alone sends vendor class (unless
/// dhcp_auth sends it), requested address and host name. Options udhcpc would
/// die on (no hex bytes, no IPv4 address) are left out and logged.
std::vector<std::string> dhcpc_command(const char *ifname, const char *pidfile, const char *script,
				       bool main_client);
/// Priorities of a VLAN uplink: DHCP (and DHCPv6 with ipv6_enable 1) leaves
/// with 802.1p priority 6, the rest with 0; each mangle rule is deleted before
/// it is appended.
void dhcpc_vlan_priority(const char *ifname);
/// Ends the main DHCP client named by /var/run/udhcpc.pid.
void stop_dhcpc();
/// Restarts the short WAN services (process monitor, dynamic DNS).
void start_wan_service();

// wan_events.cpp: completion and link-event callbacks
/// Completes the WAN once face has its address: routes, resolver, dependants.
void start_wan_done(const char *face);
int dhcpc_main(int argc, char **argv);
int dhcpc_tv_main(int argc, char **argv);
int disconnected_pppoe_main(int argc, char **argv);
void start_duallink();
int ipdown_main(int argc, char **argv);
int ipup_main(int argc, char **argv);
/// The route script of udhcpc's classless routes ("net/len gw" pairs): one
/// "ip route replace" line per well-formed pair, the network without host
/// bits, through ifname when it is an interface name.
std::string dhcp_route_script(std::string_view routes, const char *ifname);
/// Uptime + lease in seconds, added in 64 bits and kept within 2147483647.
long long lease_expiry_at(long uptime, long long lease);
/// Writes lease_expiry_at(now, lease) to /tmp/udhcpc.expires.
void write_lease_expiry(long long lease);
/// Adds pppd's BYTES_RCVD/BYTES_SENT to ppp_byte_in/ppp_byte_out (64-bit
/// totals) and stamps ppp_byte_stamp with now (0 while the clock is unset).
void ppp_account_traffic(time_t now);
