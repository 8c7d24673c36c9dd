// Handlers of the firewall group: the rule set, traffic shaping, access
// restrictions and the netfilter modules; and the rule writers and targets
// that every table generator shares.
#pragma once
#include <string>
#include <string_view>

// firewall.cpp: packet filter and NAT
void start_firewall();
void stop_firewall();

/// The values of one build, computed once from the settings and the system.
struct FirewallRun {
	char lan_if[16];
	char wan_if[16];      ///< empty when the WAN face is no interface name
	char wan_addr[16];    ///< "0.0.0.0" when the WAN has no usable address
	char lan_prefix[16];  ///< "a.b.c." of the LAN address, or "xxx.xxx.xxx."
	int web_filter_flags; ///< 1 java, 2 activex, 4 cookie, 8 proxy
	bool dmz;
	bool remote_web;
	bool remote_ssh;
	bool remote_telnet;
	bool wan_active;     ///< the WAN address is valid and not 0.0.0.0
	std::string if_list; ///< every interface of the system, blank-separated
};
/// LAN port of the web interface (443/80 fallbacks), set by firewall_run_values.
extern int web_lan_port;
/// The four targets from log_enable and log_level.
void firewall_targets();
void firewall_run_values(FirewallRun *run);
/// The mangle table into ipt_text(), with its vconfig, module and ip6tables calls.
void mangle_table(const FirewallRun &run);
/// Targets, run values, then mangle, nat and filter into ipt_text() (cleared
/// first); nothing is written to a file or loaded.
void build_rule_tables();
/// Loads the rule file; a rejected line is commented out and the load
/// repeated. 0 when loaded, 1 when a table's COMMIT failed or the retries ran out.
int firewall_load(const char *path);
/// Serialises builds, teardowns and access switches on /tmp/.fw_lock: a
/// handle, or -1 when the holder outlived the wait (the caller goes on).
int firewall_lock();
void firewall_unlock(int handle);
/// firewall_lock on another path with another number of one-second waits.
int firewall_lock_at(const char *path, int waits);
void firewall_unlock_at(const char *path, int handle);

// qos.cpp: traffic shaping
void start_qos();
void stop_qos();

// restrictions.cpp: scheduled access restrictions
int filter_main(int argc, char **argv);
int filtersync_main(int argc, char **argv);
// The lan2wan jumps, grp and advgrp chains; called at the end of FORWARD.
void access_rules(const char *lan_prefix);

// teardown.cpp: netfilter modules and the fast path
void start_loadfwmodules();
void start_sfe();
void stop_sfe();
int remove_nat_aliases(const char *wan_if);

// rules.cpp: the rule text of one build. Lines collect in memory and are
// written to the rule file whole, so a reader never sees half a table.
void ipt_rule(const char *prefix, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void ipt_prerouting(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ipt_postrouting(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ipt_forward(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ipt_upnp(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ipt_security(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ipt_input(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ipt_append(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ipt_raw(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ipt_ttl(const char *ifname);
// The text written so far in this build; cleared by the builder.
std::string &ipt_text();
// FORWARD lines produced while the nat table is written, emitted by the
// filter table's FORWARD chain.
void defer_forward_rule(const char *line);
/// Room for about this many more bytes of deferred lines (a long list's).
void reserve_deferred_forward_rules(size_t more);
std::string take_deferred_forward_rules();
bool is_routed_interface(const char *ifname);

// The four targets of the current build ("DROP" or "logdrop", ...).
extern char target_drop[16];
extern char target_accept[16];
extern char target_reject[64];
extern char target_reject_tcp[64];

// nat.cpp: the nat table and the forwards' FORWARD rules
void nat_prerouting(const char *wan_if, const char *wan_addr, const char *lan_prefix, bool dmz,
		    bool remote_ssh, bool remote_telnet, bool remote_web, const char *if_list);
void nat_postrouting(const char *wan_if, const char *wan_addr, const char *if_list);
void dns_redirect_rules(const char *skip_if, const char *if_list);
void raw_notrack();
void port_trigger_rules(const char *list);
// Address range as CIDR blocks, space-separated; empty when start > end.
std::string range_to_cidr(const char *start, const char *end);
/// One-to-one NAT of forward_ip: the destination side (aliases, DNAT and the
/// FORWARD lines) or, with snat, the source side.
void forward_ip_rules(bool snat, const char *wan_if);
/// One single-port forward for one protocol ("tcp" or "udp"); source may be empty.
void forward_spec_rule(const char *wan_if, const char *proto, const char *source, const char *wan_addr,
		       const char *outside_port, const char *inside_addr, const char *inside_port,
		       bool disabled);

// Checks of setting values by the kind of their place in a rule line.
bool fw_valid_addr(std::string_view s);        ///< dotted IPv4 address
bool fw_valid_net(std::string_view s);         ///< address or address/0-32
bool fw_valid_mask(std::string_view s);        ///< dotted contiguous netmask
bool fw_valid_port(std::string_view s);        ///< 1-65535, digits only
bool fw_valid_count(std::string_view s);       ///< 1-1000000, digits only
bool fw_valid_host_number(std::string_view s); ///< 1-254
enum { FW_TCP = 1, FW_UDP = 2 };
/// FW_TCP, FW_UDP or both for "tcp", "udp", "both"; 0 for anything else.
int fw_proto(std::string_view s);
/// One log line for a skipped list entry (index from 0) or a bad scalar setting.
void fw_skip_entry(const char *setting, int index, const char *why);
void fw_bad_value(const char *setting);
/// Ends the build's report: the next build reports its bad values again.
void fw_report_done();

// filter.cpp: the filter table
void filter_table(const char *wan_if, const char *lan_if, const char *wan_addr, const char *lan_prefix,
		  bool dmz, int web_filter_flags, bool remote_ssh, bool remote_telnet, bool remote_web,
		  const char *if_list);
void filter_forward(const char *wan_if, const char *lan_if, const char *lan_prefix, bool dmz,
		    int web_filter_flags, const char *if_list);
void open_extra_bridges(const char *wan_if, const char *chain, bool forward);
