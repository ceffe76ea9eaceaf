/* Bitmaps: whole-bitmap logic, shifts, regions, conversions, searches and text forms. */
#include <vatok/bitmap.h>
#include <vatok/errno.h>
#include <vatok_host/device.h>
#include <vatok_host/shim.h>

namespace {

std::vector<unsigned int> bits_of(const unsigned long *map, unsigned int nbits)
{
	std::vector<unsigned int> v;
	unsigned int bit;

	for_each_set_bit(bit, map, nbits)
		v.push_back(bit);
	return v;
}

std::string list_of(const unsigned long *map, int nbits)
{
	char buf[512];
	bitmap_scnprintf_list(buf, sizeof(buf), map, nbits);
	return buf;
}

std::string mask_of(const unsigned long *map, int nbits)
{
	char buf[512];
	bitmap_scnprintf_mask(buf, sizeof(buf), map, nbits);
	return buf;
}

} // namespace

TEST(Bitmap, ParselistGrammar)
{
	struct {
		const char *text;
		int nbits;
		int ret;
		const char *list; /* expected result as a list, when ret == 0 */
	} cases[] = {
		{ "", 32, 0, "" },
		{ " ,\t, ", 32, 0, "" },
		{ "0-3,8", 32, 0, "0-3,8" },
		{ "0-9:2/5", 32, 0, "0-1,5-6" },
		{ "N", 32, 0, "31" },
		{ "all:1/2", 8, 0, "0,2,4,6" },
		{ "ALL", 32, 0, "0-31" },
		{ "0-3\n5", 32, 0, "0-3" },
		{ "0-31:0/4", 32, 0, "" },
		{ "2-N:3/8", 20, 0, "2-4,10-12,18-19" },
		{ "1\xa0" "3", 8, 0, "1,3" },
		{ "0-3:1/2,7", 8, 0, "0,2,7" },
		{ "3-1", 32, -EINVAL, nullptr },
		{ "0-31:5/4", 32, -EINVAL, nullptr },
		{ "0-31:1/0", 32, -EINVAL, nullptr },
		{ "32", 32, -ERANGE, nullptr },
		{ "0-32", 32, -ERANGE, nullptr },
		{ "4294967296", 32, -EOVERFLOW, nullptr },
		{ "99999999999999999999999", 32, -EOVERFLOW, nullptr },
		{ "4294967295", 32, -ERANGE, nullptr },
		{ "5:1/2", 32, -EINVAL, nullptr },
		{ "n", 32, -EINVAL, nullptr },
		{ "-3", 32, -EINVAL, nullptr },
		{ "1-", 32, -EINVAL, nullptr },
		{ "0-3:1", 32, -EINVAL, nullptr },
		{ "0-3:1/", 32, -EINVAL, nullptr },
		{ "1x", 32, -EINVAL, nullptr },
	};
	for (auto &c : cases) {
		DECLARE_BITMAP(map, 64);
		memset(map, 0xa5, sizeof(map));
		EXPECT_EQ(bitmap_parselist(c.text, map, c.nbits), c.ret) << c.text;
		if (c.list)
			EXPECT_EQ(list_of(map, c.nbits), c.list) << c.text;
	}
}

TEST(Bitmap, ParselistKeepsRegionsBeforeError)
{
	DECLARE_BITMAP(map, 32);
	EXPECT_EQ(bitmap_parselist("0,junk", map, 32), -EINVAL);
	EXPECT_EQ(list_of(map, 32), "0");
}

TEST(Bitmap, ParselistLarge)
{
	DECLARE_BITMAP(map, 200);
	ASSERT_EQ(bitmap_parselist("60-70,127-128,199", map, 200), 0);
	EXPECT_EQ(list_of(map, 200), "60-70,127-128,199");
	EXPECT_EQ(bitmap_weight(map, 200), 14u);
}

