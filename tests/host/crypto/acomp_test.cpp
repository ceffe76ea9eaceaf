/* Compression types: the scomp adapter's limits, allocated outputs and scratch lifetime. */
#include <crypto/acompress.h>
#include <vatok/scatterlist.h>

#include "crypto_fixture.h"

namespace crypto_test {
namespace {

/* "Compression": a one-byte header 0xc5 followed by the input reversed. */
std::atomic<int> ctxs;

void *tc_alloc_ctx(struct crypto_scomp *tfm)
{
	ctxs++;
	return kzalloc(16, GFP_KERNEL);
}

void tc_free_ctx(struct crypto_scomp *tfm, void *ctx)
{
	ctxs--;
	kfree(ctx);
}

int tc_compress(struct crypto_scomp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen, void *ctx)
{
	if (slen + 1 > *dlen)
		return -ENOSPC;
	dst[0] = 0xc5;
	for (unsigned int i = 0; i < slen; i++)
		dst[1 + i] = src[slen - 1 - i];
	*dlen = slen + 1;
	return 0;
}

int tc_decompress(struct crypto_scomp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen,
		  void *ctx)
{
	if (!slen || src[0] != 0xc5 || slen - 1 > *dlen)
		return -EINVAL;
	for (unsigned int i = 0; i < slen - 1; i++)
		dst[i] = src[slen - 1 - i];
	*dlen = slen - 1;
	return 0;
}

using AcompTest = CryptoTest;

TEST_F(AcompTest, ScompThroughAcompLimitsAndOutputs)
{
	struct scomp_alg alg = {};
	alg.alloc_ctx = tc_alloc_ctx;
	alg.free_ctx = tc_free_ctx;
	alg.compress = tc_compress;
	alg.decompress = tc_decompress;
	alg.base.cra_priority = 100;
	strcpy(alg.base.cra_name, "ac-rev");
	strcpy(alg.base.cra_driver_name, "ac-rev-scomp");
	ASSERT_EQ(crypto_register_scomp(&alg), 0);

	for (int round = 0; round < 2; round++) {	/* the scratch buffers come and go with the transforms */
		struct crypto_acomp *tfm = crypto_alloc_acomp("ac-rev", 0, 0);
		ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
		struct acomp_req *req = acomp_request_alloc(tfm);
		ASSERT_NE(req, nullptr);
		EXPECT_EQ(ctxs, 1);

		unsigned int n = 0;
		struct scatterlist *in = sgl_alloc(SCOMP_SCRATCH_SIZE + 1, GFP_KERNEL, &n);
		ASSERT_NE(in, nullptr);
		std::vector<u8> data(SCOMP_SCRATCH_SIZE + 1);
		for (size_t i = 0; i < data.size(); i++)
			data[i] = (u8)(i * 3);
		sg_copy_from_buffer(in, n, data.data(), data.size());

		/* No destination: the adapter allocates one of the produced length. */
		acomp_request_set_params(req, in, nullptr, 1000, 0);
		ASSERT_EQ(crypto_acomp_compress(req), 0);
		EXPECT_EQ(req->dlen, 1001u);
		ASSERT_NE(req->dst, nullptr);
		std::vector<u8> out(1001);
		sg_copy_to_buffer(req->dst, sg_nents(req->dst), out.data(), 1001);
		EXPECT_EQ(out[0], 0xc5);
		EXPECT_EQ(out[1000], data[0]);
		struct scatterlist *made = req->dst;

		/* And back, into a caller's list. */
		struct scatterlist *back = sgl_alloc(4096, GFP_KERNEL, &n);
		acomp_request_set_params(req, made, back, 1001, 4096);
		ASSERT_EQ(crypto_acomp_decompress(req), 0);
		EXPECT_EQ(req->dlen, 1000u);
		std::vector<u8> round_trip(1000);
		sg_copy_to_buffer(back, 1, round_trip.data(), 1000);
		EXPECT_TRUE(std::equal(round_trip.begin(), round_trip.end(), data.begin()));

		acomp_request_set_params(req, made, back, 1001, 10);
		EXPECT_EQ(crypto_acomp_decompress(req), -EINVAL) << "the algorithm's own refusal";
		acomp_request_set_params(req, in, back, 10, 0);
		EXPECT_EQ(crypto_acomp_compress(req), -EINVAL) << "a destination without room";
		acomp_request_set_params(req, in, back, 0, 10);
		EXPECT_EQ(crypto_acomp_compress(req), -EINVAL);
		acomp_request_set_params(req, in, nullptr, SCOMP_SCRATCH_SIZE + 1, 0);
		EXPECT_EQ(crypto_acomp_compress(req), -EINVAL);
		acomp_request_set_params(req, in, nullptr, SCOMP_SCRATCH_SIZE, 0);
		EXPECT_EQ(crypto_acomp_compress(req), -ENOSPC) << "one byte more than the scratch holds";
		acomp_request_set_params(req, in, back, 200, 150);
		EXPECT_EQ(crypto_acomp_compress(req), -ENOSPC) << "output larger than the caller's capacity";
		acomp_request_set_params(req, in, back, 4000, 1 << 20);
		EXPECT_EQ(crypto_acomp_compress(req), 0) << "a capacity above the scratch size counts as the scratch size";
		EXPECT_EQ(req->dlen, 4001u);

		/* A request that owns its output frees it. */
		acomp_request_set_params(req, in, nullptr, 100, 0);
		ASSERT_EQ(crypto_acomp_compress(req), 0);
		sgl_free(made);
		sgl_free(back);
		sgl_free(in);
		acomp_request_free(req);
		EXPECT_EQ(ctxs, 0);
		crypto_free_acomp(tfm);
	}
	crypto_unregister_scomp(&alg);
	EXPECT_EQ(leaked(), 0);
}

} // namespace
} // namespace crypto_test

