// Pieces the dial-up connections share: private directories, value checks
// for the daemons' files, the secrets files and pppd's script links.
#include "wan/dialup.h"

#include "platform/shutils.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

// The directories hold secrets, pppd options (a "plugin" line runs code as
// root) and the scripts pppd runs: only root may look or write there.
bool dialup_private_dir(const char *path)
{
	// An existing path is no error yet; the checks below decide whether it may be used.
	if (mkdir(path, 0700) != 0 && errno != EEXIST) {
		perror(path);
		return false;
	}
	// O_NOFOLLOW makes a symbolic link fail here. The owner check and the mode change then work on
	// this descriptor, so they concern the same directory even if the path changes meanwhile.
	int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0) {
		if (fd >= 0)
			close(fd);
		orvane_loginfo("dialup", "%s is no directory of ours, refused", path);
		return false;
	}
	bool ok = S_ISDIR(st.st_mode) && st.st_uid == geteuid();
	// The mask includes the setuid, setgid and sticky bits, so 01700 is corrected to 0700 just as
	// 0755 is.
	if (ok && (st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0)
		ok = false;
	close(fd);
	if (!ok)
		orvane_loginfo("dialup", "%s is no directory of ours, refused", path);
	return ok;
}

bool dialup_ppp_dir() { return dialup_private_dir("/tmp/ppp"); }

bool dialup_single_line(const char *key, std::string_view value, size_t max_len)
{
	// The explicit length 3 keeps the NUL in the search set; without it the set would end after
	// the line feed.
	if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
		orvane_loginfo("dialup", "%s holds a line break, refused", key);
		return false;
	}
	if (max_len && value.size() > max_len) {
		orvane_loginfo("dialup", "%s is longer than %zu bytes, refused", key, max_len);
		return false;
	}
	return true;
}

bool dialup_account_ok(const char *user_key, std::string_view user, const char *pass_key,
		       std::string_view pass)
{
	bool ok = dialup_single_line(user_key, user, DIALUP_SECRET_MAX);
	// The password check comes before "&& ok" so that it runs even when the user name failed, and
	// both refusals get logged.
	return dialup_single_line(pass_key, pass, DIALUP_SECRET_MAX) && ok;
}

bool dialup_word(const char *key, std::string_view value)
{
	// Unsigned bytes matter: as negative chars, UTF-8 bytes from 0x80 up would fall under the
	// blank test. An empty value passes.
	for (unsigned char c : value) {
		if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\') {
			orvane_loginfo("dialup", "%s holds a blank, quote or control character, refused",
				       key);
			return false;
		}
	}
	return true;
}

std::string dialup_quoted(std::string_view value, char quote)
{
	// With the double quote, a"b becomes "a\"b"; with the single quote the same value needs no
	// backslash.
	std::string out(1, quote);
	for (char c : value) {
		if (c == '\\' || c == quote)
			out += '\\';
		out += c;
	}
	out += quote;
	return out;
}

bool write_ppp_secrets(std::string_view user, std::string_view password)
{
	std::string line = dialup_quoted(user) + " * " + dialup_quoted(password) + " *\n";
	for (const char *path : {"/tmp/ppp/pap-secrets", "/tmp/ppp/chap-secrets"}) {
		int rc = write_file_atomic(path, line, 0600);
		if (rc) {
			// write_file_atomic returns a negated errno value, while perror wants it positive in
			// errno. If the second file fails, the first has already been replaced.
			errno = -rc;
			perror(path);
			return false;
		}
	}
	return true;
}

void dialup_symlink(const char *target, const char *path)
{
	// symlink fails when the path exists, so the old entry goes first. A missing one is normal and
	// not reported.
	unlink(path);
	if (symlink(target, path) != 0)
		perror(path);
}

void dialup_rc_links(std::initializer_list<const char *> extra)
{
	dialup_symlink("/sbin/rc", "/tmp/ppp/ip-up");
	dialup_symlink("/sbin/rc", "/tmp/ppp/ip-down");
	for (const char *name : extra) {
		std::string path = std::string("/tmp/ppp/") + name;
		dialup_symlink("/sbin/rc", path.c_str());
	}
}