TEST(Bitmap, ParseMask)
{
	struct {
		const char *text;
		unsigned int len;
		int nbits;
		int ret;
		const char *list;
	} cases[] = {
		{ "1,00000000", UINT_MAX, 64, 0, "32" },
		{ "123456789", UINT_MAX, 64, -EOVERFLOW, nullptr },
		{ "ff,ff,ff", UINT_MAX, 64, -EOVERFLOW, nullptr },
		{ "10,00000000", UINT_MAX, 36, -EOVERFLOW, nullptr },
		{ "f,00000000", UINT_MAX, 36, 0, "32-35" },
		{ "FF", UINT_MAX, 64, 0, "0-7" },
		{ " ,ff, \n", UINT_MAX, 64, 0, "0-7" },
		{ "1,2", UINT_MAX, 64, 0, "1,32" },
		{ "", UINT_MAX, 64, 0, "" },
		{ "ffg", UINT_MAX, 64, -EINVAL, nullptr },
		{ "ff\n1", UINT_MAX, 64, 0, "0-7" },
		{ "ff,3", 2, 64, 0, "0-7" },
		{ "00000001,00000000,00000003", UINT_MAX, 96, 0, "0-1,64" },
		{ "80000000,00000000", UINT_MAX, 64, 0, "63" },
		{ "1,00000000", UINT_MAX, 32, -EOVERFLOW, nullptr },
	};
	for (auto &c : cases) {
		DECLARE_BITMAP(map, 128);
		memset(map, 0xa5, sizeof(map));
		EXPECT_EQ(bitmap_parse(c.text, c.len, map, c.nbits), c.ret) << c.text;
		if (c.list)
			EXPECT_EQ(list_of(map, c.nbits), c.list) << c.text;
	}
}

TEST(Bitmap, PrintForms)
{
	DECLARE_BITMAP(map, 128) = {};
	__set_bit(7, map);
	EXPECT_EQ(mask_of(map, 8), "80");
	bitmap_zero(map, 128);
	__set_bit(32, map);
	EXPECT_EQ(mask_of(map, 33), "1,00000000");
	bitmap_zero(map, 128);
	__set_bit(0, map);
	__set_bit(35, map);
	EXPECT_EQ(mask_of(map, 40), "08,00000001");
	EXPECT_EQ(mask_of(map, 0), "");
	EXPECT_EQ(mask_of(map, -5), "");
	/* Bits past nbits in the top chunk are not printed. */
	map[0] = ~0UL;
	EXPECT_EQ(mask_of(map, 4), "f");
	EXPECT_EQ(mask_of(map, 64), "ffffffff,ffffffff");

	bitmap_zero(map, 128);
	for (unsigned int b : { 0, 1, 2, 5, 7, 8 })
		__set_bit(b, map);
	EXPECT_EQ(list_of(map, 128), "0-2,5,7-8");
	bitmap_set(map, 60, 10);
	__set_bit(127, map);
	EXPECT_EQ(list_of(map, 128), "0-2,5,7-8,60-69,127");
	EXPECT_EQ(list_of(map, 127), "0-2,5,7-8,60-69");
	bitmap_zero(map, 128);
	EXPECT_EQ(list_of(map, 128), "");
}

TEST(Bitmap, PrintRoundTrips)
{
	std::mt19937 rng(5);
	for (int round = 0; round < 50; round++) {
		int nbits = 1 + rng() % 200;
		DECLARE_BITMAP(a, 256) = {};
		DECLARE_BITMAP(b, 256);
		for (int i = 0; i < nbits; i++)
			if (rng() % 3 == 0)
				__set_bit(i, a);
		ASSERT_EQ(bitmap_parselist(list_of(a, nbits).c_str(), b, nbits), 0);
		EXPECT_TRUE(bitmap_equal(a, b, nbits)) << list_of(a, nbits);
		ASSERT_EQ(bitmap_parse(mask_of(a, nbits).c_str(), UINT_MAX, b, nbits), 0);
		EXPECT_TRUE(bitmap_equal(a, b, nbits)) << mask_of(a, nbits);
	}
}

TEST(Bitmap, PrintToPagebufAndBuf)
{
	alignas(4096) static char page[8192];
	DECLARE_BITMAP(map, 64) = {};
	bitmap_set(map, 1, 3);

	EXPECT_EQ(bitmap_print_to_pagebuf(true, page, map, 64), 4);
	EXPECT_STREQ(page, "1-3\n");
	EXPECT_EQ(bitmap_print_to_pagebuf(false, page, map, 64), 18);
	EXPECT_STREQ(page, "00000000,0000000e\n");
	/* Only the bytes up to the end of the page are used. */
	char *tail = page + 4096 - 3;
	EXPECT_EQ(bitmap_print_to_pagebuf(true, tail, map, 64), 2);
	EXPECT_STREQ(tail, "1-");

	char out[32];
	/* "1-3\n" plus its NUL: 5 bytes, read in pieces. */
	EXPECT_EQ(bitmap_print_list_to_buf(out, map, 64, 0, 2), 2);
	EXPECT_EQ(std::string(out, 2), "1-");
	EXPECT_EQ(bitmap_print_list_to_buf(out, map, 64, 2, 10), 3);
	EXPECT_EQ(std::string(out, 3), std::string("3\n\0", 3));
	EXPECT_EQ(bitmap_print_list_to_buf(out, map, 64, 5, 10), 0);
	EXPECT_EQ(bitmap_print_list_to_buf(out, map, 64, 6, 10), 0);
	EXPECT_EQ(bitmap_print_bitmask_to_buf(out, map, 64, 9, 32), 10);
	EXPECT_STREQ(out, "0000000e\n");

	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(bitmap_print_list_to_buf(out, map, 64, 0, 10), -ENOMEM);
	vatok_host::reset_allocation_failures();
}

