#include "platform/nvram.h"
#include "platform/nvram_image.h"
#include "tests/scratch_dir.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Each test gets its own run-time and persistent directories.
class Store : public ::testing::Test {
      protected:
	void SetUp() override { reopen(); }
	void TearDown() override { nvram_close(); }
	void reopen() { nvram_set_paths((root + "/run").c_str(), (root + "/persist").c_str()); }
	// A reboot: the tmpfs store is gone, the persistent image stays.
	void reboot()
	{
		nvram_close();
		fs::remove_all(root + "/run");
		reopen();
	}
	ScratchDir dir{"nvram"};
	std::string root = dir.path;
};

namespace {

std::string slurp(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs fn in a child whose files may not grow past limit bytes (writes beyond
// fail with EFBIG): a disk that fills up in the middle of a write. The child's
// exit status is fn's result. The store is closed first: an LMDB environment
// must not be used on both sides of a fork (the parent reopens it at its next use).
int run_with_file_limit(off_t limit, const std::function<int()> &fn)
{
	nvram_close();
	pid_t pid = fork();
	if (pid == 0) {
		signal(SIGXFSZ, SIG_IGN);
		rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
		setrlimit(RLIMIT_FSIZE, &rl);
		_exit(fn());
	}
	int st = 0;
	waitpid(pid, &st, 0);
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

} // namespace

TEST_F(Store, ReadsOfUnsetEmptyAndSetKeys)
{
	nvram_set("empty", "");
	nvram_set("n", "42");
	nvram_set("list", "eth0 eth1 wlan0");
	nvram_set("wl0_mode", "ap");

	EXPECT_EQ(nvram_get("unset"), nullptr);
	EXPECT_STREQ(nvram_safe_get("unset"), "");
	EXPECT_STREQ(nvram_safe_get("empty"), "");
	EXPECT_TRUE(nvram_exists("empty"));
	EXPECT_FALSE(nvram_exists("unset"));
	EXPECT_EQ(nvram_geti("n"), 42);
	EXPECT_EQ(nvram_geti("unset"), 0);

	struct {
		const char *what;
		int got, want;
	} cases[] = {
		{"match set", nvram_match("n", "42"), 1},
		{"match unset", nvram_match("unset", ""), 0},
		{"invmatch", nvram_invmatch("n", "41"), 1},
		{"matchi", nvram_matchi("n", 42), 1},
		{"matchi empty is not 0", nvram_matchi("empty", 0), 0},
		{"matchi unset is not 0", nvram_matchi("unset", 0), 0},
		{"invmatchi unset", nvram_invmatchi("unset", 0), 1},
		{"default_match unset uses default", nvram_default_match("unset", "x", "x"), 1},
		{"default_match set ignores default", nvram_default_match("n", "x", "x"), 0},
		{"default_matchi unset", nvram_default_matchi("unset", 5, 5), 1},
		{"default_matchi set", nvram_default_matchi("n", 42, 5), 1},
		{"nmatch", nvram_nmatch("ap", "wl%d_mode", 0), 1},
		{"default_nmatchi", nvram_default_nmatchi(7, 7, "wl%d_txpwr", 1), 1},
		{"ngeti", nvram_ngeti("%s", "n"), 42},
		{"nvhas middle", nvhas("list", "eth1"), 1},
		{"nvhas prefix is not a word", nvhas("list", "eth"), 0},
		{"nvhas last", nvhas("list", "wlan0"), 1},
		{"nvhas empty word", nvhas("list", ""), 0},
		{"nvhas unset", nvhas("unset", "x"), 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(c.got, c.want);
	}
	EXPECT_STREQ(nvram_nget("wl%d_mode", 0), "ap");
	EXPECT_STREQ(nvram_prefix_get("mode", "wl0"), "ap");
}

TEST_F(Store, DefaultGetStoresTheDefaultOnlyWhenUnset)
{
	EXPECT_STREQ(nvram_default_get("a", "1"), "1");
	EXPECT_STREQ(nvram_safe_get("a"), "1");
	nvram_set("b", "");
	EXPECT_STREQ(nvram_default_get("b", "x"), "");
	EXPECT_EQ(nvram_default_geti("c", 9), 9);
	EXPECT_STREQ(nvram_safe_get("c"), "9");
	EXPECT_STREQ(nvram_default_nget("v", "k%d", 3), "v");
	EXPECT_STREQ(nvram_safe_get("k3"), "v");
}

TEST_F(Store, ReturnedTextsOutliveLaterSets)
{
	nvram_set("k", "old");
	const char *old = nvram_safe_get("k");
	nvram_set("k", "new");
	EXPECT_STREQ(old, "old");
	EXPECT_STREQ(nvram_safe_get("k"), "new");
}

TEST_F(Store, RejectsBadKeysAndNulValues)
{
	for (const char *key : {"", "a=b", "a b", "a\tb", "a\nb"}) {
		SCOPED_TRACE(key);
		EXPECT_NE(nvram_key_error(key), nullptr);
		EXPECT_EQ(nvram_set(key, "v"), -EINVAL);
	}
	EXPECT_EQ(nvram_set(std::string(256, 'k').c_str(), "v"), -EINVAL);
	EXPECT_EQ(nvram_set(std::string_view("k"), std::string_view("a\0b", 3)), -EINVAL);
	EXPECT_FALSE(nvram_exists("k"));
}

TEST_F(Store, ValuesKeptByteForByte)
{
	std::string cert = "-----BEGIN CERTIFICATE-----\r\nMIIB  ==\n\n\ttail=x\xff\x01\n";
	ASSERT_EQ(nvram_set(std::string_view("cert"), cert), 0);
	EXPECT_EQ(nvram_safe_get("cert"), cert);
	ASSERT_EQ(nvram_commit(), 0);
	reboot();
	EXPECT_EQ(nvram_safe_get("cert"), cert);
}

TEST_F(Store, UnsetGetallSizeClear)
{
	nvram_set("b", "2");
	nvram_set("a", "1");
	nvram_safe_unset("nothing");
	EXPECT_EQ(nvram_unset("b"), 0);
	EXPECT_EQ(nvram_unset("b"), 0);
	nvram_set("c", "x=y");

	size_t size = nvram_size();
	EXPECT_EQ(size, std::string("a=1").size() + 1 + std::string("c=x=y").size() + 1 + 1);
	std::vector<char> buf(size);
	ASSERT_EQ(nvram_getall(buf.data(), buf.size()), 0);
	EXPECT_EQ(std::string(buf.data(), buf.size()), std::string("a=1\0c=x=y\0\0", size));
	char small[6];
	EXPECT_EQ(nvram_getall(small, sizeof small), -ENOSPC);
	EXPECT_EQ(std::string(small, 5), std::string("a=1\0\0", 5));

	nvram_states("a");
	ASSERT_EQ(nvram_clear(), 0);
	EXPECT_EQ(nvram_size(), 1u);
	EXPECT_FALSE(nvram_exists("a"));
	EXPECT_NE(nvram_states("a"), 0); // "a" went from set to unset
}

TEST_F(Store, ForeachListsOneSnapshotInKeyOrder)
{
	nvram_set("b", "2");
	nvram_set("a", "x=y");
	nvram_set("c", "");
	std::string seen;
	ASSERT_TRUE(nvram_foreach([&](std::string_view name, std::string_view value) {
		seen.append(name).append("=").append(value).append(";");
	}));
	EXPECT_EQ(seen, "a=x=y;b=2;c=;");
	// Inside a batch the listing sees the batch's own writes.
	nvram_batch_begin();
	nvram_unset("b");
	nvram_set("d", "4");
	seen.clear();
	nvram_foreach([&](std::string_view name, std::string_view) { seen.append(name); });
	EXPECT_EQ(nvram_batch_end(), 0);
	EXPECT_EQ(seen, "acd");
}

// A store that cannot be opened is told apart from an empty one by every
// reader that can report it; the plain getters read it as empty.
TEST_F(Store, BrokenStoreIsAFailureNotAnEmptyStore)
{
	struct Case {
		const char *name;
		std::function<void(const std::string &run)> spoil;
	} cases[] = {
		{"run-time directory is a file", [](const std::string &run) { std::ofstream(run) << "x"; }},
		{"parent of the run-time directory is a file",
		 [](const std::string &run) {
			 fs::remove_all(fs::path(run).parent_path());
			 std::ofstream(fs::path(run).parent_path()) << "x";
		 }},
		{"data file is garbage",
		 [](const std::string &run) {
			 fs::create_directories(run);
			 std::ofstream(run + "/data.mdb") << std::string(8192, 'g');
		 }},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.name);
		ScratchDir d("broken");
		std::string run = d.path + "/sub/run";
		fs::create_directories(d.path + "/sub");
		c.spoil(run);
		nvram_set_paths(run.c_str(), (d.path + "/persist").c_str());
		const char *v = "stale";
		EXPECT_LT(nvram_read("a", &v), 0);
		EXPECT_EQ(v, nullptr);
		EXPECT_EQ(nvram_get("a"), nullptr);
		errno = 0;
		EXPECT_FALSE(nvram_foreach([](std::string_view, std::string_view) {}));
		EXPECT_NE(errno, 0);
		char buf[16] = "junk";
		EXPECT_LT(nvram_getall(buf, sizeof buf), 0);
		EXPECT_EQ(buf[0], '\0');
		EXPECT_LT(nvram_set("a", "1"), 0);
		EXPECT_LT(nvram_commit(), 0);
		EXPECT_FALSE(fs::exists(d.path + "/persist/nvram.img"));
		nvram_batch_begin();
		nvram_set("a", "1");
		EXPECT_LT(nvram_batch_end(), 0);
		nvram_close();
	}
	reopen();
	const char *v;
	EXPECT_EQ(nvram_read("a", &v), 0);
	nvram_set("a", "1");
	EXPECT_EQ(nvram_read("a", &v), 1);
	EXPECT_STREQ(v, "1");
}

// No descriptor of the store may reach a program the controller starts: a
// daemon running as nobody could read every password through it.
TEST_F(Store, DescriptorsAreCloseOnExec)
{
	nvram_set("a", "1");
	ASSERT_STREQ(nvram_safe_get("a"), "1");
	std::string run = fs::canonical(root + "/run").string();
	int seen = 0, data = 0;
	for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
		std::error_code ec;
		std::string target = fs::read_symlink(e.path(), ec).string();
		if (ec || target.compare(0, run.size() + 1, run + "/") != 0)
			continue;
		SCOPED_TRACE(target);
		seen++;
		data += target == run + "/data.mdb";
		int fd = std::stoi(e.path().filename().string());
		EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
	}
	EXPECT_GE(data, 1);
	EXPECT_GE(seen, 2); // the lock file too
}

namespace {

// The store's descriptors of this process: access mode per file, in fd order.
std::vector<std::string> store_descriptors(const std::string &run_dir)
{
	std::string run = fs::canonical(run_dir).string();
	std::vector<std::pair<int, std::string>> fds;
	for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
		std::error_code ec;
		std::string target = fs::read_symlink(e.path(), ec).string();
		if (ec || target.compare(0, run.size() + 1, run + "/") != 0)
			continue;
		int fd = std::stoi(e.path().filename().string());
		int fl = fcntl(fd, F_GETFL), fdfl = fcntl(fd, F_GETFD);
		std::string mode = (fl & O_ACCMODE) == O_RDONLY ? "r" : "w";
		fds.push_back({fd, target.substr(run.size() + 1) + ":" + mode +
					   (fdfl & FD_CLOEXEC ? "" : ":inherited")});
	}
	std::sort(fds.begin(), fds.end());
	std::vector<std::string> out;
	for (auto &f : fds)
		out.push_back(f.second);
	return out;
}

} // namespace

// A process that only reads holds the data file read-only; its first write
// opens the store anew for writing, and what it read before stays as it was.
TEST_F(Store, ReadOnlyUntilTheFirstWrite)
{
	nvram_set("a", "1");
	nvram_close(); // a new process
	reopen();
	const char *before = nvram_safe_get("a");
	EXPECT_STREQ(before, "1");
	std::vector<std::string> reading = store_descriptors(root + "/run");
	EXPECT_NE(std::find(reading.begin(), reading.end(), "data.mdb:r"), reading.end())
		<< ::testing::PrintToString(reading);
	for (const std::string &d : reading)
		EXPECT_EQ(d.find(":inherited"), std::string::npos) << d;
	EXPECT_EQ(nvram_states("a"), 1); // the first record is a change

	nvram_close();
	reopen();
	EXPECT_STREQ(nvram_safe_get("a"), "1");
	EXPECT_EQ(nvram_states("a"), 0); // nothing changed: no write needed
	EXPECT_EQ(store_descriptors(root + "/run"), reading);
	ASSERT_EQ(nvram_set("a", "2"), 0);
	EXPECT_STREQ(before, "1");
	EXPECT_STREQ(nvram_safe_get("a"), "2");
	EXPECT_EQ(nvram_states("a"), 1);
	EXPECT_EQ(nvram_states("a"), 0);
	std::vector<std::string> writing = store_descriptors(root + "/run");
	EXPECT_EQ(writing.size(), reading.size() + 1)
		<< ::testing::PrintToString(writing); // the O_DSYNC writer
	for (const std::string &d : writing)
		EXPECT_EQ(d.find(":inherited"), std::string::npos) << d;
	EXPECT_EQ(std::count(writing.begin(), writing.end(), "data.mdb:r"), 0);
}

// A batch commits whole or not at all: a write that fails (here: the disk
// fills up) drops every write of the batch, and the end reports it.
TEST_F(Store, FailedBatchWritesNothing)
{
	nvram_set("kept", "old");
	off_t size = fs::file_size(root + "/run/data.mdb");
	std::string big(3000, 'v');
	int rc = run_with_file_limit(size + (64 << 10), [&] {
		nvram_batch_begin();
		nvram_set("kept", "new");
		for (int i = 0; i < 300; i++)
			nvram_set("big" + std::to_string(i), big);
		int end = nvram_batch_end();
		return end < 0 ? 0 : 1;
	});
	EXPECT_EQ(rc, 0);
	EXPECT_STREQ(nvram_safe_get("kept"), "old");
	EXPECT_FALSE(nvram_exists("big0"));
	EXPECT_FALSE(nvram_exists("big299"));
	// Outside a batch the same write reports the full disk.
	rc = run_with_file_limit(size + (64 << 10),
				 [&] { return nvram_set("huge", std::string(1 << 20, 'h')) < 0 ? 0 : 1; });
	EXPECT_EQ(rc, 0);
	EXPECT_FALSE(nvram_exists("huge"));
}

TEST_F(Store, WriteToFileForms)
{
	nvram_set("script", "#!/bin/sh\necho hi\n");
	std::string p1 = root + "/f1", p2 = root + "/f2", p3 = root + "/f3", p4 = root + "/f4";
	EXPECT_EQ(write_nvram(p1.c_str(), "script"), 0);
	EXPECT_EQ(writenvram("script", p2.c_str()), 0);
	EXPECT_EQ(nvram2file("script", p3.c_str()), 0);
	FILE *f = fopen(p4.c_str(), "w");
	EXPECT_EQ(fwritenvram("script", f), 0);
	fclose(f);
	for (auto &p : {p1, p2, p3, p4})
		EXPECT_EQ(slurp(p), "#!/bin/sh\necho hi\n");
	EXPECT_EQ(write_nvram((root + "/no/such/dir").c_str(), "script"), -1);
}

// Keys and certificates: the file gets its mode whatever the umask, a link
// planted at the path is replaced (its target untouched), the value is kept
// byte for byte, and a failed write leaves the old file and no temporary one.
TEST_F(Store, SecretWriters)
{
	const std::string cert = "-----BEGIN PRIVATE KEY-----\r\nMIIE  ==\n\n\ttail\xff\n-----END-----";
	nvram_set(std::string_view("cert"), cert);
	struct Form {
		const char *name;
		int (*write)(const char *path);
		mode_t want;
	} forms[] = {
		{"write_nvram", [](const char *p) { return write_nvram(p, "cert"); }, 0600},
		{"writenvram", [](const char *p) { return writenvram("cert", p); }, 0600},
		{"nvram2file", [](const char *p) { return nvram2file("cert", p); }, 0600},
		{"write_nvram 0644", [](const char *p) { return write_nvram(p, "cert", 0644); }, 0644},
		{"nvram2file 0700", [](const char *p) { return nvram2file("cert", p, 0700); }, 0700},
	};
	mode_t old_umask = umask(0);
	for (Form &form : forms) {
		SCOPED_TRACE(form.name);
		mode_t want = form.want;
		ScratchDir d("secret");
		std::string path = d.path + "/key", target = d.path + "/target";
		for (mode_t mask : {0000, 0022, 0077}) {
			SCOPED_TRACE(mask);
			umask(mask);
			ASSERT_EQ(form.write(path.c_str()), 0);
			EXPECT_EQ(slurp(path), cert);
			struct stat st;
			ASSERT_EQ(lstat(path.c_str(), &st), 0);
			EXPECT_EQ(st.st_mode & 07777, want);
			unlink(path.c_str());
		}
		umask(0022);
		std::ofstream(target) << "root's file";
		fs::create_symlink(target, path);
		ASSERT_EQ(form.write(path.c_str()), 0);
		EXPECT_FALSE(fs::is_symlink(path));
		EXPECT_EQ(slurp(path), cert);
		EXPECT_EQ(slurp(target), "root's file");

		// The disk fills up in the middle of the write.
		nvram_set(std::string_view("cert"), std::string(256 << 10, 'c'));
		EXPECT_EQ(run_with_file_limit(64 << 10,
					      [&] { return form.write(path.c_str()) == -1 ? 0 : 1; }),
			  0);
		nvram_set(std::string_view("cert"), cert);
		std::string after = slurp(path);
		EXPECT_TRUE(after == cert) << "the old file was replaced by " << after.size() << " bytes";
		std::vector<std::string> names;
		for (const auto &e : fs::directory_iterator(d.path))
			names.push_back(e.path().filename().string());
		std::sort(names.begin(), names.end());
		EXPECT_EQ(names, (std::vector<std::string>{"key", "target"}));

		EXPECT_EQ(form.write((d.path + "/no/such/dir/key").c_str()), -1);
	}
	umask(old_umask);
}

// nvram_states compares with what the previous call with the same list saw.
TEST_F(Store, ChangeDetection)
{
	struct Step {
		const char *what;
		void (*action)();
		const char *list;
		int changed;
	} steps[] = {
		{"first call", [] {}, "a b", 1},
		{"unchanged", [] {}, "a b", 0},
		{"changed", [] { nvram_set("b", "2"); }, "a b", 1},
		{"recorded after change", [] {}, "a b", 0},
		{"set to same value", [] { nvram_set("b", "2"); }, "a b", 0},
		{"empty differs from unset", [] { nvram_set("a", ""); }, "a b", 1},
		{"other list sharing a key: first", [] {}, "b c", 1},
		{"change of the shared key", [] { nvram_set("b", "3"); }, "b c", 1},
		{"seen by the first list too", [] {}, "a b", 1},
		{"delstates", [] { nvram_delstates("a b"); }, "a b", 1},
		{"delstates leaves other lists", [] {}, "b c", 0},
		{"unset counts as change",
		 [] {
			 nvram_unset("c");
			 nvram_set("c", "x");
		 },
		 "b c", 1},
	};
	for (auto &s : steps) {
		SCOPED_TRACE(s.what);
		s.action();
		EXPECT_EQ(nvram_states(s.list) != 0, s.changed != 0);
	}

	EXPECT_NE(nvram_state_change("k"), 0);
	EXPECT_EQ(nvram_state_change("k"), 0);
	nvram_set("k", "v");
	EXPECT_NE(nvram_state_change("k"), 0);
	EXPECT_EQ(nvram_state_change("k"), 0);
	// The one-key form keeps a record of its own, apart from a one-key list.
	EXPECT_NE(nvram_states("k"), 0);
	EXPECT_EQ(nvram_state_change("k"), 0);
}

TEST_F(Store, RecordsAreHiddenAndNeverCommitted)
{
	nvram_set("a", "1");
	nvram_states("a");
	std::vector<char> buf(nvram_size());
	nvram_getall(buf.data(), buf.size());
	EXPECT_EQ(std::string(buf.data(), buf.size()), std::string("a=1\0\0", 5));
	nvram_commit();
	reboot();
	EXPECT_STREQ(nvram_safe_get("a"), "1");
	EXPECT_NE(nvram_states("a"), 0); // after a reboot every service starts once
}

TEST_F(Store, CommitSurvivesRebootAndUncommittedDoesNot)
{
	nvram_set("kept", "1");
	ASSERT_EQ(nvram_commit(), 0);
	nvram_set("lost", "1");
	reboot();
	EXPECT_STREQ(nvram_safe_get("kept"), "1");
	EXPECT_FALSE(nvram_exists("lost"));
	EXPECT_EQ(fs::status(root + "/persist/nvram.img").permissions() & fs::perms::all,
		  fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Store, DamagedImageLoadsNothing)
{
	nvram_set("a", "1");
	nvram_commit();
	std::string img = root + "/persist/nvram.img";
	FILE *f = fopen(img.c_str(), "r+");
	fseek(f, -2, SEEK_END);
	fputc('X', f);
	fclose(f);
	EXPECT_EQ(nvram_image_load(root + "/persist", [](std::string_view, std::string_view) {}), -1);
	reboot();
	EXPECT_FALSE(nvram_exists("a"));
}

TEST_F(Store, AsyncCommitWritesInTheBackground)
{
	nvram_set("a", "async");
	EXPECT_EQ(nvram_async_commit(), 0);
	std::string img = root + "/persist/nvram.img";
	for (int i = 0; i < 200 && !fs::exists(img); i++)
		usleep(10000);
	ASSERT_TRUE(fs::exists(img));
	usleep(50000);
	reboot();
	EXPECT_STREQ(nvram_safe_get("a"), "async");
}

TEST_F(Store, BatchIsOneTransactionAndSeesItsWrites)
{
	nvram_batch_begin();
	for (int i = 0; i < 100; i++)
		nvram_nseti(i, "key%d", i);
	EXPECT_STREQ(nvram_safe_get("key7"), "7");
	EXPECT_EQ(nvram_batch_end(), 0);
	EXPECT_STREQ(nvram_safe_get("key99"), "99");
}

// Writers in other processes: every completed set is visible afterwards.
TEST_F(Store, ConcurrentProcessesLoseNothing)
{
	nvram_set("warm", "1"); // the run-time store exists before the fork
	nvram_close();
	const int procs = 6, sets = 300;
	std::vector<pid_t> kids;
	for (int p = 0; p < procs; p++) {
		pid_t pid = fork();
		if (pid == 0) {
			reopen();
			for (int i = 0; i < sets; i++) {
				nvram_nseti(i, "p%d_k%d", p, i);
				nvram_nseti(p * sets + i, "shared%d", i % 10);
			}
			_exit(0);
		}
		kids.push_back(pid);
	}
	for (pid_t pid : kids) {
		int st;
		waitpid(pid, &st, 0);
		EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	}
	reopen();
	int missing = 0;
	for (int p = 0; p < procs; p++)
		for (int i = 0; i < sets; i++) {
			char key[32];
			snprintf(key, sizeof key, "p%d_k%d", p, i);
			missing += !nvram_exists(key) || nvram_geti(key) != i;
		}
	EXPECT_EQ(missing, 0);
	for (int i = 0; i < 10; i++) {
		int v = nvram_ngeti("shared%d", i);
		EXPECT_EQ(v % sets % 10, i); // one whole value of one writer, never a mix
	}
}

TEST(FactoryTable, EndsWithANullName)
{
	const nvram_pair *t = load_defaults();
	ASSERT_NE(t, nullptr);
	size_t n = 0;
	while (t[n].name)
		n++;
	free_defaults(t);
	SUCCEED() << n << " factory settings";
}
