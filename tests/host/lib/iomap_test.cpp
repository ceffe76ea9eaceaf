/*
 * I/O cookies on memory (the port path needs the processor's port space
 * and is exercised in the kernel), bad cookies, word copies, signatures
 * and the IOMMU free-range search.
 */
#include <vatok/bitmap.h>
#include <vatok/iomap.h>

#include <vatok_host/shim.h>

namespace {

TEST(iomap, memory_cookies_read_and_write_with_their_byte_order)
{
	alignas(8) unsigned char reg[16] = {};
	void __iomem *io = reg;
	iowrite32(0x11223344, io);
	EXPECT_EQ(ioread32(io), 0x11223344u);
	EXPECT_EQ(ioread32be(io), 0x44332211u);
	EXPECT_EQ(ioread8(io), 0x44u);
	iowrite16be(0xabcd, io);
	EXPECT_EQ(reg[0], 0xab);
	EXPECT_EQ(ioread16(io), 0xcdabu);
	iowrite64be_hi_lo(0x0102030405060708ull, io);
	EXPECT_EQ(reg[0], 0x01);
	EXPECT_EQ(ioread64_lo_hi(io), 0x0807060504030201ull);
	EXPECT_EQ(ioread64be_lo_hi(io), 0x0102030405060708ull);

	/* Repeated accesses use the same address. */
	const u16 src[3] = { 1, 2, 3 };
	iowrite16_rep(io, src, 3);
	EXPECT_EQ(ioread16(io), 3u);
	u16 dst[2];
	ioread16_rep(io, dst, 2);
	EXPECT_EQ(dst[0], 3);
	EXPECT_EQ(dst[1], 3);

	u32 words[2] = { 7, 8 }, back[2] = {};
	alignas(8) u64 big[1];
	__iowrite64_copy(big, words, 1);
	__ioread32_copy(back, big, 2);
	EXPECT_EQ(back[0], 7u);
	EXPECT_EQ(back[1], 8u);

	const unsigned char sig[] = "$PIR";
	unsigned char rom[] = "$PIR table";
	EXPECT_TRUE(check_signature(rom, sig, 4));
	EXPECT_FALSE(check_signature(rom + 1, sig, 4));
	EXPECT_TRUE(check_signature(rom + 1, sig, 0));
}

TEST(iomap, port_cookies_and_bad_accesses)
{
	EXPECT_EQ(ioport_map(0x3f8, 8), (void __iomem *)0x103f8ul);
	EXPECT_EQ(ioport_map(0x10000, 1), nullptr);

	vatok_host::reset_warnings();
	vatok_host::take_log();
	EXPECT_EQ(ioread16((void __iomem *)0x10000ul), 0xffffu);
	EXPECT_EQ(vatok_host::take_log().find("Bad IO access at port 0x10000 (return inw(port))\n"), 0u);
	EXPECT_EQ(ioread64be_hi_lo((void __iomem *)0x8ul), ~0ull);
	iowrite32(1, (void __iomem *)0x20ul);
	EXPECT_NE(vatok_host::take_log().find("(outl(val,port))"), std::string::npos);
	/* Ten reports in the whole run, then silence. */
	for (int k = 0; k < 20; k++)
		ioread8((void __iomem *)0x1ul);
	EXPECT_EQ(vatok_host::warning_count(), 10);
}

TEST(iomap, iommu_areas_do_not_cross_boundaries)
{
	unsigned long map[2] = {};
	bitmap_set(map, 0, 14);
	EXPECT_EQ(iommu_area_alloc(map, 64, 0, 4, 0, 16, 0), 16ul);
	EXPECT_TRUE(test_bit(19, map));
	EXPECT_FALSE(test_bit(14, map));
	/* The last bit is never used. */
	unsigned long small[1] = {};
	bitmap_set(small, 0, 60);
	EXPECT_EQ(iommu_area_alloc(small, 64, 0, 4, 0, 64, 0), ~0ul);
	EXPECT_EQ(iommu_area_alloc(small, 64, 0, 3, 0, 64, 0), 60ul);
}

} // namespace

#include <vatok/errno.h>
#include <vatok/logic_pio.h>

namespace {

TEST(logic_pio, ranges_are_packed_cut_and_translated)
{
	struct fwnode_handle *host_a = (struct fwnode_handle *)0x100, *host_b = (struct fwnode_handle *)0x200;
	struct logic_pio_hwaddr a = {}, b = {}, bad = {};
	vatok_host::take_log();

	EXPECT_EQ(logic_pio_register_range(&bad), -EINVAL);
	bad.fwnode = host_b;
	bad.size = 16;
	bad.flags = LOGIC_PIO_INDIRECT;
	EXPECT_EQ(logic_pio_register_range(&bad), -EINVAL); /* no operations */

	a.fwnode = host_a;
	a.hw_start = 0x80000000;
	a.size = 0x20000;
	a.flags = LOGIC_PIO_CPU_MMIO;
	ASSERT_EQ(logic_pio_register_range(&a), 0);
	EXPECT_EQ(a.size, 0x10000u);
	EXPECT_EQ(a.io_start, 0u);
	EXPECT_EQ(vatok_host::take_log(), "LOGIC PIO: Requested IO range too big, new size set to 64K\n");
	EXPECT_EQ(logic_pio_register_range(&a), -EEXIST);

	b.fwnode = host_b;
	b.hw_start = 0x90000000;
	b.size = 0x100;
	b.flags = LOGIC_PIO_CPU_MMIO;
	EXPECT_EQ(logic_pio_register_range(&b), -E2BIG);
	b.hw_start = 0x80000100;
	EXPECT_EQ(logic_pio_register_range(&b), -EFAULT);

	EXPECT_EQ(find_io_range_by_fwnode(host_a), &a);
	EXPECT_EQ(logic_pio_to_hwaddr(0x10), 0x80000010u);
	EXPECT_EQ(logic_pio_trans_cpuaddr(0x80000020), 0x20ul);
	EXPECT_EQ(logic_pio_trans_cpuaddr(0x70000000), ~0ul);
	EXPECT_EQ(logic_pio_trans_hwaddr(host_a, 0x80000000, 1), ~0ul);
	EXPECT_EQ(logic_pio_to_hwaddr(0x20000), (resource_size_t)~0);
	/* The host log prints %pa as a plain pointer: the texts around it are compared. */
	std::string log = vatok_host::take_log();
	EXPECT_EQ(log.find("LOGIC PIO: addr "), 0u);
	EXPECT_NE(log.find(" not registered in io_range_list\nLOGIC PIO: IO range not found or invalid\n"
			   "LOGIC PIO: PIO entry token 0x20000 invalid\n"),
		  std::string::npos);

	logic_pio_unregister_range(&a);
	EXPECT_EQ(find_io_range_by_fwnode(host_a), nullptr);
}

} // namespace
