// One-time CPU rating: Dhrystone 2.1 stored in cpu_rating while none is there.
#include "platform/nvram.h"
#include "platform/shutils.h"
#include "tools/dhrystone.h"
#include "tools/tools.h"

#include <cstdio>
#include <sys/times.h>

namespace {

// 50000 runs times 10^5: beyond that even a slow CPU would have been measured,
// so a clock that does not advance cannot keep the loop going.
constexpr int kMaxPasses = 6;

long user_ticks_of(int64_t runs)
{
	tms before, after;
	times(&before);
	dhrystone_run(runs, nullptr);
	times(&after);
	return static_cast<long>(after.tms_utime - before.tms_utime);
}

} // namespace

void start_benchmark()
{
	if (*nvram_safe_get("cpu_rating"))
		return;
	float rating = dhrystone_rating(user_ticks_of, kMaxPasses, nullptr);
	if (rating < 0) {
		orvane_loginfo("benchmark", "no pass reached 200 clock ticks, cpu_rating not stored");
		return;
	}
	fprintf(stderr, "Dhrystones per Second:                      ");
	fprintf(stderr, "%10.0f \n", rating);
	char text[64];
	snprintf(text, sizeof text, "%.1f", rating);
	nvram_set("cpu_rating", text);
}
