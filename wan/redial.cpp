// Redial supervisor (/sbin/redial), forced dial on demand links, and the
// heartbeat login (bpalogin, /tmp/bpalogin.conf, hb_connect_* settings).
#include "core/daemons.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "wan/dialup.h"
#include "wan/wan.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Logs in to a heartbeat provider through bpalogin, answers that client's connect and disconnect
// events, and runs a supervisor that redials a lost WAN session. A login picks the server, builds
// the configuration text, replaces the running client and, unless the link dials on demand, starts
// the supervisor. The supervisor polls for the session and goes through /sbin/service to bring it
// back. State passes between these separate processes through nvram settings and files under /tmp,
// so the order of writes matters.
constexpr const char *kBpaloginConf = "/tmp/bpalogin.conf";

// The provider's regional domains; a lease in one of them logs in to its host.
constexpr const char *kHbDomains[] = {
	"north.hbnet.example", "south.hbnet.example",   "east.hbnet.example",
	"west.hbnet.example",  "central.hbnet.example",
};
constexpr const char *kHbHost = "sm-server";

bool valid_ipv4(const char *text)
{
	in_addr a;
	return text && inet_pton(AF_INET, text, &a) == 1;
}

bool valid_port(const char *text)
{
	// A null or empty text leaves end null and so fails. "5050" passes; "80x" stops at the x, and
	// "65536" is out of range.
	char *end = nullptr;
	long port = text && *text ? strtol(text, &end, 10) : 0;
	return end && !*end && port > 0 && port < 65536;
}

// A nonzero redial means the supervisor may be the caller: start_redial stops a running supervisor
// first, so that path must not reach it.
void heartbeat_login(int redial)
{
	if (!nvram_match("wan_proto", "heartbeat"))
		return;
	orvane_loginfo("heartbeat", "hb_server_ip[%s] wan_get_domain[%s]", nvram_safe_get("hb_server_ip"),
		       nvram_safe_get("wan_get_domain"));
	HbServer hb = hb_server_choice();
	std::string name = hb.domain.empty() ? hb.server : hb.server + "." + hb.domain;
	nvram_set("hb_server_name", name.c_str());
	orvane_loginfo("heartbeat", "Connecting to HB server [%s]", name.c_str());

	std::string conf;
	// Built before the old client is stopped, so refused settings leave a running login alone.
	if (!bpalogin_conf(hb, &conf)) {
		orvane_loginfo("heartbeat", "settings refused, no login");
		return;
	}
	// One login at a time: a running client holds the local port.
	stop_daemon_process("bpalogin", "bpalogin");
	// Mode 0600 because the file holds the account password in plain text.
	int rc = write_file_atomic(kBpaloginConf, conf, 0600);
	if (rc) {
		orvane_loginfo("heartbeat", "Can't write %s", kBpaloginConf);
		errno = -rc;
		perror(kBpaloginConf);
		return;
	}
	if (!dialup_ppp_dir())
		return;
	// Without the success marker the conditional entry is null and ends the argument list early,
	// so bpalogin gets only -c and the path.
	const char *argv[] = {"bpalogin", "-c", kBpaloginConf,
			      f_exists("/tmp/hb_connect_success") ? "-t" : nullptr, nullptr};
	pid_t pid;
	_log_evalpid(argv, nullptr, 0, &pid);
	if (!nvram_matchi("ppp_demand", 1) && !redial)
		start_redial();
}

// Whether the session the supervisor watches is gone.
bool session_gone(bool heartbeat)
{
	if (heartbeat)
		return pidof("bpalogin") < 0;
	return !check_wan_link(0) || pidof("pppd") < 0;
}

} // namespace

// The order is a configured address, then a known lease domain, then the gateway. With no address
// set, "east.hbnet.example" gives server "sm-server" and that domain, which heartbeat_login joins
// into "sm-server.east.hbnet.example".
HbServer hb_server_choice()
{
	const char *ip = nvram_safe_get("hb_server_ip");
	if (*ip && strcmp(ip, "0.0.0.0") != 0)
		return {ip, ""};
	const char *domain = nvram_safe_get("wan_get_domain");
	for (const char *d : kHbDomains) {
		if (strcmp(domain, d) == 0)
			return {kHbHost, d};
	}
	orvane_loginfo("heartbeat", "Can't find HB server from domain! Use gateway.");
	// An unset gateway gives an empty server, which bpalogin_conf then refuses.
	return {nvram_safe_get("wan_gateway"), ""};
}

// On refusal *out stays untouched; it is assigned only once the whole text is ready.
bool bpalogin_conf(const HbServer &hb, std::string *out)
{
	const char *user = nvram_safe_get("ppp_username");
	const char *pass = nvram_safe_get("ppp_passwd");
	if (!dialup_account_ok("ppp_username", user, "ppp_passwd", pass))
		return false;
	// The server is copied into a file of one directive per line, so only an IPv4 address or the
	// fixed host name is accepted.
	if (!valid_ipv4(hb.server.c_str()) && hb.server != kHbHost) {
		orvane_loginfo("heartbeat", "the heartbeat server is no IPv4 address, refused");
		return false;
	}
	std::string t =
		std::string("username ") + user + "\npassword " + pass + "\nauthserver " + hb.server + "\n";
	if (!hb.domain.empty())
		t += "authdomain " + hb.domain + "\n";
	t += "localport 5050\nlogging syslog\ndebuglevel 2\nminheartbeatinterval 60\nmaxheartbeatinterval "
	     "420\n"
	     "connectedprog hb_connect\ndisconnectedprog hb_disconnect\n";
	*out = std::move(t);
	return true;
}

