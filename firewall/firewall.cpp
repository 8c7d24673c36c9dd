// The packet filter and NAT rule set: the values of one build, the mangle
// table, the lock on /tmp/.fw_lock, the loader and the order of the whole run.
// The rules go to memory and reach /tmp/.ipt whole, so a load never sees half a table.
#include "firewall/firewall.h"
#include "core/core.h"
#include "core/hooks.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "platform/trust.h"
#include "services/services.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Building a rule set takes the lock, switches IP forwarding off, tunes the kernel and reads the
// settings into one set of run values. From these the mangle, nat and filter tables are written,
// in that order, into one shared text buffer. The text goes to a file that iptables-restore loads,
// and a line it rejects is commented out before the load is tried again. User scripts and
// dependent services follow once the rules are loaded, and the lock is released last. The targets
// and run values must be set before any table is written, because the rule writers read them.
int web_lan_port = 80;

namespace {

constexpr const char *kRuleFile = "/tmp/.ipt";
constexpr const char *kLockFile = "/tmp/.fw_lock";
constexpr const char *kLoadLog = "/tmp/.ipt.log";
constexpr int kLockWaits = 10;
// Counts runs of iptables-restore, not removed lines: at most 63 lines are commented out, and the
// 64th run either loads or ends in failure.
constexpr int kLoadRetries = 64;

// Kernel keys tuned at every build: the settings key mirrors the sysctl name.
struct KernelKey {
	const char *setting;
	const char *key;
	const char *def;
};
// The second column drops "net." and turns dots into slashes, so net.ipv4.tcp_fin_timeout becomes
// ipv4/tcp_fin_timeout. The defaults must be plain digits, since they also replace settings that
// are not.
constexpr KernelKey kKernelKeys[] = {
	{"net.core.netdev_max_backlog", "core/netdev_max_backlog", "2048"},
	{"net.ipv4.tcp_fin_timeout", "ipv4/tcp_fin_timeout", "40"},
	{"net.ipv4.tcp_keepalive_intvl", "ipv4/tcp_keepalive_intvl", "30"},
	{"net.ipv4.tcp_keepalive_probes", "ipv4/tcp_keepalive_probes", "5"},
	{"net.ipv4.tcp_keepalive_time", "ipv4/tcp_keepalive_time", "120"},
	{"net.ipv4.tcp_retries2", "ipv4/tcp_retries2", "5"},
	{"net.ipv4.tcp_syn_retries", "ipv4/tcp_syn_retries", "3"},
	{"net.ipv4.tcp_synack_retries", "ipv4/tcp_synack_retries", "3"},
	{"net.ipv4.tcp_tw_recycle", "ipv4/tcp_tw_recycle", "0"},
	{"net.ipv4.tcp_tw_reuse", "ipv4/tcp_tw_reuse", "1"},
	{"net.ipv4.icmp_ignore_bogus_error_responses", "ipv4/icmp_ignore_bogus_error_responses", "1"},
	{"net.ipv4.icmp_echo_ignore_broadcasts", "ipv4/icmp_echo_ignore_broadcasts", "1"},
	{"net.ipv4.tcp_rfc1337", "ipv4/tcp_rfc1337", "1"},
	{"net.ipv4.tcp_syncookies", "ipv4/tcp_syncookies", "1"},
	{"net.netfilter.nf_conntrack_checksum", "netfilter/nf_conntrack_checksum", "0"},
	{"net.ipv4.conf.default.arp_ignore", "ipv4/conf/default/arp_ignore", "1"},
	{"net.ipv4.conf.all.arp_ignore", "ipv4/conf/all/arp_ignore", "1"},
};

bool is(const char *a, const char *b) { return strcmp(a, b) == 0; }

// Signs and blanks fail too, so "-1" and " 80" are refused. There is no limit on length, so a
// caller that converts the text must bound it first.
bool all_digits(std::string_view s)
{
	if (s.empty())
		return false;
	for (char c : s)
		if (c < '0' || c > '9')
			return false;
	return true;
}

// A port setting as a number; 0 when it is no port.
int port_value(const char *text)
{
	// Five digits at most keeps atoi from overflowing. "70000" passes here and is turned into 0 by
	// the range check below, while "00080" gives 80.
	if (!all_digits(text) || strlen(text) > 5)
		return 0;
	int n = atoi(text);
	return n <= 65535 ? n : 0;
}

// "Neither empty nor 0".
bool port_set(const char *key) { return port_value(nvram_safe_get(key)) > 0; }

bool valid_ipv4(const char *text)
{
	in_addr a;
	return text && strlen(text) < 16 && inet_pton(AF_INET, text, &a) == 1;
}

// Taking the array by reference makes a buffer of another size a compile error. Longer text is cut
// to 15 characters, and null becomes an empty string.
void copy16(char (&dst)[16], const char *src) { snprintf(dst, sizeof dst, "%s", src ? src : ""); }

// These rules bypass the rule text, which iptables-restore loads for IPv4 only, and take effect at
// once. On a first build the delete finds nothing to remove; its output is discarded and its
// result ignored.
void ip6tables_twin(const char *chain, const char *rule)
{
	// Each rule once: a rebuild deletes its old copy before appending.
	for (const char *op : {"-D", "-A"}) {
		std::string line = std::string("ip6tables -t mangle ") + op + " " + chain + " " + rule;
		std::vector<std::string> words;
		for_each_word(line, [&](std::string_view w) { words.emplace_back(w); });
		std::vector<const char *> argv;
		// The pointers are taken only after the word list is complete, because a growing vector
		// moves its strings and would leave earlier pointers dangling.
		for (auto &w : words)
			argv.push_back(w.c_str());
		argv.push_back(nullptr);
		_evalpid(argv.data(), ">/dev/null", 0, nullptr);
	}
}

void tune_kernel()
{
	for (const KernelKey &k : kKernelKeys) {
		const char *v = nvram_default_get(k.setting, k.def);
		// An empty or negative value also fails this test, so what reaches the kernel is a string
		// of digits or the built-in default.
		if (!all_digits(v)) {
			orvane_loginfo("firewall", "%s is no number, using %s", k.setting, k.def);
			v = k.def;
		}
		writeprocsysnet(k.key, v);
	}
}

} // namespace

