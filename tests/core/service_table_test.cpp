#include "core/service_table.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// A duplicate row would hide the later one from every lookup.
TEST(ServiceTable, NamesUniqueAndShort)
{
	ASSERT_EQ(service_table_size, 156u);
	std::set<std::string> names;
	for (size_t i = 0; i < service_table_size; i++) {
		const ServiceEntry &row = service_table[i];
		SCOPED_TRACE(row.name);
		EXPECT_TRUE(names.insert(row.name).second);
		EXPECT_LE(std::string(row.name).size(), 23u);
	}
}

// The dispatcher relies on these: deps only with start, proc only with deps,
// and a native restart always backed by start and stop for "cold".
TEST(ServiceTable, HandlerInvariants)
{
	for (size_t i = 0; i < service_table_size; i++) {
		const ServiceEntry &row = service_table[i];
		SCOPED_TRACE(row.name);
		EXPECT_TRUE(!row.deps || row.start);
		EXPECT_TRUE(!row.proc || row.deps);
		EXPECT_TRUE(!row.restart || (row.start && row.stop));
	}
}

TEST(ServiceTable, OrderAndChangeDetectionStrings)
{
	EXPECT_STREQ(service_table[0].name, "addpppoeconnected");
	EXPECT_STREQ(service_table[70].name, "lan");
	EXPECT_STREQ(service_table[155].name, "zebra");
	struct {
		const char *name, *deps, *proc;
	} cases[] = {
		{"notifier", "warn_enabled", "notifier"},
		{"syslog", "syslogd_enable syslogd_rem_ip klogd_enable", "syslogd"},
		{"telnetd", "telnetd_enable http_username http_passwd", "telnetd"},
		{"vpn_modules", "pptp_pass", nullptr},
		{"sshd",
		 "sshd_enable http_username http_passwd sshd_ed25519_host_key sshd_authorized_keys sshd_port sshd_rw "
		 "sshd_passwd_auth sshd_forwarding",
		 "dropbear"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		const ServiceEntry *row = nullptr;
		for (size_t i = 0; i < service_table_size; i++)
			if (std::string(service_table[i].name) == c.name)
				row = &service_table[i];
		ASSERT_TRUE(row && row->deps);
		EXPECT_STREQ(row->deps(), c.deps);
		if (c.proc)
			EXPECT_STREQ(row->proc(), c.proc);
		else
			EXPECT_FALSE(row->proc);
	}
}

// ---- Checks over the product sources --------------------------------------------

namespace {

// The folders the service executable is built from.
constexpr const char *kProductDirs[] = {"core", "platform", "lan", "wan", "firewall", "wireless", "services",
					"tools"};

// The text with comments blanked (newlines kept), string and character literals
// left as they are.
std::string without_comments(const std::string &s)
{
	std::string out = s;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] == '"' || s[i] == '\'') {
			char q = s[i];
			for (i++; i < s.size() && s[i] != q; i++)
				i += s[i] == '\\';
		} else if (s.compare(i, 2, "//") == 0) {
			for (; i < s.size() && s[i] != '\n'; i++)
				out[i] = ' ';
		} else if (s.compare(i, 2, "/*") == 0) {
			size_t end = s.find("*/", i + 2);
			end = end == std::string::npos ? s.size() : end + 2;
			for (; i < end; i++)
				out[i] = s[i] == '\n' ? '\n' : ' ';
			i--;
		}
	}
	return out;
}

struct SourceFile {
	std::string path; ///< relative to the source tree, "lan/lan.cpp"
	std::string text; ///< comments blanked
};

std::vector<SourceFile> product_sources()
{
	std::vector<SourceFile> files;
	for (const char *dir : kProductDirs) {
		std::string root = std::string(ORVANE_SOURCE_DIR) + "/" + dir;
		for (const auto &e : std::filesystem::directory_iterator(root)) {
			std::string ext = e.path().extension();
			if (ext != ".cpp" && ext != ".h")
				continue;
			std::ifstream in(e.path());
			std::stringstream ss;
			ss << in.rdbuf();
			std::string rel = std::string(dir) + "/" + e.path().filename().string();
			files.push_back({rel, without_comments(ss.str())});
		}
	}
	return files;
}

std::string dir_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

} // namespace

// Every handler the table points at is declared once, in the header of its group,
// and defined in a file beside that header.
TEST(ServiceTable, HandlersDeclaredOnceBesideTheirCode)
{
	std::vector<SourceFile> files = product_sources();
	const SourceFile *table = nullptr;
	std::map<std::string, std::vector<std::string>> declared, defined;
	static const std::regex signature(R"re(^(?:void|int|const char \*) ?(\w+)\(.*)re");
	for (const SourceFile &f : files) {
		if (f.path == "core/service_table.cpp")
			table = &f;
		bool header = f.path.ends_with(".h");
		std::istringstream in(f.text);
		for (std::string line; std::getline(in, line);) {
			std::smatch m;
			if (!std::regex_match(line, m, signature))
				continue;
			bool declaration = line.ends_with(");");
			if (header && declaration)
				declared[m[1]].push_back(f.path);
			else if (!header && !declaration)
				defined[m[1]].push_back(f.path);
		}
	}
	ASSERT_TRUE(table);
	static const std::regex row(R"re(\{\.name = "(\w+)"([^}]*)\})re");
	static const std::regex handler(R"re(\.(?:start|stop|restart|main|deps|proc) = (\w+))re");
	size_t rows = 0, handlers = 0;
	const std::string &text = table->text;
	for (std::sregex_iterator r(text.begin(), text.end(), row), end; r != end; ++r, ++rows) {
		std::string fields = (*r)[2];
		for (std::sregex_iterator h(fields.begin(), fields.end(), handler); h != end; ++h) {
			handlers++;
			std::string name = (*h)[1];
			SCOPED_TRACE((*r)[1].str() + ": " + name);
			const std::vector<std::string> &decl = declared[name];
			const std::vector<std::string> &def = defined[name];
			EXPECT_EQ(decl.size(), 1u) << "declared in " << testing::PrintToString(decl);
			EXPECT_EQ(def.size(), 1u) << "defined in " << testing::PrintToString(def);
			if (decl.size() == 1 && def.size() == 1) {
				EXPECT_EQ(dir_of(def[0]), dir_of(decl[0]))
				    << name << " is declared in " << decl[0];
			}
		}
	}
	EXPECT_EQ(rows, service_table_size);
	EXPECT_GE(handlers, rows);
}
