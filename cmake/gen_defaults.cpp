// Build-time generator of the factory settings table: reads "name=value" lines
// (blank lines and lines starting with '#' are skipped; "\n", "\t" and "\\"
// escapes in values) and writes the C++ source of load_defaults(). A value of
// the form @NAME@ stands for the build-time macro NAME of orvane_build.h (the
// factory login hashes), so the table file never holds them.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

std::string c_literal(const std::string &s)
{
	std::string out = "\"";
	for (unsigned char c : s) {
		if (c == '"' || c == '\\') {
			out += '\\';
			out += static_cast<char>(c);
		} else if (c == '\n') {
			out += "\\n";
		} else if (c == '\t') {
			out += "\\t";
		} else if (c < ' ' || c >= 0x7f) {
			char buf[8];
			snprintf(buf, sizeof buf, "\\%03o", c);
			out += buf;
		} else {
			out += static_cast<char>(c);
		}
	}
	return out + "\"";
}

bool is_build_macro(const std::string &v)
{
	if (v.size() < 3 || v.front() != '@' || v.back() != '@')
		return false;
	for (size_t i = 1; i + 1 < v.size(); i++)
		if (!(isupper(static_cast<unsigned char>(v[i])) || v[i] == '_'))
			return false;
	return true;
}

std::string unescape(const std::string &s, bool *ok)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		if (s[i] != '\\') {
			out += s[i];
			continue;
		}
		if (++i == s.size()) {
			*ok = false;
			break;
		}
		switch (s[i]) {
		case 'n': out += '\n'; break;
		case 't': out += '\t'; break;
		case '\\': out += '\\'; break;
		default: *ok = false;
		}
	}
	return out;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::cerr << "usage: gen_defaults INPUT OUTPUT\n";
		return 2;
	}
	std::ifstream in(argv[1]);
	if (!in) {
		std::cerr << "gen_defaults: cannot read " << argv[1] << "\n";
		return 1;
	}
	std::string body, line;
	int lineno = 0, count = 0;
	while (std::getline(in, line)) {
		lineno++;
		if (line.empty() || line[0] == '#')
			continue;
		size_t eq = line.find('=');
		bool ok = eq != std::string::npos && eq > 0;
		std::string name = ok ? line.substr(0, eq) : "";
		for (char c : name)
			ok &= c > ' ' && c != '=' && c < 0x7f;
		std::string value = ok ? unescape(line.substr(eq + 1), &ok) : "";
		if (!ok) {
			std::cerr << argv[1] << ":" << lineno << ": not a name=value line\n";
			return 1;
		}
		body += "\t{" + c_literal(name) + ", " +
			(is_build_macro(value) ? value.substr(1, value.size() - 2) : c_literal(value)) +
			"},\n";
		count++;
	}
	std::ofstream out(argv[2]);
	out << "// Generated from " << argv[1] << ": " << count << " factory settings.\n"
	    << "#include \"platform/nvram.h\"\n#include \"orvane_build.h\"\n\n"
	    << "namespace {\n\nconst nvram_pair kDefaults[] = {\n"
	    << body << "\t{nullptr, nullptr},\n};\n\n} // namespace\n\n"
	    << "const nvram_pair *load_defaults() { return kDefaults; }\n"
	    << "void free_defaults(const nvram_pair *) {}\n";
	return out ? 0 : 1;
}
