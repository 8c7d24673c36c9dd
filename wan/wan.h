// Handlers of the WAN group: bring-up and teardown, dial-up connections and
// tunnels, redial, and the link-event callbacks.
#pragma once

// pppoe.cpp: PPPoE connections and the PPP modules
void start_pppmodules();
void stop_pppmodules();
void stop_pppoe();
void stop_pppoe_dual();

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

// tunnels.cpp: PPTP and L2TP tunnels
void start_l2tp_boot();
void start_l2tp_redial();
void stop_l2tp();
void stop_pptp();

// wan.cpp: bring-up, teardown and the DHCP client
void stop_dhcpc();
int dhcpc_main(int argc, char **argv);
void start_wan_boot();
void start_wan_redial();
void stop_wan();

// wan_events.cpp: completion and link-event callbacks
int dhcpc_tv_main(int argc, char **argv);
int disconnected_pppoe_main(int argc, char **argv);
void start_duallink();
int ipdown_main(int argc, char **argv);
int ipup_main(int argc, char **argv);
void start_wan_service();
