#!/bin/bash
# Boot-time settings work over a 3,000-key store, in the user-namespace
# sandbox: `service restore_defaults start` (a) resetting the store and (b) on
# a normal boot, each against a no-op invocation (`service arch_defaults
# start`) measured in the same run (goal: <= 20x), with the commits each run
# makes. Then in-process: the factory table loop over 3,000 pairs as one
# transaction against 3,000 single nvram_set calls.
# The reset's one-time CPU rating (seconds of Dhrystone) is kept out of (a) by
# a .pf script that puts a rating back after the erase; it is shown apart.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# BOOT_BENCH_BUILD names a ready MinSizeRel build directory instead.
if [ -n "${BOOT_BENCH_BUILD:-}" ]; then rel=$(cd "$BOOT_BENCH_BUILD" && pwd)
else "$top/scripts/build.sh" release >/dev/null; rel=$top/build/release; fi
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
DESTDIR=$work/tree cmake --install "$rel" >/dev/null

cat > "$work/inside.sh" <<'EOF'
set -eu
RUNS=${RUNS:-7}
# Two committed images of 3,000 keys, made once; a run starts from a copy.
for r in 0 1; do
	rm -rf /tmp/nvram /nvram/nvram.img
	for i in $(seq 3000); do echo "bench_key_$i=value-of-some-typical-length"; done |
		xargs -n 300 sh -c 'for kv; do nvram set "$kv"; done' _ >/dev/null
	for kv in router_name=bench cpu_rating=1 "sv_restore_defaults=$r"; do nvram set "$kv" >/dev/null; done
	nvram commit >/dev/null
	cp /nvram/nvram.img /run/image.$r
done
fill() {
	rm -rf /tmp/nvram
	cp /run/image.$1 /nvram/nvram.img
}
ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_runs() { # label prep-arg command...
	local i t0 t1 arg=$1; shift
	for i in $(seq "$RUNS"); do
		[ "$arg" = - ] || fill "$arg"
		t0=$(ns); "$@" >/dev/null 2>&1; t1=$(ns)
		echo $(( (t1 - t0) / 1000 ))
	done | median
}
commits() { # commits of one run: renames onto the image, the detached committer included
	fill "$1"
	strace -f -qq -e trace=rename,renameat,renameat2 -o /tmp/strace.log service restore_defaults start >/dev/null 2>&1
	sleep 0.3
	grep -c 'nvram.img"' /tmp/strace.log || true
}
mkdir -p /etc/config
printf '#!/bin/sh\nnvram set cpu_rating=1\n' > /etc/config/rating.pf
chmod 755 /etc/config/rating.pf
noop=$(time_runs - service arch_defaults start)
reset=$(time_runs 1 service restore_defaults start)
normal=$(time_runs 0 service restore_defaults start)
printf 'no-op invocation          %8d us\n' "$noop"
printf '(a) reset, 3,000 keys      %8d us  %5.1fx  (goal <= 20x)  commits: %s\n' "$reset" \
	"$(echo "$reset / $noop" | bc -l)" "$(commits 1)"
printf '(b) normal, 3,000 keys     %8d us  %5.1fx  (goal <= 20x)  commits: %s\n' "$normal" \
	"$(echo "$normal / $noop" | bc -l)" "$(commits 0)"
rm /etc/config/rating.pf
RUNS=1
rating=$(time_runs 1 service restore_defaults start)
printf '(a) with the CPU rating    %8d us  (one-time Dhrystone run after a reset)\n' "$rating"
EOF
echo "== restore_defaults over 3,000 keys vs a no-op invocation (user-namespace sandbox)"
"$top/tests/sandbox/sandbox.sh" --userns --tree "$work/tree" --ro-bind "$work/inside.sh:/run/inside.sh" -- bash /run/inside.sh

# In-process: the table loop against single writes, built against the release library.
cat > "$work/table_bench.cpp" <<'EOF'
#include "platform/nvram.h"
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
namespace {
std::vector<std::string> g_names;
std::string g_root;
void setup()
{
	char tmpl[] = "/tmp/table_bench.XXXXXX";
	g_root = mkdtemp(tmpl);
	nvram_set_paths((g_root + "/run").c_str(), (g_root + "/persist").c_str());
	for (int i = 0; i < 3000; i++)
		g_names.push_back("factory_key_" + std::to_string(i));
}
void table_loop(benchmark::State &state)
{
	bool batch = state.range(0);
	for (auto _ : state) {
		nvram_clear();
		if (batch)
			nvram_batch_begin();
		for (const std::string &n : g_names)
			if (!nvram_exists(n.c_str()))
				nvram_set(n.c_str(), "value-of-some-typical-length");
		if (batch)
			nvram_batch_end();
	}
}
BENCHMARK(table_loop)->Arg(1)->Arg(0)->ArgName("one_transaction")->Unit(benchmark::kMillisecond);
} // namespace
int main(int argc, char **argv)
{
	setup();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	nvram_close();
	std::filesystem::remove_all(g_root);
}
EOF
echo "== factory table loop, 3,000 pairs: one transaction (1) vs single nvram_set calls (0)"
c++ -std=c++20 -O2 -I"$top" -I"$rel/generated" "$work/table_bench.cpp" -o "$work/table_bench" \
	"$rel/liborvane.a" -llmdb -lbenchmark -lpthread
"$work/table_bench" --benchmark_min_time=0.5
