/* The null algorithms and the shared null skcipher's reference counting. */
#include <crypto/hash.h>
#include <crypto/null.h>
#include <crypto/skcipher.h>
#include <vatok/errno.h>
#include <vatok/scatterlist.h>

#include "crypto_fixture.h"
#include "vectors.h"

int crypto_null_mod_init(void);
void crypto_null_mod_fini(void);

using namespace cryptotest;

namespace {

class NullAlgs : public crypto_test::CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		ASSERT_EQ(crypto_null_mod_init(), 0);
	}
	void TearDown() override
	{
		crypto_null_mod_fini();
		CryptoTest::TearDown();
	}
};

TEST_F(NullAlgs, SharedSkcipherCountsReferences)
{
	struct crypto_sync_skcipher *a = crypto_get_default_null_skcipher();
	ASSERT_FALSE(IS_ERR(a));
	struct crypto_sync_skcipher *b = crypto_get_default_null_skcipher();
	EXPECT_EQ(a, b);
	crypto_put_default_null_skcipher();
	crypto_put_default_null_skcipher();
	struct crypto_sync_skcipher *c = crypto_get_default_null_skcipher();
	ASSERT_FALSE(IS_ERR(c));
	crypto_put_default_null_skcipher();
	EXPECT_EQ(leaked(), 0);
}

TEST_F(NullAlgs, CopyEngineAndEmptyDigest)
{
	struct crypto_sync_skcipher *n = crypto_get_default_null_skcipher();
	ASSERT_FALSE(IS_ERR(n));
	struct crypto_skcipher *tfm = &n->base;
	auto in = pattern(37);
	std::vector<u8> out(37, 0);
	struct scatterlist s, d;
	sg_init_one(&s, in.data(), 37);
	sg_init_one(&d, out.data(), 37);
	std::vector<u64> reqbuf((sizeof(struct skcipher_request) + tfm->reqsize) / 8 + 1);
	auto *req = reinterpret_cast<struct skcipher_request *>(reqbuf.data());
	skcipher_request_set_tfm(req, tfm);
	skcipher_request_set_callback(req, 0, nullptr, nullptr);
	skcipher_request_set_crypt(req, &s, &d, 37, nullptr);
	ASSERT_EQ(crypto_skcipher_encrypt(req), 0);
	EXPECT_EQ(out, in);
	crypto_put_default_null_skcipher();

	struct crypto_shash *h = crypto_alloc_shash("digest_null", 0, 0);
	ASSERT_FALSE(IS_ERR(h));
	EXPECT_EQ(crypto_shash_digestsize(h), 0u);
	crypto_free_shash(h);

	struct crypto_comp *c = crypto_alloc_comp("compress_null", 0, 0);
	ASSERT_FALSE(IS_ERR(c));
	u8 dst[8];
	unsigned int dlen = 4;
	EXPECT_EQ(crypto_comp_compress(c, in.data(), 5, dst, &dlen), -EINVAL);
	dlen = 8;
	EXPECT_EQ(crypto_comp_compress(c, in.data(), 5, dst, &dlen), 0);
	EXPECT_EQ(dlen, 5u);
	crypto_free_comp(c);
}

} // namespace
