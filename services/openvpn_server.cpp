// OpenVPN server: /tmp/openvpn and the daemon running as openvpnserver.
#include "core/daemons.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "services/services.h"

#include <unistd.h>

void start_openvpnserver() {}

void stop_openvpnserver()
{
	if (!stop_daemon_process("openvpnserver", "OpenVPN daemon (Server)"))
		return;
	// The DHCP blocks on the bridged tap that route-up put in place.
	eval_va("ebtables", "-t", "nat", "-D", "POSTROUTING", "-o", "tap2", "-p", "ipv4", "--ip-proto", "udp",
		"--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP");
	eval_va("ebtables", "-t", "nat", "-D", "PREROUTING", "-i", "tap2", "-p", "ipv4", "--ip-proto", "udp",
		"--ip-sport", "67:68", "--ip-dport", "67:68", "-j", "DROP");
	static const char *const kFiles[] = {
		"/tmp/openvpn/ccd/DEFAULT",  "/tmp/openvpn/dh.pem",       "/tmp/openvpn/ca.crt",
		"/tmp/openvpn/cert.pem",     "/tmp/openvpn/ca.crl",       "/tmp/openvpn/key.pem",
		"/tmp/openvpn/ta.key",       "/tmp/openvpn/cert.p12",     "/tmp/openvpn/static.key",
		"/tmp/openvpn/openvpn.conf", "/tmp/openvpn/route-up.sh",  "/tmp/openvpn/route-down.sh",
		"/tmp/openvpnsrv_fw.sh",     "/tmp/openvpn/openvpn-auth", "/tmp/openvpn/quickAuth.sh",
	};
	for (const char *f : kFiles)
		unlink(f);
}

void start_openvpnserversys() {}

// The server runs either from boot (openvpn_onwan 0) or after every WAN
// bring-up (1); each entry point stops only its own.
void stop_openvpnserversys()
{
	if (nvram_matchi("openvpn_onwan", 0))
		stop_openvpnserver();
}

void start_openvpnserverwan() {}

void stop_openvpnserverwan()
{
	if (nvram_matchi("openvpn_onwan", 1))
		stop_openvpnserver();
}
