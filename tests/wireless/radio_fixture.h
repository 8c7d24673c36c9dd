// A radios fixture file for one test: written into a scratch directory and
// named by ORVANE_RADIOS while the object lives.
#pragma once

#include "platform/wireless.h"
#include "tests/scratch_dir.h"

#include <cstdlib>
#include <fstream>
#include <string>

struct RadioFixture {
	ScratchDir dir{"radios"};
	std::string path = dir.path + "/radios";
	explicit RadioFixture(const std::string &text) { write(text); }
	~RadioFixture()
	{
		unsetenv("ORVANE_RADIOS");
		wireless_reset();
	}
	void write(const std::string &text)
	{
		std::ofstream(path) << text;
		setenv("ORVANE_RADIOS", path.c_str(), 1);
		wireless_reset();
	}
};
