#include "core/service_table.h"

#include <cctype>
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
		 "sshd_enable http_username http_passwd sshd_ed25519_host_key sshd_authorized_keys sshd_port "
		 "sshd_rw "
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
constexpr const char *kProductDirs[] = {"core",     "platform", "lan",      "wan",
					"firewall", "wireless", "services", "tools"};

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

// ---- Programs the code runs ----

// Calls whose first argument is the program, run through PATH unless it holds a slash.
constexpr const char *kProgramRunners[] = {"eval_va", "log_eval_va"};
// Calls whose first argument is an argument vector whose first word is the program.
constexpr const char *kVectorRunners[] = {"_evalpid", "_log_evalpid"};
// Calls whose first argument is a shell line.
constexpr const char *kShellRunners[] = {"orvane_system", "sysprintf"};
// Calls that find processes by name.
constexpr const char *kProcessMatchers[] = {"stop_daemon_process", "reload_daemon", "pidof", "killall",
					    "waitfordead"};

struct ProgramUses {
	std::map<std::string, std::string> by_name; ///< program run through PATH -> where
	std::map<std::string, std::string> by_path; ///< program run by absolute path -> where
	std::map<std::string, std::string> process; ///< name processes are found by -> where
};

// A token of C++ text: a word (identifier or number), a string literal (its
// text, adjacent literals joined) or one punctuation character.
struct Token {
	enum Kind { Word, String, Punct } kind;
	std::string text;
	int line;
};

