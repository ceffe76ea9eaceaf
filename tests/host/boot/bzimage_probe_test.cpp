/*
 * The bzImage as a loader sees it: the probe a 64-bit loader applies before
 * taking an image, the header values the build promises, and the entry
 * code's record of the appended kernel. Also the boot code's pure parts:
 * the choice of the kernel's run address and the identity-map builder, and
 * the zero-page offsets the assembly code uses.
 *
 * The image comes from $VATOK_BZIMAGE, else from the build tree; without
 * either the image tests are skipped.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../../arch/x86/include/uapi/asm/bootparam.h"
#include "../../../arch/x86/boot/boot.h"
#include "../../../arch/x86/boot/entry/ident_map.h"

namespace {

/* The assembly code's offsets must agree with the C layout. */
#define BP_OFFSET(field, value) \
	static_assert(__builtin_offsetof(struct boot_params, field) == (value), #field)
BP_OFFSET(screen_info.orig_x, BP_orig_x);
BP_OFFSET(screen_info.orig_y, BP_orig_y);
BP_OFFSET(screen_info.ext_mem_k, BP_ext_mem_k);
BP_OFFSET(screen_info.orig_video_page, BP_orig_video_page);
BP_OFFSET(screen_info.orig_video_mode, BP_orig_video_mode);
BP_OFFSET(screen_info.orig_video_cols, BP_orig_video_cols);
BP_OFFSET(screen_info.orig_video_ega_bx, BP_orig_video_ega_bx);
BP_OFFSET(screen_info.orig_video_lines, BP_orig_video_lines);
BP_OFFSET(screen_info.orig_video_isVGA, BP_orig_video_isVGA);
BP_OFFSET(screen_info.orig_video_points, BP_orig_video_points);
BP_OFFSET(alt_mem_k, BP_alt_mem_k);
BP_OFFSET(scratch, BP_scratch);
BP_OFFSET(e820_entries, BP_e820_entries);
BP_OFFSET(hdr, BP_hdr);
BP_OFFSET(hdr.loadflags, HDR_loadflags);
BP_OFFSET(hdr.code32_start, HDR_code32_start);
BP_OFFSET(hdr.heap_end_ptr, HDR_heap_end_ptr);
BP_OFFSET(e820_table, BP_e820_table);
static_assert(BP_hdr + sizeof(struct setup_header) == HDR_END);
static_assert(sizeof(struct boot_e820_entry) == E820_ENTRY_SIZE);
static_assert(sizeof(struct boot_params) == BP_SIZE);

using bytes = std::vector<unsigned char>;

unsigned int get(const bytes &b, size_t off, int width)
{
	unsigned int v = 0;
	for (int i = width - 1; i >= 0; i--)
		v = v << 8 | b.at(off + i);
	return v;
}

/* The 64-bit loader's probe, in its order: nullptr when the image passes. */
const char *bzimage64_probe(const bytes &b)
{
	if (b.size() < 1024)
		return "File is too short to be a bzImage";
	if (get(b, 0x202, 4) != 0x53726448)	/* "HdrS" */
		return "Not a bzImage";
	if (get(b, 0x1fe, 2) != 0xaa55)
		return "No x86 boot sector present";
	if (get(b, 0x206, 2) < 0x020c)
		return "Must be at least protocol version 2.12";
	if (!(get(b, 0x211, 1) & LOADED_HIGH))
		return "zImage not a bzImage";
	if (!(get(b, 0x236, 2) & XLF_KERNEL_64))
		return "Not a bzImage64. XLF_KERNEL_64 is not set.";
	if (!(get(b, 0x236, 2) & XLF_CAN_BE_LOADED_ABOVE_4G))
		return "XLF_CAN_BE_LOADED_ABOVE_4G is not set.";
	return nullptr;
}

std::string image_path()
{
	if (const char *env = getenv("VATOK_BZIMAGE"))
		return env;
#ifdef VATOK_BINARY_DIR
	std::string built = VATOK_BINARY_DIR "/arch/x86/boot/bzImage";
	if (std::ifstream(built).good())
		return built;
#endif
	return "";
}

class BzImage : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::string path = image_path();
		if (path.empty())
			GTEST_SKIP() << "no image: set VATOK_BZIMAGE";
		std::ifstream f(path, std::ios::binary);
		ASSERT_TRUE(f.good()) << path;
		image.assign(std::istreambuf_iterator<char>(f), {});
		ASSERT_EQ(bzimage64_probe(image), nullptr) << path;
		setup_sects = image[0x1f1];
		pm = (setup_sects + 1) * 512;
		ASSERT_LE(pm, image.size());
	}

	bytes image;
	unsigned int setup_sects = 0;
	size_t pm = 0;	/* offset of the protected-mode part */
};

