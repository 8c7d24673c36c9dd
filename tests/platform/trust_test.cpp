/*
 * Builds a tree of files and directories with chosen owners, modes and links, then asks
 * trusted_file and read_trusted about each path. The two must agree on every row, and a refused
 * read must leave its text empty. The verdict depends on the whole path, so the test is skipped
 * without root or when a directory above the tree fails closed_ancestors.
 */
#include "platform/trust.h"
#include "tests/scratch_dir.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string file(const std::string &path, mode_t mode, const char *text = "true\n")
{
	FILE *f = fopen(path.c_str(), "w");
	fputs(text, f);
	fclose(f);
	chmod(path.c_str(), mode);
	return path;
}

std::string dir(const std::string &path, mode_t mode, uid_t owner = 0)
{
	// The umask narrows the mode given to mkdir, 0777 becoming 0755 under 022, so chmod sets it
	// again.
	mkdir(path.c_str(), mode);
	chmod(path.c_str(), mode);
	EXPECT_EQ(chown(path.c_str(), owner, 0), 0);
	return path;
}

// Whether the checkout itself lies where only root can change it; if not, no
// file in it can be trusted, which the cases below do not cover.
bool closed_ancestors(std::string path)
{
	// Climbs from "/a/b" to "/a" and then to an empty text, which stands for "/". Each level must
	// belong to root, and may be writable by others only with the sticky bit.
	for (;;) {
		struct stat st;
		if (lstat(path.c_str(), &st) != 0 || st.st_uid != 0 ||
		    ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)))
			return false;
		if (path == "/")
			return true;
		path = path.substr(0, path.rfind('/'));
		if (path.empty())
			path = "/";
	}
}

} // namespace

TEST(TrustedFiles, OnlyFilesNobodyElseCanHaveWritten)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "ownership by root needs root";
	ScratchDir d("trust");
	if (!closed_ancestors(d.path))
		GTEST_SKIP() << d.path << " lies where others may change it";
	std::string good = file(d.path + "/good", 0644, "del from 10.0.0.0/8\n");
	std::string sticky = dir(d.path + "/sticky", 01777), shared = dir(d.path + "/shared", 0777);
	std::string group = dir(d.path + "/group", 0775),
		    theirs_dir = dir(d.path + "/theirs_dir", 0755, 65534);
	std::string deep = dir(d.path + "/sticky/deep", 0755);
	std::string theirs = file(d.path + "/theirs", 0644);
	ASSERT_EQ(chown(theirs.c_str(), 65534, 0), 0);
	std::string hard = file(d.path + "/hard", 0644);
	// The second link raises the link count of "hard" to 2, although its owner and mode are those
	// of a good file.
	link(hard.c_str(), (d.path + "/hard2").c_str());
	symlink(good.c_str(), (d.path + "/link").c_str());
	symlink(deep.c_str(), (d.path + "/dirlink").c_str());
	mkfifo((d.path + "/fifo").c_str(), 0644);

	// Rows create their files while the table is being filled, so the directories must exist by
	// now. The same good file passes with a doubled slash but is refused through a link, through
	// ".." or by a relative name.
	struct {
		std::string path;
		bool trusted;
	} cases[] = {
		{good, true},
		{file(d.path + "/mode0600", 0600), true},
		{file(sticky + "/in_sticky", 0644), true}, // others cannot move it away
		{file(deep + "/in_deep", 0700), true},
		{d.path + "//good", true},
		{file(d.path + "/group_writable", 0664), false},
		{file(d.path + "/world_writable", 0646), false},
		{theirs, false},
		{hard, false}, // a second name: someone may have linked it here
		{d.path + "/link", false},
		{d.path + "/dirlink/in_deep", false},
		{d.path + "/fifo", false},
		{d.path + "/sticky", false},
		{file(shared + "/in_shared", 0644), false}, // others may swap it
		{file(group + "/in_group", 0644), false},
		{file(theirs_dir + "/in_theirs", 0644), false},
		{d.path + "/sticky/../good", false},
		{"good", false},
		{d.path + "/missing", false},
		{"", false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.path);
		EXPECT_EQ(trusted_file(c.path.c_str(), "test"), c.trusted);
		std::string text = "stale";
		EXPECT_EQ(read_trusted(c.path.c_str(), &text, "test"), c.trusted);
		if (!c.trusted)
			EXPECT_EQ(text, "");
	}
	std::string text;
	ASSERT_TRUE(read_trusted(good.c_str(), &text, "test"));
	EXPECT_EQ(text, "del from 10.0.0.0/8\n");
}
