// Trust in files under /tmp, a directory every user may write into, and the
// locks root's steps take where others cannot hold them.
#include "platform/trust.h"
#include "platform/shutils.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ours(uid_t uid) { return uid == 0 || uid == geteuid(); }

// A directory nobody else can change: ours, and writable only by us unless
// sticky (then others cannot rename or remove what we own in it).
bool closed_dir(const struct stat &st)
{
	return S_ISDIR(st.st_mode) && ours(st.st_uid) &&
	       (!(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX));
}

// A file only we can have written: a single name, so no one linked it here.
bool closed_file(const struct stat &st)
{
	return S_ISREG(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH)) &&
	       st.st_nlink == 1;
}

// Each directory from / down to the file's own, in that order: once one is
// found closed, nothing in it can be swapped before the next is looked at.
const char *open_dirs_reason(std::string_view path)
{
	if (path.empty() || path[0] != '/')
		return "not an absolute path";
	std::string dir = "/";
	struct stat st;
	for (size_t pos = 1;;) {
		if (lstat(dir.c_str(), &st) != 0 || !closed_dir(st))
			return "a directory on its way others may change";
		size_t end = path.find('/', pos);
		if (end == std::string_view::npos)
			return nullptr;
		std::string_view part = path.substr(pos, end - pos);
		pos = end + 1;
		if (part.empty())
			continue;
		if (part == "." || part == "..")
			return "not a plain path";
		if (dir.size() > 1)
			dir += '/';
		dir += part;
	}
}

} // namespace

int open_trusted(const char *path, const char *tag)
{
	const char *why = open_dirs_reason(path);
	int fd = -1;
	if (!why) {
		fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
		if (fd < 0 && errno == ENOENT)
			return -1;
		struct stat st;
		if (fd < 0)
			why = errno == ELOOP ? "a link" : strerror(errno);
		else if (fstat(fd, &st) != 0 || !closed_file(st))
			why = "not a regular file of root's that only root can write";
	}
	if (!why)
		return fd;
	if (fd >= 0)
		close(fd);
	orvane_loginfo(tag, "%s ignored: %s", path, why);
	return -1;
}

bool trusted_file(const char *path, const char *tag)
{
	int fd = open_trusted(path, tag);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

bool read_trusted(const char *path, std::string *out, const char *tag)
{
	out->clear();
	int fd = open_trusted(path, tag);
	if (fd < 0)
		return false;
	bool ok = read_fd(fd, out);
	close(fd);
	return ok;
}
