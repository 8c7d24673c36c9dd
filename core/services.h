// The service table: one constant row per service, in the order lookups and
// shutdown walk it, and the handlers every row points to.
#pragma once

#include <cstddef>

using Handler = void (*)();
using Callback = const char *(*)();
using MainRoutine = int (*)(int argc, char **argv);

// One row names a service and points at the functions that act on it. Members default to null, so
// a row fills in just what its service has, and code calling through a member must test it first.
// core/service_table.h holds the same definition; the one-definition rule wants the two identical,
// so a member added, removed or moved here has to change there too.
struct ServiceEntry {
	const char *name = nullptr;
	// Takes no arguments and returns nothing, so a handler cannot report failure to its caller.
	// The boot steps in core/sequences.cpp use the same function type.
	Handler start = nullptr;
	// deps and proc share one type, so a row written as a plain list of values still compiles with
	// the two swapped. The same goes for start, stop and restart.
	Callback deps = nullptr;
	Callback proc = nullptr;
	Handler stop = nullptr;
	// Receives argc and argv and returns an int, which fits the functions below whose names end in
	// _main, such as pptpd_main; they cannot be put in a handler member.
	MainRoutine main = nullptr;
	// Last in the struct, so a row that ends earlier leaves it null. Few of the services below
	// declare a function for it; chilli, dnsmasq and snmp are examples.
	Handler restart = nullptr;
};

// Without extern a const object at namespace scope has internal linkage, and the table could not
// be shared between source files.
extern const ServiceEntry service_table[];
// The array is declared without a bound, so sizeof cannot be applied to it here; code that walks
// the table depends on this value.
extern const size_t service_table_size;

// services/pppoe_server.cpp
int addpppoeconnected_main(int argc, char **argv);
int addpppoetime_main(int argc, char **argv);
int delpppoeconnected_main(int argc, char **argv);
void start_pppoeserver();
void stop_pppoeserver();
void start_pptpd();
void stop_pptpd();
int pptpd_main(int argc, char **argv);

// core/noop_services.cpp
void start_arch_defaults();
void start_devinit_arch();
void start_drivers();
void stop_drivers();
void start_drivers_net();
void start_hostapdwan();
void start_wifi_drivers();
void start_wlconf();
void stop_wlconf();

// wireless/utilities.cpp
int beep_main(int argc, char **argv);
int ledtracking_main(int argc, char **argv);
int mesh_params_main(int argc, char **argv);
// The boot sequence runs this in place of start_radio_on when radiooff_button and
// radiooff_boot_off are both 1.
void start_radio_off();
void stop_radio_off();
void start_radio_off_0();
void stop_radio_off_0();
void start_radio_off_1();
void stop_radio_off_1();
void start_radio_off_2();
void stop_radio_off_2();
void start_radio_on();
void stop_radio_on();
void start_radio_on_0();
void stop_radio_on_0();
void start_radio_on_1();
void stop_radio_on_1();
void start_radio_on_2();
void stop_radio_on_2();
void start_radio_timer();
void stop_radio_timer();
void start_ses_led_control();
void start_stabridge();
void stop_stabridge();
void start_usteer();
void stop_usteer();
int vhtcaps_main(int argc, char **argv);

// tools/benchmark.cpp
void start_benchmark();

// lan/bridges.cpp
void start_bridgesif();
void stop_bridgesif();
// Runs before start_lan at boot; on the way down stop_bridging likewise runs before stop_lan.
void start_bridging();
void stop_bridging();
void start_vlantagging();
void stop_vlantagging();

// core/sequences.cpp
void start_check_bootfails();
// Writes the same connection-tracking values as apply_tcp_settings but leaves congestion control
// alone. stop_conntrack has an empty body, so the kernel keeps the values after a stop.
void start_conntrack();
void stop_conntrack();
void start_hostname();
// Runs neither the start nor the stop sequence: it calls start_overclocking and copies wl_lazy_wds
// to wl0_lazy_wds.
void start_init_restart();
void start_init_start();
void start_init_stop();
void start_overclocking();
// Restores the defaults first, then applies kernel settings and the host name and writes the login
// banner from them.
void start_post_sysinit();
// Has to stay late in the boot: called too early, it would hide a boot that hangs afterwards.
void start_reset_bootfails();
// Differs from start_sysctl_config just in the first argument to sysctl_apply, 1 instead of 0.
void start_sysctl_cleanup();
void start_sysctl_config();

// wireless/supervision.cpp
void start_checkhostapd();
void start_deconfigurewifi();
void start_restarthostapd();
void start_restarthostapd_ifneeded();

// services/ddns.cpp
int checkwanip_main(int argc, char **argv);
int ddns_success_main(int argc, char **argv);
void start_ddns();
void stop_ddns();

