// In-process cost of the settings store on a store of 3,000 keys.
#include "platform/nvram.h"
#include "tests/scratch_dir.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// Times the settings store against one process-wide Fixture. Each benchmark calls fixture() before
// its loop, so filling the 3,000 keys stays outside the timed region. The store is shared, so
// values written by the set benchmarks stay there for whichever benchmark runs next.
struct Fixture {
	ScratchDir dir{"store_bench"}; // beside the executable, not in the host's /tmp
	// Must stay below dir: members are initialised in declaration order, and this one reads
	// dir.path.
	std::string root = dir.path;
	Fixture()
	{
		nvram_set_paths((root + "/run").c_str(), (root + "/persist").c_str());
		nvram_batch_begin();
		for (int i = 0; i < 3000; i++)
			nvram_nset("value-of-some-typical-length", "key_%d_name", i);
		nvram_batch_end();
	}
	// The body runs before dir is destroyed, so the store is closed first.
	~Fixture() { nvram_close(); }
};

Fixture &fixture()
{
	static Fixture f;
	return f;
}

void BM_Get(benchmark::State &state)
{
	fixture();
	int i = 0;
	for (auto _ : state) {
		char key[32];
		snprintf(key, sizeof key, "key_%d_name", i++ % 3000);
		benchmark::DoNotOptimize(nvram_safe_get(key));
	}
}
BENCHMARK(BM_Get);

void BM_GetUnset(benchmark::State &state)
{
	fixture();
	for (auto _ : state)
		benchmark::DoNotOptimize(nvram_get("no_such_key"));
}
BENCHMARK(BM_GetUnset);

void BM_Set(benchmark::State &state)
{
	fixture();
	int i = 0;
	for (auto _ : state) {
		char key[32];
		snprintf(key, sizeof key, "key_%d_name", i % 3000);
		// The key wraps at 3,000 while the value keeps counting, so within a run key_0_name gets
		// 0, then 3000.
		nvram_seti(key, i++);
	}
}
BENCHMARK(BM_Set);

void BM_SetBatched3000(benchmark::State &state)
{
	fixture();
	for (auto _ : state) {
		nvram_batch_begin();
		for (int i = 0; i < 3000; i++)
			nvram_nseti(i, "key_%d_name", i);
		nvram_batch_end();
	}
}
BENCHMARK(BM_SetBatched3000)->Unit(benchmark::kMillisecond);

void BM_States(benchmark::State &state)
{
	fixture();
	for (auto _ : state)
		benchmark::DoNotOptimize(nvram_states("key_1_name key_2_name key_3_name"));
}
BENCHMARK(BM_States);

void BM_Commit3000(benchmark::State &state)
{
	fixture();
	for (auto _ : state)
		nvram_commit();
}
BENCHMARK(BM_Commit3000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
