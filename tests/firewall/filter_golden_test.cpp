// Whole rule sets from small settings fixtures: every fixtures/NAME.settings is
// built with build_rule_tables and compared with fixtures/NAME.ipt.
// ORVANE_REGEN_GOLDEN=1 writes the .ipt files instead (see fixtures/README).
#include "firewall/firewall.h"
#include "platform/nvram.h"
#include "tests/lan/temp_store.h"
#include "tests/platform/fake_sys.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = fs::path(ORVANE_SOURCE_DIR) / "tests/firewall/fixtures";

std::string slurp(const fs::path &p)
{
	std::ifstream in(p, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Settings lines are key=value (the value runs to the end of the line, "\n"
// stands for a newline); "@interfaces=a b c" lists the system's interfaces,
// "@bridges=a b" the ones that are bridges; '#' lines are comments.
void load_fixture(const std::string &text, FakeSys *sys)
{
	std::string dev = "Inter-|   Receive\n face |bytes\n";
	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		if (line.empty() || line[0] == '#')
			continue;
		size_t eq = line.find('=');
		ASSERT_NE(eq, std::string::npos) << line;
		std::string key = line.substr(0, eq), value = line.substr(eq + 1);
		for (size_t at; (at = value.find("\\n")) != std::string::npos;)
			value.replace(at, 2, "\n");
		if (key == "@interfaces") {
			std::istringstream words(value);
			for (std::string w; words >> w;)
				dev += "  " + w + ": 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
		} else if (key == "@bridges") {
			std::istringstream words(value);
			for (std::string w; words >> w;)
				sys->files["/sys/class/net/" + w + "/bridge"] = "";
		} else {
			ASSERT_EQ(0, nvram_set(key.c_str(), value.c_str())) << key;
		}
	}
	sys->files["/proc/net/dev"] = dev;
}

std::vector<std::string> fixture_names()
{
	std::vector<std::string> names;
	for (auto &e : fs::directory_iterator(kFixtures))
		if (e.path().extension() == ".settings")
			names.push_back(e.path().stem().string());
	std::sort(names.begin(), names.end());
	return names;
}

} // namespace

TEST(FilterGolden, FixturesBuildTheirRuleFiles)
{
	std::vector<std::string> names = fixture_names();
	ASSERT_GE(names.size(), 6u) << "fixtures missing in " << kFixtures;
	bool regen = getenv("ORVANE_REGEN_GOLDEN") && *getenv("ORVANE_REGEN_GOLDEN") == '1';
	for (const std::string &name : names) {
		SCOPED_TRACE(name);
		TempStore store;
		FakeSys sys;
		load_fixture(slurp(kFixtures / (name + ".settings")), &sys);
		build_rule_tables();
		std::string got = ipt_text();
		fs::path golden = kFixtures / (name + ".ipt");
		if (regen) {
			std::ofstream(golden, std::ios::binary) << got;
			continue;
		}
		ASSERT_TRUE(fs::exists(golden));
		std::string want = slurp(golden);
		ASSERT_FALSE(want.empty());
		EXPECT_EQ(want, got);
	}
}
