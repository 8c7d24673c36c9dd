// A scratch directory of one test, under the build tree beside the test
// executable (never the host's /tmp), removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline std::string scratch_root()
{
	char exe[4096];
	ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
	std::filesystem::path dir = n > 0 ? std::filesystem::path(std::string(exe, n)).parent_path()
					  : std::filesystem::current_path();
	dir /= "test-scratch";
	std::filesystem::create_directories(dir);
	return dir.string();
}

struct ScratchDir {
	std::string path;
	explicit ScratchDir(const char *name = "t")
	{
		std::string tmpl = scratch_root() + "/" + name + ".XXXXXX";
		if (!mkdtemp(tmpl.data()))
			abort();
		path = tmpl;
	}
	// A detached committer of the code under test may still be writing there:
	// a file that vanishes under the walk is no error, so walk again.
	~ScratchDir()
	{
		std::error_code ec;
		for (int i = 0; i < 5; i++) {
			std::filesystem::remove_all(path, ec);
			if (!std::filesystem::exists(path, ec))
				break;
		}
	}
	ScratchDir(const ScratchDir &) = delete;
	ScratchDir &operator=(const ScratchDir &) = delete;
};
