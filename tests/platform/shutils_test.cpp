/*
 * Exercises the text, process and file helpers of the platform layer, mostly against the real
 * system: programs are run, processes forked and /proc read. The text tests walk tables of inputs,
 * while the Eval tests let children leave their output in a scratch directory and read it back.
 * The process tests give forked children distinctive names, pause until those names are in place,
 * and look them up. Whatever they start has to be killed and reaped, because a leftover would be
 * found by a later lookup. One test swaps the shared sys_ops table and puts it back before its
 * first assertion.
 */
#include "platform/netutils.h"
#include "platform/shutils.h"
#include "platform/sys.h"
#include "tests/scratch_dir.h"

#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

TEST(Records, FieldsByPosition)
{
	// delims is a set of characters, each of which separates fields. Every separator counts, so
	// "a>>c" has an empty field 1, reported as null just like a missing one, and "c" is still
	// field 2.
	struct {
		const char *entry, *delims;
		int idx;
		const char *want; // null: absent
	} cases[] = {
		{"br0>eth1>10>0>1", ">:", 1, "eth1"},
		{"10.0.0.0:255.0.0.0:192.168.1.2:1:br0", ">:", 4, "br0"},
		{"a>b:c", ">:", 2, "c"},
		{"a>>c", ">:", 1, nullptr},
		{"a>>c", ">:", 2, "c"},
		{"a>b", ">:", 2, nullptr},
		{"", ">:", 0, nullptr},
		{"a>", ">:", 1, nullptr},
		{"a,b;c", ",;", 2, "c"},
		{"x:y", ">", 0, "x:y"},
		{"a>b", ">:", -1, nullptr},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(std::string(c.entry) + " #" + std::to_string(c.idx));
		char buf[32];
		char *got = getentrybyidx_d(buf, c.entry, c.idx, c.delims);
		if (c.want)
			EXPECT_STREQ(got, c.want);
		else
			EXPECT_EQ(got, nullptr);
	}
	// Four bytes hold three characters and the terminator. "abcd" would need five, so the result
	// is null although the field exists; the shorter field behind it is still reachable.
	char tiny[4];
	EXPECT_EQ(getentrybyidx(tiny, "abcd>e", 0), nullptr); // never cut
	EXPECT_STREQ(getentrybyidx(tiny, "abcd>e", 1), "e");
}

namespace {

// append_vformat onto a text that already holds something, and what
// vsnprintf makes of the same arguments.
struct Formatted {
	std::string got, want;
};
Formatted formatted(const char *fmt, ...)
{
	// Both texts start alike, so a call that overwrites instead of appending shows up as a
	// difference.
	Formatted f{"kept:", "kept:"};
	va_list ap, copy;
	va_start(ap, fmt);
	// append_vformat uses up ap, so the vsnprintf reference needs a copy taken before that call.
	va_copy(copy, ap);
	append_vformat(&f.got, fmt, ap);
	std::vector<char> buf(4096);
	int n = vsnprintf(buf.data(), buf.size(), fmt, copy);
	// A negative n means vsnprintf rejected the format, and then nothing is added. The buffer is
	// larger than any result in the table, so a positive n is also the number of characters
	// stored.
	f.want.append(buf.data(), n > 0 ? n : 0);
	va_end(copy);
	va_end(ap);
	return f;
}

} // namespace

TEST(Text, AppendFormatMatchesVsnprintf)
{
	std::string wide(700, 'w');
	// The null goes through a variable so that the variadic argument has pointer type. The
	// language leaves %s with null undefined, so the C library's own output serves as the
	// reference.
	const char *none = nullptr;
	Formatted cases[] = {
		formatted("plain text, no conversion"),
		formatted(""),
		formatted("-i %s -p %s --dport %d -j %s", "eth1", "tcp", 8080, "ACCEPT"),
		formatted("%d %d %d %d", 0, -1, 2147483647, -2147483647 - 1),
		formatted("%s|%s", "", "end"),
		formatted("null: %s.", none),
		formatted("%s", wide.c_str()),
		// Conversions left to vsnprintf, also after fast ones and past 512 bytes.
		formatted("%s %u %x", "a", 4000000000u, 255u),
		formatted("%d%% of %5s|%-3d|", 50, "ab", 7),
		formatted("%.*s|%c", 3, "abcdef", 'z'),
		formatted("%s and %x", wide.c_str(), 48879u),
		formatted("%s%", "trailing"),
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.want.substr(0, 60));
		EXPECT_EQ(c.got, c.want);
	}
	// One row is also checked against literal text, so the test does not rest on the comparison
	// with vsnprintf alone.
	EXPECT_EQ(cases[2].got, "kept:-i eth1 -p tcp --dport 8080 -j ACCEPT");
}

