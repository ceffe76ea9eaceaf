/* GF(2^128) multiplication: identities, table variants against the bitwise form, and a GCM GHASH value. */
#include <crypto/gf128mul.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include <vatok_host/shim.h>

#include "vectors.h"

using namespace cryptotest;

namespace {

be128 elem_of(const std::vector<u8> &v)
{
	be128 e;
	memcpy(&e, v.data(), 16);
	return e;
}

std::string hexe(const be128 &e)
{
	return hex((const u8 *)&e, 16);
}

TEST(Gf128mul, IdentityElements)
{
	auto g = elem_of(pattern(16, 3));
	be128 one_lle = elem_of(unhex("80000000000000000000000000000000"));
	be128 one_bbe = elem_of(unhex("00000000000000000000000000000001"));
	be128 r = g;
	gf128mul_lle(&r, &one_lle);
	EXPECT_EQ(hexe(r), hexe(g));
	r = one_lle;
	gf128mul_lle(&r, &g);
	EXPECT_EQ(hexe(r), hexe(g));
	r = g;
	gf128mul_bbe(&r, &one_bbe);
	EXPECT_EQ(hexe(r), hexe(g));
}

TEST(Gf128mul, TablesAgreeWithBitwise)
{
	for (u32 seed = 0; seed < 20; seed++) {
		be128 g = elem_of(pattern(16, seed)), a = elem_of(pattern(16, seed + 100));
		struct gf128mul_4k *tl = gf128mul_init_4k_lle(&g);
		struct gf128mul_4k *tb = gf128mul_init_4k_bbe(&g);
		struct gf128mul_64k *t64 = gf128mul_init_64k_bbe(&g);
		ASSERT_TRUE(tl && tb && t64);

		be128 want = a, got = a;
		gf128mul_lle(&want, &g);
		gf128mul_4k_lle(&got, tl);
		EXPECT_EQ(hexe(got), hexe(want));

		want = a;
		gf128mul_bbe(&want, &g);
		got = a;
		gf128mul_4k_bbe(&got, tb);
		EXPECT_EQ(hexe(got), hexe(want));
		got = a;
		gf128mul_64k_bbe(&got, t64);
		EXPECT_EQ(hexe(got), hexe(want));

		kfree_sensitive(tl);
		kfree_sensitive(tb);
		gf128mul_free_64k(t64);
	}
}

/* x^8 in "ble" equals eight single steps. */
TEST(Gf128mul, X8BleIsEightDoublings)
{
	le128 a, b;
	auto p = pattern(16, 9);
	memcpy(&a, p.data(), 16);
	b = a;
	for (int i = 0; i < 8; i++)
		gf128mul_x_ble(&b, &b);
	gf128mul_x8_ble(&a, &a);
	EXPECT_EQ(hex((u8 *)&a, 16), hex((u8 *)&b, 16));
	/* The top bit wraps into 0x87 in the lowest byte. */
	le128 top = { 0, 1ULL << 63 }, r;
	gf128mul_x_ble(&r, &top);
	EXPECT_EQ(r.b, 0x87u);
	EXPECT_EQ(r.a, 0u);
}

/* GHASH of GCM test case 2: one ciphertext block and the lengths block under H. */
TEST(Gf128mul, GcmTestCase2Ghash)
{
	be128 h = elem_of(unhex("66e94bd4ef8a2c3b884cfa59ca342b2e"));
	be128 x = elem_of(unhex("0388dace60b6a392f328c2b971b2fe78"));
	be128 len = elem_of(unhex("00000000000000000000000000000080"));
	gf128mul_lle(&x, &h);
	be128_xor(&x, &x, &len);
	gf128mul_lle(&x, &h);
	EXPECT_EQ(hexe(x), "f38cbb1ad69223dcc3457ae5b6b0f885");
}

TEST(Gf128mul, SixtyFourKFreesEverythingWhenShort)
{
	long live = vatok_host::live_allocations();
	be128 g = elem_of(pattern(16));
	for (int fail_at = 0; fail_at < 17; fail_at++) {
		vatok_host::fail_allocations_after(fail_at);
		EXPECT_EQ(gf128mul_init_64k_bbe(&g), nullptr) << fail_at;
		vatok_host::reset_allocation_failures();
		EXPECT_EQ(vatok_host::live_allocations(), live);
	}
}

} // namespace