TEST(Bitmap, UserForms)
{
	DECLARE_BITMAP(map, 64);
	const char text[] = "1-2,9garbage";
	/* Only ulen bytes are taken. */
	EXPECT_EQ(bitmap_parselist_user((const char __user *)text, 5, map, 64), 0);
	EXPECT_EQ(list_of(map, 64), "1-2,9");
	EXPECT_EQ(bitmap_parse_user((const char __user *)"f0", 2, map, 64), 0);
	EXPECT_EQ(list_of(map, 64), "4-7");
}

TEST(Bitmap, WholeBitmapOps)
{
	const unsigned int n = 100;
	DECLARE_BITMAP(a, 128);
	DECLARE_BITMAP(b, 128);
	DECLARE_BITMAP(d, 128);

	/* Tails hold junk that must never change a result. */
	memset(a, 0, sizeof(a));
	memset(b, 0, sizeof(b));
	a[1] = b[1] = ~0UL << 36;
	bitmap_set(a, 10, 20);
	bitmap_set(b, 25, 10);

	EXPECT_TRUE(bitmap_and(d, a, b, n));
	EXPECT_EQ(bits_of(d, 128), (std::vector<unsigned int>{ 25, 26, 27, 28, 29 }));
	EXPECT_EQ(d[1], 0u) << "tail cleared";
	EXPECT_TRUE(bitmap_andnot(d, a, b, n));
	EXPECT_EQ(bitmap_weight(d, n), 15u);
	EXPECT_EQ(d[1], 0u);
	EXPECT_TRUE(bitmap_intersects(a, b, n));
	EXPECT_FALSE(bitmap_subset(a, b, n));
	EXPECT_TRUE(bitmap_subset(d, a, n));
	EXPECT_EQ(bitmap_weight_and(a, b, n), 5u);
	EXPECT_EQ(bitmap_weight(a, n), 20u);

	bitmap_or(d, a, b, n);
	EXPECT_EQ(list_of(d, n), "10-34");
	EXPECT_TRUE(bitmap_or_equal(a, b, d, n));
	bitmap_xor(d, a, b, n);
	EXPECT_EQ(list_of(d, n), "10-24,30-34");
	bitmap_complement(d, a, n);
	EXPECT_EQ(list_of(d, n), "0-9,30-99");

	DECLARE_BITMAP(c, 128);
	memcpy(c, a, sizeof(c));
	c[1] ^= 1UL << 40; /* differs only in the tail */
	EXPECT_TRUE(bitmap_equal(a, c, n));
	c[1] ^= 1UL << 35; /* bit 99 */
	EXPECT_FALSE(bitmap_equal(a, c, n));

	DECLARE_BITMAP(m, 128) = {};
	bitmap_set(m, 0, 15);
	bitmap_replace(d, a, b, m, n);
	EXPECT_EQ(list_of(d, n), "15-29");

	EXPECT_FALSE(bitmap_empty(a, n));
	bitmap_zero(d, n);
	d[1] = ~0UL << 36;
	EXPECT_TRUE(bitmap_empty(d, n));
	bitmap_fill(d, n);
	EXPECT_TRUE(bitmap_full(d, n));
	__clear_bit(99, d);
	EXPECT_FALSE(bitmap_full(d, n));
}

