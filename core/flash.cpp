// The writable flash partition mounted on /jffs: erased on request
// (clean_jffs2), mounted at boot, reported through jffs_mounted.
#include "platform/flash.h"
#include "core/core.h"
#include "platform/nvram.h"
#include "platform/shutils.h"

#include <cstdio>
#include <cstring>
#include <mntent.h>
#include <string>
#include <sys/mount.h>

namespace {

constexpr const char *kMountPoint = "/jffs";
constexpr const char *kModules = "crc32 lzma_compress lzma_decompress lzo_compress lzo_decompress jffs2";

// The firmware's own data partition, else a generic one.
int flash_partition()
{
	int n = getMTD("orvane");
	return n == -1 ? getMTD("jffs2") : n;
}

std::string block_device(int n) { return "/dev/mtdblock/" + std::to_string(n); }

// 1 when /proc/mounts shows the device on /jffs, 0 when not, -1 when the
// table cannot be read.
int mounted_on_jffs(const std::string &dev)
{
	FILE *f = setmntent("/proc/mounts", "r");
	if (!f) {
		perror("setmntent");
		return -1;
	}
	int found = 0;
	while (mntent *m = getmntent(f)) {
		if (dev == m->mnt_fsname && strcmp(m->mnt_dir, kMountPoint) == 0) {
			found = 1;
			break;
		}
	}
	endmntent(f);
	return found;
}

int mount_jffs(const std::string &dev)
{
	return mount(dev.c_str(), kMountPoint, "jffs2", MS_MGC_VAL | MS_NOATIME, nullptr);
}

// The one-shot request is stored as done before anything is erased, so that
// no later boot erases again, whatever happens during this one. While it
// cannot be stored so, it stays set and nothing is erased: every boot would
// erase again.
bool take_clean_request()
{
	nvram_seti("clean_jffs2", 0);
	int rc = nvram_commit();
	if (rc == 0)
		return true;
	nvram_seti("clean_jffs2", 1);
	orvane_loginfo("jffs2",
		       "clean request left for a later boot, nothing erased: storing it as done failed "
		       "(%s)",
		       strerror(rc < 0 ? -rc : rc));
	return false;
}

} // namespace

void start_jffs2()
{
	int n = flash_partition();
	// Others started meanwhile must see the flash as absent until a mount is confirmed.
	nvram_seti("jffs_mounted", 0);
	bool enabled = nvram_matchi("enable_jffs2", 1);
	bool clean = nvram_matchi("clean_jffs2", 1);
	if (!enabled || clean)
		umount2(kMountPoint, MNT_DETACH);
	if (!enabled)
		return;
	insmod(kModules);

	if (clean && take_clean_request()) {
		eval_va("mtd", "erase", "orvane");
		if (n < 0)
			return;
		std::string raw = "/dev/mtd" + std::to_string(n);
		eval_va("flash_erase", raw.c_str(), "0", "0");
		nvram_seti("jffs_mounted", mount_jffs(block_device(n)) == 0 ? 1 : 0);
		return;
	}

	// A partition that does not mount is left alone: only an explicit
	// clean request erases what it holds.
	if (n < 0)
		return;
	std::string dev = block_device(n);
	// Already there (a second start): mounting again would stack a mount
	// that the next stop leaves behind.
	int state = mounted_on_jffs(dev);
	if (state != 1) {
		mount_jffs(dev);
		if (state < 0 || mounted_on_jffs(dev) != 1)
			return;
	}
	nvram_seti("jffs_mounted", 1);
}

void stop_jffs2()
{
	if (getMTD("orvane") < 0 && getMTD("jffs2") < 0 && getMTD("rootfs_data") < 0)
		return;
	umount2(kMountPoint, MNT_DETACH);
	rmmod("jffs2");
	nvram_seti("jffs_mounted", 0);
}
