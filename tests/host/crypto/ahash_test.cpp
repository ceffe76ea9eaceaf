/* Asynchronous hashes: the hash walk, the synchronous adapter, redirected results and the default finup. */
#include "crypto_fixture.h"

#include <vatok/scatterlist.h>

namespace crypto_test {
namespace {

class AhashTest : public CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		mem = (u8 *)aligned_alloc(4096, 4 * 4096);
		for (int i = 0; i < 4 * 4096; i++)
			mem[i] = (u8)(i * 5 + 1);
	}
	void TearDown() override
	{
		free(mem);
		CryptoTest::TearDown();
	}
	u8 *mem;
};

struct Req {
	u8 space[sizeof(struct ahash_request) + 512] __attribute__((aligned(8))) = {};
	struct ahash_request *req = (struct ahash_request *)space;
	struct crypto_wait wait;
	Req(struct crypto_ahash *tfm, struct scatterlist *sg, unsigned int n, u8 *out)
	{
		crypto_init_wait(&wait);
		ahash_request_set_tfm(req, tfm);
		ahash_request_set_callback(req, CRT_F_REQ_MAY_SLEEP, crypto_req_done, &wait);
		ahash_request_set_crypt(req, sg, out, n);
	}
};

TEST_F(AhashTest, WalkPiecesStayInPagesAndOnlyTheFirstIsMisaligned)
{
	TestHash h("ah-sum", "ah-sum-generic", 100, 0, false, 3);
	ASSERT_EQ(h.reg(), 0);
	struct crypto_ahash *tfm = crypto_alloc_ahash("ah-sum", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);

	struct scatterlist sg[2];
	sg_init_table(sg, 2);
	sg_set_buf(&sg[0], mem + 4095, 4200);	/* one byte, then a whole page, then 103 */
	sg_set_buf(&sg[1], mem + 3 * 4096 + 2, 50);
	u8 out[8];
	Req r(tfm, sg, 4250, out);
	struct crypto_hash_walk walk;
	std::vector<int> pieces;
	for (int n = crypto_hash_walk_first(r.req, &walk); n > 0; n = crypto_hash_walk_done(&walk, 0))
		pieces.push_back(n);
	EXPECT_EQ(pieces, (std::vector<int>{ 1, 4096, 103, 2, 48 }));
	r.req->nbytes = 0;
	EXPECT_EQ(crypto_hash_walk_first(r.req, &walk), 0);

	/* The adapter over the synchronous record: digests equal the flat reference. */
	std::vector<u8> flat(mem + 4095, mem + 4095 + 4200);
	flat.insert(flat.end(), mem + 3 * 4096 + 2, mem + 3 * 4096 + 52);
	for (unsigned int n : { 0u, 1u, 4200u, 4201u, 4250u }) {
		alignas(8) u8 res[16];
		memset(res, 0xee, sizeof(res));
		Req q(tfm, sg, n, res + 1);	/* a misaligned result goes through the bounce area */
		misaligned_updates = 0;
		ASSERT_EQ(crypto_wait_req(crypto_ahash_digest(q.req), &q.wait), 0) << n;
		u64 v;
		memcpy(&v, res + 1, 8);
		EXPECT_EQ(v, tsum_ref(flat.data(), n)) << n;
		EXPECT_EQ(res[9], 0xee);
		EXPECT_EQ(q.req->result, res + 1) << "the caller's result pointer is restored";
		EXPECT_EQ(misaligned_updates, 0) << n;

		ASSERT_EQ(crypto_ahash_init(q.req), 0);
		ASSERT_EQ(crypto_ahash_finup(q.req), 0);
		memcpy(&v, res + 1, 8);
		EXPECT_EQ(v, tsum_ref(flat.data(), n)) << n;
	}
	EXPECT_EQ(crypto_ahash_digestsize(tfm), 8u);
	EXPECT_EQ(crypto_has_ahash("ah-sum", 0, 0), 1);
	crypto_free_ahash(tfm);
	EXPECT_EQ(leaked(), 0);
}

/*
 * Empty entries are legal anywhere: first, between data, last, at offset 0
 * or at a later page. Digest, update and finup hash every byte around them.
 */
