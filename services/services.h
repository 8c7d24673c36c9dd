// Handlers of the services group, one section per service file.
#pragma once

#include <string>

// chilli.cpp: hotspot gateway
void start_chilli();
void stop_chilli();
void restart_chilli();

// ddns.cpp: dynamic DNS client
int checkwanip_main(int argc, char **argv);
int ddns_success_main(int argc, char **argv);
void start_ddns();
void stop_ddns();

// dnsmasq.cpp: DNS forwarder and DHCP server
void start_dns_clear_resolv();
void stop_dns_clear_resolv();
int restart_dns_main(int argc, char **argv);
void start_dnsmasq();
void stop_dnsmasq();
void restart_dnsmasq();
/// Field 0-4 (interface, On/Off, first host number, count, lease minutes) of
/// mdhcpd entry index (0-based); a missing lease reads "3660", any other
/// missing field or entry "".
std::string get_mdhcpd_field(int field, int index);
/// dnsmasq serves the LAN: no DHCP relay (dhcpfwd_enable 0), or dns_crypt 1.
bool dnsmasq_on_lan();
/// The router is the LAN's DHCP server: not a client bridge, lan_proto dhcp,
/// no relay and no LAN address from DHCP.
bool dhcp_server_on_lan();

// openvpn.cpp: OpenVPN client
void start_openvpn();
void stop_openvpn();
void stop_openvpn_wandone();

// openvpn_server.cpp: OpenVPN server
void start_openvpnserver();
void stop_openvpnserver();
void start_openvpnserversys();
void stop_openvpnserversys();
void start_openvpnserverwan();
void stop_openvpnserverwan();

// portals.cpp: captive portals
void start_splashd();
void stop_splashd();
void start_wifidog();
void stop_wifidog();

// pppoe_server.cpp: PPPoE and PPTP servers
int addpppoeconnected_main(int argc, char **argv);
int addpppoetime_main(int argc, char **argv);
int delpppoeconnected_main(int argc, char **argv);
void start_pppoeserver();
void stop_pppoeserver();
void start_pptpd();
void stop_pptpd();
int pptpd_main(int argc, char **argv);

// radius.cpp: RADIUS server
void start_freeradius();
void stop_freeradius();
void restart_freeradius();
void start_gen_radius_cert();
void stop_gen_radius_cert();

// remote_access.cpp: web, telnet and SSH servers
void start_httpd();
void stop_httpd();
void start_mkfiles();
int setpasswd_main(int argc, char **argv);
int setuserpasswd_main(int argc, char **argv);
void start_sshd();
void stop_sshd();
const char *sshd_deps();
const char *sshd_proc();
void start_telnetd();
void stop_telnetd();
const char *telnetd_deps();
const char *telnetd_proc();

// routing.cpp: routing daemons
void start_olsrd();
void stop_olsrd();
void start_quagga_writememory();
void start_zebra();
void stop_zebra();

// small_daemons.cpp: small daemons
void start_cron();
void stop_cron();
void start_dhcpfwd();
void stop_dhcpfwd();
void start_igmprt();
void stop_igmprt();
void start_notifier();
void stop_notifier();
const char *notifier_deps();
const char *notifier_proc();
void start_pppoerelay();
void stop_pppoerelay();
void start_process_monitor();
void stop_process_monitor();
void start_snmp();
void stop_snmp();
void restart_snmp();
const char *snmp_deps();
const char *snmp_proc();
void start_syslog();
void stop_syslog();
const char *syslog_deps();
const char *syslog_proc();
void start_ttraff();
void stop_ttraff();
const char *ttraff_deps();
const char *ttraff_proc();
void start_ubus();
void stop_ubus();
void start_upnpd();
void stop_upnpd();
void start_vncrepeater();
void stop_vncrepeater();
const char *vncrepeater_deps();
const char *vncrepeater_proc();
void start_vpn_modules();
void stop_vpn_modules();
const char *vpn_modules_deps();
void start_watchdog();
void stop_watchdog();
void start_wland();
void stop_wland();
void start_wol();
void stop_wol();
const char *wol_deps();
const char *wol_proc();