TEST(Bitmap, SetClearRanges)
{
	DECLARE_BITMAP(map, 256) = {};
	struct { unsigned int start, len; } ranges[] = { { 0, 0 }, { 0, 1 }, { 63, 2 }, { 64, 64 }, { 130, 100 }, { 5, 59 } };
	for (auto &r : ranges) {
		bitmap_zero(map, 256);
		__bitmap_set(map, r.start, r.len);
		EXPECT_EQ(bitmap_weight(map, 256), r.len);
		if (r.len) {
			EXPECT_EQ(find_first_bit(map, 256), r.start);
			EXPECT_EQ(find_last_bit(map, 256), r.start + r.len - 1);
		}
		bitmap_fill(map, 256);
		__bitmap_clear(map, r.start, r.len);
		EXPECT_EQ(bitmap_weight(map, 256), 256 - r.len);
		if (r.len)
			EXPECT_EQ(find_first_zero_bit(map, 256), r.start);
	}
}

TEST(Bitmap, Shifts)
{
	std::mt19937 rng(1);
	for (unsigned int nbits : { 1u, 63u, 64u, 65u, 130u, 192u }) {
		for (unsigned int shift : { 0u, 1u, 31u, 63u, 64u, 65u, 129u, 200u }) {
			DECLARE_BITMAP(src, 192);
			DECLARE_BITMAP(dst, 192);
			for (auto &w : src)
				w = ((unsigned long)rng() << 32) | rng();
			memcpy(dst, src, sizeof(src));
			__bitmap_shift_right(dst, dst, shift, nbits);
			for (unsigned int i = 0; i < nbits; i++) {
				bool want = i + shift < nbits && test_bit(i + shift, src);
				ASSERT_EQ(test_bit(i, dst), want) << nbits << " >> " << shift << " bit " << i;
			}
			memcpy(dst, src, sizeof(src));
			__bitmap_shift_left(dst, dst, shift, nbits);
			for (unsigned int i = 0; i < nbits; i++) {
				bool want = i >= shift && test_bit(i - shift, src);
				ASSERT_EQ(test_bit(i, dst), want) << nbits << " << " << shift << " bit " << i;
			}
		}
	}
}

TEST(Bitmap, Cut)
{
	DECLARE_BITMAP(src, 128) = {};
	DECLARE_BITMAP(dst, 128);
	ASSERT_EQ(bitmap_parselist("0-3,10-12,60-70,127", src, 128), 0);
	bitmap_cut(dst, src, 2, 9, 128);
	/* 0-1 stay, 2-10 go, everything above moves down by 9. */
	EXPECT_EQ(list_of(dst, 119), "0-3,51-61,118");
	bitmap_cut(src, src, 64, 1, 128); /* in place, at a word edge */
	EXPECT_EQ(list_of(src, 127), "0-3,10-12,60-69,126");
}

TEST(Bitmap, Remapping)
{
	DECLARE_BITMAP(old, 64) = {};
	DECLARE_BITMAP(nw, 64) = {};
	DECLARE_BITMAP(src, 64) = {};
	DECLARE_BITMAP(dst, 64);
	ASSERT_EQ(bitmap_parselist("4-7", old, 16), 0);
	ASSERT_EQ(bitmap_parselist("12-13", nw, 16), 0);
	ASSERT_EQ(bitmap_parselist("1,5,7", src, 16), 0);

	EXPECT_EQ(bitmap_pos_to_ord(old, 6, 16), 2);
	EXPECT_EQ(bitmap_pos_to_ord(old, 3, 16), -1);
	EXPECT_EQ(bitmap_pos_to_ord(old, 20, 16), -1);

	/* 5 is old's 1st bit -> 13; 7 is its 3rd -> 3 mod 2 = 1 -> 13; 1 is unmapped. */
	bitmap_remap(dst, src, old, nw, 16);
	EXPECT_EQ(list_of(dst, 16), "1,13");
	EXPECT_EQ(bitmap_bitremap(6, old, nw, 16), 12);
	EXPECT_EQ(bitmap_bitremap(2, old, nw, 16), 2);

	/* onto: orig {0,2} relative to relmap {4,5,6,7} is {4,6}. */
	DECLARE_BITMAP(orig, 64) = {};
	ASSERT_EQ(bitmap_parselist("0,2", orig, 16), 0);
	bitmap_onto(dst, orig, old, 16);
	EXPECT_EQ(list_of(dst, 16), "4,6");

	bitmap_fold(dst, src, 4, 16);
	EXPECT_EQ(list_of(dst, 16), "1,3");
}

