// Dhrystone 2.1 as published, with 64-bit run counts and terminated 31-byte
// strings. The procedures stay out of line so that the compiler measures calls,
// as the benchmark's separate compilation units intend.
#include "tools/dhrystone.h"

#include <cstring>

namespace {

enum Enumeration { Ident_1, Ident_2, Ident_3, Ident_4, Ident_5 };

using Str_30 = char[31];

// Proc_1 assigns whole records, so the union is copied with the rest whichever variant it holds.
// The procedures below read and write only var_1.
struct Record {
	Record *Ptr_Comp;
	Enumeration Discr;
	union {
		struct {
			Enumeration Enum_Comp;
			int Int_Comp;
			Str_30 Str_Comp;
		} var_1;
		struct {
			Enumeration E_Comp_2;
			Str_30 Str_2_Comp;
		} var_2;
		struct {
			char Ch_1_Comp;
			char Ch_2_Comp;
		} var_3;
	} variant;
};

Record Glob_Rec, Next_Glob_Rec;
// dhrystone_run links these before its loop: Ptr_Glob to Glob_Rec, whose Ptr_Comp leads to
// Next_Glob_Rec. Proc_1 and Proc_3 follow the links and need them set.
Record *Ptr_Glob, *Next_Ptr_Glob;
int Int_Glob;
bool Bool_Glob;
char Ch_1_Glob, Ch_2_Glob;
int64_t Arr_1_Glob[50];
int64_t Arr_2_Glob[50][50];

#define NOINLINE __attribute__((noinline))

// Stores the sum of both values plus 2. Each pass calls it with (2, 3), (10, 5) and (6, 10), which
// gives 7, 17 and 18.
NOINLINE void Proc_7(int Int_1_Par_Val, int Int_2_Par_Val, int *Int_Par_Ref)
{
	int Int_Loc = Int_1_Par_Val + 2;
	*Int_Par_Ref = Int_2_Par_Val + Int_Loc;
}

NOINLINE bool Func_3(Enumeration Enum_Par_Val) { return Enum_Par_Val == Ident_3; }

NOINLINE void Proc_6(Enumeration Enum_Val_Par, Enumeration *Enum_Ref_Par)
{
	*Enum_Ref_Par = Enum_Val_Par;
	if (!Func_3(Enum_Val_Par))
		*Enum_Ref_Par = Ident_4;
	// Proc_1 passes Ident_3, which ends as Ident_2 in the next record. Ident_4 needs no assignment
	// here because the Func_3 test above has already stored it.
	switch (Enum_Val_Par) {
	case Ident_1: *Enum_Ref_Par = Ident_1; break;
	case Ident_2: *Enum_Ref_Par = Int_Glob > 100 ? Ident_1 : Ident_4; break;
	case Ident_3: *Enum_Ref_Par = Ident_2; break;
	case Ident_4: break;
	case Ident_5: *Enum_Ref_Par = Ident_3; break;
	}
}

NOINLINE void Proc_3(Record **Ptr_Ref_Par)
{
	if (Ptr_Glob)
		*Ptr_Ref_Par = Ptr_Glob->Ptr_Comp;
	// Int_Glob is 5 here because Proc_8 ran just before, so the first record's Int_Comp becomes 5
	// + 10 + 2 = 17.
	Proc_7(10, Int_Glob, &Ptr_Glob->variant.var_1.Int_Comp);
}

NOINLINE void Proc_1(Record *Ptr_Val_Par)
{
	Record *Next_Record = Ptr_Val_Par->Ptr_Comp;
	*Ptr_Val_Par->Ptr_Comp = *Ptr_Glob;
	Ptr_Val_Par->variant.var_1.Int_Comp = 5;
	Next_Record->variant.var_1.Int_Comp = Ptr_Val_Par->variant.var_1.Int_Comp;
	// The copied record now points to itself, since Ptr_Val_Par->Ptr_Comp is Next_Record. That is
	// why both Ptr_Comp fields compare equal in the result.
	Next_Record->Ptr_Comp = Ptr_Val_Par->Ptr_Comp;
	Proc_3(&Next_Record->Ptr_Comp);
	if (Next_Record->Discr == Ident_1) {
		Next_Record->variant.var_1.Int_Comp = 6;
		Proc_6(Ptr_Val_Par->variant.var_1.Enum_Comp, &Next_Record->variant.var_1.Enum_Comp);
		Next_Record->Ptr_Comp = Ptr_Glob->Ptr_Comp;
		Proc_7(Next_Record->variant.var_1.Int_Comp, 10, &Next_Record->variant.var_1.Int_Comp);
	} else {
		*Ptr_Val_Par = *Ptr_Val_Par->Ptr_Comp;
	}
}

// Needs Ch_1_Glob to be 'A', as Proc_5 leaves it, because only that branch ends the loop. With an
// input of 1 and Int_Glob 5 it stores 1 + 10 - 1 - 5 = 5.
NOINLINE void Proc_2(int *Int_Par_Ref)
{
	int Int_Loc = *Int_Par_Ref + 10;
	Enumeration Enum_Loc = Ident_2;
	do {
		if (Ch_1_Glob == 'A') {
			Int_Loc -= 1;
			*Int_Par_Ref = Int_Loc - Int_Glob;
			Enum_Loc = Ident_1;
		}
	} while (Enum_Loc != Ident_1);
}

NOINLINE void Proc_4()
{
	bool Bool_Loc = Ch_1_Glob == 'A';
	Bool_Glob = Bool_Loc | Bool_Glob;
	Ch_2_Glob = 'B';
}

NOINLINE void Proc_5()
{
	Ch_1_Glob = 'A';
	Bool_Glob = false;
}

// With 3 and 7 the base index is 8: elements 8 and 9 of the first array get 7, element 38 gets 8,
// and [8][7] of the second grows by one per pass. The largest offset is base + 30, so the first
// value must stay within -4 to 14.
NOINLINE void Proc_8(int64_t Arr_1_Par_Ref[50], int64_t Arr_2_Par_Ref[50][50], int Int_1_Par_Val,
		     int Int_2_Par_Val)
{
	int Int_Loc = Int_1_Par_Val + 5;
	Arr_1_Par_Ref[Int_Loc] = Int_2_Par_Val;
	Arr_1_Par_Ref[Int_Loc + 1] = Arr_1_Par_Ref[Int_Loc];
	Arr_1_Par_Ref[Int_Loc + 30] = Int_Loc;
	for (int Int_Index = Int_Loc; Int_Index <= Int_Loc + 1; ++Int_Index)
		Arr_2_Par_Ref[Int_Loc][Int_Index] = Int_Loc;
	Arr_2_Par_Ref[Int_Loc][Int_Loc - 1] += 1;
	Arr_2_Par_Ref[Int_Loc + 20][Int_Loc] = Arr_1_Par_Ref[Int_Loc];
	Int_Glob = 5;
}

NOINLINE Enumeration Func_1(char Ch_1_Par_Val, char Ch_2_Par_Val)
{
	char Ch_1_Loc = Ch_1_Par_Val;
	char Ch_2_Loc = Ch_1_Loc;
	if (Ch_2_Loc != Ch_2_Par_Val)
		return Ident_1;
	Ch_1_Glob = Ch_1_Loc;
	return Ident_2;
}

NOINLINE bool Func_2(const Str_30 Str_1_Par_Ref, const Str_30 Str_2_Par_Ref)
{
	int Int_Loc = 2;
	char Ch_Loc = '\0';
	// Compares character 2 of the first string with character 3 of the second, 'R' with 'Y' for
	// the strings used here. They differ, so Int_Loc becomes 3 and the loop ends after one round;
	// equal characters would keep it at 2.
	while (Int_Loc <= 2) {
		if (Func_1(Str_1_Par_Ref[Int_Loc], Str_2_Par_Ref[Int_Loc + 1]) == Ident_1) {
			Ch_Loc = 'A';
			Int_Loc += 1;
		}
	}
	if (Ch_Loc >= 'W' && Ch_Loc < 'Z')
		Int_Loc = 7;
	if (Ch_Loc == 'R')
		return true;
	// "1'ST" sorts before "2'ND", so strcmp is negative, Func_2 returns false and dhrystone_run
	// sets Bool_Glob to true.
	if (strcmp(Str_1_Par_Ref, Str_2_Par_Ref) > 0) {
		Int_Loc += 7;
		Int_Glob = Int_Loc;
		return true;
	}
	return false;
}

// Copies a 30-character literal into a 31-byte string, terminated.
void str_copy(Str_30 dst, const char *src)
{
	// The cap of 30 keeps the terminator at index 30 or below, inside the array. An empty source
	// just stores the terminator.
	size_t n = strnlen(src, sizeof(Str_30) - 1);
	memcpy(dst, src, n);
	dst[n] = '\0';
}

} // namespace