TEST_F(AhashTest, EmptyEntriesAnywhereAreSkipped)
{
	TestHash h("ah-empty", "ah-empty-generic", 100);
	ASSERT_EQ(h.reg(), 0);
	struct crypto_ahash *tfm = crypto_alloc_ahash("ah-empty", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);

	const unsigned int data_off[2] = { 10, 2 * 4096 + 7 };
	const unsigned int data_len[2] = { 300, 5000 };
	std::vector<u8> flat(mem + data_off[0], mem + data_off[0] + data_len[0]);
	flat.insert(flat.end(), mem + data_off[1], mem + data_off[1] + data_len[1]);
	for (unsigned int empty_off : { 0u, 100u, 4096u }) {
		for (unsigned int pos = 0; pos <= 2; pos++) {
			SCOPED_TRACE(testing::Message() << "empty entry at " << pos << ", offset " << empty_off);
			struct scatterlist sg[3];
			sg_init_table(sg, 3);
			for (unsigned int e = 0, d = 0; e < 3; e++) {
				if (e == pos) {
					sg_set_page(&sg[e], virt_to_page(mem), 0, empty_off);
				} else {
					sg_set_buf(&sg[e], mem + data_off[d], data_len[d]);
					d++;
				}
			}
			u64 v = 0;
			Req q(tfm, sg, (unsigned int)flat.size(), (u8 *)&v);
			ASSERT_EQ(crypto_wait_req(crypto_ahash_digest(q.req), &q.wait), 0);
			EXPECT_EQ(v, tsum_ref(flat.data(), flat.size())) << "digest";
			v = 0;
			ASSERT_EQ(crypto_ahash_init(q.req), 0);
			ASSERT_EQ(crypto_ahash_finup(q.req), 0);
			EXPECT_EQ(v, tsum_ref(flat.data(), flat.size())) << "finup";
			v = 0;
			ASSERT_EQ(crypto_ahash_init(q.req), 0);
			ASSERT_EQ(crypto_ahash_update(q.req), 0);
			ASSERT_EQ(crypto_ahash_final(q.req), 0);
			EXPECT_EQ(v, tsum_ref(flat.data(), flat.size())) << "update";
		}
	}
	/* A list that ends before the request's length is refused, not run past. */
	struct scatterlist one[2];
	sg_init_table(one, 2);
	sg_set_buf(&one[0], mem, 10);
	sg_set_page(&one[1], virt_to_page(mem), 0, 0);
	u64 v = 0;
	Req q(tfm, one, 20, (u8 *)&v);
	EXPECT_EQ(crypto_wait_req(crypto_ahash_digest(q.req), &q.wait), -EINVAL);
	crypto_free_ahash(tfm);
	EXPECT_EQ(leaked(), 0);
}

/* An asynchronous record without finup whose update completes from another thread. */
struct async_state {
	u64 v;
};

int as_init(struct ahash_request *req)
{
	((async_state *)ahash_request_ctx(req))->v = 0;
	return 0;
}

int as_update(struct ahash_request *req)
{
	std::thread([req] {
		struct crypto_hash_walk walk;
		auto *st = (async_state *)ahash_request_ctx(req);
		for (int n = crypto_hash_walk_first(req, &walk); n > 0; n = crypto_hash_walk_done(&walk, 0))
			for (int i = 0; i < n; i++)
				st->v = st->v * 31 + (u8)walk.data[i] + 1;
		req->base.complete(&req->base, 0);
	}).detach();
	return -EINPROGRESS;
}

int as_final(struct ahash_request *req)
{
	u64 v = ((async_state *)ahash_request_ctx(req))->v;
	memcpy(req->result, &v, 8);
	return 0;
}

int as_digest(struct ahash_request *req)
{
	return -ENOSYS;
}

int as_export(struct ahash_request *req, void *out)
{
	return 0;
}

int as_init_tfm(struct crypto_ahash *tfm)
{
	tfm->reqsize = sizeof(async_state);
	return 0;
}

TEST_F(AhashTest, DefaultFinupRunsFinalFromTheUpdateCompletion)
{
	struct ahash_alg alg = {};
	alg.init = as_init;
	alg.update = as_update;
	alg.final = as_final;
	alg.digest = as_digest;
	alg.export_ = as_export;
	alg.import = [](struct ahash_request *, const void *) { return 0; };
	alg.init_tfm = as_init_tfm;
	alg.halg.digestsize = 8;
	alg.halg.statesize = 0;
	alg.halg.base.cra_flags = CRA_F_ASYNC;
	alg.halg.base.cra_blocksize = 1;
	alg.halg.base.cra_alignmask = 7;
	alg.halg.base.cra_priority = 100;
	strcpy(alg.halg.base.cra_name, "ah-async");
	strcpy(alg.halg.base.cra_driver_name, "ah-async-generic");
	EXPECT_EQ(crypto_register_ahash(&alg), -EINVAL) << "state size 0";
	alg.halg.statesize = 8;
	ASSERT_EQ(crypto_register_ahash(&alg), 0);

	struct crypto_ahash *tfm = crypto_alloc_ahash("ah-async", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	struct scatterlist sg;
	sg_init_one(&sg, mem + 100, 300);
	alignas(8) u8 res[16] = {};
	Req q(tfm, &sg, 300, res + 3);
	ASSERT_EQ(crypto_ahash_init(q.req), 0);
	EXPECT_EQ(crypto_wait_req(crypto_ahash_finup(q.req), &q.wait), 0);
	u64 v;
	memcpy(&v, res + 3, 8);
	EXPECT_EQ(v, tsum_ref(mem + 100, 300));
	EXPECT_EQ(q.req->priv, nullptr);
	EXPECT_EQ(q.req->base.complete, crypto_req_done);
	EXPECT_EQ(crypto_ahash_setkey(tfm, res, 8), -ENOSYS);
	crypto_free_ahash(tfm);
	crypto_unregister_ahash(&alg);
	EXPECT_EQ(leaked(), 0);
}

} // namespace
} // namespace crypto_test
