// The rule writers shared by every table generator, and the four targets.
#include "firewall/firewall.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

char target_drop[16] = "DROP";
char target_accept[16] = "ACCEPT";
char target_reject[64] = "REJECT";
char target_reject_tcp[64] = "REJECT --reject-with tcp-reset";

namespace {
std::string rules;
std::string deferred;

// One formatting pass into a stack buffer; only a longer line is formatted
// a second time, straight into the text.
void append_line(const char *prefix, const char *fmt, va_list ap)
{
	if (prefix) {
		rules += prefix;
		rules += ' ';
	}
	// Whole texts (the deferred FORWARD lines) are copied, not formatted.
	if (strcmp(fmt, "%s") == 0) {
		const char *text = va_arg(ap, const char *);
		rules += text ? text : "";
		rules += '\n';
		return;
	}
	char buf[512];
	va_list copy;
	va_copy(copy, ap);
	int n = vsnprintf(buf, sizeof buf, fmt, copy);
	va_end(copy);
	if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
		rules.append(buf, n);
	} else if (n > 0) {
		size_t at = rules.size();
		rules.resize(at + n + 1);
		vsnprintf(rules.data() + at, n + 1, fmt, ap);
		rules.resize(at + n);
	}
	rules += '\n';
}
} // namespace

std::string &ipt_text() { return rules; }

void ipt_rule(const char *prefix, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	append_line(prefix, fmt, ap);
	va_end(ap);
}

#define IPT_WRITER(name, prefix)                                                                             \
	void name(const char *fmt, ...)                                                                      \
	{                                                                                                    \
		va_list ap;                                                                                  \
		va_start(ap, fmt);                                                                           \
		append_line(prefix, fmt, ap);                                                                \
		va_end(ap);                                                                                  \
	}
IPT_WRITER(ipt_prerouting, "-A PREROUTING")
IPT_WRITER(ipt_postrouting, "-A POSTROUTING")
IPT_WRITER(ipt_forward, "-A FORWARD")
IPT_WRITER(ipt_upnp, "-A upnp")
IPT_WRITER(ipt_security, "-A SECURITY")
IPT_WRITER(ipt_input, "-A INPUT")
IPT_WRITER(ipt_append, "-A")
IPT_WRITER(ipt_raw, nullptr)
#undef IPT_WRITER

void ipt_ttl(const char *ifname) { ipt_rule("-I POSTROUTING", "-o %s -j TTL --ttl-set 65", ifname); }

void defer_forward_rule(const char *line) { deferred += line; }

std::string take_deferred_forward_rules()
{
	std::string out;
	out.swap(deferred);
	return out;
}

bool is_routed_interface(const char *ifname)
{
	return nvram_nmatch("0", "%s_bridged", ifname) || isbridge(ifname);
}