TEST_F(BzImage, HeaderHoldsWhatTheBootCodeNeeds)
{
	EXPECT_EQ(get(image, 0x206, 2), 0x020fu);
	EXPECT_GE(setup_sects, 4u) << "0 would read as 4";
	EXPECT_EQ(0x202 + image[0x201], HDR_END) << "jump at 0x200 must end the header";
	EXPECT_EQ(get(image, 0x230, 4), 0x200000u);		/* kernel_alignment */
	EXPECT_EQ(image[0x234], 1);				/* relocatable_kernel */
	EXPECT_EQ(image[0x235], 21);				/* min_alignment */
	EXPECT_EQ(get(image, 0x236, 2), unsigned(XLF_KERNEL_64 | XLF_CAN_BE_LOADED_ABOVE_4G));
	EXPECT_EQ(get(image, 0x238, 4), 2047u);			/* cmdline_size */
	EXPECT_EQ(get(image, 0x214, 4), 0x100000u);		/* code32_start */
	EXPECT_EQ(get(image, 0x258, 4), 0x1000000u);		/* pref_address */
	EXPECT_EQ(get(image, 0x25c, 4), 0u);
	EXPECT_EQ(get(image, 0x1f4, 4), (image.size() - pm + 15) / 16);	/* syssize */
	EXPECT_EQ(get(image, pm - 4, 4), unsigned(SETUP_SIGNATURE)) << "setup signature not last";
	/* A zero page copied from these bytes without clearing must be recognisable. */
	EXPECT_NE(image[0x1ef], 0) << "no sentinel before the setup header";
	/* Both entry points open with "cld". */
	EXPECT_EQ(image.at(pm), 0xfc) << "startup_32 not at offset 0";
	EXPECT_EQ(image.at(pm + STARTUP64_OFFSET), 0xfc) << "startup_64 not at offset 0x200";

	unsigned int ki = get(image, 0x268, 4);
	ASSERT_LT(pm + ki + 16, image.size());
	EXPECT_EQ(get(image, pm + ki, 4), 0x506f544cu);		/* "LToP" */
}

TEST_F(BzImage, InitSizeCoversTheMoveFromAnAlignedLoadAddress)
{
	size_t info = pm + BOOT_INFO_OFFSET;
	ASSERT_EQ(get(image, info, 4), unsigned(BOOT_INFO_MAGIC));
	unsigned int payload_offset = get(image, info + BOOT_INFO_payload_offset, 4);
	unsigned int payload_size = get(image, info + BOOT_INFO_payload_size, 4);
	unsigned int payload_memsz = get(image, info + BOOT_INFO_payload_memsz, 4);
	EXPECT_EQ(pm + payload_offset + payload_size, image.size());
	EXPECT_LE(payload_size, payload_memsz);
	EXPECT_EQ(payload_offset % 4096, 0u);

	/* The setup code checks the same run range for RAM as the entry code uses. */
	size_t run_info = pm - 4 - SETUP_RUN_INFO_SIZE;
	EXPECT_EQ(get(image, run_info, 4), payload_offset);
	EXPECT_EQ(get(image, run_info + 4, 4), payload_memsz);

	/* From any 2 MiB-aligned address at or above 16 MiB the kernel's whole
	 * span must lie inside init_size. */
	boot::u64 init_size = get(image, 0x260, 4);
	for (boot::u64 load : { 0x1000000ull, 0x7fe00000ull, 0x140000000ull }) {
		boot::u64 dest = boot::choose_destination(load, payload_offset);
		EXPECT_LE(dest + payload_memsz, load + init_size) << std::hex << load;
		EXPECT_LE(load + payload_offset + payload_size, load + init_size);
	}
}

TEST(BzImageProbe, RefusesWhatALoaderRefuses)
{
	bytes good(2048);
	good[0x1fe] = 0x55, good[0x1ff] = 0xaa;
	good[0x202] = 'H', good[0x203] = 'd', good[0x204] = 'r', good[0x205] = 'S';
	good[0x206] = 0x0f, good[0x207] = 0x02;
	good[0x211] = LOADED_HIGH;
	good[0x236] = XLF_KERNEL_64 | XLF_CAN_BE_LOADED_ABOVE_4G;
	ASSERT_EQ(bzimage64_probe(good), nullptr);

	struct {
		size_t off;
		unsigned char val;
		const char *msg;
	} cases[] = {
		{ 0x202, 'h', "Not a bzImage" },
		{ 0x1fe, 0x00, "No x86 boot sector present" },
		{ 0x206, 0x0b, "Must be at least protocol version 2.12" },
		{ 0x211, 0x80, "zImage not a bzImage" },
		{ 0x236, XLF_CAN_BE_LOADED_ABOVE_4G, "Not a bzImage64. XLF_KERNEL_64 is not set." },
		{ 0x236, XLF_KERNEL_64, "XLF_CAN_BE_LOADED_ABOVE_4G is not set." },
	};
	for (const auto &c : cases) {
		bytes b = good;
		b[c.off] = c.val;
		EXPECT_STREQ(bzimage64_probe(b), c.msg);
	}
	bytes short_file(good.begin(), good.begin() + 1023);
	EXPECT_STREQ(bzimage64_probe(short_file), "File is too short to be a bzImage");
}

