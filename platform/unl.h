// A thin layer over libnl's generic netlink: one socket bound to one family,
// and a request that runs a handler on every answer until the kernel is done.
// The wireless capability layer and the site survey share it.
#pragma once

struct nl_sock;
struct nl_msg;

struct unl {
	nl_sock *sock = nullptr;
	int family_id = -1;
};

/// Connects u to the generic netlink family (e.g. "nl80211"): 0, or -1 when
/// the socket or the family is not there.
int unl_genl_init(unl *u, const char *family);
void unl_free(unl *u);
/// A new request of the family for cmd, a dump when dump is set; null when
/// out of memory. The caller adds attributes and hands it to unl_genl_request.
nl_msg *unl_genl_msg(unl *u, int cmd, bool dump);
/// Sends msg (freed here), calls handler(answer, arg) for every answer and
/// returns 0 when the kernel ended the request cleanly, else a negative errno.
int unl_genl_request(unl *u, nl_msg *msg, int (*handler)(nl_msg *, void *), void *arg);
