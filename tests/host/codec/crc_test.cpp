/*
 * The CRCs against their published check values ("123456789"), CRC-32
 * against zlib's own crc32 on random data of every alignment, the shift and
 * combine identities, and the crypto-backed entry points switching from the
 * generic code to a transform.
 */
#include <vatok/crc-ccitt.h>
#include <vatok/crc-itu-t.h>
#include <vatok/crc-t10dif.h>
#include <vatok/crc16.h>
#include <vatok/crc32.h>
#include <vatok/crc32c.h>
#include <vatok/crc64.h>

#include <vatok_host/crypto.h>

/* zlib, built from its sources into the library with a z_ prefix. */
extern "C" unsigned long z_crc32(unsigned long crc, const unsigned char *buf, unsigned int len);

namespace {

const unsigned char check[] = "123456789";
constexpr size_t check_len = 9;

TEST(crc, published_check_values)
{
	EXPECT_EQ(crc32_le(~0u, check, check_len) ^ ~0u, 0xCBF43926u);
	EXPECT_EQ(crc32_be(~0u, check, check_len) ^ ~0u, 0xFC891918u);	/* CRC-32/BZIP2 */
	EXPECT_EQ(__crc32c_le(~0u, check, check_len) ^ ~0u, 0xE3069283u);
	EXPECT_EQ(crc16(0, check, check_len), 0xBB3D);
	EXPECT_EQ(crc_ccitt(0, check, check_len), 0x2189);		/* KERMIT */
	EXPECT_EQ(crc_ccitt_false(0xFFFF, check, check_len), 0x29B1);
	EXPECT_EQ(crc_itu_t(0, check, check_len), 0x31C3);
	EXPECT_EQ(crc_t10dif_generic(0, check, check_len), 0xD0DB);
	EXPECT_EQ(crc_t10dif(check, check_len), 0xD0DB);
	EXPECT_EQ(crc64_be(0, check, check_len), 0x6C40DF5F0B497347ull);	/* ECMA-182 */
	EXPECT_EQ(crc64_rocksoft_generic(0, check, check_len), 0xAE8B14860A799888ull);
	EXPECT_EQ(crc64_rocksoft(check, check_len), 0xAE8B14860A799888ull);

	EXPECT_EQ(crc32_le_base(~0u, check, check_len), crc32_le(~0u, check, check_len));
	EXPECT_EQ(crc32_be_base(~0u, check, check_len), crc32_be(~0u, check, check_len));
	EXPECT_EQ(__crc32c_le_base(~0u, check, check_len), __crc32c_le(~0u, check, check_len));
}

/* Bit-at-a-time references, to check the sliced tables on every path. */
u32 ref_reflected(u32 crc, const unsigned char *p, size_t len, u32 poly)
{
	while (len--) {
		crc ^= *p++;
		for (int k = 0; k < 8; k++)
			crc = (crc >> 1) ^ (crc & 1 ? poly : 0);
	}
	return crc;
}

u32 ref_be(u32 crc, const unsigned char *p, size_t len)
{
	while (len--) {
		crc ^= (u32)*p++ << 24;
		for (int k = 0; k < 8; k++)
			crc = (crc << 1) ^ (crc & 0x80000000u ? 0x04C11DB7u : 0);
	}
	return crc;
}

TEST(crc, crc32_matches_zlib_and_references_at_every_alignment)
{
	std::mt19937 rng(42);
	std::vector<unsigned char> buf(4096 + 16);
	for (auto &b : buf)
		b = (unsigned char)rng();

	for (size_t off = 0; off < 8; off++) {
		for (size_t len : { 0, 1, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000, 4096 }) {
			SCOPED_TRACE(testing::Message() << "offset " << off << " length " << len);
			const unsigned char *p = buf.data() + off;
			u32 seed = (u32)rng();
			/* zlib's crc32 applies the inversions itself. */
			EXPECT_EQ(crc32_le(~seed, p, len) ^ ~0u, (u32)z_crc32(seed, p, (unsigned int)len));
			EXPECT_EQ(__crc32c_le(seed, p, len), ref_reflected(seed, p, len, 0x82F63B78u));
			EXPECT_EQ(crc32_be(seed, p, len), ref_be(seed, p, len));
		}
	}
}

TEST(crc, zero_length_keeps_the_state)
{
	EXPECT_EQ(crc32_le(0x12345678u, check, 0), 0x12345678u);
	EXPECT_EQ(crc32_be(0x12345678u, check, 0), 0x12345678u);
	EXPECT_EQ(crc16(0xBEEF, check, 0), 0xBEEF);
	EXPECT_EQ(crc64_be(77, check, 0), 77u);
	/* The Rocksoft inversions cancel on an empty buffer too. */
	EXPECT_EQ(crc64_rocksoft_generic(77, check, 0), 77u);
}

TEST(crc, shift_combines_concatenated_buffers)
{
	std::mt19937 rng(7);
	std::vector<unsigned char> a(1000), b(777);
	for (auto &x : a)
		x = (unsigned char)rng();
	for (auto &x : b)
		x = (unsigned char)rng();
	for (size_t lb : { 0, 1, 2, 3, 4, 5, 100, 777 }) {
		SCOPED_TRACE(lb);
		u32 ca = crc32_le(~0u, a.data(), a.size());
		EXPECT_EQ(crc32_le(ca, b.data(), lb), crc32_le_shift(ca, lb) ^ crc32_le(0, b.data(), lb));
		EXPECT_EQ(crc32_le_combine(ca, crc32_le(0, b.data(), lb), lb), crc32_le(ca, b.data(), lb));
		u32 cc = __crc32c_le(~0u, a.data(), a.size());
		EXPECT_EQ(__crc32c_le(cc, b.data(), lb), __crc32c_le_shift(cc, lb) ^ __crc32c_le(0, b.data(), lb));
	}
}

TEST(crc, crypto_backed_entry_points_switch_from_the_generic_code)
{
	char buf[64];
	std::mt19937 rng(3);
	std::vector<unsigned char> data(513);
	for (auto &x : data)
		x = (unsigned char)rng();

	/* Nothing registered: start-up succeeds and the generic code serves. */
	vatok_host::crypto_make_unavailable("crct10dif");
	vatok_host::crypto_make_unavailable("crc64-rocksoft");
	EXPECT_EQ(crc_t10dif_mod_init(), 0);
	EXPECT_EQ(crc64_rocksoft_mod_init(), 0);
	EXPECT_EQ(crc_t10dif_transform_show(buf), 9);
	EXPECT_STREQ(buf, "fallback\n");
	EXPECT_EQ(crc_t10dif(data.data(), data.size()), crc_t10dif_generic(0, data.data(), data.size()));

	/* An implementation arrives: the notifier moves over to it. */
	int before = vatok_host::crypto_live_transforms();
	vatok_host::crypto_make_available("crct10dif", "crct10dif-generic");
	vatok_host::crypto_announce_loaded("crct10dif");
	crc_t10dif_transform_show(buf);
	EXPECT_STREQ(buf, "crct10dif-generic\n");
	EXPECT_EQ(crc_t10dif_update(0x1234, data.data(), data.size()),
		  crc_t10dif_generic(0x1234, data.data(), data.size()));
	EXPECT_EQ(vatok_host::crypto_live_transforms(), before + 1);

	/* A better one replaces it; the old transform is freed. */
	vatok_host::crypto_make_available("crct10dif", "crct10dif-pclmul");
	vatok_host::crypto_announce_loaded("crct10dif");
	crc_t10dif_transform_show(buf);
	EXPECT_STREQ(buf, "crct10dif-pclmul\n");
	EXPECT_EQ(vatok_host::crypto_live_transforms(), before + 1);

	/* Another algorithm's announcement leaves Rocksoft on its fallback. */
	crc64_rocksoft_transform_show(buf);
	EXPECT_STREQ(buf, "fallback\n");
	vatok_host::crypto_make_available("crc64-rocksoft", "crc64-rocksoft-generic");
	vatok_host::crypto_announce_loaded("crc64-rocksoft");
	EXPECT_EQ(crc64_rocksoft(check, check_len), 0xAE8B14860A799888ull);
	crc64_rocksoft_transform_show(buf);
	EXPECT_STREQ(buf, "crc64-rocksoft-generic\n");

	crc_t10dif_mod_fini();
	crc64_rocksoft_mod_fini();
	EXPECT_EQ(vatok_host::crypto_live_transforms(), before);
}

TEST(crc, crc32c_goes_through_its_transform)
{
	vatok_host::crypto_make_unavailable("crc32c");
	EXPECT_LT(libcrc32c_mod_init(), 0);

	vatok_host::crypto_make_available("crc32c", "crc32c-generic");
	ASSERT_EQ(libcrc32c_mod_init(), 0);
	EXPECT_STREQ(crc32c_impl(), "crc32c-generic");
	EXPECT_EQ(crc32c(~0u, check, check_len) ^ ~0u, 0xE3069283u);
	libcrc32c_mod_fini();
}

} // namespace
