/* ChaCha, HChaCha and BLAKE2s library code against RFC 8439, the XChaCha draft and RFC 7693. */
#include <crypto/blake2s.h>
#include <crypto/chacha.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>

#include <vatok_host/shim.h>

#include "vectors.h"

using namespace cryptotest;

namespace {

void chacha_state(u32 *st, const std::vector<u8> &key, u32 counter, const std::vector<u8> &nonce)
{
	st[0] = 0x61707865;
	st[1] = 0x3320646e;
	st[2] = 0x79622d32;
	st[3] = 0x6b206574;
	for (int i = 0; i < 8; i++)
		st[4 + i] = get_unaligned_le32(key.data() + 4 * i);
	st[12] = counter;
	for (int i = 0; i < 3; i++)
		st[13 + i] = get_unaligned_le32(nonce.data() + 4 * i);
}

TEST(ChachaLib, BlockFunctionVectorAndCounter)
{
	u32 st[16];
	chacha_state(st, unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), 1,
		     unhex("000000090000004a00000000"));
	u8 out[65];
	chacha_block_generic(st, out + 1, 20);	/* unaligned stream */
	EXPECT_EQ(hex(out + 1, 64), "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
				    "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e");
	EXPECT_EQ(st[12], 2u);

	st[12] = 0xffffffff;
	u32 w13 = st[13];
	chacha_block_generic(st, out, 20);
	EXPECT_EQ(st[12], 0u);
	EXPECT_EQ(st[13], w13);
}

TEST(ChachaLib, HChachaVector)
{
	u32 st[16], out[8];
	auto key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
	auto nonce = unhex("000000090000004a0000000031415927");
	chacha_state(st, key, get_unaligned_le32(nonce.data()), std::vector<u8>(nonce.begin() + 4, nonce.end()));
	u32 copy[16];
	memcpy(copy, st, sizeof(st));
	hchacha_block_generic(st, out, 20);
	u8 bytes_out[32];
	for (int i = 0; i < 8; i++)
		put_unaligned_le32(out[i], bytes_out + 4 * i);
	EXPECT_EQ(hex(bytes_out, 32), "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");
	EXPECT_EQ(memcmp(copy, st, sizeof(st)), 0);
}

/* No rounds at all: each output word is the state word doubled, with one warning. */
TEST(ChachaLib, OddRoundCountsWarnOnce)
{
	vatok_host::reset_warnings();
	u32 st[16];
	for (int i = 0; i < 16; i++)
		st[i] = 0x01010101u * (u32)i;
	u8 out[64];
	chacha_block_generic(st, out, 0);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(get_unaligned_le32(out + 4 * i), 2 * 0x01010101u * (u32)i);
	chacha_block_generic(st, out, 8);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	vatok_host::reset_warnings();
}

std::string b2s(const std::vector<u8> &in, size_t outlen = 32, const std::vector<u8> &key = {})
{
	u8 out[32];
	blake2s(out, in.data(), key.data(), outlen, in.size(), key.size());
	return hex(out, outlen);
}

TEST(Blake2sLib, Rfc7693AndKeyedVectors)
{
	EXPECT_EQ(b2s(bytes("abc")), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
	EXPECT_EQ(b2s({}), "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9");
	/* The reference keyed test: key 00..1f, empty message. */
	std::vector<u8> key(32);
	for (int i = 0; i < 32; i++)
		key[i] = (u8)i;
	EXPECT_EQ(b2s({}, 32, key), "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49");
}

TEST(Blake2sLib, SelfTestPasses)
{
	EXPECT_TRUE(blake2s_selftest());
}

TEST(Blake2sLib, LastBlockIsHeldBack)
{
	struct blake2s_state s;
	auto m = pattern(130);
	blake2s_init(&s, 32);
	blake2s_update(&s, m.data(), 64);
	EXPECT_EQ(s.buflen, 64u);
	EXPECT_EQ(s.t[0], 0u);
	blake2s_update(&s, m.data() + 64, 1);
	EXPECT_EQ(s.buflen, 1u);
	EXPECT_EQ(s.t[0], 64u);

	/* A keyed state hashes its key block even for an empty message. */
	blake2s_init_key(&s, 32, m.data(), 16);
	EXPECT_EQ(s.buflen, 64u);
	u8 out[32];
	blake2s_final(&s, out);
	const u8 *raw = (const u8 *)&s;
	for (size_t i = 0; i < sizeof(s); i++)
		ASSERT_EQ(raw[i], 0);
}

TEST(Blake2sLib, AnySplitMatchesOneShot)
{
	auto m = pattern(200);
	std::string want = b2s(m);
	for (size_t cut = 0; cut <= m.size(); cut++) {
		struct blake2s_state s;
		u8 out[32];
		blake2s_init(&s, 32);
		blake2s_update(&s, m.data(), cut);
		blake2s_update(&s, m.data() + cut, m.size() - cut);
		blake2s_final(&s, out);
		ASSERT_EQ(hex(out, 32), want) << cut;
	}
}

} // namespace
