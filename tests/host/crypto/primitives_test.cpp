/* Single-block ciphers, the scatterlist walker, request queues and byte helpers. */
#include <crypto/scatterwalk.h>

#include "crypto_fixture.h"

namespace crypto_test {
namespace {

/* A toy 16-byte block cipher: byte-wise XOR with the key plus the position. */
struct tblk_ctx {
	u8 key[32];
	unsigned int keylen;
};

std::atomic<int> misaligned_blocks;

void tblk_check(struct crypto_tfm *tfm, const void *a, const void *b)
{
	if (((unsigned long)a | (unsigned long)b) & crypto_tfm_alg_alignmask(tfm))
		misaligned_blocks++;
}

int tblk_setkey(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen)
{
	auto *ctx = (tblk_ctx *)crypto_tfm_ctx(tfm);
	tblk_check(tfm, key, nullptr);
	memcpy(ctx->key, key, keylen);
	ctx->keylen = keylen;
	return 0;
}

void tblk_encrypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	auto *ctx = (tblk_ctx *)crypto_tfm_ctx(tfm);
	tblk_check(tfm, dst, src);
	for (int i = 0; i < 16; i++)
		dst[i] = (u8)((src[i] ^ ctx->key[i % ctx->keylen]) + i);
}

void tblk_decrypt(struct crypto_tfm *tfm, u8 *dst, const u8 *src)
{
	auto *ctx = (tblk_ctx *)crypto_tfm_ctx(tfm);
	tblk_check(tfm, dst, src);
	for (int i = 0; i < 16; i++)
		dst[i] = (u8)((src[i] - i) ^ ctx->key[i % ctx->keylen]);
}

using PrimitivesTest = CryptoTest;

TEST_F(PrimitivesTest, SingleBlockCipherKeysAndMisalignedBlocks)
{
	struct crypto_alg alg = {};
	strcpy(alg.cra_name, "pr-blk");
	strcpy(alg.cra_driver_name, "pr-blk-generic");
	alg.cra_flags = CRA_TYPE_CIPHER;
	alg.cra_blocksize = 16;
	alg.cra_ctxsize = sizeof(tblk_ctx);
	alg.cra_alignmask = 15;
	alg.cra_priority = 100;
	alg.cra_u.cipher = { 16, 32, tblk_setkey, tblk_encrypt, tblk_decrypt };
	ASSERT_EQ(crypto_register_alg(&alg), 0);

	struct crypto_cipher *tfm = crypto_alloc_cipher("pr-blk", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_EQ((unsigned long)crypto_tfm_ctx_aligned(crypto_cipher_tfm(tfm)) & 15, 0u);
	alignas(16) u8 key[40] = {};
	for (int i = 0; i < 40; i++)
		key[i] = (u8)(i * 3 + 1);
	EXPECT_EQ(crypto_cipher_setkey(tfm, key, 15), -EINVAL);
	EXPECT_EQ(crypto_cipher_setkey(tfm, key, 33), -EINVAL);
	EXPECT_EQ(crypto_cipher_setkey(tfm, key + 1, 16), 0);
	EXPECT_EQ(misaligned_blocks, 0);

	alignas(16) u8 buf[64], ref[16], back[64];
	for (int i = 0; i < 64; i++)
		buf[i] = (u8)i;
	for (int i = 0; i < 16; i++)
		ref[i] = (u8)((buf[i + 3] ^ key[1 + i]) + i);
	crypto_cipher_encrypt_one(tfm, back + 5, buf + 3);
	EXPECT_EQ(memcmp(back + 5, ref, 16), 0);
	crypto_cipher_decrypt_one(tfm, back + 5, back + 5);
	EXPECT_EQ(memcmp(back + 5, buf + 3, 16), 0);
	EXPECT_EQ(misaligned_blocks, 0);

	/* Any other type through the cipher allocator is refused. */
	EXPECT_TRUE(IS_ERR(crypto_alloc_cipher("sh-none", 0, 0)));
	crypto_free_cipher(tfm);
	crypto_unregister_alg(&alg);
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

TEST_F(PrimitivesTest, WalkerCopiesAcrossEntriesAndPagesAndFastForwards)
{
	u8 *mem = (u8 *)aligned_alloc(4096, 3 * 4096);
	struct scatterlist sg[3];
	u8 data[5000], back[5000];

	for (int i = 0; i < 5000; i++)
		data[i] = (u8)(i * 11);
	sg_init_table(sg, 3);
	sg_set_buf(&sg[0], mem + 10, 100);
	sg_set_buf(&sg[1], mem + 4096 - 50, 4000);	/* crosses a page */
	sg_set_buf(&sg[2], mem + 2 * 4096 + 100, 900);

	scatterwalk_map_and_copy(data, sg, 0, 5000, 1);
	EXPECT_EQ(memcmp(mem + 10, data, 100), 0);
	EXPECT_EQ(memcmp(mem + 4046, data + 100, 4000), 0);
	EXPECT_EQ(memcmp(mem + 2 * 4096 + 100, data + 4100, 900), 0);
	memset(back, 0, sizeof(back));
	scatterwalk_map_and_copy(back, sg, 90, 4020, 0);
	EXPECT_EQ(memcmp(back, data + 90, 4020), 0);

	struct scatterlist pair[2];
	EXPECT_EQ(scatterwalk_ffwd(pair, sg, 100), &sg[1]) << "at an entry boundary the entry itself";
	struct scatterlist *mid = scatterwalk_ffwd(pair, sg, 150);
	EXPECT_EQ(mid, pair);
	EXPECT_EQ(pair[0].length, 3950u);
	EXPECT_EQ(sg_virt(&pair[0]), mem + 4046 + 50);
	EXPECT_EQ(sg_next(&pair[0]), &sg[2]);
	mid = scatterwalk_ffwd(pair, sg, 4500);
	EXPECT_EQ(pair[0].length, 500u);
	EXPECT_TRUE(sg_is_last(&pair[0]));

	struct scatter_walk walk;
	scatterwalk_start(&walk, &sg[1]);
	EXPECT_EQ(scatterwalk_pagelen(&walk), 50u);
	scatterwalk_copychunks(nullptr, &walk, 60, 2);
	EXPECT_EQ(walk.offset, 4046u + 60);
	EXPECT_EQ(vatok_host::pagefault_disabled_depth(), 0);
	free(mem);
}

TEST_F(PrimitivesTest, QueueBacklogRule)
{
	struct crypto_queue q;
	struct crypto_async_request r[4] = {};

	crypto_init_queue(&q, 2);
	EXPECT_EQ(crypto_enqueue_request(&q, &r[0]), -EINPROGRESS);
	EXPECT_EQ(crypto_enqueue_request(&q, &r[1]), -EINPROGRESS);
	EXPECT_EQ(crypto_enqueue_request(&q, &r[2]), -ENOSPC);
	EXPECT_EQ(crypto_queue_len(&q), 2u);
	EXPECT_EQ(crypto_get_backlog(&q), nullptr);
	r[2].flags = CRT_F_REQ_MAY_BACKLOG;
	r[3].flags = CRT_F_REQ_MAY_BACKLOG;
	EXPECT_EQ(crypto_enqueue_request(&q, &r[2]), -EBUSY);
	EXPECT_EQ(crypto_enqueue_request(&q, &r[3]), -EBUSY);
	EXPECT_EQ(crypto_get_backlog(&q), &r[2]);
	EXPECT_EQ(crypto_dequeue_request(&q), &r[0]);
	EXPECT_EQ(crypto_get_backlog(&q), &r[3]) << "r[2] moved within the limit";
	EXPECT_EQ(crypto_dequeue_request(&q), &r[1]);
	EXPECT_EQ(crypto_dequeue_request(&q), &r[2]);
	EXPECT_EQ(crypto_dequeue_request(&q), &r[3]);
	EXPECT_EQ(crypto_dequeue_request(&q), nullptr);
}

TEST_F(PrimitivesTest, CounterXorAndConstantTimeCompare)
{
	u8 c[16];
	memset(c, 0, 16);
	memset(c + 12, 0xff, 4);
	crypto_inc(c, 16);
	EXPECT_EQ(c[11], 1);
	EXPECT_EQ(c[12] | c[13] | c[14] | c[15], 0);
	memset(c, 0xff, 16);
	crypto_inc(c, 16);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(c[i], 0);
	u8 odd[3] = { 0x00, 0xff, 0xff };
	crypto_inc(odd, 3);
	EXPECT_EQ(odd[0], 1);
	EXPECT_EQ(odd[1] | odd[2], 0);

	u8 a[40], b[40], x[40];
	for (int i = 0; i < 40; i++) {
		a[i] = (u8)(i * 7);
		b[i] = (u8)(i * 13 + 5);
	}
	for (unsigned int len : { 0u, 1u, 3u, 7u, 15u, 31u }) {
		memset(x, 0xcc, sizeof(x));
		crypto_xor_cpy(x + 1, a + 2, b + 3, len);
		for (unsigned int i = 0; i < len; i++)
			ASSERT_EQ(x[1 + i], a[2 + i] ^ b[3 + i]) << len;
		EXPECT_EQ(x[1 + len], 0xcc);
	}
	for (size_t n : { 0, 15, 16, 17 }) {
		memcpy(x, a, 40);
		EXPECT_EQ(crypto_memneq(a, x, n), 0) << n;
		if (n) {
			x[n - 1] ^= 1;
			EXPECT_EQ(crypto_memneq(a, x, n), 1) << n;
		}
	}
}

} // namespace
} // namespace crypto_test

#include <crypto/testmgr.h>

namespace crypto_test {
namespace {

TEST_F(PrimitivesTest, SingleBlockCiphersAreTestedThroughTheirEcbRow)
{
	struct crypto_alg alg = {};
	strcpy(alg.cra_name, "pr-blk2");
	strcpy(alg.cra_driver_name, "pr-blk2-generic");
	alg.cra_flags = CRA_TYPE_CIPHER;
	alg.cra_blocksize = 16;
	alg.cra_ctxsize = sizeof(tblk_ctx);
	alg.cra_priority = 100;
	alg.cra_u.cipher = { 16, 32, tblk_setkey, tblk_encrypt, tblk_decrypt };

	static u8 key[16], pt[32], ct[32], bad[32];
	for (int i = 0; i < 16; i++)
		key[i] = (u8)(i * 9 + 2);
	for (int i = 0; i < 32; i++) {
		pt[i] = (u8)(i * 5);
		ct[i] = (u8)((pt[i] ^ key[i % 16]) + i % 16);
		bad[i] = ct[i];
	}
	bad[31] ^= 1;
	static struct cipher_testvec good_vecs[2], bad_vecs[1];
	good_vecs[0] = { (const char *)key, nullptr, nullptr, (const char *)pt, (const char *)ct, 0, 16, 32, false, false, 0, 0 };
	good_vecs[1] = good_vecs[0];
	good_vecs[1].klen = 15;
	good_vecs[1].setkey_error = -EINVAL;
	bad_vecs[0] = good_vecs[0];
	bad_vecs[0].ctext = (const char *)bad;
	struct alg_test_desc table[] = { { "ecb(pr-blk2)", nullptr, alg_test_null, 1, {} } };
	table[0].suite.cipher = { good_vecs, 2 };
	const struct alg_test_desc *saved = alg_test_table;
	unsigned int saved_size = alg_test_table_size;
	alg_test_table = table;
	alg_test_table_size = 1;

	vatok_host::crypto_set_test([](const char *, const char *, u32) { return 0; });
	ASSERT_EQ(crypto_register_alg(&alg), 0);
	vatok_host::take_log();
	EXPECT_EQ(alg_test("pr-blk2-generic", "pr-blk2", CRA_TYPE_CIPHER, 0), 0) << vatok_host::take_log();
	table[0].suite.cipher = { bad_vecs, 1 };
	EXPECT_EQ(alg_test("pr-blk2-generic", "pr-blk2", CRA_TYPE_CIPHER, 0), -EINVAL);
	EXPECT_NE(vatok_host::take_log().find("alg: cipher: Test 1 failed on encryption for pr-blk2-generic"),
		  std::string::npos);
	crypto_unregister_alg(&alg);
	alg_test_table = saved;
	alg_test_table_size = saved_size;
	vatok_host::reset_warnings();
	EXPECT_EQ(leaked(), 0);
}

} // namespace
} // namespace crypto_test
