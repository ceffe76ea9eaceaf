/* Copying to an iterator while hashing: only the source bytes that were copied are hashed. */
#include "crypto_fixture.h"

#include <vatok/scatterlist.h>
#include <vatok/uio.h>

namespace crypto_test {
namespace {

class IovHashTest : public CryptoTest {};

struct HashReq {
	u8 space[sizeof(struct ahash_request) + 512] __attribute__((aligned(8))) = {};
	struct ahash_request *req = (struct ahash_request *)space;
	struct crypto_wait wait;
	explicit HashReq(struct crypto_ahash *tfm)
	{
		crypto_init_wait(&wait);
		ahash_request_set_tfm(req, tfm);
		ahash_request_set_callback(req, CRT_F_REQ_MAY_SLEEP, crypto_req_done, &wait);
	}
};

TEST_F(IovHashTest, HashesWhatWasCopied)
{
	TestHash h("iov-sum", "iov-sum-generic", 100);
	ASSERT_EQ(h.reg(), 0);
	struct crypto_ahash *tfm = crypto_alloc_ahash("iov-sum", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);

	u8 src[100];
	for (int i = 0; i < 100; i++)
		src[i] = (u8)(i * 7 + 3);

	/* Room for 60 of the 100 bytes, in two pieces. */
	u8 a[25] = {}, b[35] = {};
	struct kvec vec[2] = { { a, sizeof(a) }, { b, sizeof(b) } };
	struct iov_iter it;
	iov_iter_kvec(&it, READ, vec, 2, 60);

	HashReq got(tfm);
	ASSERT_EQ(crypto_ahash_init(got.req), 0);
	EXPECT_EQ(hash_and_copy_to_iter(src, 100, got.req, &it), 60u);
	EXPECT_EQ(memcmp(a, src, 25), 0);
	EXPECT_EQ(memcmp(b, src + 25, 35), 0);
	u8 digest[8];
	ahash_request_set_crypt(got.req, nullptr, digest, 0);
	ASSERT_EQ(crypto_ahash_final(got.req), 0);

	HashReq want(tfm);
	struct scatterlist sg;
	sg_init_one(&sg, src, 60);
	u8 expected[8];
	ahash_request_set_crypt(want.req, &sg, expected, 60);
	ASSERT_EQ(crypto_ahash_digest(want.req), 0);
	EXPECT_EQ(memcmp(digest, expected, 8), 0);

	/* Nothing copied, nothing hashed. */
	HashReq none(tfm);
	ASSERT_EQ(crypto_ahash_init(none.req), 0);
	EXPECT_EQ(hash_and_copy_to_iter(src, 100, none.req, &it), 0u);
	u8 empty[8], empty_want[8];
	ahash_request_set_crypt(none.req, nullptr, empty, 0);
	ASSERT_EQ(crypto_ahash_final(none.req), 0);
	ahash_request_set_crypt(want.req, nullptr, empty_want, 0);
	ASSERT_EQ(crypto_ahash_digest(want.req), 0);
	EXPECT_EQ(memcmp(empty, empty_want, 8), 0);

	crypto_free_ahash(tfm);
}

} // namespace
} // namespace crypto_test
