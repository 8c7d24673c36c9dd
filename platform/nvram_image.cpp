// Image layout: "OVNV", version, payload length, CRC-32 of the payload (all
// little-endian 32-bit), then the payload of "name=value\0" pairs. The CRC tells
// a damaged image from a good one; the rename in save makes torn images
// impossible short of flash faults.
#include "platform/nvram_image.h"
#include "platform/shutils.h"
#include "platform/sys.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kMagic[4] = {'O', 'V', 'N', 'V'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeader = 16;
constexpr const char *kImage = "nvram.img";
// write_file_atomic names its temporary files "<image>.XXXXXX".
constexpr const char *kTmpPrefix = "nvram.img.";

uint32_t crc32(std::string_view data)
{
	static const auto table = [] {
		std::array<uint32_t, 256> t{};
		for (uint32_t i = 0; i < 256; i++) {
			uint32_t c = i;
			for (int k = 0; k < 8; k++)
				c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
			t[i] = c;
		}
		return t;
	}();
	uint32_t c = 0xffffffffu;
	for (unsigned char b : data)
		c = table[(c ^ b) & 0xff] ^ (c >> 8);
	return c ^ 0xffffffffu;
}

void put32(char *p, uint32_t v)
{
	for (int i = 0; i < 4; i++)
		p[i] = static_cast<char>(v >> (8 * i));
}

uint32_t get32(const char *p)
{
	uint32_t v = 0;
	for (int i = 0; i < 4; i++)
		v |= static_cast<uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
	return v;
}

// Temporary files of commits that were killed before their rename.
void remove_leftovers(const std::string &dir)
{
	DIR *d = opendir(dir.c_str());
	if (!d)
		return;
	while (dirent *e = readdir(d)) {
		if (strncmp(e->d_name, kTmpPrefix, strlen(kTmpPrefix)) == 0)
			unlinkat(dirfd(d), e->d_name, 0);
	}
	closedir(d);
}

} // namespace

int nvram_image_load(const std::string &dir,
		     const std::function<void(std::string_view, std::string_view)> &fn)
{
	std::string data;
	if (!read_text((dir + "/" + kImage).c_str(), &data) || data.size() < kHeader ||
	    memcmp(data.data(), kMagic, 4) != 0 || get32(data.data() + 4) != kVersion)
		return -1;
	std::string_view payload(data);
	payload.remove_prefix(kHeader);
	if (get32(data.data() + 8) != payload.size() || get32(data.data() + 12) != crc32(payload))
		return -1;
	int count = 0;
	while (!payload.empty()) {
		size_t end = payload.find('\0');
		if (end == std::string_view::npos)
			break;
		std::string_view pair = payload.substr(0, end);
		size_t eq = pair.find('=');
		if (eq != std::string_view::npos && eq > 0) {
			fn(pair.substr(0, eq), pair.substr(eq + 1));
			count++;
		}
		payload.remove_prefix(end + 1);
	}
	return count;
}

int nvram_image_save(const std::string &dir, std::string_view blob)
{
	mkdir(dir.c_str(), 0700);
	std::string lockpath = dir + "/.commit.lock";
	int lock = open(lockpath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
	if (lock < 0)
		return -errno;
	flock(lock, LOCK_EX);
	remove_leftovers(dir);

	std::string image(kHeader, '\0');
	memcpy(image.data(), kMagic, 4);
	put32(image.data() + 4, kVersion);
	put32(image.data() + 8, static_cast<uint32_t>(blob.size()));
	put32(image.data() + 12, crc32(blob));
	image.append(blob);
	// The store lies beside the platform seam: its image is always the real file.
	int rc = sys_real_write_file((dir + "/" + kImage).c_str(), image, 0600, true);
	if (rc == 0) {
		// The rename itself must reach the flash too.
		int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
		if (dfd >= 0) {
			fsync(dfd);
			close(dfd);
		}
	}
	flock(lock, LOCK_UN);
	close(lock);
	return rc;
}
