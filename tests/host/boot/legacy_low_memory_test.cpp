/*
 * The first MiB: the BIOS-region reservation from the BIOS data area, the
 * ROM scan over a fake ISA area (signatures, lengths, checksums, the
 * extension ROM bound, the six adapter slots), and the real-mode
 * trampoline's low-memory reservation with a stand-in blob of 0x6264 bytes.
 *
 * The ROM records are start-up state of their own, so each scan runs in a
 * fresh copy of the test program.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <asm/probe_roms.h>
#include <asm/realmode.h>
#include <asm/x86_init.h>
#include <vatok/ioport.h>
#include <vatok/memblock.h>
#include <vatok/string.h>
#include <vatok_host/shim.h>

#include "../mm/boot_memory_fixture.h"

/* A blob of the size a real trampoline has; only its length matters here. */
asm(".pushsection .rodata\n"
    ".globl real_mode_blob\n"
    "real_mode_blob:\n"
    ".skip 0x6264\n"
    ".globl real_mode_blob_end\n"
    "real_mode_blob_end:\n"
    ".popsection\n");

namespace {

using namespace boot_memory_test;

constexpr unsigned long kLowSize = 0x100000;

class LowMemory : public BootMemory {
protected:
	unsigned char *low = nullptr;

	void SetUp() override
	{
		BootMemory::SetUp();
		low = (unsigned char *)std::aligned_alloc(4096, kLowSize);
		memset(low, 0xff, kLowSize);
		/* Physical [0, 1 MiB) is the low buffer now; the arena is not used. */
		page_offset_base = (unsigned long)low;
		x86_platform.legacy.reserve_bios_regions = 1;
	}

	void TearDown() override
	{
		page_offset_base = (unsigned long)arena - kArenaBase;
		std::free(low);
		BootMemory::TearDown();
	}

	void put16(unsigned long pa, u16 v)
	{
		low[pa] = v & 0xff;
		low[pa + 1] = v >> 8;
	}

	/*
	 * A ROM image of len512 * 512 bytes at pa, its checksum made right
	 * (or off by one) through byte 4. Without fill the bytes already there
	 * count, whatever they belong to.
	 */
	void rom(unsigned long pa, u8 len512, bool good = true, bool fill = true)
	{
		unsigned long len = len512 * 512UL;
		if (fill)
			memset(low + pa, 0, len ? len : 8);
		put16(pa, 0xaa55);
		low[pa + 2] = len512;
		if (!len)
			return;
		low[pa + 4] = 0;
		unsigned char sum = 0;
		for (unsigned long i = 0; i < len; i++)
			sum += low[pa + i];
		low[pa + 4] = (unsigned char)(-sum + (good ? 0 : 1));
	}

