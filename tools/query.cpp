// Query commands for scripts: address arithmetic (ipfmt), the WAN face and
// address, netfilter marks, masks, interface addresses, bridges and their port
// options, and GPIO lines. Each prints its answer and keeps no state.
#include "platform/leds.h"
#include "platform/netutils.h"
#include "platform/nvram.h"
#include "platform/qos.h"
#include "platform/shutils.h"
#include "tools/tools.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <string>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr char kIpfmtUsage[] = "ipfmt <print option> <addr> <netmask>\n"
			       "ipfmt <print option> <addr/cidr>\n"
			       "\n"
			       "print options:\n"
			       "        b  : broadcast\n"
			       "        n  : network\n"
			       "        c  : cidr\n"
			       "        N  : netmask\n"
			       "\n";

void ipfmt_usage(FILE *f) { fprintf(f, "%s\n", kIpfmtUsage); }

// inet_ntoa returns a static buffer that the next call overwrites, so each address is printed
// before another one is converted.
void print_addr(in_addr a) { printf("%s\n", inet_ntoa(a)); }

} // namespace

int ipfmt_main(int argc, char **argv)
{
	if (argc < 3) {
		ipfmt_usage(stdout);
		return 0;
	}
	in_addr addr, mask;
	// Both argument forms end with addr and mask filled, so the switch below need not know which
	// one was used. Three arguments mean address and prefix in one word, more mean a separate
	// netmask.
	if (argc == 3) {
		if (inet_cidr_to_addr(argv[2], &addr, &mask) == -EINVAL) {
			fputs("invalid cidr string\n", stderr);
			return 1;
		}
	} else {
		// inet_aton reports failure with 0, and it also takes short forms such as 10.1 for
		// 10.0.0.1.
		if (inet_aton(argv[2], &addr) == 0) {
			fputs("invalid address\n", stderr);
			return 1;
		}
		if (inet_mask_parse(argv[3], &mask) == -EINVAL) {
			fputs("invalid netmask\n", stderr);
			return 1;
		}
	}
	char cidr[INET_CIDR_LEN];
	// Only the first character of the option counts, and case matters: n asks for the network, N
	// for the netmask.
	switch (argv[1][0]) {
	case 'b':
		print_addr(inet_netaddr_of(addr, mask));
		print_addr(inet_bcastaddr_of(addr, mask));
		break;
	case 'n': print_addr(inet_netaddr_of(addr, mask)); break;
	case 'N': print_addr(mask); break;
	case 'c':
		inet_addr_to_cidr(addr, mask, cidr, sizeof cidr);
		printf("%s\n", cidr);
		break;
	default:
		fputs("invalid option\n", stderr);
		ipfmt_usage(stderr);
		return 1;
	}
	return 0;
}

int get_wanface_main(int, char **)
{
	char face[16];
	// Printed without a newline, as get_wanip does, so a reader gets the bare name.
	printf("%s", safe_get_wan_face(face));
	return 0;
}

int get_wanip_main(int, char **)
{
	printf("%s", get_wan_ipaddr());
	return 0;
}

int get_nfmark_main(int argc, char **argv)
{
	char mark[32];
	// The argument count is tested first so that argv[1] and argv[2] are read only when present. A
	// service that get_NFServiceMark turns down ends in the same usage text.
	if (argc < 3 || !get_NFServiceMark(mark, sizeof mark, argv[1], atol(argv[2]))) {
		fputs("usage: get_nfmark <service> <mark>\n\n"
		      "\tservices: FORWARD\n"
		      "\t\t  HOTSPOT\n"
		      "\t\t  QOS\n\n"
		      "\teg: get_nfmark QOS 10\n",
		      stderr);
		return 1;
	}
	printf("%s\n", mark);
	return 0;
}

int getmask_main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "%s <netmask>\n", argv[0]);
		return 1;
	}
	printf("%d", getmask(argv[1]));
	return 0;
}

int getipmask_main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "%s <ifname>\n", argv[0]);
		return 1;
	}
	char cidr[INET_CIDR_LEN];
	// An interface without a usable address gives no output, only exit status 1.
	if (!get_ipfrominterface(argv[1], cidr))
		return 1;
	printf("%s", cidr);
	return 0;
}