TEST(Lists, ForeachWalksWordsAndSkipsOversized)
{
	// An empty word marks the end of the walk, which is why word[0] is tested before each push.
	// The returned pointer is the place where foreach_last resumes.
	auto walk = [](const char *list, const char *delims, size_t size) {
		std::vector<std::string> out;
		char word[64];
		for (const char *next = foreach_first(list, word, delims, size); word[0];
		     next = foreach_last(next, word, delims, size))
			out.push_back(word);
		return out;
	};
	using V = std::vector<std::string>;
	EXPECT_EQ(walk("eth0 eth1  wlan0 ", nullptr, 64), (V{"eth0", "eth1", "wlan0"}));
	EXPECT_EQ(walk("", nullptr, 64), V{});
	EXPECT_EQ(walk("a,b c", ", ", 64), (V{"a", "b", "c"}));
	// A size of 5 leaves room for four characters. "toolongword" is passed over whole rather than
	// cut to "tool", and the walk goes on to "ok2".
	EXPECT_EQ(walk("ok toolongword ok2", nullptr, 5), (V{"ok", "ok2"}));

	V seen;
	for_each_word(
		"  x y\tz ", [&](std::string_view w) { seen.emplace_back(w); }, " \t");
	EXPECT_EQ(seen, (V{"x", "y", "z"}));
}

TEST(Lists, AttachAndChomp)
{
	// "eth0 eth1" takes nine characters plus the terminator; with " wlan0" it would need 16 bytes,
	// and there are 12. The first attach, to an empty text, adds no leading space.
	char buf[12] = "";
	strspcattach(buf, sizeof buf, "eth0");
	strspcattach(buf, sizeof buf, "eth1");
	EXPECT_STREQ(buf, "eth0 eth1");
	strspcattach(buf, sizeof buf, "wlan0"); // would not fit: unchanged
	EXPECT_STREQ(buf, "eth0 eth1");
	char line[] = "value\r\n\n";
	EXPECT_STREQ(chomp(line), "value");
	// A single quote cannot occur inside single quotes, so it is written by closing them, adding
	// an escaped quote and opening them again. The dollar sign stays literal inside.
	EXPECT_EQ(shell_quote("it's $x"), "'it'\\''s $x'");
}

TEST(Addresses, MaskAndOctets)
{
	struct {
		const char *mask;
		int bits;
	} masks[] = {{"255.255.255.0", 24}, {"255.255.255.255", 32}, {"0.0.0.0", 0}, {"255.255.254.0", 23},
		     {"255.0.255.0", 8},    {"garbage", 0},          {"", 0}};
	for (auto &m : masks) {
		SCOPED_TRACE(m.mask);
		EXPECT_EQ(getmask(m.mask), m.bits);
	}
	EXPECT_EQ(get_single_ip("192.168.1.7", 0), 192);
	EXPECT_EQ(get_single_ip("192.168.1.7", 3), 7);
	// A missing octet and an index past the last one both give 0, the same as an octet that is
	// really zero.
	EXPECT_EQ(get_single_ip("192.168", 3), 0);
	EXPECT_EQ(get_single_ip("10.0.0.1", 4), 0);
}

TEST(Names, InterfaceNameValidation)
{
	for (const char *ok : {"br0", "eth0.1", "wlan0.2", "a"})
		EXPECT_TRUE(valid_ifname(ok)) << ok;
	// The digits-and-letters name has 16 characters, one more than Linux allows beside the
	// terminator.
	for (const char *bad : {"", ".", "..", "a/b", "a b", "eth0:1", "-x", "0123456789abcdef", "a\"b",
				"a'b", "a;b", "a$b", "a\\b", "a@b"})
		EXPECT_FALSE(valid_ifname(bad)) << bad;
}

class Eval : public ::testing::Test {
      protected:
	// A file that cannot be opened reads as an empty string, so missing output appears as a
	// mismatch in the caller's comparison.
	std::string slurp(const std::string &p)
	{
		std::ifstream in(p);
		return std::string(std::istreambuf_iterator<char>(in), {});
	}
	// Has to stay ahead of dir, which copies its path: members are initialised in the order of
	// declaration.
	ScratchDir scratch{"eval"};
	std::string dir = scratch.path;
};

