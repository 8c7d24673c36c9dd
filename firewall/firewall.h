// Handlers of the firewall group: the rule set, traffic shaping, access
// restrictions and the netfilter modules.
#pragma once

// firewall.cpp: packet filter and NAT
void start_firewall();
void stop_firewall();

// qos.cpp: traffic shaping
void start_qos();
void stop_qos();

// restrictions.cpp: scheduled access restrictions
int filter_main(int argc, char **argv);
int filtersync_main(int argc, char **argv);

// teardown.cpp: netfilter modules and the fast path
void start_loadfwmodules();
void start_sfe();
void stop_sfe();
