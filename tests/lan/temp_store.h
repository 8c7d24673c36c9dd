// A settings store of its own in a temporary directory, for one test.
#pragma once

#include "platform/nvram.h"

#include <cstdlib>
#include <filesystem>
#include <string>

struct TempStore {
	std::string root;
	TempStore()
	{
		char tmpl[] = "/tmp/orvane_lan_test.XXXXXX";
		root = mkdtemp(tmpl);
		nvram_set_paths((root + "/run").c_str(), (root + "/persist").c_str());
	}
	~TempStore()
	{
		nvram_close();
		std::filesystem::remove_all(root);
	}
};