// Each protocol is woken its own way: L2TP by a request to xl2tpd, heartbeat by a full login, and
// others by one ping whose packet makes a demand link dial.
void start_force_to_dial()
{
	std::string gateway = nvram_safe_get("wan_gateway");
	sleep(1);
	if (nvram_match("wan_proto", "l2tp")) {
		l2tp_connect_request(nvram_safe_get("l2tp_server_name"));
	} else if (nvram_match("wan_proto", "heartbeat")) {
		start_heartbeat_boot();
	} else if (valid_ipv4(gateway.c_str())) {
		const char *argv[] = {"ping", "-c", "1", gateway.c_str(), nullptr};
		_evalpid(argv, nullptr, 3, nullptr);
	} else {
		orvane_loginfo("wan", "wan_gateway is no IPv4 address, no dial traffic sent");
	}
}

void stop_force_to_dial() {}

int hb_connect_main(int argc, char **argv)
{
	orvane_loginfo("heartbeat", "The user has been logged in successfully");
	// These arguments end up in nvram and in an iptables rule, so all three are checked before
	// anything is changed.
	if (argc < 4 || !valid_port(argv[1]) || !valid_ifname(argv[2]) || !valid_ipv4(argv[3])) {
		orvane_loginfo("heartbeat", "hb_connect wants <port> <interface> <server address>, refused");
		return 0;
	}
	if (!dialup_ppp_dir())
		return EACCES;
	std::string link;
	read_text("/tmp/ppp/link", &link, O_NOFOLLOW);
	link += argv[2];
	int rc = write_file_atomic("/tmp/ppp/link", link, 0644);
	if (rc) {
		errno = -rc;
		perror("/tmp/ppp/link");
		return -rc;
	}
	char face[16];
	safe_get_wan_face(face);
	start_wan_done(face);
	// Kept so that a firewall rebuild opens the port again.
	nvram_set("hb_connect_server", argv[3]);
	nvram_set("hb_connect_port", argv[1]);
	const char *wanip = nvram_safe_get("wan_ipaddr");
	// The server and port are already stored here, so a later firewall rebuild still has them even
	// when no rule is added now.
	if (!valid_ifname(face) || !valid_ipv4(wanip)) {
		orvane_loginfo("heartbeat", "no WAN address, heartbeat port not opened");
		return 1;
	}
	eval_va("iptables", "-I", "INPUT", "-i", face, "-p", "udp", "-s", argv[3], "-d", wanip, "--dport",
		argv[1], "-j", "ACCEPT");
	return 1;
}

int hb_disconnect_main(int argc, char **argv)
{
	orvane_loginfo("heartbeat", "The user has been logged out");
	// Cleared before stop_wan, so that no firewall rebuild from here on finds the old server and
	// port.
	nvram_unset("hb_connect_server");
	nvram_unset("hb_connect_port");
	// An argument of "1" skips the WAN teardown; the settings and the link file go either way.
	if (argc < 2 || strcmp(argv[1], "1") != 0)
		stop_wan();
	unlink("/tmp/ppp/link");
	return 0;
}

void start_heartbeat_boot() { heartbeat_login(0); }

void stop_heartbeat_boot() { stop_heartbeat(); }

void start_heartbeat_redial() { heartbeat_login(1); }

void stop_heartbeat_redial() { stop_heartbeat(); }

void stop_heartbeat()
{
	stop_daemon_process("bpalogin", "bpalogin");
	unlink("/tmp/ppp/link");
}

void start_redial()
{
	// A supervisor reads its period only at launch, so a running one is replaced to pick up a
	// changed setting.
	if (pidof("redial") > 0)
		stop_redial();
	if (!dialup_ppp_dir())
		return;
	dialup_symlink("/sbin/redial", "/tmp/ppp/redial");
	std::string period = std::to_string(nvram_geti("ppp_redialperiod"));
	int status = eval_va("/tmp/ppp/redial", period.c_str());
	orvane_logstart("ppp_redial", status);
}

void stop_redial() { stop_daemon_process("redial", "ppp redial daemon"); }

int redial_main(int argc, char **argv)
{
	// A missing, zero, negative or non-numeric period becomes 30 seconds, which also covers an
	// unset ppp_redialperiod.
	int period = argc > 1 ? atoi(argv[1]) : 0;
	if (period <= 0)
		period = 30;
	pid_t pid = fork_daemon();
	if (pid < 0) {
		perror("redial");
		return 1;
	}
	// The parent returns at once, which lets the eval_va in start_redial finish while the child
	// keeps polling.
	if (pid > 0)
		return 0;
	int misses = 0;
	for (;;) {
		sleep(period);
		// A demand link dials by itself; a running web action owns the WAN.
		if (nvram_matchi("ppp_demand", 1) || check_action()) {
			// Forgotten here so that a miss from before the pause can't pair with one after it.
			misses = 0;
			continue;
		}
		std::string proto = nvram_safe_get("wan_proto");
		if (!session_gone(proto == "heartbeat")) {
			misses = 0;
			continue;
		}
		// One failed check may be a passing state, so two in a row are needed. With a period of
		// 30, a session lost just after a check is redialled about 60 seconds later.
		if (++misses < 2)
			continue;
		// Starting from zero gives the new session two more periods to come up before the next
		// redial.
		misses = 0;
		const char *svc = proto == "l2tp"        ? "l2tp_redial"
				  : proto == "heartbeat" ? "heartbeat_redial"
							 : "wan_redial";
		orvane_loginfo("redial", "the connection is gone, redialling");
		eval_va("/sbin/service", svc, "start");
	}
}