// ---- Run values --------------------------------------------------------------------

void firewall_targets()
{
	// Unless log_enable is 1 the level counts as 0. Level 1 logs drops and rejects, and level 2
	// logs accepts as well: log_level 1 gives logdrop, ACCEPT, logreject and logreject_tcp.
	int level = nvram_matchi("log_enable", 1) ? nvram_geti("log_level") : 0;
	copy16(target_drop, level >= 1 ? "logdrop" : "DROP");
	copy16(target_accept, level >= 2 ? "logaccept" : "ACCEPT");
	snprintf(target_reject, sizeof target_reject, "%s", level >= 1 ? "logreject" : "REJECT");
	snprintf(target_reject_tcp, sizeof target_reject_tcp, "%s",
		 level >= 1 ? "logreject_tcp" : "REJECT --reject-with tcp-reset");
}

void firewall_run_values(FirewallRun *run)
{
	const char *lan = nvram_safe_get("lan_ifname");
	copy16(run->lan_if, valid_ifname(lan) ? lan : "");
	if (!*run->lan_if && *lan)
		orvane_loginfo("firewall", "lan_ifname is no interface name, its rules are left out");

	char face[32] = "";
	// With pptp and no pptp_get_ip value, the interface comes from getSTA, or from wan_ifname when
	// that returns null.
	if (nvram_match("wan_proto", "pptp") && !*nvram_safe_get("pptp_get_ip")) {
		const char *sta = getSTA();
		snprintf(face, sizeof face, "%s", sta ? sta : nvram_safe_get("wan_ifname"));
	} else {
		safe_get_wan_face(face);
	}
	copy16(run->wan_if, valid_ifname(face) ? face : "");
	if (!*run->wan_if && *face)
		orvane_loginfo("firewall", "the WAN interface is no interface name, its rules are left out");

	const char *addr = get_wan_ipaddr();
	copy16(run->wan_addr, valid_ipv4(addr) ? addr : "0.0.0.0");
	run->wan_active = !is(run->wan_addr, "0.0.0.0");

	unsigned o[4];
	char tail;
	const char *lan_ip = nvram_safe_get("lan_ipaddr");
	int n = sscanf(lan_ip, "%u.%u.%u.%u%c", &o[0], &o[1], &o[2], &o[3], &tail);
	if (n == 4 && o[0] < 256 && o[1] < 256 && o[2] < 256 && o[3] < 256)
		snprintf(run->lan_prefix, sizeof run->lan_prefix, "%u.%u.%u.", o[0], o[1], o[2]);
	else
		copy16(run->lan_prefix, "xxx.xxx.xxx.");

	// The bits add up, so blocking java and cookies gives 1 + 4 = 5.
	run->web_filter_flags =
		(nvram_matchi("block_java", 1) ? 1 : 0) | (nvram_matchi("block_activex", 1) ? 2 : 0) |
		(nvram_matchi("block_cookie", 1) ? 4 : 0) | (nvram_matchi("block_proxy", 1) ? 8 : 0);

	const char *dmz = nvram_safe_get("dmz_ipaddr");
	run->dmz =
		nvram_match("wk_mode", "gateway") && nvram_matchi("dmz_enable", 1) && *dmz && !is(dmz, "0");
	// Remote access needs its own switch and a valid, non-zero WAN port. For ssh and telnet the
	// daemon must be enabled too, so no port is opened for a service that is switched off.
	run->remote_web = nvram_matchi("remote_management", 1) && port_set("http_wanport");
	run->remote_ssh = nvram_matchi("remote_mgt_ssh", 1) && port_set("sshd_wanport") &&
			  nvram_matchi("sshd_enable", 1);
	run->remote_telnet = nvram_matchi("remote_mgt_telnet", 1) && port_set("telnet_wanport") &&
			     nvram_matchi("telnetd_enable", 1);

	// The port is assigned in both branches, so a value from an earlier build cannot linger. An
	// https_lanport of "0" or "abc" gives 443.
	if (nvram_matchi("remote_mgt_https", 1)) {
		int p = port_value(nvram_safe_get("https_lanport"));
		web_lan_port = p >= 1 ? p : 443;
	} else {
		int p = port_value(nvram_safe_get("http_lanport"));
		web_lan_port = p >= 1 ? p : 80;
	}

	run->if_list = get_if_list();
}

