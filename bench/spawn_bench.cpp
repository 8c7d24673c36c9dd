// Process-level timing: runs each command many times in interleaved rounds
// (so that machine noise hits all of them alike) and prints the mean wall
// time per run and the ratio to the first command, the reference, then the
// median over the rounds and its ratio.
// usage: spawn_bench ROUNDS RUNS_PER_ROUND -- cmd1 args ; cmd2 args ; ...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char **environ;

int main(int argc, char **argv)
{
	if (argc < 5 || strcmp(argv[3], "--") != 0) {
		fprintf(stderr, "usage: spawn_bench ROUNDS RUNS -- cmd args ; cmd args ...\n");
		return 2;
	}
	int rounds = atoi(argv[1]), runs = atoi(argv[2]);
	if (rounds < 1 || runs < 1) {
		fprintf(stderr, "spawn_bench: ROUNDS and RUNS must be at least 1\n");
		return 2;
	}
	std::vector<std::vector<char *>> cmds(1);
	for (int i = 4; i < argc; i++) {
		if (strcmp(argv[i], ";") == 0) {
			cmds.emplace_back();
			continue;
		}
		cmds.back().push_back(argv[i]);
	}
	for (auto &c : cmds)
		c.push_back(nullptr);
	std::vector<double> total(cmds.size());
	std::vector<std::vector<double>> per_round(cmds.size());
	for (int r = 0; r < rounds; r++) {
		for (size_t c = 0; c < cmds.size(); c++) {
			auto t0 = std::chrono::steady_clock::now();
			for (int i = 0; i < runs; i++) {
				pid_t pid;
				if (posix_spawn(&pid, cmds[c][0], nullptr, nullptr, cmds[c].data(),
						environ) != 0) {
					fprintf(stderr, "cannot run %s\n", cmds[c][0]);
					return 1;
				}
				int st;
				waitpid(pid, &st, 0);
			}
			double us = std::chrono::duration<double, std::micro>(
					    std::chrono::steady_clock::now() - t0)
					    .count();
			total[c] += us;
			per_round[c].push_back(us / runs);
		}
	}
	double n = static_cast<double>(rounds) * runs;
	std::vector<double> median(cmds.size());
	for (size_t c = 0; c < cmds.size(); c++) {
		auto &v = per_round[c];
		std::sort(v.begin(), v.end());
		median[c] = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
	}
	for (size_t c = 0; c < cmds.size(); c++) {
		std::string line;
		for (char *const *a = cmds[c].data(); *a; a++)
			line += std::string(a == cmds[c].data() ? "" : " ") + *a;
		printf("%8.1f us/run  %5.2fx  median %8.1f us %6.3fx  %s\n", total[c] / n,
		       total[c] / total[0], median[c], median[c] / median[0], line.c_str());
	}
	return 0;
}
