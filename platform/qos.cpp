// Netfilter mark fields of the shaping, hotspot and forwarding services.
#include "platform/qos.h"

#include <cstdio>
#include <cstring>

namespace {

struct MarkField {
	const char *service;
	int shift;
	unsigned long width; // field mask before the shift
};

constexpr MarkField kMarkFields[] = {
	{"QOS", 0, 0xfff},
	{"HOTSPOT", 12, 0xff},
	{"FORWARD", 20, 0xff},
};

} // namespace

char *get_NFServiceMark(char *buf, size_t size, const char *service, long mark)
{
	if (!buf || !size || !service)
		return nullptr;
	for (const MarkField &f : kMarkFields) {
		if (strcmp(service, f.service) != 0)
			continue;
		if (mark < 0 || static_cast<unsigned long>(mark) > f.width)
			return nullptr;
		int n = snprintf(buf, size, "0x%lx/0x%lx", static_cast<unsigned long>(mark) << f.shift,
				 f.width << f.shift);
		return n > 0 && static_cast<size_t>(n) < size ? buf : nullptr;
	}
	return nullptr;
}