// ---- Mangle table --------------------------------------------------------------------

void mangle_table(const FirewallRun &run)
{
	const char *wan = run.wan_if;
	bool ipv6 = nvram_match("ipv6_enable", "1");
	ipt_raw("*mangle\n:PREROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]");

	// Remembers that the mark rules are already written, so the TOS block does not add them a
	// second time when both features are on.
	bool marked = false;
	if (*wan && nvram_matchi("wan_priority", 1) && isvlan(wan)) {
		// All WAN traffic leaves with VLAN priority 0, DHCP with 6.
		eval_va("vconfig", "set_egress_map", wan, "0", "6");
		// The map turns packet priority 0 into VLAN priority 6 and packet priority 1 into VLAN
		// priority 0. CLASSIFY sets the packet priority: class 0:1 is 1 and class 0:0 is 0.
		eval_va("vconfig", "set_egress_map", wan, "1", "0");
		insmod("nf_defrag_ipv6 nf_log_ipv6 ip6_tables nf_conntrack_ipv6 ip6table_filter "
		       "ip6table_mangle "
		       "xt_DSCP xt_CLASSIFY");
		ipt_prerouting("-i %s -j MARK --set-mark 0x100000", wan);
		ipt_postrouting("-o %s -j MARK --set-mark 0x100000", wan);
		ipt_postrouting("-m mark --mark 0x100000 -j CLASSIFY --set-class 0:1");
		// This must follow the general CLASSIFY rule. CLASSIFY does not end the chain, so the last
		// match wins and DHCP requests return to priority 0, which the map sends out as 6.
		ipt_postrouting("-o %s -p udp --dport 67 -j CLASSIFY --set-class 0:0", wan);
		if (ipv6) {
			std::string w(wan);
			ip6tables_twin("PREROUTING", ("-i " + w + " -j MARK --set-mark 0x100000").c_str());
			ip6tables_twin("POSTROUTING", ("-o " + w + " -j MARK --set-mark 0x100000").c_str());
			ip6tables_twin("POSTROUTING", "-m mark --mark 0x100000 -j CLASSIFY --set-class 0:1");
			ip6tables_twin(
				"POSTROUTING",
				("-o " + w + " -p udp --dport 547 -j CLASSIFY --set-class 0:0").c_str());
		}
		marked = true;
	}
	if (*wan && nvram_matchi("filter_tos", 1)) {
		insmod("xt_DSCP");
		// The TOS rule matches on the mark, so without the VLAN block above the mark rules have to
		// be written here.
		if (!marked) {
			ipt_prerouting("-i %s -j MARK --set-mark 0x100000", wan);
			ipt_postrouting("-o %s -j MARK --set-mark 0x100000", wan);
		}
		ipt_postrouting("-m mark --mark 0x100000 -j TOS --set-tos 0x00");
		if (ipv6)
			ip6tables_twin("POSTROUTING", "-m mark --mark 0x100000 -j TOS --set-tos 0x00");
	}
	// Needs no WAN interface. It lowers the segment size announced in forwarded SYN packets to fit
	// the path MTU, so that connections do not stall on links with a smaller MTU.
	ipt_forward("-p tcp --tcp-flags SYN,RST SYN -j TCPMSS --clamp-mss-to-pmtu");
	const char *proto = nvram_safe_get("wan_proto");
	if (*wan && (is(proto, "iphone") || is(proto, "android") || is(proto, "3g"))) {
		insmod("xt_HL");
		ipt_ttl(wan);
	}
	// Both ends of a dual link mark the LAN's traffic for the policy route.
	if (nvram_match("duallink", "master") || nvram_match("duallink", "slave"))
		ipt_prerouting("-i br0 -j MARK --set-mark 1");
	ipt_raw("COMMIT");
}