TEST_F(Eval, StatusesRedirectsAndTimeouts)
{
	EXPECT_EQ(eval_va("true"), 0);
	EXPECT_EQ(eval_va("sh", "-c", "exit 3"), 3);
	// Death by a signal is reported the way a shell does it, 128 plus the signal number, which is
	// 143 for SIGTERM.
	EXPECT_EQ(eval_va("sh", "-c", "kill -TERM $$"), 128 + SIGTERM);
	EXPECT_EQ(eval_va("/no/such/program"), EVAL_NOEXEC);
	EXPECT_EQ(eval_va("sh", "-c", "exit 4", nullptr, "ignored"), 4); // null ends the vector

	std::string out = dir + "/out";
	const char *argv[] = {"sh", "-c", "echo one; echo two >&2", nullptr};
	// The start of the redirect text picks the mode: ">" begins the file anew and ">>" adds to it.
	// Standard error goes to the same file, so two runs of two lines leave four.
	EXPECT_EQ(_evalpid(argv, (">" + out).c_str(), 0, nullptr), 0);
	EXPECT_EQ(_evalpid(argv, (">>" + out).c_str(), 0, nullptr), 0);
	EXPECT_EQ(slurp(out), "one\ntwo\none\ntwo\n");

	// A child that outlives its timeout is killed, reaped and reported.
	std::string pidfile = dir + "/pid";
	// exec keeps the shell's pid, so the number in the file is that of sleep itself, the process
	// the timeout has to end.
	std::string script = "echo $$ > " + pidfile + "; exec sleep 30";
	const char *slow[] = {"sh", "-c", script.c_str(), nullptr};
	EXPECT_EQ(_evalpid(slow, nullptr, 1, nullptr), EVAL_TIMEOUT);
	pid_t pid = atoi(slurp(pidfile).c_str());
	// atoi gives 0 for an empty file, and both kill and waitpid take 0 to mean the process group,
	// so the test must stop here.
	ASSERT_GT(pid, 0);
	// Signal 0 delivers nothing and only looks the pid up, which succeeds for a zombie too. The -1
	// from waitpid then confirms that no such child is left to reap.
	EXPECT_NE(kill(pid, 0), 0); // gone, not a zombie of ours either
	EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);

	pid_t bg = 0;
	const char *quick[] = {"sh", "-c", "exit 7", nullptr};
	// With a pid pointer the 0 only says that the child was started. Reaping it falls to the
	// caller, and that is where its exit status 7 appears.
	EXPECT_EQ(_evalpid(quick, nullptr, 0, &bg), 0);
	ASSERT_GT(bg, 0);
	int st;
	ASSERT_EQ(waitpid(bg, &st, 0), bg);
	EXPECT_EQ(WEXITSTATUS(st), 7);

	EXPECT_EQ(orvane_system("exit 5"), 5);
	// The formatted line goes through a shell, which strips the quotes; without them test would
	// get "a" and "b" as separate arguments and fail.
	EXPECT_EQ(sysprintf("test %s = %s", "'a b'", "'a b'"), 0);
}

TEST_F(Eval, WriteFileAtomicCreatesWithFinalMode)
{
	std::string path = dir + "/secret";
	ASSERT_EQ(write_file_atomic(path.c_str(), "key\n", 0600), 0);
	EXPECT_EQ(slurp(path), "key\n");
	EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
		  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
	// The second text is shorter than the first, so a file overwritten without being cut would
	// still end in the old newline.
	ASSERT_EQ(write_file_atomic(path.c_str(), "new", 0644), 0);
	EXPECT_EQ(slurp(path), "new");
	int entries = 0;
	for (auto &e : std::filesystem::directory_iterator(dir))
		entries += e.exists();
	EXPECT_EQ(entries, 1); // no temporary left behind
	EXPECT_LT(write_file_atomic((dir + "/no/such").c_str(), "x", 0644), 0);
}

