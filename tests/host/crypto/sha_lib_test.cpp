/* SHA-1, SHA-224/256 and SHA-384/512 library code against the published vectors. */
#include <crypto/sha1.h>
#include <crypto/sha2.h>
#include <vatok/string.h>

#include "vectors.h"

using namespace cryptotest;

namespace {

/* SHA-1 with the caller's own buffering and padding, as its users do. */
std::string sha1_hex(const std::vector<u8> &msg)
{
	u32 digest[5], ws[SHA1_WORKSPACE_WORDS];
	sha1_init(digest);
	std::vector<u8> m = msg;
	u64 bits = (u64)msg.size() * 8;
	m.push_back(0x80);
	while (m.size() % 64 != 56)
		m.push_back(0);
	for (int i = 7; i >= 0; i--)
		m.push_back((u8)(bits >> (8 * i)));
	for (size_t off = 0; off < m.size(); off += 64)
		sha1_transform(digest, m.data() + off, ws);
	u8 out[20];
	for (int i = 0; i < 5; i++)
		for (int j = 0; j < 4; j++)
			out[4 * i + j] = (u8)(digest[i] >> (24 - 8 * j));
	return hex(out, 20);
}

std::string sha256_hex(const std::vector<u8> &msg, bool is224 = false)
{
	struct sha256_state s;
	u8 out[32];
	if (is224)
		sha224_init(&s);
	else
		sha256_init(&s);
	sha256_update(&s, msg.data(), msg.size());
	if (is224) {
		sha224_final(&s, out);
		return hex(out, 28);
	}
	sha256_final(&s, out);
	return hex(out, 32);
}

std::string sha512_hex(const std::vector<u8> &msg, bool is384 = false)
{
	struct sha512_state s;
	u8 out[64];
	if (is384)
		sha384_init(&s);
	else
		sha512_init(&s);
	sha512_state_update(&s, msg.data(), msg.size());
	sha512_state_final(&s, out, is384 ? 48 : 64);
	return hex(out, is384 ? 48 : 64);
}

const char msg448[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const char msg896[] = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

TEST(ShaLib, PublishedVectors)
{
	struct {
		const char *msg;
		const char *sha1, *sha224, *sha256, *sha384, *sha512;
	} cases[] = {
		{ "abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
		  "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7",
		  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
		  "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7",
		  "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f" },
		{ msg448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
		  "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525",
		  "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
		  "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1fe3c8452b",
		  "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445" },
		{ msg896, "a49b2446a02c645bf419f995b67091253a04a259",
		  "c97ca9a559850ce97a04a96def6d99a9e0e0e2ab14e6b8df265fc0b3",
		  "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
		  "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039",
		  "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909" },
	};
	for (auto &c : cases) {
		auto m = bytes(c.msg);
		EXPECT_EQ(sha1_hex(m), c.sha1) << c.msg;
		EXPECT_EQ(sha256_hex(m, true), c.sha224) << c.msg;
		EXPECT_EQ(sha256_hex(m), c.sha256) << c.msg;
		EXPECT_EQ(sha512_hex(m, true), c.sha384) << c.msg;
		EXPECT_EQ(sha512_hex(m), c.sha512) << c.msg;
	}
}

TEST(ShaLib, EmptyMessageConstants)
{
	std::vector<u8> e;
	EXPECT_EQ(sha1_hex(e), hex(sha1_zero_message_hash, 20));
	EXPECT_EQ(sha256_hex(e, true), hex(sha224_zero_message_hash, 28));
	EXPECT_EQ(sha256_hex(e), hex(sha256_zero_message_hash, 32));
	EXPECT_EQ(sha512_hex(e, true), hex(sha384_zero_message_hash, 48));
	EXPECT_EQ(sha512_hex(e), hex(sha512_zero_message_hash, 64));
}

TEST(ShaLib, MillionA)
{
	std::vector<u8> m(1000000, 'a');
	EXPECT_EQ(sha256_hex(m), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
	EXPECT_EQ(sha512_hex(m),
		  "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b");
}

/* Any split of a message into two updates, across the padding limits, gives the one-shot digest. */
TEST(ShaLib, SplitUpdatesAndPaddingLimits)
{
	for (size_t len : { 0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 200, 256 }) {
		auto m = pattern(len, (u32)len);
		std::string want256 = sha256_hex(m), want512 = sha512_hex(m);
		for (size_t cut = 0; cut <= len; cut++) {
			struct sha256_state s;
			u8 out[32];
			sha256_init(&s);
			sha256_update(&s, m.data(), cut);
			sha256_update(&s, m.data() + cut, len - cut);
			sha256_final(&s, out);
			ASSERT_EQ(hex(out, 32), want256) << len << "/" << cut;

			struct sha512_state t;
			u8 out5[64];
			sha512_init(&t);
			sha512_state_update(&t, m.data(), cut);
			sha512_state_update(&t, m.data() + cut, len - cut);
			sha512_state_final(&t, out5, 64);
			ASSERT_EQ(hex(out5, 64), want512) << len << "/" << cut;
		}
	}
}

TEST(ShaLib, FinalWritesExactlyTheDigestAndWipes)
{
	struct sha256_state s;
	u8 out[40];
	memset(out, 0xa5, sizeof(out));
	sha224_init(&s);
	sha224_update(&s, (const u8 *)"abc", 3);
	sha224_final(&s, out);
	for (int i = 28; i < 40; i++)
		EXPECT_EQ(out[i], 0xa5);
	const u8 *raw = (const u8 *)&s;
	for (size_t i = 0; i < sizeof(s); i++)
		ASSERT_EQ(raw[i], 0) << i;

	struct sha512_state t;
	u8 out5[72];
	memset(out5, 0xa5, sizeof(out5));
	sha384_init(&t);
	sha512_state_update(&t, (const u8 *)"abc", 3);
	sha512_state_final(&t, out5, 48);
	for (int i = 48; i < 72; i++)
		EXPECT_EQ(out5[i], 0xa5);
	raw = (const u8 *)&t;
	for (size_t i = 0; i < sizeof(t); i++)
		ASSERT_EQ(raw[i], 0) << i;
}

/* sha256_update holds up to 63 bytes without compressing. */
TEST(ShaLib, Sha256BuffersPartialBlock)
{
	struct sha256_state s;
	sha256_init(&s);
	u32 before[8];
	memcpy(before, s.state, sizeof(before));
	auto m = pattern(63);
	sha256_update(&s, m.data(), 63);
	EXPECT_EQ(memcmp(before, s.state, sizeof(before)), 0);
	EXPECT_EQ(s.count, 63u);
	sha256_update(&s, m.data(), 1);
	EXPECT_NE(memcmp(before, s.state, sizeof(before)), 0);
}

/* The 128-bit byte count carries from the low word into the encoded length. */
TEST(ShaLib, Sha512CountCarries)
{
	struct sha512_state a;
	sha512_init(&a);
	a.count[0] = 0ULL - 128;	/* as if 2^64 - 128 bytes were hashed */
	auto m = pattern(200);
	sha512_state_update(&a, m.data(), 200);
	EXPECT_EQ(a.count[1], 1u);
	EXPECT_EQ(a.count[0], 72u);
	struct sha512_state b = a;
	b.count[1] = 0;	/* the same state without the carry */
	u8 x[64], y[64];
	sha512_state_final(&a, x, 64);
	sha512_state_final(&b, y, 64);
	EXPECT_NE(hex(x, 64), hex(y, 64));
}

} // namespace