// ---- The three tables ---------------------------------------------------------------------

void build_rule_tables()
{
	ipt_text().clear();
	// The returned text is dropped on purpose: FORWARD lines left over from an earlier build must
	// not end up in this one.
	take_deferred_forward_rules();
	firewall_targets();
	FirewallRun run{};
	firewall_run_values(&run);
	mangle_table(run);

	ipt_raw("*nat\n:PREROUTING ACCEPT [0:0]\n:POSTROUTING ACCEPT [0:0]\n:OUTPUT ACCEPT [0:0]\n\n:upnp - "
		"[0:0]");
	// Address translation needs both an address and an interface. Without either, only the DNS
	// redirects and the notrack rules are written, and the table is still closed with its COMMIT.
	if (run.wan_active && *run.wan_if) {
		nat_prerouting(run.wan_if, run.wan_addr, run.lan_prefix, run.dmz, run.remote_ssh,
			       run.remote_telnet, run.remote_web, run.if_list.c_str());
		nat_postrouting(run.wan_if, run.wan_addr, run.if_list.c_str());
	} else {
		dns_redirect_rules("", run.if_list.c_str());
		raw_notrack();
	}
	ipt_raw("COMMIT");

	// The filter table comes after nat because the nat writers defer FORWARD lines that this
	// table's FORWARD chain emits.
	filter_table(run.wan_if, run.lan_if, run.wan_addr, run.lan_prefix, run.dmz, run.web_filter_flags,
		     run.remote_ssh, run.remote_telnet, run.remote_web, run.if_list.c_str());
}

// ---- Loader ---------------------------------------------------------------------------------

namespace {

// The line number iptables-restore names in its complaint, 0 when none.
int rejected_line(const std::string &out)
{
	for (std::string_view marker : {"Error occurred at line: ", "line "}) {
		size_t at = 0;
		while ((at = out.find(marker, at)) != std::string::npos) {
			at += marker.size();
			int n = 0;
			const char *b = out.data() + at, *e = out.data() + out.size();
			auto r = std::from_chars(b, e, n);
			if (r.ec != std::errc() || n < 1)
				continue;
			// The short marker also occurs in ordinary messages, so its number counts only when "
			// failed" follows directly.
			if (marker[0] == 'l' && std::string_view(r.ptr, e - r.ptr).substr(0, 7) != " failed")
				continue;
			return n;
		}
	}
	return 0;
}

// Start and length of line n (from 1); false when the text has fewer lines.
bool find_line(const std::string &text, int n, size_t *start, size_t *len)
{
	size_t at = 0;
	for (int i = 1; i < n; i++) {
		at = text.find('\n', at);
		if (at == std::string::npos)
			return false;
		at++;
	}
	if (at >= text.size())
		return false;
	size_t end = text.find('\n', at);
	*start = at;
	*len = (end == std::string::npos ? text.size() : end) - at;
	return true;
}

std::string first_line(const std::string &s)
{
	std::string out = s.substr(0, s.find('\n'));
	return out;
}

} // namespace

