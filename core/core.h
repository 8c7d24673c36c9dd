// Handlers of the core group: boot, settings repair, script hooks, flash and
// the small firmware daemons.
#pragma once

// daemons.cpp: reset-button watcher, iptqueue, ntpclient
void start_iptqueue();
void stop_iptqueue();
void stop_ntpc();
void start_resetbutton();
void stop_resetbutton();

// devinit.cpp: device initialisation and the factory reset
void start_defaults();
void start_devinit();
void start_sysinit();

// flash.cpp: the flash partition on /jffs
void start_jffs2();
void stop_jffs2();

// hooks.cpp: user script hooks
void start_modules();
void stop_modules();
void start_modules_wait();
void start_run_rc_shutdown();
void stop_run_rc_shutdown();
void start_run_rc_startup();
void stop_run_rc_startup();
void start_run_rc_usb();
void stop_run_rc_usb();
void start_wanup();

// noop_services.cpp: services with nothing to do on this platform
void start_arch_defaults();
void start_devinit_arch();
void start_drivers();
void stop_drivers();
void start_drivers_net();
void start_hostapdwan();
void start_wifi_drivers();
void start_wlconf();
void stop_wlconf();

// restore_defaults.cpp: settings repair and migration
void start_nvram();
void start_restore_defaults();

// sequences.cpp: boot sequences, kernel parameters, host name
void start_check_bootfails();
void start_conntrack();
void stop_conntrack();
void start_hostname();
void start_init_restart();
void start_init_start();
void start_init_stop();
void start_overclocking();
void start_post_sysinit();
void start_reset_bootfails();
void start_sysctl_cleanup();
void start_sysctl_config();
