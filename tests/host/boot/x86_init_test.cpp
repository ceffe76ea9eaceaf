/*
 * The platform operation tables' plain-PC defaults: the legacy ISA hole
 * check and the answers of the trivial defaults.
 */
#include <asm/setup.h>
#include <asm/x86_init.h>

TEST(PlatformOps, IsaRangeIsTheLegacyHoleOnly)
{
	static const struct {
		u64 start, end;
		bool isa;
	} cases[] = {
		{ 0xa0000, 0x100000, true },  { 0xa0000, 0xa1000, true },   { 0xfffff, 0x100000, true },
		{ 0x9ffff, 0x100000, false }, { 0x9f000, 0xa0000, false },  { 0xa0000, 0x100001, false },
		{ 0, 0x100000, false },	      { 0x100000, 0x200000, false }, { 0xc0000, 0xc8000, true },
	};

	for (const auto &c : cases) {
		EXPECT_EQ(is_ISA_range(c.start, c.end), c.isa) << std::hex << c.start << "-" << c.end;
		EXPECT_EQ(x86_platform.is_untracked_pat_range(c.start, c.end), c.isa);
	}
}

TEST(PlatformOps, DefaultsAnswerAsAPlainPc)
{
	EXPECT_EQ(x86_init.iommu.iommu_init(), 0);
	EXPECT_FALSE(x86_init.hyper.x2apic_available());
	EXPECT_FALSE(x86_init.hyper.msi_ext_dest_id());
	EXPECT_TRUE(x86_platform.guest.enc_status_change_prepare(0, 1, true));
	EXPECT_TRUE(x86_platform.guest.enc_status_change_finish(0, 1, true));
	EXPECT_FALSE(x86_platform.guest.enc_tlb_flush_required(true));
	EXPECT_FALSE(x86_platform.guest.enc_cache_flush_required());
	EXPECT_EQ(x86_init.resources.reserve_resources, reserve_standard_io_resources);
}