std::vector<Token> tokens_of(const std::string &s)
{
	std::vector<Token> out;
	int line = 1;
	for (size_t i = 0; i < s.size();) {
		char c = s[i];
		if (c == '\n' || isspace(static_cast<unsigned char>(c))) {
			line += c == '\n';
			i++;
		} else if (isalnum(static_cast<unsigned char>(c)) || c == '_') {
			size_t j = i;
			while (j < s.size() && (isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
				j++;
			out.push_back({Token::Word, s.substr(i, j - i), line});
			i = j;
		} else if (c == '"' || c == '\'') {
			std::string text;
			for (i++; i < s.size() && s[i] != c; i++) {
				if (s[i] == '\\' && i + 1 < s.size())
					i++;
				text += s[i];
			}
			i++;
			if (c == '"' && !out.empty() && out.back().kind == Token::String)
				out.back().text += text;
			else
				out.push_back({c == '"' ? Token::String : Token::Punct, text, line});
		} else {
			out.push_back({Token::Punct, std::string(1, c), line});
			i++;
		}
	}
	return out;
}

template <size_t N> bool one_of(const std::string &word, const char *const (&names)[N])
{
	for (const char *n : names)
		if (word == n)
			return true;
	return false;
}

// Program names one file runs. A first argument may be a literal or a constant
// of the same file initialised with one ("const char *prog = \"ip\";").
void scan_program_uses(const std::string &path, const std::string &text, ProgramUses *uses)
{
	std::vector<Token> t = tokens_of(text);
	auto is = [&](size_t i, Token::Kind kind, const char *s = nullptr) {
		return i < t.size() && t[i].kind == kind && (!s || t[i].text == s);
	};
	// name [ [size] ] = : the index after the "=", or 0.
	auto assigned = [&](size_t i) -> size_t {
		size_t j = i + 1;
		if (is(j, Token::Punct, "[")) {
			j += is(j + 1, Token::Word) ? 2 : 1;
			if (!is(j++, Token::Punct, "]"))
				return 0;
		}
		return is(j, Token::Punct, "=") ? j + 1 : 0;
	};

	std::map<std::string, std::string> constants;
	for (size_t i = 0; i < t.size(); i++) {
		size_t v = is(i, Token::Word) ? assigned(i) : 0;
		if (v && is(v, Token::String) && is(v + 1, Token::Punct, ";"))
			constants[t[i].text] = t[v].text;
	}
	// The literal at i, or the constant named there; empty when neither.
	auto value_at = [&](size_t i) -> std::string {
		if (is(i, Token::String))
			return t[i].text;
		auto it = is(i, Token::Word) ? constants.find(t[i].text) : constants.end();
		return it == constants.end() ? "" : it->second;
	};
	auto where = [&](size_t i) { return path + ":" + std::to_string(t[i].line); };
	auto add_program = [&](const std::string &prog, size_t i) {
		if (prog.empty())
			return;
		if (prog.find('/') == std::string::npos)
			uses->by_name.emplace(prog, where(i));
		else
			uses->by_path.emplace(prog.substr(prog.rfind('/') + 1), where(i));
	};

	std::set<std::string> vectors;
	for (size_t i = 0; i + 2 < t.size(); i++) {
		if (!is(i, Token::Word) || !is(i + 1, Token::Punct, "("))
			continue;
		const std::string &fn = t[i].text;
		if (one_of(fn, kProgramRunners)) {
			add_program(value_at(i + 2), i);
		} else if (one_of(fn, kShellRunners)) {
			// The first word of every command of the line.
			std::string line = value_at(i + 2);
			static const std::regex command(R"re((?:^|[;&|(`\n])\s*([^\s;&|()`<>]+))re");
			for (std::sregex_iterator c(line.begin(), line.end(), command), end; c != end; ++c) {
				std::string word = (*c)[1];
				if (word.find_first_of("%$=") == std::string::npos)
					add_program(word, i);
			}
		} else if (one_of(fn, kVectorRunners) && is(i + 2, Token::Word)) {
			vectors.insert(t[i + 2].text);
		} else if (one_of(fn, kProcessMatchers)) {
			std::string name = value_at(i + 2);
			if (!name.empty())
				uses->process.emplace(name, where(i));
		} else if (fn.ends_with("_proc") && is(i + 2, Token::Punct, ")") &&
			   is(i + 3, Token::Punct, "{") && is(i + 4, Token::Word, "return") &&
			   is(i + 5, Token::String)) {
			// The process a service's change detection looks for.
			uses->process.emplace(t[i + 5].text, where(i));
		}
	}
	// The vectors handed to a vector runner: the first word of their initialiser.
	for (size_t i = 0; i < t.size(); i++) {
		size_t v = is(i, Token::Word) && vectors.count(t[i].text) ? assigned(i) : 0;
		if (v && is(v, Token::Punct, "{"))
			add_program(value_at(v + 1), i);
	}
}

std::string joined(const std::map<std::string, std::string> &m)
{
	std::string s;
	for (const auto &[name, at] : m)
		s += name + " ";
	return s;
}

} // namespace

// The scan recognises every form a program is named in, and nothing in comments.
TEST(ProgramScan, FindsEveryForm)
{
	struct {
		const char *name;
		const char *source;
		const char *by_name, *by_path, *process;
	} cases[] = {
		{"argument list", R"(eval_va("ifconfig", ifname, "up"); log_eval_va("gratarp", lan);)",
		 "gratarp ifconfig ", "", ""},
		{"absolute path", R"(log_eval_va("/usr/sbin/pptpd", "-c", conf);)", "", "pptpd ", ""},
		{"constant of the file",
		 "constexpr const char kDaemon[] = \"pptpd\";\nconst char *tool = \"/sbin/ip\";\n"
		 "log_eval_va(kDaemon, \"-c\");\neval_va(tool, \"link\");",
		 "pptpd ", "ip ", ""},
		{"vector", "const char *argv[] = {\"pptpd\", \"-c\", 0};\n_evalpid(argv, 0, 0, 0);", "pptpd ",
		 "", ""},
		{"vector built elsewhere",
		 "*argv = {\"ip\", \"route\"};\n_log_evalpid(argv.data(), 0, 0, 0);", "ip ", "", ""},
		{"a list that runs nothing", R"(const char *const kFiles[] = {"pptpd", "/tmp/x"};)", "", "",
		 ""},
		{"shell line", R"(sysprintf("pptpd -c %s; bcrelay -i %s | logger >/dev/null", a, b);)",
		 "bcrelay logger pptpd ", "", ""},
		{"processes",
		 "stop_daemon_process(\"pptpd\", \"pptp server\"); killall(\"bcrelay\", SIGTERM);\n"
		 "const char *sshd_proc() { return \"dropbear\"; }",
		 "", "", "bcrelay dropbear pptpd "},
		{"comments", "// eval_va(\"pptpd\");\n/* eval_va(\"pptpd\"); */ eval_va(\"ip\", \"//\");",
		 "ip ", "", ""},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		ProgramUses uses;
		scan_program_uses("x.cpp", without_comments(c.source), &uses);
		EXPECT_EQ(joined(uses.by_name), c.by_name);
		EXPECT_EQ(joined(uses.by_path), c.by_path);
		EXPECT_EQ(joined(uses.process), c.process);
	}
}

// A main routine's link comes first in PATH: a program of the same name that a
// handler runs by name would run our routine instead, and "succeed". Where the
// table needs such a routine, the handlers run the daemon by its package's path;
// a daemon stopped by that name must be one started so.
TEST(ServiceTable, NoLinkShadowsAProgramTheCodeRuns)
{
	ProgramUses uses;
	for (const SourceFile &f : product_sources())
		scan_program_uses(f.path, f.text, &uses);
	// The scan must see the runners the code uses; if one of these goes missing,
	// teach the lists above the new way of running a program.
	for (const char *prog : {"ifconfig", "swconfig", "gratarp", "ip"})
		EXPECT_TRUE(uses.by_name.count(prog)) << prog << " is no longer seen run by name";
	EXPECT_TRUE(uses.by_path.count("pptpd")) << "the PPTP server's launch is no longer seen";
	EXPECT_TRUE(uses.process.count("pptpd")) << "the PPTP server's stop is no longer seen";

	std::vector<std::string> links = {"rc"};
	for (size_t i = 0; i < service_table_size; i++)
		if (service_table[i].main)
			links.push_back(service_table[i].name);
	ASSERT_GT(links.size(), 1u);
	for (const std::string &link : links) {
		SCOPED_TRACE(link);
		auto run = uses.by_name.find(link);
		EXPECT_TRUE(run == uses.by_name.end())
			<< "run by name at " << run->second << " finds /sbin/" << link;
		auto found = uses.process.find(link);
		if (found != uses.process.end()) {
			EXPECT_TRUE(uses.by_path.count(link))
				<< "stopped by name at " << found->second << ", never started by its path";
		}
	}
}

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
