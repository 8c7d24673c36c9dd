#include "core/hooks.h"
#include "tests/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(Hooks, WhichNamesBelongToAHook)
{
	struct {
		const char *pattern, *name;
		mode_t mode;
		bool run;
	} cases[] = {
		{"K**", "K10net", 0755, true},
		{"K**", "K10net", 0644, false},
		{"K**", "K10net", 0055, false}, // group and others may run it, not its owner
		{"K**", "K1net", 0755, false},
		{"K**", "K100net", 0755, false},
		{"K**", "K10", 0755, false},
		{"K**", "KK0net", 0755, true}, // three characters of the set, taken literally
		{"K**", "S10net", 0755, false},
		{"K**", "oldK**", 0644, true}, // not the kill form: the pattern as a suffix
		{"S**", "S50app", 0700, true},
		{"S**", "S05x", 0600, false},
		{"S**", "K50app", 0755, false},
		{".startup", "fw.startup", 0644, true}, // suffixes run without a mode check
		{".startup", "fw.startup.bak", 0755, false},
		{".wanup", "fw.startup", 0755, false},
		{".startup", ".", 0755, false},
		{".startup", "..", 0755, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
		EXPECT_EQ(hook_script_wanted(c.pattern, c.name, c.mode), c.run);
	}
}

TEST(Hooks, SettingTextBecomesScript)
{
	struct {
		const char *text, *bytes;
	} cases[] = {
		{"echo a\r\necho b\r\n", "#!/bin/sh\necho a\necho b\n"},
		{"#!/bin/ash\necho x\n", "#!/bin/ash\necho x\n"},
		{"#!/bin/sh\r\nls\r\n", "#!/bin/sh\nls\n"},
		{"ls", "#!/bin/sh\nls"},
		{"#!", "#!/bin/sh\n#!"}, // too short to be an interpreter line
		{"\r", "#!/bin/sh\n"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.text);
		EXPECT_EQ(nvram_script_text(c.text), c.bytes);
	}
}

namespace {

class HookFiles : public ::testing::Test {
      protected:
	static std::string slurp(const std::string &p)
	{
		std::ifstream in(p);
		return std::string(std::istreambuf_iterator<char>(in), {});
	}
	// A script that records its own name in the run log.
	void script(const std::string &path, mode_t mode = 0755)
	{
		std::ofstream(path) << "#!/bin/sh\necho \"${0##*/}\" >> " << root << "/ran\n";
		chmod(path.c_str(), mode);
	}
	ScratchDir scratch{"hooks"};
	const std::string &root = scratch.path;
};

} // namespace

// Sorted by name; a name that makes the path longer than any fixed buffer
// still runs itself, not the file its cut path would name.
TEST_F(HookFiles, DirectoryScriptsRunSortedByFullPath)
{
	std::string dir = root + "/etc";
	fs::create_directory(dir);
	std::string longname = std::string(150, 'x') + ".wanup";
	script(dir + "/b.wanup");
	script(dir + "/a.wanup", 0644); // not executable: fails to run, the scan goes on
	script(dir + "/A.wanup");
	script(dir + "/" + longname);
	std::string full = dir + "/" + longname;
	script(full.substr(0, 127));
	script(dir + "/c.startup");

	run_scripts_in_dir(dir.c_str(), ".wanup");
	EXPECT_EQ(slurp(root + "/ran"), "A.wanup\nb.wanup\n" + longname + "\n");

	run_scripts_in_dir((root + "/missing").c_str(), ".wanup");
}
