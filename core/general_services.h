// The firmware's general services: what startservices starts and stopservices
// stops (in reverse), beyond the services the boot sequence runs itself.
#pragma once

constexpr const char *general_services[] = {
	"dnsmasq",
	"cron",
	"sshd",
	"telnetd",
	"snmp",
	"upnpd",
	"wol",
	"notifier",
	"vncrepeater",
	"freeradius",
	"pptpd",
	"pppoeserver",
	"openvpnserversys",
	"olsrd",
	"dhcpfwd",
	"watchdog",
	"wland",
	"process_monitor",
	"splashd",
};
