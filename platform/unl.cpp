// Generic netlink requests through libnl-genl-3.
#include "platform/unl.h"

#include <cerrno>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

namespace {

// Lives on the stack of unl_genl_request, which hands its address to the callbacks below. Setting
// done ends the receive loop there.
struct request_state {
	int (*handler)(nl_msg *, void *);
	void *arg;
	int err;
	bool done;
};

// The handler's own result is dropped, so a handler cannot cut a dump short.
int on_valid(nl_msg *msg, void *p)
{
	auto *st = static_cast<request_state *>(p);
	if (st->handler)
		st->handler(msg, st->arg);
	return NL_OK;
}

// Ends a dump, whose answers come as a multipart message.
int on_finish(nl_msg *, void *p)
{
	static_cast<request_state *>(p)->done = true;
	return NL_STOP;
}

// Ends a request that is no dump: libnl asks for an acknowledgement by default, and it follows the
// answers.
int on_ack(nl_msg *, void *p)
{
	static_cast<request_state *>(p)->done = true;
	return NL_STOP;
}

// The kernel sends the error as a negative errno, which is passed on unchanged.
int on_error(sockaddr_nl *, nlmsgerr *err, void *p)
{
	auto *st = static_cast<request_state *>(p);
	st->err = err->error;
	st->done = true;
	return NL_STOP;
}

} // namespace

// u must not hold a socket yet, since sock is overwritten.
int unl_genl_init(unl *u, const char *family)
{
	u->sock = nl_socket_alloc();
	if (!u->sock)
		return -1;
	if (genl_connect(u->sock) < 0) {
		unl_free(u);
		return -1;
	}
	u->family_id = genl_ctrl_resolve(u->sock, family);
	if (u->family_id < 0) {
		unl_free(u);
		return -1;
	}
	return 0;
}

void unl_free(unl *u)
{
	if (u->sock)
		nl_socket_free(u->sock);
	u->sock = nullptr;
	u->family_id = -1;
}

nl_msg *unl_genl_msg(unl *u, int cmd, bool dump)
{
	nl_msg *msg = nlmsg_alloc();
	if (!msg)
		return nullptr;
	if (!genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, u->family_id, 0, dump ? NLM_F_DUMP : 0, cmd, 0)) {
		nlmsg_free(msg);
		return nullptr;
	}
	return msg;
}

int unl_genl_request(unl *u, nl_msg *msg, int (*handler)(nl_msg *, void *), void *arg)
{
	// A null msg is accepted, so the result of unl_genl_msg can be passed on unchecked.
	if (!u->sock || !msg) {
		if (msg)
			nlmsg_free(msg);
		return -EINVAL;
	}
	request_state st = {handler, arg, 0, false};
	nl_cb *cb = nl_cb_alloc(NL_CB_DEFAULT);
	if (!cb) {
		nlmsg_free(msg);
		return -ENOMEM;
	}
	nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, on_valid, &st);
	nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, on_finish, &st);
	nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, on_ack, &st);
	nl_cb_err(cb, NL_CB_CUSTOM, on_error, &st);
	int ret = nl_send_auto(u->sock, msg);
	nlmsg_free(msg);
	while (ret >= 0 && !st.done)
		ret = nl_recvmsgs(u->sock, cb);
	nl_cb_put(cb);
	// A kernel error in st.err goes first; libnl's own codes are no errno values and become -EIO.
	if (ret < 0 && !st.err)
		return -EIO;
	return st.err;
}
