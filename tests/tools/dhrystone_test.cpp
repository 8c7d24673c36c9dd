/*
 * Runs the benchmark for 1 and 1000 passes and compares what it leaves behind, then feeds the
 * rating made-up clocks, so its arithmetic is checked without measuring time.
 */
#include "tools/dhrystone.h"

#include <gtest/gtest.h>

TEST(Dhrystone, PublishedFinalValues)
{
	for (int64_t runs : {1, 1000}) {
		SCOPED_TRACE(runs);
		DhrystoneResult r;
		dhrystone_run(runs, &r);
		EXPECT_EQ(r.int_glob, 5);
		EXPECT_EQ(r.bool_glob, 1);
		EXPECT_EQ(r.ch_1_glob, 'A');
		EXPECT_EQ(r.ch_2_glob, 'B');
		EXPECT_EQ(r.arr_1_glob_8, 7);
		// The one expected value that follows the run count: 11 after 1 run, 1010 after 1000.
		EXPECT_EQ(r.arr_2_glob_8_7, runs + 10);
		EXPECT_EQ(r.ptr_discr, 0);
		EXPECT_EQ(r.ptr_enum_comp, 2);
		EXPECT_EQ(r.ptr_int_comp, 17);
		EXPECT_STREQ(r.ptr_str_comp, "DHRYSTONE PROGRAM, SOME STRING");
		EXPECT_EQ(r.next_discr, 0);
		EXPECT_EQ(r.next_enum_comp, 1);
		EXPECT_EQ(r.next_int_comp, 18);
		EXPECT_STREQ(r.next_str_comp, "DHRYSTONE PROGRAM, SOME STRING");
		EXPECT_TRUE(r.ptr_comps_equal);
		EXPECT_EQ(r.int_1_loc, 5);
		EXPECT_EQ(r.int_2_loc, 13);
		EXPECT_EQ(r.int_3_loc, 7);
		EXPECT_EQ(r.enum_loc, 1);
		EXPECT_STREQ(r.str_1_loc, "DHRYSTONE PROGRAM, 1'ST STRING");
		EXPECT_STREQ(r.str_2_loc, "DHRYSTONE PROGRAM, 2'ND STRING");
	}
}

TEST(Dhrystone, RatingFromTheFirstPassOfTwoSeconds)
{
	int64_t used = 0;
	// 1000 runs a tick: 50000 runs take 50 ticks, 500000 take 500.
	float r = dhrystone_rating([](int64_t runs) { return static_cast<long>(runs / 1000); }, 6, &used);
	EXPECT_EQ(used, 500000);
	EXPECT_FLOAT_EQ(r, 100000.0f);
	// Exactly 200 ticks is already enough, so the first pass counts: 50000 runs / 200 ticks * 100
	// = 25000.
	EXPECT_FLOAT_EQ(dhrystone_rating([](int64_t) { return 200L; }, 6, &used), 25000.0f);
	EXPECT_EQ(used, 50000);

	// A clock that never reaches 200 ticks gives no rating, after a bounded number of passes.
	static int passes;
	// Static, so the lambda can count without a capture.
	passes = 0;
	EXPECT_LT(dhrystone_rating([](int64_t) { return ++passes, 199L; }, 6, nullptr), 0);
	EXPECT_EQ(passes, 6);
}