// Whatever the controller holds open without close-on-exec stays out of the
// programs it starts: waited for, in the background, with a redirect, or as
// a shell line.
TEST_F(Eval, ChildrenGetOnlyTheStandardDescriptors)
{
	int leak = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
	ASSERT_GE(leak, 0);
	// Descriptor 40 lies beyond a gap of unused numbers, so closing that stopped at the first
	// unused one would miss it.
	ASSERT_GE(dup2(leak, 40), 0);
	int pipefd[2];
	ASSERT_EQ(pipe(pipefd), 0);
	// The descriptors of ls (its own listing left out) are those it inherited.
	auto lister = [&](const std::string &out) {
		// NR > 1 drops the total line of ls, and the pattern drops the directory ls opened for its
		// own listing. $(NF - 2) is the number left of the arrow, so three standard descriptors
		// come out as "0 1 2 ".
		return "ls -l /proc/self/fd | awk 'NR > 1 && $NF !~ \"^/proc/[0-9]+/fd$\" {print $(NF - 2)}' "
		       "| "
		       "sort -n | tr '\\n' ' ' >" +
		       out;
	};
	std::string fg = dir + "/fg", bg = dir + "/bg", shell = dir + "/shell", redir = dir + "/redir";
	// The "&1" makes the last command write to its own standard output, so this listing reaches
	// its file only through the redirect given to _evalpid.
	std::string fg_cmd = lister(fg), bg_cmd = lister(bg), redir_cmd = lister("&1");
	const char *fg_argv[] = {"sh", "-c", fg_cmd.c_str(), nullptr};
	EXPECT_EQ(_evalpid(fg_argv, nullptr, 0, nullptr), 0);
	const char *redir_argv[] = {"sh", "-c", redir_cmd.c_str(), nullptr};
	EXPECT_EQ(_evalpid(redir_argv, (">" + redir).c_str(), 5, nullptr), 0);
	pid_t pid = 0;
	const char *bg_argv[] = {"sh", "-c", bg_cmd.c_str(), nullptr};
	ASSERT_EQ(_evalpid(bg_argv, nullptr, 0, &pid), 0);
	// The background child must have ended before its file is read, or the listing could still be
	// empty.
	ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
	EXPECT_EQ(orvane_system(lister(shell).c_str()), 0);
	for (const std::string &f : {fg, redir, bg, shell}) {
		SCOPED_TRACE(f);
		EXPECT_EQ(slurp(f), "0 1 2 ");
	}
	close(leak);
	close(40);
	close(pipefd[0]);
	close(pipefd[1]);
}

namespace {

// A process named `name` (comm) that sleeps; with helpers > 0 it forks that
// many children under the same name, as daemons with worker processes do.
pid_t spawn_named(const char *name, int helpers = 0)
{
	pid_t pid = fork();
	if (pid == 0) {
		// A forked child inherits the name, so setting it before the loop names the helpers as
		// well.
		prctl(PR_SET_NAME, name);
		for (int i = 0; i < helpers; i++) {
			if (fork() == 0) {
				// Ties each helper to its parent: killing the main process takes the helpers with
				// it, so callers need only the one pid.
				prctl(PR_SET_PDEATHSIG, SIGKILL);
				for (;;)
					pause();
			}
		}
		// The child must never return from here, or it would go on running the tests as a second
		// copy. pause comes back after a handled signal, hence the loop.
		for (;;)
			pause();
	}
	return pid;
}

void reap(pid_t pid)
{
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}

} // namespace

TEST(Processes, PidofPicksTheMainProcess)
{
	EXPECT_EQ(pidof("orvtest-none"), -1);
	pid_t main_pid = spawn_named("orvtest-d", 2);
	// The child names itself only after fork has returned here, and until then it carries the test
	// program's name.
	usleep(100000);
	// Three processes bear the name by now; the expected one is the parent of the other two.
	EXPECT_EQ(pidof("orvtest-d"), main_pid);

	// Zombies do not count.
	pid_t z = fork();
	if (z == 0) {
		prctl(PR_SET_NAME, "orvtest-z");
		_exit(0);
	}
	// Nobody waits for the child until after the lookup, so it stays a zombie under its name.
	usleep(100000);
	EXPECT_EQ(pidof("orvtest-z"), -1);
	waitpid(z, nullptr, 0);

	EXPECT_EQ(killall("orvtest-d", SIGKILL), 0);
	// The main process is a child of this one and stays a zombie until it is reaped here.
	waitpid(main_pid, nullptr, 0);
	EXPECT_EQ(waitfordead("orvtest-d", 2), 0);
	EXPECT_EQ(pidof("orvtest-d"), -1);
	EXPECT_EQ(killall("orvtest-d", SIGTERM), -1);
}

