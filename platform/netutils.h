// Interfaces, bridges and routes through the kernel (ioctl and sysfs).
#pragma once

#include <cstddef>
#include <net/if.h>

/// Flags for ifconfig: up with the usual flags.
constexpr int IFUP = IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST;

/// True for 1-15 bytes without '/', ':', white space or control characters,
/// not "." or "..", not starting with '-'.
bool valid_ifname(const char *name);

/// Sets the interface flags (0 takes it down) and, when given, the address and
/// netmask. 0 or -errno.
int ifconfig(const char *ifname, int flags, const char *addr, const char *mask);
int ifexists(const char *ifname);
/// MAC address text ("AA:BB:CC:DD:EE:FF") into buf (18 bytes); null on failure.
char *get_hwaddr(const char *ifname, char *buf);
int set_hwaddr(const char *ifname, const char *mac);
/// MTU for the interface: "<if>_mtu" when set, else the kernel's, else 1500.
int getMTU(const char *ifname);
/// Queue length: "<if>_txq" when set, else the kernel's, else 1000.
int getTXQ(const char *ifname);

int br_add_bridge(const char *br);
int br_del_bridge(const char *br);
int br_add_interface(const char *br, const char *ifname);
int br_del_interface(const char *br, const char *ifname);
/// Bridge parameters: stp 0/1; max age and forward delay in seconds.
int br_set_stp_state(const char *br, int on);
int br_set_bridge_max_age(const char *br, int secs);
int br_set_bridge_forward_delay(const char *br, int secs);
int br_set_port_prio(const char *br, const char *port, int prio);
int br_set_port_hairpin(const char *br, const char *port, int on);
int br_set_path_cost(const char *br, const char *port, int cost);
/// The bridge the interface is a port of; else the first bridgesif entry that
/// names it; else lan_ifname. buf holds at least 16 bytes.
char *getBridge(const char *ifname, char *buf);

/// Route through the interface; a null (or "0.0.0.0" with mask 0) destination
/// is the default route. 0 or -errno.
int route_add(const char *ifname, int metric, const char *dst, const char *gateway, const char *genmask);
/// Removes one matching route per call.
int route_del(const char *ifname, int metric, const char *dst, const char *gateway, const char *genmask);

/// IPv4 address of the interface into buf (16 bytes), null when it has none.
char *get_ipfrominterface(const char *ifname, char *buf);
