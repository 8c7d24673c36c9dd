// PPPoE and PPTP servers and their session files.
#include "core/daemons.h"
#include "platform/flash.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/trust.h"
#include "services/services.h"
#include "wan/wan.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// A store that survives a reboot: the flash file system, or a USB disk
// mounted in its place.
bool persistent_store()
{
	return jffs_mounted() || (nvram_matchi("usb_enable", 1) && nvram_matchi("usb_storage", 1) &&
				  nvram_matchi("usb_automnt", 1) && nvram_match("usb_mntpoint", "jffs"));
}

// The peer accounting goes back to the store so that totals outlive a reboot;
// only a file root wrote, as nothing else may be copied to flash.
void save_peer_db(const char *from, const char *to)
{
	std::string db;
	if (persistent_store() && read_trusted(from, &db, "service"))
		write_file_atomic(to, db, 0644, true);
}

// The WAN types whose session scripts open the firewall per session; for the
// others the server start opens ppp+ as a whole.
bool ppp_wan()
{
	const char *proto = nvram_safe_get("wan_proto");
	return !strcmp(proto, "pppoe") || !strcmp(proto, "pptp") || !strcmp(proto, "pppoe_dual");
}

} // namespace

int addpppoeconnected_main(int, char **) { return 0; }

int addpppoetime_main(int, char **) { return 0; }

int delpppoeconnected_main(int, char **) { return 0; }

void start_pppoeserver() {}

void stop_pppoeserver()
{
	if (!stop_daemon_process("pppoe-server", "daemon"))
		return;
	static const char *const kFiles[] = {
		"/tmp/pppoe_connected",
		"/tmp/pppoeserver/radius/radiusclient.conf",
		"/tmp/pppoeserver/radius/servers",
		"/tmp/pppoeserver/ip-up.sh",
		"/tmp/pppoeserver/ip-down.sh",
		"/tmp/pppoeserver/pppoe-server-options",
	};
	for (const char *f : kFiles)
		unlink(f);
	save_peer_db("/tmp/pppoe_peer.db", "/jffs/etc/pppoeserver/pppoe_peer.db");
	if (!ppp_wan()) {
		eval_va("iptables", "-D", "FORWARD", "-i", "ppp+", "-j", "ACCEPT");
		eval_va("iptables", "-D", "FORWARD", "-o", "ppp+", "-j", "ACCEPT");
	}
}

void start_pptpd()
{
	if (!nvram_matchi("pptpd_enable", 1))
		return;
	stop_pptpd();
	start_pppmodules();
	// By the package's path: /sbin/pptpd is pptpd_main's link and comes first
	// in PATH, so the bare name would run our routine instead of the server.
	log_eval_va("/usr/sbin/pptpd", "-c", "/tmp/pptpd/pptpd.conf", "-o", "/tmp/pptpd/options.pptpd");
}

void stop_pptpd()
{
	stop_daemon_process("pptpd", "pptp server");
	stop_daemon_process("bcrelay", "pptp broadcast relay");
	unlink("/tmp/pptp_connected");
	save_peer_db("/tmp/pptp_peer.db", "/jffs/etc/pptpd/pptp_peer.db");
	orvane_loginfo("pptpd", "daemon successfully stopped");
}

int pptpd_main(int, char **) { return 0; }
