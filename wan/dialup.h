// Pieces the dial-up connections share (PPPoE, PPTP, L2TP, heartbeat): the
// private directories of pppd and xl2tpd, the checks a setting passes before
// it enters a daemon's file, the PAP/CHAP secrets and pppd's script links.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

/// Longest account password kept (a longer one is refused, never cut).
constexpr size_t DIALUP_SECRET_MAX = 255;

/// Makes path a directory of mode 0700 owned by root (the caller's uid): creates
/// it, or fixes the mode of an existing one of ours. Refused (logged, false)
/// when path is a symbolic link, no directory, or owned by someone else.
bool dialup_private_dir(const char *path);
/// /tmp/ppp as dialup_private_dir.
bool dialup_ppp_dir();

/// True when value is one line: no CR, LF or NUL (a value read from the store
/// ends at its first NUL, so also pass its stored length through max_len).
/// A refusal is logged with the key, never the value. max_len 0: no limit.
bool dialup_single_line(const char *key, std::string_view value, size_t max_len = 0);
/// Account user and password (ppp_username, ppp_passwd): single lines, the
/// password at most DIALUP_SECRET_MAX bytes. Logged refusal: false.
bool dialup_account_ok(const char *user_key, std::string_view user, const char *pass_key,
		       std::string_view pass);
/// True when value has no blanks, control characters or quotes (PPPoE
/// service names and host-uniq tags); a refusal is logged with the key.
bool dialup_word(const char *key, std::string_view value);
/// value inside quote (a double or single quote), backslash and quote escaped,
/// as pppd reads a word.
std::string dialup_quoted(std::string_view value, char quote = '"');

/// Writes /tmp/ppp/pap-secrets and /tmp/ppp/chap-secrets whole, 0600, one line
/// "<user>" * "<password>" * each (quoted as dialup_quoted). On failure the
/// path is reported through perror: false.
bool write_ppp_secrets(std::string_view user, std::string_view password);
/// /tmp/ppp/ip-up and /tmp/ppp/ip-down (and each extra name given) as
/// symbolic links to /sbin/rc, replacing what was there.
void dialup_rc_links(std::initializer_list<const char *> extra = {});
/// path as a symbolic link to target, replacing what was there.
void dialup_symlink(const char *target, const char *path);
