// Small daemons: system log, cron, SNMP, UPnP, wake-on-LAN, VNC repeater, traffic counter, IGMP proxy, DHCP
// relay and others.
#include "core/daemons.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "services/services.h"

#include <unistd.h>

// Stops each small daemon by its process name. Where a service has a list of setting names, its
// stop ends by handing that list to nvram_delstates, so the list and the stop belong together.
// Some stops also undo what lies outside the process: a pid file, firewall rules or kernel
// modules.
void start_cron() {}

void stop_cron() { stop_daemon_process("cron", "daemon"); }

void start_dhcpfwd() {}

void stop_dhcpfwd() { stop_daemon_process("dhcpfwd", "dhcp forwarder"); }

void start_igmprt() {}

void stop_igmprt() { stop_daemon_process("igmprt", "multicast daemon"); }

void start_notifier() {}

void stop_notifier() { stop_daemon_process("notifier", "conntrack notifier"); }

const char *notifier_deps() { return "warn_enabled"; }

const char *notifier_proc() { return "notifier"; }

void start_pppoerelay() {}

void stop_pppoerelay() { stop_daemon_process("pppoe-relay", "daemon"); }

void start_process_monitor() {}

void stop_process_monitor() { stop_daemon_process("process_monitor", "daemon"); }

void start_snmp() {}

void stop_snmp()
{
	stop_daemon_process("snmpd", "daemon");
	nvram_delstates(snmp_deps());
}

void restart_snmp() {}

const char *snmp_deps()
{
	// The blank that ends the first literal separates snmpd_rocommunity from snmpd_rwcommunity
	// once the two are joined.
	return "snmpd_enable snmpd_syslocation snmpd_syscontact snmpd_sysname snmpd_rocommunity "
	       "snmpd_rwcommunity";
}

const char *snmp_proc() { return "snmpd"; }

void start_syslog() {}

void stop_syslog()
{
	// klogd passes kernel messages on to syslogd, so the sender is stopped before the receiver.
	stop_daemon_process("klogd", "kernel log daemon");
	stop_daemon_process("syslogd", "syslog daemon");
	nvram_delstates(syslog_deps());
}

const char *syslog_deps() { return "syslogd_enable syslogd_rem_ip klogd_enable"; }

const char *syslog_proc() { return "syslogd"; }

void start_ttraff() {}

void stop_ttraff()
{
	stop_daemon_process("ttraff", "traffic counter daemon");
	nvram_delstates(ttraff_deps());
}

const char *ttraff_deps() { return "ttraff_enable ttraff_iface wan_proto"; }

const char *ttraff_proc() { return "ttraff"; }

void start_ubus() {}

void stop_ubus() { stop_daemon_process("ubusd", "daemon"); }

void start_upnpd() {}

void stop_upnpd()
{
	stop_daemon_process("upnpd", "daemon");
	unlink("/var/run/upnpd.pid");
}

void start_vncrepeater() {}

void stop_vncrepeater()
{
	// The viewer and server ports the start opened on the WAN (without a
	// WAN interface there is no such rule, and iptables refuses "-i ''").
	char wanface[16];
	safe_get_wan_face(wanface);
	// iptables -D removes a rule only if its whole specification matches, so protocol, interface,
	// port and target must stay equal to those of the rule that was added.
	for (const char *port : {"5900", "5500"})
		if (*wanface)
			eval_va("iptables", "-D", "INPUT", "-p", "tcp", "-i", wanface, "--dport", port, "-j",
				"ACCEPT");
	stop_daemon_process("repeater", "daemon");
	nvram_delstates(vncrepeater_deps());
}

const char *vncrepeater_deps() { return "vncr_enable"; }

const char *vncrepeater_proc() { return "repeater"; }

void start_vpn_modules() {}

void stop_vpn_modules()
{
	// Both naming schemes are listed, nf_ and ip_. Within each, a module stands before those it
	// depends on, as the kernel refuses to unload one still in use: nf_nat_pptp comes before
	// nf_conntrack_pptp, and that before nf_conntrack_proto_gre.
	rmmod("nf_nat_pptp nf_conntrack_pptp nf_nat_proto_gre nf_conntrack_proto_gre ip_nat_pptp "
	      "ip_nat_proto_gre "
	      "ip_conntrack_pptp ip_conntrack_proto_gre");
	orvane_loginfo("vpn modules", "vpn modules successfully unloaded");
	nvram_delstates(vpn_modules_deps());
}

const char *vpn_modules_deps() { return "pptp_pass"; }

void start_watchdog() {}

void stop_watchdog() { stop_daemon_process("watchdog", "watchdog timer"); }

void start_wland() {}

void stop_wland() { stop_daemon_process("wland", "daemon"); }

void start_wol() {}

void stop_wol()
{
	stop_daemon_process("wol", "Wake On LAN Daemon");
	nvram_delstates(wol_deps());
}

const char *wol_deps() { return "wol_enable"; }

const char *wol_proc() { return "wol"; }
