// QoS helper layer: the netfilter marks that traffic shaping, the hotspot and
// port forwarding share, each in its own bit field of the packet mark.
#pragma once

#include <cstddef>

/// "0x<mark>/0x<mask>" for the service (QOS bits 0-11, HOTSPOT 12-19, FORWARD
/// 20-27) into buf. Null for an unknown service or a mark that does not fit its
/// field (it would set another service's bits).
char *get_NFServiceMark(char *buf, size_t size, const char *service, long mark);