TEST(Processes, CallerIsNeverItsOwnTarget)
{
	char old[16] = {};
	prctl(PR_GET_NAME, old);
	prctl(PR_SET_NAME, "orvtest-self");
	EXPECT_EQ(pidof("orvtest-self"), -1);
	// A killall that counted its caller would end the whole test program at this point.
	EXPECT_EQ(killall("orvtest-self", SIGKILL), -1);
	// Later tests run in the same process, so the old name has to come back.
	prctl(PR_SET_NAME, old);
}

TEST(Processes, WaitfordeadGivesUpAtItsLimit)
{
	pid_t pid = spawn_named("orvtest-w");
	usleep(50000);
	EXPECT_EQ(waitfordead("orvtest-w", 1), -1);
	reap(pid);
}

namespace {
timespec g_wait_start;
// The replacement pidof captures nothing, so what it records has to live outside the test.
std::vector<long> g_looks; // microseconds after the start

long us_since(const timespec &t0)
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	// The nanosecond part may be negative and the seconds make up for it: from 1.9 s to 2.1 s is
	// 1000000 - 800000 = 200000.
	return (t.tv_sec - t0.tv_sec) * 1000000L + (t.tv_nsec - t0.tv_nsec) / 1000;
}
} // namespace

// A daemon that ends soon after its signal costs its stopper about as long
// as it takes: the first look comes at once, the next ones 1, 2, 4, 8 ms
// later (not 10, 20, 30 ms).
TEST(Processes, WaitfordeadLooksAtOnceThenSoon)
{
	SysOps ops = sys_real;
	ops.pidof = [](const char *) -> pid_t {
		g_looks.push_back(us_since(g_wait_start));
		// The look has already been recorded, so the size is 1 at the first one: four looks find a
		// process and the fifth finds none.
		return g_looks.size() < 5 ? 4242 : -1;
	};
	const SysOps *saved = sys_ops;
	sys_ops = &ops;
	g_looks.clear();
	clock_gettime(CLOCK_MONOTONIC, &g_wait_start);
	int rc = sys_real_waitfordead("orvtest-q", 2);
	// Restored before the checks, because a failing ASSERT_EQ leaves the test and sys_ops would
	// then point at a dead local.
	sys_ops = saved;
	EXPECT_EQ(rc, 0);
	ASSERT_EQ(g_looks.size(), 5u);
	EXPECT_LT(g_looks[0], 1000);
	// Look i comes at least 2^(i-1) ms after the one before, 15 ms in all. The 40 ms limit below
	// leaves room for a busy host, yet steps of 10, 20 and 30 ms would already exceed it.
	for (size_t i = 1; i < g_looks.size(); i++)
		EXPECT_GE(g_looks[i] - g_looks[i - 1], 1000L << (i - 1)) << "look " << i;
	EXPECT_LT(g_looks[1] - g_looks[0], 5000);
	EXPECT_LT(g_looks[4], 40000);
}

TEST(Processes, LongNamesMatchTheCommandLine)
{
	// comm keeps 15 characters; the rest is told apart by argv[0].
	ScratchDir scratch("pidof");
	std::string dir = scratch.path;
	std::string path = dir + "/orvtest-long-daemon-name";
	ASSERT_EQ(symlink("/bin/sleep", path.c_str()), 0);
	pid_t pid = fork();
	if (pid == 0) {
		execl(path.c_str(), path.c_str(), "30", nullptr);
		// _exit skips the exit handlers and buffered output that fork copied from the test
		// program.
		_exit(127);
	}
	usleep(100000);
	// Both names shorten to "orvtest-long-da", so only the full path in argv[0] can separate them.
	EXPECT_EQ(pidof("orvtest-long-daemon-name"), pid);
	EXPECT_EQ(pidof("orvtest-long-daemon-other"), -1);
	reap(pid);
}

