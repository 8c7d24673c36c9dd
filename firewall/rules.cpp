// The rule writers shared by every table generator, and the four targets.
#include "firewall/firewall.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Collects rule lines as text for the table generators. Each ipt_ writer passes its chain prefix
// to append_line, which adds the formatted line to one shared text that ipt_text exposes. Filter
// lines found while the nat table is built wait in a second text until take_deferred_forward_rules
// hands them over. Both texts are unlocked globals, so builds must not overlap.
char target_drop[16] = "DROP";
char target_accept[16] = "ACCEPT";
char target_reject[64] = "REJECT";
char target_reject_tcp[64] = "REJECT --reject-with tcp-reset";

namespace {
std::string rules;
std::string deferred;

void append_line(const char *prefix, const char *fmt, va_list ap)
{
	// A null prefix, as ipt_raw passes, leaves the line exactly as the caller wrote it.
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
	append_vformat(&rules, fmt, ap);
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

// Appended as it stands, so the caller supplies the newline; append_line adds one itself.
void defer_forward_rule(const char *line) { deferred += line; }

void reserve_deferred_forward_rules(size_t more) { deferred.reserve(deferred.size() + more); }

std::string take_deferred_forward_rules()
{
	std::string out;
	// The swap hands over the text without copying and leaves the store empty, so a second call
	// returns "".
	out.swap(deferred);
	return out;
}

bool is_routed_interface(const char *ifname)
{
	return nvram_nmatch("0", "%s_bridged", ifname) || isbridge(ifname);
}
