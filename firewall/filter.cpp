// The filter table: INPUT, OUTPUT and FORWARD with the protection chains.
#include "firewall/firewall.h"

void filter_table(const char *, const char *, const char *, const char *, bool, int, bool, bool, bool,
		  const char *)
{
}
void open_extra_bridges(const char *, const char *, bool) {}
