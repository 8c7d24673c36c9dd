// Web, telnet and SSH servers and the login account files.
#include "core/daemons.h"
#include "platform/nvram.h"
#include "services/services.h"

#include <unistd.h>

// Stops the web, SSH and telnet daemons by process name. The SSH and telnet stops then pass their
// own list of setting names to nvram_delstates, while the web stop removes the pid file.
void start_httpd() {}

void stop_httpd()
{
	stop_daemon_process("httpd", "daemon");
	unlink("/var/run/httpd.pid");
}

void start_mkfiles() {}

int setpasswd_main(int, char **) { return 0; }

int setuserpasswd_main(int, char **) { return 0; }

void start_sshd() {}

void stop_sshd()
{
	stop_daemon_process("dropbear", "ssh daemon");
	nvram_delstates(sshd_deps());
}

const char *sshd_deps()
{
	// The two literals join into one blank-separated list, so the blank after sshd_port must stay.
	return "sshd_enable http_username http_passwd sshd_ed25519_host_key sshd_authorized_keys sshd_port "
	       "sshd_rw sshd_passwd_auth sshd_forwarding";
}

const char *sshd_proc() { return "dropbear"; }

void start_telnetd() {}

void stop_telnetd()
{
	stop_daemon_process("telnetd", "daemon");
	nvram_delstates(telnetd_deps());
}

const char *telnetd_deps() { return "telnetd_enable http_username http_passwd"; }

const char *telnetd_proc() { return "telnetd"; }