void dhrystone_run(int64_t runs, DhrystoneResult *result)
{
	Enumeration Enum_Loc = Ident_1;
	int Int_1_Loc = 0, Int_2_Loc = 0, Int_3_Loc = 0;
	Str_30 Str_1_Loc, Str_2_Loc;

	// dhrystone_rating may run several passes in one process, so everything an earlier call left
	// behind is cleared, above all the counter in Arr_2_Glob[8][7].
	memset(&Glob_Rec, 0, sizeof Glob_Rec);
	memset(&Next_Glob_Rec, 0, sizeof Next_Glob_Rec);
	memset(Arr_1_Glob, 0, sizeof Arr_1_Glob);
	memset(Arr_2_Glob, 0, sizeof Arr_2_Glob);
	Int_Glob = 0;
	Bool_Glob = false;
	Ch_1_Glob = Ch_2_Glob = '\0';

	Next_Ptr_Glob = &Next_Glob_Rec;
	Ptr_Glob = &Glob_Rec;
	Ptr_Glob->Ptr_Comp = Next_Ptr_Glob;
	Ptr_Glob->Discr = Ident_1;
	Ptr_Glob->variant.var_1.Enum_Comp = Ident_3;
	Ptr_Glob->variant.var_1.Int_Comp = 40;
	str_copy(Ptr_Glob->variant.var_1.Str_Comp, "DHRYSTONE PROGRAM, SOME STRING");
	str_copy(Str_1_Loc, "DHRYSTONE PROGRAM, 1'ST STRING");
	str_copy(Str_2_Loc, "");
	// Proc_8 adds 1 to this element in each run, so it ends at runs + 10, which makes it a check
	// on the run count.
	Arr_2_Glob[8][7] = 10;

	for (int64_t Run_Index = 1; Run_Index <= runs; ++Run_Index) {
		Proc_5();
		Proc_4();
		Int_1_Loc = 2;
		Int_2_Loc = 3;
		str_copy(Str_2_Loc, "DHRYSTONE PROGRAM, 2'ND STRING");
		Enum_Loc = Ident_2;
		Bool_Glob = !Func_2(Str_1_Loc, Str_2_Loc);
		// Runs once: 2 < 3 holds, Proc_7 sets Int_3_Loc to 7, and Int_1_Loc becomes 3.
		while (Int_1_Loc < Int_2_Loc) {
			Int_3_Loc = 5 * Int_1_Loc - Int_2_Loc;
			Proc_7(Int_1_Loc, Int_2_Loc, &Int_3_Loc);
			Int_1_Loc += 1;
		}
		Proc_8(Arr_1_Glob, Arr_2_Glob, Int_1_Loc, Int_3_Loc);
		Proc_1(Ptr_Glob);
		// Ch_2_Glob is 'B', so Func_1 compares 'A' and then 'B' with 'C' and returns Ident_1 both
		// times, while Enum_Loc stays Ident_2.
		for (char Ch_Index = 'A'; Ch_Index <= Ch_2_Glob; ++Ch_Index) {
			if (Enum_Loc == Func_1(Ch_Index, 'C')) {
				Proc_6(Ident_1, &Enum_Loc);
				str_copy(Str_2_Loc, "DHRYSTONE PROGRAM, 3'RD STRING");
				Int_2_Loc = static_cast<int>(Run_Index);
				Int_Glob = static_cast<int>(Run_Index);
			}
		}
		// With 3, 3 and 7 the steps give 9, then 9 / 7 = 1, then 7 * (9 - 7) - 1 = 13. Proc_2
		// finally turns the 1 into 5.
		Int_2_Loc = Int_2_Loc * Int_1_Loc;
		Int_1_Loc = Int_2_Loc / Int_3_Loc;
		Int_2_Loc = 7 * (Int_2_Loc - Int_3_Loc) - Int_1_Loc;
		Proc_2(&Int_1_Loc);
	}

	if (!result)
		return;
	DhrystoneResult &r = *result;
	r.int_glob = Int_Glob;
	r.bool_glob = Bool_Glob;
	r.ch_1_glob = Ch_1_Glob;
	r.ch_2_glob = Ch_2_Glob;
	r.arr_1_glob_8 = Arr_1_Glob[8];
	r.arr_2_glob_8_7 = Arr_2_Glob[8][7];
	r.ptr_discr = Ptr_Glob->Discr;
	r.ptr_enum_comp = Ptr_Glob->variant.var_1.Enum_Comp;
	r.ptr_int_comp = Ptr_Glob->variant.var_1.Int_Comp;
	memcpy(r.ptr_str_comp, Ptr_Glob->variant.var_1.Str_Comp, sizeof r.ptr_str_comp);
	r.next_discr = Next_Ptr_Glob->Discr;
	r.next_enum_comp = Next_Ptr_Glob->variant.var_1.Enum_Comp;
	r.next_int_comp = Next_Ptr_Glob->variant.var_1.Int_Comp;
	memcpy(r.next_str_comp, Next_Ptr_Glob->variant.var_1.Str_Comp, sizeof r.next_str_comp);
	r.ptr_comps_equal = Ptr_Glob->Ptr_Comp == Next_Ptr_Glob->Ptr_Comp;
	r.int_1_loc = Int_1_Loc;
	r.int_2_loc = Int_2_Loc;
	r.int_3_loc = Int_3_Loc;
	r.enum_loc = Enum_Loc;
	memcpy(r.str_1_loc, Str_1_Loc, sizeof r.str_1_loc);
	memcpy(r.str_2_loc, Str_2_Loc, sizeof r.str_2_loc);
}

float dhrystone_rating(long (*ticks_of)(int64_t runs), int max_passes, int64_t *runs_used)
{
	// The count is 64-bit because a sixth pass would use 5000000000 runs, more than an int holds.
	int64_t runs = 50000;
	for (int pass = 0; pass < max_passes; pass++, runs *= 10) {
		long ticks = ticks_of(runs);
		// A longer pass makes the error of one tick small: at 200 ticks it is half a percent. For
		// example 5000000 runs in 250 ticks give 2000000 per second. runs_used is written only on
		// this path.
		if (ticks >= 200) {
			if (runs_used)
				*runs_used = runs;
			return static_cast<float>(runs) * 100.0f / static_cast<float>(ticks);
		}
	}
	return -1;
}
