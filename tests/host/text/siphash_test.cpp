/* SipHash against the published vectors, and the fixed-shape forms against the byte form. */
#include <vatok/siphash.h>

TEST(Siphash, PublishedVectors)
{
	/* Key 00..0f, message 00 01 .. (len - 1). */
	static const u64 vectors[] = {
		0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d,
		0xcf2794e0277187b7, 0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137,
		0x93f5f5799a932462, 0x9e0082df0ba9e4b0, 0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7,
		0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee, 0xa129ca6149be45e5,
		0x3f2acc7f57c29bdb,
	};
	siphash_key_t key;
	u8 in[64 + 8];
	for (int i = 0; i < 16; i++)
		((u8 *)key.key)[i] = i;
	for (int i = 0; i < 64; i++)
		in[i] = i;
	for (size_t len = 0; len < sizeof(vectors) / sizeof(vectors[0]); len++) {
		EXPECT_EQ(__siphash_unaligned(in, len, &key), vectors[len]) << len;
		/* Any alignment. */
		u8 shifted[24];
		std::copy_n(in, len, shifted + 3);
		EXPECT_EQ(__siphash_unaligned(shifted + 3, len, &key), vectors[len]) << len;
	}
	EXPECT_EQ(__siphash_unaligned(in, 63, &key), 0x958a324ceb064572ULL);
}

TEST(Siphash, FixedShapesMatchBytes)
{
	siphash_key_t key = {{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL}};
	hsiphash_key_t hkey = {{0x1111, 0x2222}};
	u64 a = 0x0123456789abcdefULL, b = 0xfedcba9876543210ULL, c = 42, d = 7;
	u64 words[4] = {a, b, c, d};
	EXPECT_EQ(siphash_1u64(a, &key), __siphash_unaligned(words, 8, &key));
	EXPECT_EQ(siphash_2u64(a, b, &key), __siphash_unaligned(words, 16, &key));
	EXPECT_EQ(siphash_3u64(a, b, c, &key), __siphash_unaligned(words, 24, &key));
	EXPECT_EQ(siphash_4u64(a, b, c, d, &key), __siphash_unaligned(words, 32, &key));
	u32 x = 0xdeadbeef, y = 0x12345678, z = 0x0badcafe;
	u32 w32[4] = {x, y, z, 5};
	EXPECT_EQ(siphash_1u32(x, &key), __siphash_unaligned(w32, 4, &key));
	EXPECT_EQ(siphash_3u32(x, y, z, &key), __siphash_unaligned(w32, 12, &key));
	EXPECT_EQ(hsiphash_1u32(x, &hkey), __hsiphash_unaligned(w32, 4, &hkey));
	EXPECT_EQ(hsiphash_2u32(x, y, &hkey), __hsiphash_unaligned(w32, 8, &hkey));
	EXPECT_EQ(hsiphash_3u32(x, y, z, &hkey), __hsiphash_unaligned(w32, 12, &hkey));
	EXPECT_EQ(hsiphash_4u32(x, y, z, 5, &hkey), __hsiphash_unaligned(w32, 16, &hkey));
	/* The 1-3 variant, computed by an independent implementation. */
	hsiphash_key_t k016 = {{0x0706050403020100UL, 0x0f0e0d0c0b0a0908UL}};
	u8 in[16];
	for (int i = 0; i < 16; i++)
		in[i] = i;
	EXPECT_EQ(__hsiphash_unaligned(in, 7, &k016), 0x9bb11140u);
	EXPECT_EQ(__hsiphash_unaligned(in, 16, &k016), 0x7d908b66u);
}
