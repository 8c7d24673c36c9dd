// Seeds the settings of the firewall benchmark through the store's own API:
// N single-port forwards in forward_spec, a mix of protocols, every tenth
// with a source network, every seventeenth switched off (at N = 5000 the
// list is larger than one command-line argument may be).
// usage: fw_seed N
#include "platform/nvram.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "usage: fw_seed N\n");
		return 2;
	}
	int n = atoi(argv[1]);
	static const char *const protos[] = {"tcp", "udp", "both"};
	std::string list;
	char entry[128];
	for (int i = 0; i < n; i++) {
		char source[32] = "";
		if (i % 10 == 9)
			snprintf(source, sizeof source, "10.%d.%d.0/24", 1 + i / 250 % 250, i % 250);
		snprintf(entry, sizeof entry, "fwd%d>%s>%s>%d>192.168.1.%d>%d>%s", i,
			 i % 17 == 16 ? "off" : "on", protos[i % 3], 10000 + i, 2 + i % 250, 80 + i % 1000,
			 source);
		if (!list.empty())
			list += ' ';
		list += entry;
	}
	if (nvram_set("forward_spec", list.c_str()) != 0) {
		fprintf(stderr, "fw_seed: cannot set forward_spec\n");
		return 1;
	}
	printf("forward_spec: %d entries, %zu bytes\n", n, list.size());
	return 0;
}