TEST(Bitmap, Regions)
{
	DECLARE_BITMAP(map, 256) = {};
	EXPECT_EQ(bitmap_find_free_region(map, 256, 2), 0);
	EXPECT_EQ(bitmap_find_free_region(map, 256, 2), 4);
	EXPECT_EQ(bitmap_find_free_region(map, 256, 7), 128);
	EXPECT_EQ(bitmap_weight(map, 256), 136u);
	EXPECT_EQ(bitmap_find_free_region(map, 256, 7), -ENOMEM);
	bitmap_release_region(map, 128, 7);
	EXPECT_EQ(bitmap_weight(map, 256), 8u);

	__set_bit(70, map);
	DECLARE_BITMAP(before, 256);
	bitmap_copy(before, map, 256);
	EXPECT_EQ(bitmap_allocate_region(map, 64, 3), -EBUSY);
	EXPECT_TRUE(bitmap_equal(before, map, 256));
	EXPECT_EQ(bitmap_allocate_region(map, 72, 3), 0);
	EXPECT_EQ(list_of(map, 256), "0-7,70,72-79");
	/* Odd size: the last whole region that fits is used, never past bits. */
	DECLARE_BITMAP(small, 64) = {};
	EXPECT_EQ(bitmap_find_free_region(small, 7, 2), 0);
	EXPECT_EQ(bitmap_find_free_region(small, 7, 2), -ENOMEM);
}

TEST(Bitmap, ZeroArea)
{
	DECLARE_BITMAP(map, 128) = {};
	bitmap_set(map, 0, 3);
	bitmap_set(map, 10, 1);
	EXPECT_EQ(bitmap_find_next_zero_area(map, 128, 0, 4, 0), 3u);
	EXPECT_EQ(bitmap_find_next_zero_area(map, 128, 0, 8, 0), 11u);
	EXPECT_EQ(bitmap_find_next_zero_area(map, 128, 0, 4, 3), 4u);
	EXPECT_EQ(bitmap_find_next_zero_area_off(map, 128, 0, 4, 7, 2), 6u);
	EXPECT_GT(bitmap_find_next_zero_area(map, 128, 0, 200, 0), 128u);
	bitmap_fill(map, 128);
	EXPECT_GT(bitmap_find_next_zero_area(map, 128, 0, 1, 0), 128u);
}

TEST(Bitmap, Arr32)
{
	u32 in[5] = { 0x11111111, 0x22222222, 0x33333333, 0x44444444, 0xffffffff };
	DECLARE_BITMAP(map, 192);
	memset(map, 0xff, sizeof(map));
	bitmap_from_arr32(map, in, 136);
	EXPECT_EQ(map[0], 0x2222222211111111UL);
	EXPECT_EQ(map[1], 0x4444444433333333UL);
	EXPECT_EQ(map[2], 0xffUL);

	u32 out[6];
	memset(out, 0xaa, sizeof(out));
	bitmap_to_arr32(out, map, 136);
	EXPECT_EQ(out[3], 0x44444444u);
	EXPECT_EQ(out[4], 0xffu);
	EXPECT_EQ(out[5], 0xaaaaaaaau) << "only ceil(nbits/32) elements written";
	map[0] = ~0UL;
	bitmap_to_arr32(out, map, 40);
	EXPECT_EQ(out[1], 0xffu);
	bitmap_to_arr32(out, map, 32);
	EXPECT_EQ(out[0], 0xffffffffu);
}

TEST(Bitmap, Alloc)
{
	unsigned long *m = bitmap_zalloc(1000, GFP_KERNEL);
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(bitmap_empty(m, 1000));
	bitmap_free(m);
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(bitmap_alloc(10, GFP_KERNEL), nullptr);
	vatok_host::reset_allocation_failures();
}

/* Device-managed bitmaps go with the device; a failed allocation leaves nothing registered. */
TEST(Bitmap, DeviceManaged)
{
	long live = vatok_host::live_allocations();
	struct device *dev = vatok_host::new_device();
	unsigned long *z = devm_bitmap_zalloc(dev, 300, GFP_KERNEL);
	ASSERT_NE(z, nullptr);
	EXPECT_TRUE(bitmap_empty(z, 300));
	unsigned long *a = devm_bitmap_alloc(dev, 64, GFP_KERNEL);
	ASSERT_NE(a, nullptr);
	bitmap_fill(a, 64);
	for (long n : { 0L, 1L }) {
		vatok_host::fail_allocations_after(n);
		EXPECT_EQ(devm_bitmap_alloc(dev, 10, GFP_KERNEL), nullptr) << n;
		vatok_host::reset_allocation_failures();
	}
	EXPECT_EQ(vatok_host::live_allocations(), live + 4);
	vatok_host::release_device(dev);
	EXPECT_EQ(vatok_host::live_allocations(), live);
}
