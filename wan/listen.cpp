// The activity listener of dial on demand (process "listen"): in the
// background it waits for the first IPv4 packet a LAN host sends to an address
// outside the LAN, asks for the dial (service force_to_dial start) and ends.
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "wan/validate.h"
#include "wan/wan.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool in_net(uint32_t a, const LanNet &lan) { return (a & lan.mask) == (lan.addr & lan.mask); }

// The LAN of the interface: its own address, else the LAN settings.
bool lan_of(const char *ifname, LanNet *lan)
{
	char cidr[INET_CIDR_LEN];
	in_addr a, m;
	bool own = get_ipfrominterface(ifname, cidr) && inet_cidr_to_addr(cidr, &a, &m) == 0;
	if (!own && (inet_pton(AF_INET, nvram_safe_get("lan_ipaddr"), &a) != 1 ||
		     inet_mask_parse(nvram_safe_get("lan_netmask"), &m) != 0))
		return false;
	lan->addr = a.s_addr;
	lan->mask = m.s_addr;
	return lan->mask != 0;
}

// Into the background, away from the caller's terminal and session: the
// start handler that runs us waits for this process.
bool detach()
{
	pid_t pid = fork_daemon();
	if (pid > 0)
		_exit(0);
	return pid == 0;
}

} // namespace

bool listen_triggers(const unsigned char *packet, size_t len, const LanNet &lan)
{
	if (len < 20 || (packet[0] >> 4) != 4 || (packet[0] & 15) < 5)
		return false;
	uint32_t src, dst;
	memcpy(&src, packet + 12, 4);
	memcpy(&dst, packet + 16, 4);
	uint32_t d = ntohl(dst);
	if (!in_net(src, lan) || src == lan.addr || src == (lan.addr & lan.mask) ||
	    src == (lan.addr | ~lan.mask))
		return false;
	// Local, multicast and broadcast destinations never reach the Internet.
	if (in_net(dst, lan) || d == 0 || (d >> 24) == 127 || (d >> 28) == 14 || d == 0xffffffff)
		return false;
	return true;
}

int listen_main(int argc, char **argv)
{
	if (argc < 2 || !wan_valid_ifname(argv[1])) {
		fprintf(stderr, "usage: listen <LAN interface>\n");
		return 1;
	}
	const char *ifname = argv[1];
	LanNet lan;
	if (!lan_of(ifname, &lan)) {
		orvane_loginfo("listen", "%s has no IPv4 network, not listening", ifname);
		return 1;
	}
	int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
	if (fd < 0) {
		perror("listen: socket");
		return 1;
	}
	sockaddr_ll sll{};
	sll.sll_family = AF_PACKET;
	sll.sll_protocol = htons(ETH_P_IP);
	sll.sll_ifindex = static_cast<int>(if_nametoindex(ifname));
	if (sll.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0) {
		perror(ifname);
		close(fd);
		return 1;
	}
	if (!detach()) {
		perror("listen: fork");
		return 1;
	}
	unsigned char packet[64];
	for (;;) {
		sockaddr_ll from{};
		socklen_t fromlen = sizeof from;
		ssize_t n = recvfrom(fd, packet, sizeof packet, MSG_TRUNC,
				     reinterpret_cast<sockaddr *>(&from), &fromlen);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			orvane_loginfo("listen", "reading %s failed: %s", ifname, strerror(errno));
			return 1;
		}
		if (from.sll_pkttype == PACKET_OUTGOING)
			continue;
		size_t got = static_cast<size_t>(n) < sizeof packet ? static_cast<size_t>(n) : sizeof packet;
		if (!listen_triggers(packet, got, lan))
			continue;
		close(fd);
		char dst[INET_ADDRSTRLEN];
		inet_ntop(AF_INET, packet + 16, dst, sizeof dst);
		orvane_loginfo("listen", "LAN traffic for %s, dialling", dst);
		eval_va("/sbin/service", "force_to_dial", "start");
		return 0;
	}
}
