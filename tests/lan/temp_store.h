// A settings store of its own in a scratch directory under the build tree, for
// one test.
#pragma once

#include "platform/nvram.h"
#include "tests/scratch_dir.h"

#include <string>

struct TempStore {
	ScratchDir dir{"store"};
	std::string root = dir.path;
	TempStore() { nvram_set_paths((root + "/run").c_str(), (root + "/persist").c_str()); }
	~TempStore() { nvram_close(); }
};