int firewall_load(const char *path)
{
	std::string text;
	// The text stays in memory for the whole loop. Each correction is made there and the file is
	// rewritten from it, so the line numbers reported by iptables-restore keep matching.
	if (!read_text(path, &text)) {
		orvane_loginfo("firewall", "cannot read %s: %s", path, strerror(errno));
		return 1;
	}
	for (int attempt = 0;; attempt++) {
		// A link planted at the log's name is removed, not followed.
		unlink(kLoadLog);
		const char *argv[] = {"iptables-restore", path, nullptr};
		int rc = _evalpid(argv, kLoadLog, 0, nullptr);
		if (rc == 0)
			return 0;
		std::string out;
		read_text(kLoadLog, &out, O_NOFOLLOW);
		int n = rejected_line(out);
		size_t start, len;
		if (!n || !find_line(text, n, &start, &len)) {
			orvane_loginfo("firewall", "iptables-restore failed: %s", first_line(out).c_str());
			return 1;
		}
		std::string line = text.substr(start, len);
		// Commenting out COMMIT would discard a whole table, and a line already commented out
		// means the last correction changed nothing, so both end the load. Tables whose COMMIT
		// came earlier in the file may already be active by then.
		if (line == "COMMIT" || line.rfind("# rejected: ", 0) == 0 || attempt + 1 >= kLoadRetries) {
			orvane_loginfo("firewall", "iptables-restore failed at line %d (%s): %s", n,
				       line.c_str(), first_line(out).c_str());
			return 1;
		}
		orvane_loginfo("firewall", "rule rejected, left out: %s", line.c_str());
		// The prefix turns the rule into a comment that iptables-restore ignores. It adds no
		// newline, so the lines after it keep their numbers.
		text.insert(start, "# rejected: ");
		if (write_file_atomic(path, text, 0644) != 0) {
			orvane_loginfo("firewall", "cannot write %s", path);
			return 1;
		}
	}
}

// ---- Lock -------------------------------------------------------------------------------------

int firewall_lock_at(const char *path, int waits)
{
	for (int i = 0;; i++) {
		// O_CLOEXEC keeps programs started during the build from inheriting the descriptor; a
		// daemon left running would otherwise hold the lock after the build ends.
		int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
		if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) {
			// The holder before us unlinks the file it locked: ours must still
			// be the one at the path, or the next comer locks another.
			struct stat held, now;
			if (fstat(fd, &held) == 0 && lstat(path, &now) == 0 && held.st_dev == now.st_dev &&
			    held.st_ino == now.st_ino) {
				// The lock is the flock, not the content, so a failed mark is only logged and the
				// handle is still returned.
				if (ftruncate(fd, 0) != 0 || write(fd, "L", 1) != 1)
					orvane_debug(DEBUG_GENERAL, "%s: cannot mark\n", path);
				return fd;
			}
			// The locked file is no longer the one at the path, so the lock is worthless. A new
			// open follows at once, without the one-second sleep.
			close(fd);
			continue;
		}
		// A lock held by someone else, and open errors that can pass, lead to the wait below.
		// Other open errors return -1 immediately, since waiting would not cure them.
		if (fd >= 0)
			close(fd);
		else if (errno != EINTR && errno != EEXIST && errno != ENOENT) {
			orvane_loginfo("firewall", "cannot open %s: %s, going on without the lock", path,
				       strerror(errno));
			return -1;
		}
		// Checked after the attempt, so 10 waits allow eleven attempts with ten sleeps between
		// them, and 0 means a single attempt.
		if (i >= waits) {
			orvane_loginfo("firewall", "%s still held after %d s, going on without the lock",
				       path, waits);
			return -1;
		}
		sleep(1);
	}
}