TEST(BootDestination, PrefersSixteenMiBAndNeverOverlapsTheBootCode)
{
	constexpr boot::u64 stub = 0x1b000;
	struct {
		boot::u64 load, dest;
	} cases[] = {
		{ 0x100000, 0x1000000 },		/* the usual 1 MiB load */
		{ 0x1000000 - stub, 0x1000000 },	/* boot code ends exactly at 16 MiB */
		{ 0x1000000 - stub + 0x1000, 0x1200000 },
		{ 0x1000000, 0x1200000 },		/* loaded at 16 MiB itself */
		{ 0x3101000, 0x3200000 },		/* not 2 MiB aligned */
		{ 0x140000000, 0x140200000 },		/* above 4 GiB */
	};
	for (const auto &c : cases) {
		boot::u64 d = boot::choose_destination(c.load, stub);
		EXPECT_EQ(d, c.dest) << std::hex << c.load;
		EXPECT_EQ(d % boot::IDENT_PMD_SIZE, 0u);
		EXPECT_GE(d, c.load + stub);
	}
}

/* A page-table pool in ordinary memory; "physical" addresses are pointers. */
class IdentMap : public ::testing::Test {
protected:
	static constexpr unsigned int NR = 8;
	alignas(4096) boot::u64 pages[NR][boot::IDENT_PTRS_PER_TABLE] = {};
	boot::pgt_pool pool = { pages, NR, 1 };

	/* The 2 MiB page mapping addr, or ~0 when it is not mapped. */
	boot::u64 lookup(boot::u64 addr)
	{
		boot::u64 e = pages[0][boot::p4d_index(addr)];
		if (!(e & boot::IDENT_PTE_PRESENT))
			return ~0ull;
		e = boot::table_of(e)[boot::pud_index(addr)];
		if (!(e & boot::IDENT_PTE_PRESENT))
			return ~0ull;
		e = boot::table_of(e)[boot::pmd_index(addr)];
		if (!(e & boot::IDENT_PTE_PRESENT))
			return ~0ull;
		EXPECT_EQ(e & ~boot::IDENT_PTE_ADDR_MASK, boot::IDENT_PTE_LARGE);
		return e & boot::IDENT_PTE_ADDR_MASK;
	}
};

TEST_F(IdentMap, MapsTheRangeWidenedToLargePages)
{
	const boot::u64 start = 0x140123000, end = 0x140400001;
	ASSERT_TRUE(boot::ident_map(pool, start, end));
	EXPECT_EQ(pool.used, 3u);
	for (boot::u64 a = 0x140000000; a < 0x140600000; a += boot::IDENT_PMD_SIZE)
		EXPECT_EQ(lookup(a), a) << std::hex << a;
	EXPECT_EQ(lookup(0x140600000), ~0ull);
	EXPECT_EQ(lookup(0x13fe00000), ~0ull);
}

TEST_F(IdentMap, StraddlesGigabyteAndTopLevelBoundaries)
{
	const boot::u64 gib = boot::IDENT_PUD_SIZE, top = 1ull << 39;
	ASSERT_TRUE(boot::ident_map(pool, gib - 0x200000, gib + 0x200000));
	EXPECT_EQ(pool.used, 4u);	/* top level, one upper table, two middle tables */
	ASSERT_TRUE(boot::ident_map(pool, top - 0x200000, top + 0x200000));
	EXPECT_EQ(pool.used, 7u);	/* a middle table under the existing upper one, a new upper and its middle */
	for (boot::u64 a : { gib - 0x200000, gib, top - 0x200000, top })
		EXPECT_EQ(lookup(a), a) << std::hex << a;
}

TEST_F(IdentMap, AlreadyMappedRangesTakeNoPages)
{
	ASSERT_TRUE(boot::ident_map(pool, 0, 1ull << 32));
	unsigned int used = pool.used;
	EXPECT_EQ(used, 6u);	/* what startup_32 builds for 0..4 GiB */
	ASSERT_TRUE(boot::ident_map(pool, 0x1000000, 0x3000000));
	ASSERT_TRUE(boot::ident_map(pool, 0x11000, 0x12000));
	EXPECT_EQ(pool.used, used);
}

TEST_F(IdentMap, RefusalChangesNothing)
{
	pool.nr = 3;	/* room for one upper and one middle table */
	EXPECT_FALSE(boot::ident_map(pool, 0x3fe00000, 0x40200000));	/* needs two middle tables */
	EXPECT_EQ(pool.used, 1u);
	EXPECT_EQ(pages[0][0], 0u);
	EXPECT_FALSE(boot::ident_map(pool, boot::PHYS_LIMIT - 0x200000, boot::PHYS_LIMIT + 1));
	EXPECT_EQ(pool.used, 1u);
	EXPECT_TRUE(boot::ident_map(pool, 0x5000, 0x5000));	/* empty range */
	EXPECT_FALSE(boot::ident_map(pool, 0x6000, 0x5000));
	EXPECT_EQ(pool.used, 1u);
}

} // namespace
