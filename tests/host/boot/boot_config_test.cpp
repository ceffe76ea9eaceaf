/*
 * The boot-configuration trailer is cut off the initrd only when its
 * magic, size and checksum agree, at any of the four end positions a
 * loader's rounding allows; nothing outside the initrd is ever read.
 */
#include <memory>
#include <string>

#include <vatok/initrd.h>
#include <vatok/string.h>
#include <vatok_host/shim.h>

namespace {

/* An exactly sized initrd: payload, trailer data, size, checksum, magic, padding. */
struct initrd_image {
	std::unique_ptr<unsigned char[]> buf;
	size_t len;
	size_t data_start;
};

initrd_image make_initrd(const std::string &payload, const std::string &config, size_t pad, int size_delta = 0,
			 int csum_delta = 0, const char *magic = "#BOOTCONFIG\n")
{
	std::string bytes = payload + config;
	u32 size = config.size() + size_delta;
	u32 csum = csum_delta;

	for (unsigned char c : config)
		csum += c;
	for (int i = 0; i < 4; i++)
		bytes += (char)(size >> (8 * i));
	for (int i = 0; i < 4; i++)
		bytes += (char)(csum >> (8 * i));
	bytes += magic;
	bytes += std::string(pad, '\0');

	initrd_image img{ std::make_unique<unsigned char[]>(bytes.size()), bytes.size(), payload.size() };
	memcpy(img.buf.get(), bytes.data(), bytes.size());
	return img;
}

size_t run(const initrd_image &img)
{
	initrd_start = (unsigned long)img.buf.get();
	initrd_end = initrd_start + img.len;
	setup_boot_config();
	size_t len = initrd_end - initrd_start;
	initrd_start = initrd_end = 0;
	return len;
}

} // namespace

TEST(BootConfig, TrailerIsCutAtEveryPaddingLength)
{
	for (size_t pad = 0; pad < 4; pad++) {
		vatok_host::take_log();
		auto img = make_initrd("070701cpio...", "key = value\n", pad);
		EXPECT_EQ(run(img), img.data_start) << "padding " << pad;
		EXPECT_EQ(vatok_host::take_log(), "");
	}
}

TEST(BootConfig, MismatchesLeaveTheInitrdAlone)
{
	static const struct {
		const char *what;
		size_t pad;
		int size_delta, csum_delta;
		const char *magic;
		const char *message;
	} cases[] = {
		{ "wrong checksum", 0, 0, 1, "#BOOTCONFIG\n", "bootconfig checksum failed\n" },
		{ "size past the start", 0, 100, 0, "#BOOTCONFIG\n", "bootconfig size 123 is greater than initrd size 50\n" },
		{ "size of 4 GiB - 1", 0, -24, 0, "#BOOTCONFIG\n", "bootconfig size -1 is greater than initrd size 50\n" },
		{ "no magic", 0, 0, 0, "#BOOTCONFIG!", "" },
		{ "four bytes of padding", 4, 0, 0, "#BOOTCONFIG\n", "" },
	};

	for (const auto &c : cases) {
		vatok_host::take_log();
		auto img = make_initrd("payload", "0123456789abcdefghijklm", c.pad, c.size_delta, c.csum_delta, c.magic);
		EXPECT_EQ(run(img), img.len) << c.what;
		EXPECT_EQ(vatok_host::take_log(), c.message) << c.what;
	}
}

TEST(BootConfig, EmptyConfigurationAndTinyInitrds)
{
	/* A trailer that describes no data at all still goes. */
	auto img = make_initrd("payload", "", 0);
	EXPECT_EQ(run(img), img.data_start);

	/* The whole initrd is the trailer. */
	img = make_initrd("", "x", 0);
	EXPECT_EQ(run(img), 0u);

	/* Initrds shorter than a trailer are never read outside their bounds. */
	for (size_t len = 1; len < 24; len++) {
		auto buf = std::make_unique<unsigned char[]>(len);
		memset(buf.get(), '#', len);
		initrd_image tiny{ std::move(buf), len, 0 };
		EXPECT_EQ(run(tiny), len);
	}

	/* No initrd: nothing to do. */
	setup_boot_config();
	EXPECT_EQ(initrd_end, 0UL);
}