	/* Whole 64 KiB extension ROM at 0xe0000. */
	void extension_rom()
	{
		memset(low + 0xe0000, 0, 0x10000);
		put16(0xe0000, 0xaa55);
		low[0xe0002] = 0x10;
		unsigned char sum = 0;
		for (unsigned long i = 0; i < 0xffff; i++)
			sum += low[0xe0000 + i];
		low[0xeffff] = (unsigned char)-sum;
	}
};

std::vector<std::tuple<std::string, u64, u64>> roms()
{
	std::vector<std::tuple<std::string, u64, u64>> v;
	for (struct resource *r = iomem_resource.child; r; r = r->sibling)
		v.push_back({r->name, r->start, r->end});
	return v;
}

TEST_F(LowMemory, BiosRegionsFromTheBiosDataArea)
{
	struct Case {
		u16 base_kb, ebda_seg;
		phys_addr_t reserved_from;
	} cases[] = {
		{0, 0, 0x9f000},
		{700, 0, 0x9f000},
		{639, 0, 0x9f000},
		{600, 0x9000, 0x90000},
		{600, 0x1000, 0x96000},
		{600, 0x9800, 0x96000},
		{127, 0, 0x9f000},
		{128, 0, 0x20000},
	};
	for (const Case &c : cases) {
		memblock.reserved.cnt = 1;
		memblock.reserved.total_size = 0;
		memblock.reserved.regions[0] = {0, 0, MEMBLOCK_NONE, kMaxNumnodes};
		put16(0x413, c.base_kb);
		put16(0x40e, c.ebda_seg);
		reserve_bios_regions();
		ASSERT_EQ(memblock.reserved.cnt, 1u);
		EXPECT_EQ(memblock.reserved.regions[0].base, c.reserved_from) << c.base_kb << "K " << c.ebda_seg;
		EXPECT_EQ(memblock.reserved.regions[0].base + memblock.reserved.regions[0].size, 0x100000u);
	}

	/* A platform without the legacy areas reserves nothing. */
	memblock.reserved.cnt = 1;
	memblock.reserved.total_size = 0;
	memblock.reserved.regions[0] = {0, 0, MEMBLOCK_NONE, kMaxNumnodes};
	x86_platform.legacy.reserve_bios_regions = 0;
	reserve_bios_regions();
	EXPECT_EQ(memblock_reserved_size(), 0u);
}

#define IN_FRESH_PROCESS(body)                                                       \
	do {                                                                         \
		GTEST_FLAG_SET(death_test_style, "threadsafe");                      \
		EXPECT_EXIT({ body; std::exit(::testing::Test::HasFailure() ? 1 : 0); }, \
			    ::testing::ExitedWithCode(0), "");                       \
	} while (0)

using Roms = std::vector<std::tuple<std::string, u64, u64>>;

TEST_F(LowMemory, VideoRomOfExactly32KiB)
{
	IN_FRESH_PROCESS({
		rom(0xc0000, 0x40);
		rom(0xc8000, 0x10);
		probe_roms();
		EXPECT_EQ(roms(), (Roms{{"Video ROM", 0xc0000, 0xc7fff},
					{"Adapter ROM", 0xc8000, 0xc9fff},
					{"System ROM", 0xf0000, 0xfffff}}));
	});
}

TEST_F(LowMemory, VideoRomLengthAndBadChecksum)
{
	IN_FRESH_PROCESS({
		/* 36 KiB: the adapter search starts after it. */
		rom(0xc0800, 0x48);
		rom(0xc9800, 0x04, false);
		rom(0xca000, 0x04);
		probe_roms();
		EXPECT_EQ(roms(), (Roms{{"Video ROM", 0xc0800, 0xc97ff},
					{"Adapter ROM", 0xca000, 0xca7ff},
					{"System ROM", 0xf0000, 0xfffff}}));
	});
	IN_FRESH_PROCESS({
		/* A bad checksum keeps the default end. */
		rom(0xc0000, 0x48, false);
		probe_roms();
		EXPECT_EQ(roms(), (Roms{{"Video ROM", 0xc0000, 0xc7fff}, {"System ROM", 0xf0000, 0xfffff}}));
	});
}

TEST_F(LowMemory, AdapterRomsStopBelowTheExtensionRom)
{
	IN_FRESH_PROCESS({
		extension_rom();
		/* 0xdf800 + 4 KiB would run into the extension ROM, even with a right checksum. */
		rom(0xdf800, 0x08, true, false);
		probe_roms();
		EXPECT_EQ(roms(), (Roms{{"Extension ROM", 0xe0000, 0xeffff}, {"System ROM", 0xf0000, 0xfffff}}));
	});
	IN_FRESH_PROCESS({
		/* Without an extension ROM the same length fits below the system ROM. */
		rom(0xdf800, 0x08);
		probe_roms();
		EXPECT_EQ(roms(), (Roms{{"Adapter ROM", 0xdf800, 0xe07ff}, {"System ROM", 0xf0000, 0xfffff}}));
	});
}

TEST_F(LowMemory, AtMostSixAdapterRoms)
{
	IN_FRESH_PROCESS({
		for (int i = 0; i < 8; i++)
			rom(0xc8000 + i * 0x1000, 0x02);
		probe_roms();
		Roms got = roms();
		ASSERT_EQ(got.size(), 7u);
		for (int i = 0; i < 6; i++)
			EXPECT_EQ(got[i], std::make_tuple(std::string("Adapter ROM"), (u64)(0xc8000 + i * 0x1000),
							  (u64)(0xc8000 + i * 0x1000 + 0x3ff)));
	});
	IN_FRESH_PROCESS({
		/* A length byte of 0 is no ROM. */
		rom(0xc8000, 0x00);
		probe_roms();
		EXPECT_EQ(roms(), (Roms{{"System ROM", 0xf0000, 0xfffff}}));
	});
}

TEST_F(LowMemory, TrampolineTakesLowMemoryAndTheFirstMiBIsKept)
{
	ASSERT_EQ(memblock_add(0x1000, 0x9e000), 0);
	ASSERT_EQ(memblock_add(0x100000, 0x100000), 0);
	ASSERT_EQ(memblock_reserve(0x9f000, 0x1000), 0);
	real_mode_header = nullptr;
	EXPECT_EQ(real_mode_size_needed(), 0x7000u);
	reserve_real_mode();
	ASSERT_NE(real_mode_header, nullptr);
	EXPECT_EQ((unsigned long)real_mode_header - page_offset_base, 0x98000u);
	EXPECT_TRUE(memblock_is_region_reserved(0x1000, 1));
	EXPECT_EQ(memblock.reserved.regions[0].base, 0u);
	EXPECT_EQ(memblock.reserved.regions[0].size, 0x100000u);
	/* Once placed, nothing more is needed. */
	EXPECT_EQ(real_mode_size_needed(), 0u);

	/* With all of the first MiB taken: the message, and the first MiB is still reserved. */
	real_mode_header = nullptr;
	(void)vatok_host::take_log();
	reserve_real_mode();
	EXPECT_EQ(real_mode_header, nullptr);
	EXPECT_EQ(vatok_host::take_log(), "No sub-1M memory is available for the trampoline\n");
	EXPECT_EQ(memblock.reserved.regions[0].size, 0x100000u);
	real_mode_header = nullptr;
}

} // namespace