// A name of 15 characters is also the comm of every longer name that starts
// with it: a stop of "orvtest-15chars" must leave "orvtest-15chars-x" alone,
// whether the programs are binaries or scripts run through their interpreter.
TEST(Processes, NamesOfFifteenOrMoreAreMatchedWhole)
{
	ScratchDir scratch("names");
	// The scripts block reading this pipe: the parent keeps the write end open and writes nothing,
	// so they see neither data nor end of file.
	int hold[2];
	ASSERT_EQ(pipe(hold), 0);
	auto start = [&](const char *name, bool script) {
		std::string path = scratch.path + "/" + name;
		if (script) {
			// The temporary stream closes at the end of the statement; a script still open for
			// writing cannot be executed.
			std::ofstream(path) << "#!/bin/sh\nread x\n";
			chmod(path.c_str(), 0755);
		} else {
			EXPECT_EQ(symlink("/bin/sleep", path.c_str()), 0);
		}
		pid_t pid = fork();
		if (pid == 0) {
			prctl(PR_SET_PDEATHSIG, SIGKILL);
			dup2(hold[0], 0);
			close(hold[1]);
			// For a script the kernel puts the interpreter into argv[0] and the script's path
			// after it, while comm still comes from the script's name.
			execl(path.c_str(), path.c_str(), script ? nullptr : "30", nullptr);
			_exit(127);
		}
		return pid;
	};
	for (bool script : {false, true}) {
		SCOPED_TRACE(script ? "scripts" : "binaries");
		const char *exact = script ? "orvtest-scripts" : "orvtest-15chars";
		std::string longer = std::string(exact) + "-x";
		ASSERT_EQ(strlen(exact), 15u);
		pid_t other = start(longer.c_str(), script);
		pid_t own = start(exact, script);
		usleep(150000);
		EXPECT_EQ(pidof(exact), own);
		EXPECT_EQ(pidof(longer.c_str()), other);
		EXPECT_EQ(killall(exact, SIGTERM), 0);
		int st = 0;
		pid_t got = 0;
		// Polls for about a second at most, so a signal that never arrives fails the test instead
		// of hanging it.
		for (int i = 0; i < 100 && got == 0; i++, usleep(10000))
			got = waitpid(own, &st, WNOHANG);
		EXPECT_EQ(got, own) << exact << " was not signalled";
		EXPECT_TRUE(got == own && WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM);
		// With WNOHANG, 0 means that the child exists and has not ended.
		EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << longer << " was signalled too";
		EXPECT_EQ(pidof(longer.c_str()), other);
		reap(own);
		reap(other);
	}
	close(hold[0]);
	close(hold[1]);
}

TEST(Files, ReadTextReadsWholeFiles)
{
	ScratchDir d("read_text");
	// Larger than any read buffer, with NULs and every byte value.
	std::string big;
	// 7 and 256 share no factor, so each run of 256 bytes holds every value once; i = 37 gives 259
	// % 256 = 3.
	for (size_t i = 0; i < 200000; i++)
		big.push_back(static_cast<char>(i * 7 % 256));
	std::string big_path = d.path + "/big", empty_path = d.path + "/empty";
	ASSERT_EQ(write_file_atomic(big_path.c_str(), big, 0644), 0);
	ASSERT_EQ(write_file_atomic(empty_path.c_str(), "", 0644), 0);

	std::string out = "stale";
	EXPECT_TRUE(read_text(big_path.c_str(), &out));
	EXPECT_EQ(out.size(), big.size());
	// Compared as a bool so that a mismatch does not print 200000 bytes.
	EXPECT_TRUE(out == big);
	out = "stale";
	EXPECT_TRUE(read_text(empty_path.c_str(), &out));
	EXPECT_EQ(out, "");

	// /proc and /sys report a size of 0 or 4096, neither of which is the text.
	std::string stat = "stale";
	EXPECT_TRUE(read_text("/proc/self/stat", &stat));
	// rfind from position 0 can match only at the start, which makes this a prefix test.
	EXPECT_EQ(stat.rfind(std::to_string(getpid()) + " (", 0), 0u) << stat;
	EXPECT_EQ(stat.back(), '\n');
	std::string type;
	EXPECT_TRUE(read_text("/sys/class/net/lo/type", &type));
	EXPECT_EQ(type, "772\n"); // ARPHRD_LOOPBACK

	struct {
		std::string path;
		int err;
	} failures[] = {{d.path + "/missing", ENOENT}, {d.path, EISDIR}};
	// A directory can be opened for reading and fails only at the read, so its errno has to
	// outlast the clean-up. Both failures also clear the old text.
	for (const auto &f : failures) {
		SCOPED_TRACE(f.path);
		out = "stale";
		errno = 0;
		EXPECT_FALSE(read_text(f.path.c_str(), &out));
		EXPECT_EQ(errno, f.err);
		EXPECT_EQ(out, "");
	}
}
