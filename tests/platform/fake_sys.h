// A recording fake of the platform seam for in-process tests: one line per
// call that acts on the system ("run ip route add ...", "killall ntpd TERM",
// "write /proc/sys/net/ipv4/ip_forward 1", "log ntpd: ... stopped"); pidof,
// read and exists are answered from tables and not recorded. With root set,
// file operations and locks act on the real files below root instead.
#pragma once

#include "platform/sys.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

struct FakeSys {
	/// How a process answers the signals of the stop routine.
	enum Reacts { ExitsOnTerm, IgnoresTerm, SurvivesKill };
	struct Proc {
		pid_t pid;
		Reacts reacts;
	};

	std::vector<std::string> calls;
	std::map<std::string, Proc> procs;        ///< running processes by name
	std::map<std::string, std::string> files; ///< read and exists answers; writes land here
	std::map<std::string, int> status;        ///< run's exit status by argv[0] (default 0)
	std::string root;                         ///< set: files and locks are real, below root

	FakeSys()
	{
		saved_ = sys_ops;
		saved_fake_ = current();
		current() = this;
		sys_ops = &kOps;
	}
	~FakeSys()
	{
		sys_ops = saved_;
		current() = saved_fake_;
	}
	FakeSys(const FakeSys &) = delete;
	FakeSys &operator=(const FakeSys &) = delete;

	/// A running process of that name (pids from 100 up, in order of calls).
	void daemon(const std::string &name, Reacts reacts = ExitsOnTerm)
	{
		procs[name] = {next_pid_++, reacts};
	}
	/// The calls so far, which are forgotten.
	std::vector<std::string> take()
	{
		std::vector<std::string> out;
		out.swap(calls);
		return out;
	}
	/// path as the real operations see it.
	std::string real(const char *path) const { return root + path; }

      private:
	const SysOps *saved_;
	FakeSys *saved_fake_;
	pid_t next_pid_ = 100;

	static FakeSys *&current()
	{
		static FakeSys *fake = nullptr;
		return fake;
	}
	static FakeSys &f() { return *current(); }
	static std::string signame(int sig)
	{
		const char *s = sigabbrev_np(sig);
		return s ? s : std::to_string(sig);
	}
	static std::string words(const char *what, const char *const argv[], const char *redirect)
	{
		std::string line = what;
		for (int i = 0; argv && argv[i]; i++)
			line += std::string(" ") + argv[i];
		if (redirect && *redirect)
			line += std::string(" ") + (*redirect == '>' ? "" : ">") + redirect;
		return line;
	}
	// TERM ends ExitsOnTerm, KILL all but SurvivesKill; other signals change nothing.
	static void deliver(std::map<std::string, Proc>::iterator it, int sig)
	{
		Reacts r = it->second.reacts;
		if ((sig == SIGTERM && r == ExitsOnTerm) || (sig == SIGKILL && r != SurvivesKill))
			f().procs.erase(it);
	}

	static int run(const char *const argv[], const char *redirect, int timeout)
	{
		std::string line = words("run", argv, redirect);
		if (timeout)
			line += " (timeout " + std::to_string(timeout) + ")";
		f().calls.push_back(line);
		auto it = argv && argv[0] ? f().status.find(argv[0]) : f().status.end();
		return it == f().status.end() ? 0 : it->second;
	}
	static int start(const char *const argv[], const char *redirect, pid_t *pid)
	{
		f().calls.push_back(words("start", argv, redirect));
		if (pid)
			*pid = f().next_pid_++;
		return 0;
	}
	static pid_t pidof(const char *name)
	{
		auto it = f().procs.find(name);
		return it == f().procs.end() ? -1 : it->second.pid;
	}
	static int killall(const char *name, int sig)
	{
		f().calls.push_back(std::string("killall ") + name + " " + signame(sig));
		auto it = f().procs.find(name);
		if (it == f().procs.end())
			return -1;
		deliver(it, sig);
		return 0;
	}
	static int kill(pid_t pid, int sig)
	{
		f().calls.push_back("kill " + std::to_string(pid) + " " + signame(sig));
		for (auto it = f().procs.begin(); it != f().procs.end(); ++it) {
			if (it->second.pid == pid) {
				deliver(it, sig);
				return 0;
			}
		}
		return -1;
	}
	static int waitfordead(const char *name, int secs)
	{
		f().calls.push_back(std::string("waitfordead ") + name + " " + std::to_string(secs));
		return f().procs.count(name) ? -1 : 0;
	}
	static int write_proc(const char *path, const char *value, bool create)
	{
		f().calls.push_back(std::string("write ") + path + " " + (value ? value : ""));
		if (!f().root.empty())
			return sys_real_write_proc(f().real(path).c_str(), value, create);
		f().files[path] = value ? value : "";
		return 0;
	}
	static bool read_file(const char *path, std::string *out, int flags)
	{
		if (!f().root.empty())
			return sys_real_read_file(f().real(path).c_str(), out, flags);
		auto it = f().files.find(path);
		out->clear();
		if (it == f().files.end()) {
			errno = ENOENT;
			return false;
		}
		*out = it->second;
		return true;
	}
	static int write_file(const char *path, std::string_view data, mode_t mode, bool durable)
	{
		char m[8];
		snprintf(m, sizeof m, "%04o", static_cast<unsigned>(mode));
		f().calls.push_back(std::string("write_file ") + path + " " + m +
				    (durable ? " durable" : ""));
		if (!f().root.empty())
			return sys_real_write_file(f().real(path).c_str(), data, mode, durable);
		f().files[path] = std::string(data);
		return 0;
	}
	static bool exists(const char *path)
	{
		if (!f().root.empty())
			return sys_real_exists(f().real(path).c_str());
		return f().files.count(path) != 0;
	}
	static int lock(const char *name)
	{
		f().calls.push_back(std::string("lock ") + name);
		if (f().root.empty())
			return 0;
		std::filesystem::create_directories(f().root + "/var");
		return sys_real_lock_in((f().root + "/var/lock").c_str(), name);
	}
	static void unlock(int handle)
	{
		f().calls.push_back("unlock");
		if (!f().root.empty())
			sys_real_unlock(handle);
	}
	static void log(const char *tag, const char *msg)
	{
		f().calls.push_back(std::string("log ") + (tag ? tag : "") + ": " + msg);
	}

	static int put_file(const char *path, std::string_view data, mode_t mode, bool append)
	{
		char m[8];
		snprintf(m, sizeof m, "%04o", static_cast<unsigned>(mode));
		f().calls.push_back(std::string(append ? "append_file " : "put_file ") + path +
				    (append ? "" : std::string(" ") + m));
		if (!f().root.empty())
			return sys_real_put_file(f().real(path).c_str(), data, mode, append);
		auto it = f().files.find(path);
		if (append) {
			if (it == f().files.end())
				return -ENOENT;
			it->second += data;
		} else
			f().files[path] = std::string(data);
		return 0;
	}

	static constexpr SysOps kOps = {
		.run = run,
		.start = start,
		.pidof = pidof,
		.killall = killall,
		.kill = kill,
		.waitfordead = waitfordead,
		.write_proc = write_proc,
		.read_file = read_file,
		.write_file = write_file,
		.exists = exists,
		.lock = lock,
		.unlock = unlock,
		.log = log,
		.put_file = put_file,
	};
};