// services/chilli.cpp
void start_chilli();
void stop_chilli();
void restart_chilli();

// lan/switch.cpp
void start_config_vlan();
// Runs twice in one boot, before start_bridging and again after start_lan, so it has to tolerate
// being repeated.
void start_setup_vlans();

// wireless/radios.cpp
void start_configurewifi();

// services/small_daemons.cpp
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
// filter_forward can call this in the middle of writing the filter table, so it does not run at
// service start alone.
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

// core/devinit.cpp
void start_defaults();
void start_devinit();
void start_sysinit();

// lan/ipv6.cpp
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

// wan/wan.cpp
void stop_dhcpc();
int dhcpc_main(int argc, char **argv);
void start_wan_boot();
void start_wan_redial();
void stop_wan();

// wan/wan_events.cpp
int dhcpc_tv_main(int argc, char **argv);
int disconnected_pppoe_main(int argc, char **argv);
void start_duallink();
int ipdown_main(int argc, char **argv);
int ipup_main(int argc, char **argv);
void start_wan_service();

// services/dnsmasq.cpp
void start_dns_clear_resolv();
void stop_dns_clear_resolv();
int restart_dns_main(int argc, char **argv);
void start_dnsmasq();
void stop_dnsmasq();
void restart_dnsmasq();

// firewall/restrictions.cpp
int filter_main(int argc, char **argv);
int filtersync_main(int argc, char **argv);

// firewall/firewall.cpp
void start_firewall();
void stop_firewall();

// wan/redial.cpp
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

// services/radius.cpp
void start_freeradius();
void stop_freeradius();
void restart_freeradius();
void start_gen_radius_cert();
void stop_gen_radius_cert();

// tools/query.cpp
int get_nfmark_main(int argc, char **argv);
int get_wanface_main(int argc, char **argv);
int get_wanip_main(int argc, char **argv);
int getbridge_main(int argc, char **argv);
int getipmask_main(int argc, char **argv);
int getmask_main(int argc, char **argv);
int gpio_main(int argc, char **argv);
int ipfmt_main(int argc, char **argv);
int setportprio_main(int argc, char **argv);

// lan/hotplug.cpp
void start_hotplug_net();
void stop_hotplug_net();

// services/remote_access.cpp
void start_httpd();
// start_post_sysinit calls this without checking for a running web server, so it has to cope with
// there being none.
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

// core/daemons.cpp
void start_iptqueue();
void stop_iptqueue();
void stop_ntpc();
// The boot sequence starts this, stops it and starts it again after start_httpd, so a start must
// work right after a stop.
void start_resetbutton();
void stop_resetbutton();

// core/flash.cpp
void start_jffs2();
void stop_jffs2();

// wan/tunnels.cpp
void start_l2tp_boot();
void start_l2tp_redial();
void stop_l2tp();
void stop_pptp();

// lan/lan.cpp
void start_lan();
void stop_lan();

// firewall/teardown.cpp
void start_loadfwmodules();
void start_sfe();
void stop_sfe();

// core/hooks.cpp
void start_modules();
void stop_modules();
void start_modules_wait();
// The last step of the stop sequence, after the WAN, bridges and LAN were taken down, so nothing
// it runs can count on the network.
void start_run_rc_shutdown();
void stop_run_rc_shutdown();
void start_run_rc_startup();
void stop_run_rc_startup();
void start_run_rc_usb();
void stop_run_rc_usb();
void start_wanup();

// core/restore_defaults.cpp
void start_nvram();
void start_restore_defaults();

// services/routing.cpp
void start_olsrd();
void stop_olsrd();
void start_quagga_writememory();
void start_zebra();
void stop_zebra();

// services/openvpn.cpp
void start_openvpn();
void stop_openvpn();
void stop_openvpn_wandone();

// services/openvpn_server.cpp
void start_openvpnserver();
void stop_openvpnserver();
void start_openvpnserversys();
void stop_openvpnserversys();
void start_openvpnserverwan();
void stop_openvpnserverwan();

// wan/pppoe.cpp
void start_pppmodules();
void stop_pppmodules();
void stop_pppoe();
void stop_pppoe_dual();

// firewall/qos.cpp
void start_qos();
void stop_qos();

// lan/routes.cpp
void start_set_routes();

// wireless/site_survey.cpp
int site_survey_main(int argc, char **argv);

// services/portals.cpp
void start_splashd();
void stop_splashd();
void start_wifidog();
void stop_wifidog();

// wireless/station.cpp
int supplicant_main(int argc, char **argv);

// wireless/legacy.cpp
void start_vifs();
void stop_vifs();
