// Dhrystone 2.1, the integer benchmark the CPU rating is measured with, and the
// pass schedule that turns its run time into a rating.
#pragma once

#include <cstdint>

/// The values the published benchmark prints after its runs, for checking that
/// the loop did what it must.
struct DhrystoneResult {
	int int_glob, bool_glob;
	char ch_1_glob, ch_2_glob;
	int64_t arr_1_glob_8, arr_2_glob_8_7;
	int ptr_discr, ptr_enum_comp, ptr_int_comp;
	int next_discr, next_enum_comp, next_int_comp;
	char ptr_str_comp[31], next_str_comp[31];
	bool ptr_comps_equal; ///< both records point to the same record
	int int_1_loc, int_2_loc, int_3_loc, enum_loc;
	char str_1_loc[31], str_2_loc[31];
};

/// Runs the loop body runs times on freshly initialised state.
void dhrystone_run(int64_t runs, DhrystoneResult *result);

/// Passes of 50000, 500000, ... runs until one takes at least 200 clock ticks
/// (ticks_of runs a pass and returns its ticks); at most max_passes passes.
/// Dhrystones per second (100 ticks a second), or -1 when no pass was long enough.
float dhrystone_rating(long (*ticks_of)(int64_t runs), int max_passes, int64_t *runs_used);
