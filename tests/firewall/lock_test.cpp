// The firewall lock between processes: a live holder is waited for, a stale
// file is not, a holder that outlives the wait is logged and passed, only the
// holder removes the file, and a daemon started under the lock does not keep it.
#include "firewall/firewall.h"
#include "tests/platform/fake_sys.h"
#include "tests/scratch_dir.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A holder in another process: takes the lock, says so on the pipe, holds it
// hold_ms, then releases it (or, with crash set, ends without releasing).
pid_t holder(const std::string &path, int hold_ms, bool crash = false)
{
	int p[2];
	if (pipe(p) != 0)
		abort();
	pid_t pid = fork();
	if (pid == 0) {
		close(p[0]);
		int h = firewall_lock_at(path.c_str(), 0);
		char c = h >= 0 ? 'y' : 'n';
		if (write(p[1], &c, 1) != 1)
			_exit(2);
		usleep(hold_ms * 1000);
		if (!crash)
			firewall_unlock_at(path.c_str(), h);
		_exit(0);
	}
	close(p[1]);
	char c = 0;
	EXPECT_EQ(read(p[0], &c, 1), 1);
	EXPECT_EQ(c, 'y');
	close(p[0]);
	return pid;
}

void reap(pid_t pid)
{
	int st;
	waitpid(pid, &st, 0);
}

ino_t inode_of(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string content(const std::string &path)
{
	std::ifstream in(path);
	if (!in)
		return "<none>";
	return std::string(std::istreambuf_iterator<char>(in), {});
}

class FirewallLock : public ::testing::Test {
      protected:
	ScratchDir dir{"fwlock"};
	std::string path = dir.path + "/.fw_lock";
	FakeSys sys; // only its log is used: locks act on the real files
	size_t logged()
	{
		size_t n = 0;
		for (auto &c : sys.take())
			n += c.rfind("log firewall: ", 0) == 0;
		return n;
	}
};

} // namespace

TEST_F(FirewallLock, FreeAndStale)
{
	struct {
		const char *name;
		bool stale_file;
	} cases[] = {{"no file", false}, {"file of a killed build", true}};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.stale_file)
			reap(holder(path, 0, /*crash=*/true));
		ASSERT_EQ(access(path.c_str(), F_OK) == 0, c.stale_file);
		auto t0 = std::chrono::steady_clock::now();
		int h = firewall_lock_at(path.c_str(), 10);
		EXPECT_LT(seconds_since(t0), 0.5);
		ASSERT_GE(h, 0);
		EXPECT_EQ(content(path), "L");
		firewall_unlock_at(path.c_str(), h);
		EXPECT_NE(access(path.c_str(), F_OK), 0) << "the holder removes the file";
		EXPECT_EQ(logged(), 0u);
	}
}

TEST_F(FirewallLock, LiveHolder)
{
	struct {
		const char *name;
		int hold_ms, waits;
		bool got;
		double min_s, max_s;
	} cases[] = {
		{"released within the wait", 1500, 5, true, 1.4, 2.9},
		{"outlives the wait: go on, log", 3500, 2, false, 1.9, 2.9},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		pid_t pid = holder(path, c.hold_ms);
		ino_t held = inode_of(path);
		auto t0 = std::chrono::steady_clock::now();
		int h = firewall_lock_at(path.c_str(), c.waits);
		double took = seconds_since(t0);
		EXPECT_GE(took, c.min_s);
		EXPECT_LE(took, c.max_s);
		EXPECT_EQ(h >= 0, c.got);
		if (c.got) {
			// The holder unlinked its file: ours is the one now at the path.
			struct stat mine;
			ASSERT_EQ(fstat(h, &mine), 0);
			EXPECT_EQ(inode_of(path), mine.st_ino);
			EXPECT_NE(inode_of(path), 0u);
			EXPECT_EQ(logged(), 0u);
		} else {
			EXPECT_EQ(logged(), 1u);
			firewall_unlock_at(path.c_str(), h);
			EXPECT_EQ(inode_of(path), held) << "only the holder removes the file";
		}
		firewall_unlock_at(path.c_str(), h);
		reap(pid);
	}
}

// A process started while the lock is held (by any means, here a plain
// fork and exec) must not keep it after its starter has gone.
TEST_F(FirewallLock, StartedDaemonDoesNotHoldIt)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	pid_t starter = fork();
	if (starter == 0) {
		close(p[0]);
		int h = firewall_lock_at(path.c_str(), 0);
		// The daemon's exec closes the write end: EOF means it runs.
		int e[2];
		if (pipe2(e, O_CLOEXEC) != 0)
			_exit(2);
		pid_t daemon = fork();
		if (daemon == 0) {
			execlp("sleep", "sleep", "20", (char *)nullptr);
			_exit(127);
		}
		close(e[1]);
		char c;
		if (read(e[0], &c, 1) != 0)
			_exit(2);
		if (write(p[1], &daemon, sizeof daemon) != sizeof daemon || h < 0)
			_exit(2);
		_exit(0); // killed before its unlock
	}
	close(p[1]);
	pid_t daemon = -1;
	ASSERT_EQ(read(p[0], &daemon, sizeof daemon), static_cast<ssize_t>(sizeof daemon));
	close(p[0]);
	reap(starter);
	auto t0 = std::chrono::steady_clock::now();
	int h = firewall_lock_at(path.c_str(), 1);
	EXPECT_GE(h, 0);
	EXPECT_LT(seconds_since(t0), 0.5);
	firewall_unlock_at(path.c_str(), h);
	kill(daemon, SIGKILL);
	reap(daemon);
}