int getbridge_main(int argc, char **argv)
{
	if (argc < 2) {
		fputs("syntax: getbridge [ifname]\n", stderr);
		return -1;
	}
	char br[IFNAMSIZ];
	printf("%s\n", getBridge(argv[1], br));
	return 0;
}

int setportprio_main(int argc, char **argv)
{
	if (argc < 3) {
		fputs("syntax: setportprio [bridge] [ifname]\n", stderr);
		return -1;
	}
	const char *br = argv[1], *port = argv[2];
	using Setter = int (*)(const char *, const char *, int);
	// The order is the field order of a bridgesif entry from field 2 on: priority, hairpin, STP,
	// path cost. Changing it would send values to the wrong setter.
	static constexpr Setter setters[] = {br_set_port_prio, br_set_port_hairpin, br_set_port_stp,
					     br_set_path_cost};
	// Entries are picked by port name, field 1, and those whose bridge field starts with EOP are
	// passed over. The bridge given to the setters is the one from the command line.
	for_each_word(nvram_safe_get("bridgesif"), [&](std::string_view entry) {
		auto entry_br = entry_field(entry, 0, ">:");
		if ((entry_br && entry_br->starts_with("EOP")) ||
		    entry_field(entry, 1, ">:") != std::string_view(port))
			return;
		for (int i = 0; i < 4; i++) {
			// A field that is absent leaves that port option untouched. The copy into a string is
			// needed because a string_view has no terminator for atoi to stop at.
			if (auto v = entry_field(entry, 2 + i, ">:"))
				setters[i](br, port, atoi(std::string(*v).c_str()));
		}
	});
	return 0;
}

namespace {

// The pin's value file when the kernel signals its edges through poll(2);
// -1 when the line has no edge support (or is not a real sysfs line).
int gpio_edge_fd(int pin)
{
	std::string dir = "/sys/class/gpio/gpio" + std::to_string(pin);
	if (writeproc((dir + "/edge").c_str(), "both") != 0)
		return -1;
	int fd = open((dir + "/value").c_str(), O_RDONLY | O_CLOEXEC);
	struct statfs fs;
	// A value file outside sysfs is closed again, and gpio_poll then samples the line instead of
	// waiting for edges.
	if (fd >= 0 && (fstatfs(fd, &fs) != 0 || fs.f_type != SYSFS_MAGIC)) {
		close(fd);
		fd = -1;
	}
	return fd;
}

int read_gpio_fd(int fd)
{
	char buf[16];
	// Reading at offset 0 gives the current value each time without a seek, and one byte is kept
	// free for the terminator.
	ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
	if (n <= 0)
		return -1;
	buf[n] = '\0';
	return atoi(buf);
}

[[noreturn]] void gpio_poll(int pin)
{
	int last = 0;
	bool first = true;
	// This has to come before gpio_edge_fd, because the line's sysfs directory exists only once
	// the line is exported.
	get_gpio(pin); // exports the line
	int fd = gpio_edge_fd(pin);
	for (;;) {
		int v = fd >= 0 ? read_gpio_fd(fd) : get_gpio(pin);
		// The first value is printed whatever it is, later ones only when they change.
		if (first || v != last) {
			printf("%02X\n", v);
			// Output to a pipe is buffered in blocks, so without the flush a reading script would
			// not see a change when it happens.
			fflush(stdout);
			last = v;
			first = false;
		}
		if (fd >= 0) {
			// The read above re-armed the edge notification.
			pollfd p = {fd, POLLPRI | POLLERR, 0};
			// The wait ends after one second even without an edge, so the value is still read
			// again at least that often.
			poll(&p, 1, 1000);
		} else {
			// Without edge support the line is sampled about once a millisecond, so a shorter
			// pulse can be missed.
			timespec ms = {0, 1000000};
			nanosleep(&ms, nullptr);
		}
	}
}

} // namespace

int gpio_main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "%s <poll | enable | disable> <pin>\n", argv[0]);
		return 1;
	}
	const char *op = argv[1];
	int pin = atoi(argv[2]);
	// gpio_poll does not return, so this command runs until the process is ended.
	if (strcmp(op, "poll") == 0)
		gpio_poll(pin);
	if (strcmp(op, "enable") == 0)
		set_gpio(pin, 1);
	else if (strcmp(op, "disable") == 0)
		set_gpio(pin, 0);
	else if (strcmp(op, "init") == 0)
		get_gpio(pin);
	return 0;
}