void firewall_unlock_at(const char *path, int handle)
{
	// A negative handle means the lock was never obtained, so the file at the path may belong to
	// another holder and must stay.
	if (handle < 0)
		return;
	// The name is removed while the lock is still held. After close, a newcomer could already have
	// locked this file, and unlinking it would let a third process lock a fresh one beside it.
	unlink(path);
	close(handle);
}

int firewall_lock() { return firewall_lock_at(kLockFile, kLockWaits); }

void firewall_unlock(int handle) { firewall_unlock_at(kLockFile, handle); }

// ---- The build --------------------------------------------------------------------------------

void start_firewall()
{
	int lock = firewall_lock();
	bool ipv6 = nvram_matchi("ipv6_enable", 1);
	// Routing stays off while the tables are replaced, so no packet is forwarded under half-built
	// rules. It is switched on again after the load and the user scripts; an early return in
	// between would leave the router not forwarding.
	writeprocsysnet("ipv4/ip_forward", "0");
	if (ipv6)
		writeprocsysnet("ipv6/conf/all/forwarding", "0");
	if (nvram_invmatch("sfe", "0"))
		stop_sfe();
	run_config_scripts(".prewall");
	start_loadfwmodules();

	// Reading these files flushes the connection table (either may be absent).
	std::string ignored;
	read_text("/proc/net/ip_conntrack_flush", &ignored);
	read_text("/proc/sys/net/netfilter/nf_conntrack_flush", &ignored);
	writeproc("/proc/net/arp_spoofing_enable", nvram_matchi("arp_spoofing", 1) ? "1" : "0");
	writeproc("/sys/fast_classifier/skip_to_bridge_ingress", "1");
	tune_kernel();

	build_rule_tables();
	// A failed write skips the load, because the file at that path would not hold this build's
	// rules. Either failure is logged and the run goes on.
	if (write_file_atomic(kRuleFile, ipt_text(), 0644) != 0)
		orvane_loginfo("firewall", "cannot write %s", kRuleFile);
	else if (firewall_load(kRuleFile) != 0)
		orvane_loginfo("firewall", "the rule set is incomplete, see %s", kRuleFile);

	// Scripts run after the load because iptables-restore empties the tables it loads, and rules
	// added earlier would be lost.
	run_config_scripts(".firewall");
	write_nvram_script("rc_firewall");
	// Only a script nobody else could have planted or changed runs as root.
	if (f_exists("/tmp/.rc_firewall") && trusted_file("/tmp/.rc_firewall", "firewall"))
		orvane_system("PATH=/sbin:/bin:/usr/sbin:/usr/bin /tmp/.rc_firewall");
	start_wanup();

	if (writeproc("/proc/sys/net/ipv4/ip_forward", "1") != 0)
		fprintf(stderr, "/proc/sys/net/ipv4/ip_forward: %s\n", strerror(errno));
	if (ipv6)
		writeprocsysnet("ipv6/conf/all/forwarding",
				nvram_default_get("net.ipv6.conf.all.forwarding", "1"));

	// The services from here on are stopped before they are started, so each comes up afresh
	// against the new tables.
	if (nvram_matchi("wd_enable", 1)) {
		stop_wifidog();
		start_wifidog();
	}
	if (nvram_matchi("chilli_enable", 1) || nvram_matchi("hotss_enable", 1)) {
		stop_chilli();
		start_chilli();
	}
	// The VPN services write these scripts; one of another owner is not run.
	if (nvram_matchi("openvpncl_enable", 1) && trusted_file("/tmp/openvpncl_fw.sh", "firewall"))
		eval_va("/tmp/openvpncl_fw.sh");
	if (nvram_matchi("openvpn_enable", 1) && trusted_file("/tmp/openvpnsrv_fw.sh", "firewall"))
		eval_va("/tmp/openvpnsrv_fw.sh");
	if (nvram_matchi("pppoeserver_enabled", 1)) {
		stop_pppoeserver();
		start_pppoeserver();
	}
	// Pairs with the stop_sfe near the top; the fast path returns only once rules and scripts are
	// in place.
	start_sfe();
	stop_splashd();
	start_splashd();
	start_sysctl_config();
	eval_va("wrtbwmon", "setup", "/tmp/bw.db");
	start_qos();
	// Released only after traffic shaping is set up, so another build cannot start among these
	// steps. When the lock was not obtained the handle is -1 and this does nothing.
	firewall_unlock(lock);
}