#include <crypto/testmgr.h>

namespace crypto_test {
namespace {

int legacy_compress(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	return tc_compress(nullptr, src, slen, dst, dlen, nullptr);
}

int legacy_decompress(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	return tc_decompress(nullptr, src, slen, dst, dlen, nullptr);
}

TEST_F(AcompTest, CompressionTestEngineRoundTripsThroughBothInterfaces)
{
	static struct comp_testvec comp[1], decomp[2];
	comp[0].inlen = 5;
	memcpy(comp[0].input, "hello", 5);
	decomp[0].inlen = 4;
	memcpy(decomp[0].input, "\xc5" "cba", 4);
	decomp[0].outlen = 3;
	memcpy(decomp[0].output, "abc", 3);
	struct alg_test_desc table[] = { { "ac-rev", nullptr, alg_test_comp, 1, {} } };
	table[0].suite.comp.comp = { comp, 1 };
	table[0].suite.comp.decomp = { decomp, 1 };
	const struct alg_test_desc *saved = alg_test_table;
	unsigned int saved_size = alg_test_table_size;
	alg_test_table = table;
	alg_test_table_size = 1;
	vatok_host::crypto_set_test([](const char *, const char *, u32) { return 0; });

	struct scomp_alg alg = {};
	alg.alloc_ctx = tc_alloc_ctx;
	alg.free_ctx = tc_free_ctx;
	alg.compress = tc_compress;
	alg.decompress = tc_decompress;
	alg.base.cra_priority = 100;
	strcpy(alg.base.cra_name, "ac-rev");
	strcpy(alg.base.cra_driver_name, "ac-rev-scomp");
	ASSERT_EQ(crypto_register_scomp(&alg), 0);
	vatok_host::take_log();
	EXPECT_EQ(alg_test("ac-rev-scomp", "ac-rev", alg.base.cra_flags, 0), 0) << vatok_host::take_log();

	struct crypto_alg legacy = {};
	strcpy(legacy.cra_name, "ac-rev");
	strcpy(legacy.cra_driver_name, "ac-rev-generic");
	legacy.cra_flags = CRA_TYPE_COMPRESS;
	legacy.cra_u.compress = { legacy_compress, legacy_decompress };
	ASSERT_EQ(crypto_register_alg(&legacy), 0);
	EXPECT_EQ(alg_test("ac-rev-generic", "ac-rev", CRA_TYPE_COMPRESS, 0), 0) << vatok_host::take_log();

	/* A decompression vector whose output is wrong. */
	memcpy(decomp[1].input, "\xc5" "cba", 4);
	decomp[1].inlen = 4;
	decomp[1].outlen = 3;
	memcpy(decomp[1].output, "abd", 3);
	table[0].suite.comp.decomp = { decomp, 2 };
	EXPECT_EQ(alg_test("ac-rev-generic", "ac-rev", CRA_TYPE_COMPRESS, 0), -EINVAL);
	EXPECT_NE(vatok_host::take_log().find("alg: comp: Decompression test 2 failed for ac-rev-generic"),
		  std::string::npos);
	crypto_unregister_alg(&legacy);
	crypto_unregister_scomp(&alg);
	alg_test_table = saved;
	alg_test_table_size = saved_size;
	vatok_host::reset_warnings();
	EXPECT_EQ(leaked(), 0);
}

} // namespace
} // namespace crypto_test
