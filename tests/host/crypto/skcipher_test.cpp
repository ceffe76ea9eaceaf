/* Symmetric-key ciphers and AEAD front ends, and the skcipher walk over awkward scatterlists. */
#include <crypto/aead.h>
#include <crypto/scatterwalk.h>
#include <crypto/skcipher.h>

#include "crypto_fixture.h"

namespace crypto_test {
namespace {

/*
 * A toy 16-byte block mode: each block is XORed with the key and the IV,
 * and the IV's first byte counts the blocks. Each step's flags are kept,
 * and any misaligned buffer the walk hands over is counted.
 */
struct twalk_ctx {
	u8 key[16];
};

std::vector<int> step_flags;
std::vector<unsigned int> step_sizes;
std::atomic<int> misaligned;
int leave_unprocessed;	/* bytes the algorithm leaves of the first step */

int twalk_setkey(struct crypto_skcipher *tfm, const u8 *key, unsigned int keylen)
{
	memcpy(((twalk_ctx *)crypto_skcipher_ctx(tfm))->key, key, 16);
	return 0;
}

int twalk_crypt(struct skcipher_request *req)
{
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	auto *ctx = (twalk_ctx *)crypto_skcipher_ctx(tfm);
	unsigned int mask = crypto_skcipher_alignmask(tfm);
	struct skcipher_walk walk;
	int err = skcipher_walk_virt(&walk, req, false);
	bool first = true;

	while (walk.nbytes) {
		step_flags.push_back(walk.flags);
		step_sizes.push_back(walk.nbytes);
		u8 *iv = (u8 *)walk.iv;
		if (((unsigned long)walk.src.virt.addr | (unsigned long)walk.dst.virt.addr | (unsigned long)iv) & mask)
			misaligned++;
		unsigned int n = walk.nbytes & ~15u;
		if (first && leave_unprocessed)
			n -= leave_unprocessed & ~15u;
		const u8 *src = (const u8 *)walk.src.virt.addr;
		u8 *dst = (u8 *)walk.dst.virt.addr;
		for (unsigned int b = 0; b < n; b += 16) {
			for (int i = 0; i < 16; i++)
				dst[b + i] = src[b + i] ^ ctx->key[i] ^ iv[i];
			iv[0]++;
		}
		err = skcipher_walk_done(&walk, walk.nbytes - n);
		first = false;
	}
	return err;
}

void reference(const u8 *in, u8 *out, size_t len, const u8 *key, u8 *iv)
{
	for (size_t b = 0; b + 16 <= len; b += 16) {
		for (int i = 0; i < 16; i++)
			out[b + i] = in[b + i] ^ key[i] ^ iv[i];
		iv[0]++;
	}
}

struct TestCipher {
	struct skcipher_alg alg = {};
	explicit TestCipher(const char *driver, unsigned int alignmask = 0)
	{
		alg.setkey = twalk_setkey;
		alg.encrypt = twalk_crypt;
		alg.decrypt = twalk_crypt;
		alg.min_keysize = 16;
		alg.max_keysize = 16;
		alg.ivsize = 16;
		alg.base.cra_blocksize = 16;
		alg.base.cra_alignmask = alignmask;
		alg.base.cra_ctxsize = sizeof(twalk_ctx);
		alg.base.cra_priority = 100;
		strcpy(alg.base.cra_name, "sk-walk");
		(void)strscpy(alg.base.cra_driver_name, driver, CRYPTO_MAX_ALG_NAME);
	}
};

class SkcipherTest : public CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		step_flags.clear();
		step_sizes.clear();
		misaligned = 0;
		leave_unprocessed = 0;
		mem = (u8 *)aligned_alloc(4096, 8 * 4096);
		for (int i = 0; i < 8 * 4096; i++)
			mem[i] = (u8)(i * 7 + 3);
		for (int i = 0; i < 16; i++)
			key[i] = (u8)(0xa0 + i);
	}
	void TearDown() override
	{
		free(mem);
		CryptoTest::TearDown();
	}
	/* Encrypts through the API; returns the result, with the IV updated in place. */
	int run(struct crypto_skcipher *tfm, struct scatterlist *src, struct scatterlist *dst, unsigned int len, u8 *iv)
	{
		u8 space[sizeof(struct skcipher_request) + 64] __attribute__((aligned(8)));
		auto *req = (struct skcipher_request *)space;
		memset(space, 0, sizeof(space));
		skcipher_request_set_tfm(req, tfm);
		skcipher_request_set_callback(req, CRT_F_REQ_MAY_SLEEP, nullptr, nullptr);
		skcipher_request_set_crypt(req, src, dst, len, iv);
		return crypto_skcipher_encrypt(req);
	}
	u8 *mem;
	u8 key[16];
};

TEST_F(SkcipherTest, FastCopyAndSlowPathsOverMisalignedMultiPageLists)
{
	struct {
		unsigned int alignmask;
		std::vector<std::pair<unsigned int, unsigned int>> src, dst;	/* (offset into mem, length) */
		int want_flags;
	} cases[] = {
		/* One aligned entry crossing a page: fast steps split at the page. */
		{ 3, { { 4096 - 32, 96 } }, { { 3 * 4096 - 32, 96 } }, 0 },
		/* Misaligned source: the bounce page, and a block gathered across the page end. */
		{ 3, { { 4096 + 1, 4096 } }, { { 5 * 4096, 4096 } }, WALK_COPY | WALK_SLOW },
		/* Entries shorter than a block: the slow path gathers blocks. */
		{ 0, { { 100, 10 }, { 4096 + 8, 22 } }, { { 5 * 4096, 32 } }, WALK_SLOW },
		/* Blocks straddling entries in both lists, multi-page. */
		{ 7, { { 0, 4100 }, { 6 * 4096 + 4, 60 } }, { { 2 * 4096 + 12, 40 }, { 4 * 4096, 4120 } }, WALK_SLOW | WALK_COPY },
	};
	int c = 0;
	for (auto &tc : cases) {
		std::string driver = "sk-walk-" + std::to_string(c++);
		TestCipher alg(driver.c_str(), tc.alignmask);
		ASSERT_EQ(crypto_register_skcipher(&alg.alg), 0);
		struct crypto_skcipher *tfm = crypto_alloc_skcipher(driver.c_str(), 0, 0);
		ASSERT_FALSE(IS_ERR(tfm));
		ASSERT_EQ(crypto_skcipher_setkey(tfm, key, 16), 0);

		std::vector<struct scatterlist> s(tc.src.size()), d(tc.dst.size());
		sg_init_table(s.data(), s.size());
		sg_init_table(d.data(), d.size());
		std::vector<u8> in;
		unsigned int len = 0;
		for (size_t i = 0; i < s.size(); i++) {
			sg_set_buf(&s[i], mem + tc.src[i].first, tc.src[i].second);
			in.insert(in.end(), mem + tc.src[i].first, mem + tc.src[i].first + tc.src[i].second);
			len += tc.src[i].second;
		}
		for (size_t i = 0; i < d.size(); i++)
			sg_set_buf(&d[i], mem + tc.dst[i].first, tc.dst[i].second);

		alignas(16) u8 iv[16] = { 1, 2, 3 }, ref_iv[16] = { 1, 2, 3 };
		std::vector<u8> want(len), got(len);
		reference(in.data(), want.data(), len, key, ref_iv);
		step_flags.clear();
		ASSERT_EQ(run(tfm, s.data(), d.data(), len, iv), 0) << driver;
		sg_copy_to_buffer(d.data(), d.size(), got.data(), len);
		EXPECT_EQ(want, got) << driver;
		EXPECT_EQ(memcmp(iv, ref_iv, 16), 0) << driver;
		EXPECT_EQ(misaligned, 0) << driver;
		int seen = 0;
		for (int f : step_flags)
			seen |= f;
		EXPECT_EQ(seen & (WALK_SLOW | WALK_COPY), tc.want_flags) << driver;
		EXPECT_EQ(vatok_host::pagefault_disabled_depth(), 0);
		crypto_free_skcipher(tfm);
		crypto_unregister_skcipher(&alg.alg);
	}
	EXPECT_EQ(leaked(), 0);
}

TEST_F(SkcipherTest, InPlaceTailsIvCopiesAndEmptyRequests)
{
	TestCipher alg("sk-walk-inplace", 15);
	ASSERT_EQ(crypto_register_skcipher(&alg.alg), 0);
	struct crypto_skcipher *tfm = crypto_alloc_skcipher("sk-walk", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	alignas(16) u8 ivbuf[32] = {};
	EXPECT_EQ(run(tfm, nullptr, nullptr, 0, ivbuf), -ENOKEY);
	EXPECT_EQ(crypto_skcipher_setkey(tfm, key, 17), -EINVAL);
	EXPECT_EQ(crypto_skcipher_get_flags(tfm) & CRT_F_NEED_KEY, (u32)CRT_F_NEED_KEY);
	ASSERT_EQ(crypto_skcipher_setkey(tfm, key, 16), 0);
	EXPECT_EQ(crypto_skcipher_setkey(tfm, key, 17), -EINVAL);
	EXPECT_EQ(crypto_skcipher_get_flags(tfm) & CRT_F_NEED_KEY, 0u) << "a refused length leaves the key";

	struct scatterlist sg;
	sg_init_one(&sg, mem + 64, 96);
	std::vector<u8> orig(mem + 64, mem + 160), want(96);
	u8 *iv = ivbuf + 1;	/* misaligned: the walk works on an aligned copy */
	iv[0] = 9;
	u8 ref_iv[16] = { 9 };
	reference(orig.data(), want.data(), 96, key, ref_iv);
	ASSERT_EQ(run(tfm, &sg, &sg, 96, iv), 0);
	EXPECT_EQ(memcmp(mem + 64, want.data(), 96), 0);
	EXPECT_EQ(iv[0], 9 + 6) << "the caller's IV is updated after the last step";
	for (int f : step_flags)
		EXPECT_FALSE(f & WALK_DIFF) << "in place: one mapping per step";
	EXPECT_EQ(misaligned, 0);

	/* 100 bytes: the algorithm leaves 4, which are less than a block. */
	step_sizes.clear();
	sg_init_one(&sg, mem + 256, 100);
	iv[0] = 1;
	EXPECT_EQ(run(tfm, &sg, &sg, 100, iv), -EINVAL);
	EXPECT_EQ(step_sizes, std::vector<unsigned int>{ 100 });
	EXPECT_EQ(iv[0], 1) << "after an error the caller's IV is unchanged";

	/* A slow-path block the algorithm leaves unfinished fails the walk. */
	struct scatterlist two[2];
	sg_init_table(two, 2);
	sg_set_buf(&two[0], mem + 1000, 10);
	sg_set_buf(&two[1], mem + 2000, 22);
	leave_unprocessed = 16;
	EXPECT_EQ(run(tfm, two, two, 32, iv), -EINVAL);
	leave_unprocessed = 0;

	step_sizes.clear();
	EXPECT_EQ(run(tfm, &sg, &sg, 0, iv), 0);
	EXPECT_TRUE(step_sizes.empty());
	crypto_free_skcipher(tfm);
	crypto_unregister_skcipher(&alg.alg);
	EXPECT_EQ(leaked(), 0);
}

TEST_F(SkcipherTest, RecordLimitsAndSyncRequestSize)
{
	TestCipher big("sk-walk-big");
	big.alg.ivsize = 513;
	EXPECT_EQ(crypto_register_skcipher(&big.alg), -EINVAL);

	TestCipher fat("sk-fat");
	strcpy(fat.alg.base.cra_name, "sk-fat");
	fat.alg.init = [](struct crypto_skcipher *tfm) {
		tfm->reqsize = 385;
		return 0;
	};
	ASSERT_EQ(crypto_register_skcipher(&fat.alg), 0);
	EXPECT_EQ(fat.alg.chunksize, 16u);
	EXPECT_EQ(fat.alg.walksize, 16u);
	EXPECT_EQ(PTR_ERR(crypto_alloc_sync_skcipher("sk-fat", 0, 0)), -EINVAL);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	fat.alg.base.cra_flags |= CRA_F_ASYNC;
	EXPECT_EQ(crypto_has_skcipher("sk-fat", 0, CRA_F_ASYNC), 0) << "an asynchronous record is not offered";
	EXPECT_EQ(crypto_has_skcipher("sk-fat", 0, 0), 1);
	crypto_unregister_skcipher(&fat.alg);
}

/* A toy AEAD: no encryption, a one-byte-per-tag-byte checksum over everything. */
int taead_setkey(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	return keylen == 16 ? 0 : -EINVAL;
}

int taead_encrypt(struct aead_request *req)
{
	return 0;
}

TEST_F(SkcipherTest, AeadKeysTagSizesAndShortDecryptions)
{
	struct aead_alg alg = {};
	alg.setkey = taead_setkey;
	alg.encrypt = taead_encrypt;
	alg.decrypt = taead_encrypt;
	alg.ivsize = 12;
	alg.maxauthsize = 16;
	alg.base.cra_blocksize = 1;
	alg.base.cra_priority = 100;
	strcpy(alg.base.cra_name, "ae-toy");
	strcpy(alg.base.cra_driver_name, "ae-toy-generic");
	ASSERT_EQ(crypto_register_aead(&alg), 0);
	EXPECT_EQ(alg.chunksize, 1u);

	struct crypto_aead *tfm = crypto_alloc_aead("ae-toy", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_EQ(crypto_aead_authsize(tfm), 16u);
	u8 space[sizeof(struct aead_request) + 16] __attribute__((aligned(8))) = {};
	auto *req = (struct aead_request *)space;
	aead_request_set_tfm(req, tfm);
	aead_request_set_crypt(req, nullptr, nullptr, 15, nullptr);
	EXPECT_EQ(crypto_aead_encrypt(req), -ENOKEY);
	EXPECT_EQ(crypto_aead_setauthsize(tfm, 0), -EINVAL);
	EXPECT_EQ(crypto_aead_setauthsize(tfm, 17), -EINVAL);
	EXPECT_EQ(crypto_aead_setauthsize(tfm, 8), 0);
	EXPECT_EQ(crypto_aead_setauthsize(tfm, 16), 0);
	EXPECT_EQ(crypto_aead_setkey(tfm, key, 16), 0);
	EXPECT_EQ(crypto_aead_decrypt(req), -EINVAL) << "shorter than the tag";
	req->cryptlen = 16;
	EXPECT_EQ(crypto_aead_decrypt(req), 0);
	EXPECT_EQ(crypto_aead_setkey(tfm, key, 15), -EINVAL);
	EXPECT_EQ(crypto_aead_encrypt(req), -ENOKEY) << "a failed set-key needs a new key";
	crypto_free_aead(tfm);
	crypto_unregister_aead(&alg);

	struct aead_alg bad = alg;
	bad.ivsize = 513;
	strcpy(bad.base.cra_driver_name, "ae-bad");
	EXPECT_EQ(crypto_register_aead(&bad), -EINVAL);
}

} // namespace
} // namespace crypto_test

#include <crypto/testmgr.h>

namespace crypto_test {
namespace {

int overrunning_crypt(struct skcipher_request *req)
{
	int err = twalk_crypt(req);
	/* One byte past the output, where only poison belongs. */
	struct scatterlist *last = req->dst;
	while (!sg_is_last(last))
		last = sg_next(last);
	((u8 *)sg_virt(last))[last->length] = 'x';
	return err;
}

int iv_moving_crypt(struct skcipher_request *req)
{
	static u8 other[16];
	int err = twalk_crypt(req);
	req->iv = other;
	return err;
}

TEST_F(SkcipherTest, TestEngineRunsEveryConfigurationAndCatchesOverrunsAndRequestChanges)
{
	/* Vectors from the reference of the toy mode. */
	static u8 pt[2][4096 + 64], ct[2][4096 + 64], ivs[2][16], iv_out[2][16];
	static struct cipher_testvec vecs[2];
	unsigned int lens[2] = { 16, 4096 + 48 };
	for (int v = 0; v < 2; v++) {
		for (unsigned int i = 0; i < lens[v]; i++)
			pt[v][i] = (u8)(i * 13 + v);
		for (int i = 0; i < 16; i++)
			ivs[v][i] = iv_out[v][i] = (u8)(i + 40 * v);
		reference(pt[v], ct[v], lens[v], key, iv_out[v]);
		vecs[v] = {};
		vecs[v].key = (const char *)key;
		vecs[v].klen = 16;
		vecs[v].iv = (const char *)ivs[v];
		vecs[v].iv_out = (const char *)iv_out[v];
		vecs[v].ptext = (const char *)pt[v];
		vecs[v].ctext = (const char *)ct[v];
		vecs[v].len = lens[v];
	}
	struct alg_test_desc table[] = {
		{ "sk-walk", nullptr, alg_test_skcipher, 1, {} },
	};
	table[0].suite.cipher = { vecs, 2 };
	const struct alg_test_desc *saved = alg_test_table;
	unsigned int saved_size = alg_test_table_size;
	alg_test_table = table;
	alg_test_table_size = 1;

	/* The toy mode decrypts like it encrypts, so one set of vectors serves both directions. */
	TestCipher good("sk-walk-good", 3);
	ASSERT_EQ(crypto_register_skcipher(&good.alg), 0);
	vatok_host::take_log();
	EXPECT_EQ(alg_test("sk-walk-good", "sk-walk", CRA_TYPE_SKCIPHER, 0), 0) << vatok_host::take_log();
	EXPECT_EQ(misaligned, 0);
	crypto_unregister_skcipher(&good.alg);

	TestCipher over("sk-walk-over");
	over.alg.encrypt = overrunning_crypt;
	ASSERT_EQ(crypto_register_skcipher(&over.alg), 0);
	EXPECT_EQ(alg_test("sk-walk-over", "sk-walk", CRA_TYPE_SKCIPHER, 0), -EOVERFLOW);
	EXPECT_NE(vatok_host::take_log().find("alg: skcipher: sk-walk-over encryption overran dst buffer on test "
					      "vector 0, cfg=\"in-place (one sglist)\""),
		  std::string::npos);
	crypto_unregister_skcipher(&over.alg);

	TestCipher moving("sk-walk-moving");
	moving.alg.decrypt = iv_moving_crypt;
	ASSERT_EQ(crypto_register_skcipher(&moving.alg), 0);
	EXPECT_EQ(alg_test("sk-walk-moving", "sk-walk", CRA_TYPE_SKCIPHER, 0), -EINVAL);
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("corrupted request struct on test vector 0"), std::string::npos) << log;
	EXPECT_NE(log.find("alg: skcipher: changed 'req->iv'"), std::string::npos) << log;
	crypto_unregister_skcipher(&moving.alg);

	alg_test_table = saved;
	alg_test_table_size = saved_size;
	vatok_host::reset_warnings();
	EXPECT_EQ(leaked(), 0);
}

} // namespace
} // namespace crypto_test

namespace crypto_test {
namespace {

/*
 * A toy AEAD: the text XORed with the key by position (through the AEAD
 * walk), and a 4-byte tag summing the associated data and the plaintext.
 */
struct taead_ctx {
	u8 key[16];
};

int taead2_setkey(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	if (keylen != 16)
		return -EINVAL;
	memcpy(((taead_ctx *)crypto_aead_ctx(tfm))->key, key, 16);
	return 0;
}

u32 taead_sum(struct scatterlist *sg, unsigned int len)
{
	std::vector<u8> buf(len);
	scatterwalk_map_and_copy(buf.data(), sg, 0, len, 0);
	u32 s = 0;
	for (u8 b : buf)
		s = s * 33 + b;
	return s;
}

int taead2_crypt(struct aead_request *req, bool enc)
{
	struct crypto_aead *tfm = crypto_aead_reqtfm(req);
	auto *ctx = (taead_ctx *)crypto_aead_ctx(tfm);
	unsigned int authsize = crypto_aead_authsize(tfm);
	unsigned int textlen = enc ? req->cryptlen : req->cryptlen - authsize;
	u32 tag = 0;
	struct skcipher_walk walk;
	unsigned int pos = 0;
	int err;

	if (!enc) {
		/* Verify first: the plaintext sum needs the decrypted text, so decrypt into a copy. */
		std::vector<u8> all(req->assoclen + req->cryptlen);
		scatterwalk_map_and_copy(all.data(), req->src, 0, all.size(), 0);
		for (unsigned int i = 0; i < textlen; i++)
			all[req->assoclen + i] ^= ctx->key[i % 16];
		u32 s = 0;
		for (unsigned int i = 0; i < req->assoclen + textlen; i++)
			s = s * 33 + all[i];
		u8 want[4];
		memcpy(want, &s, 4);
		if (memcmp(want, &all[req->assoclen + textlen], authsize))
			return -EBADMSG;
	} else {
		tag = taead_sum(req->src, req->assoclen + textlen);
	}
	err = enc ? skcipher_walk_aead_encrypt(&walk, req, false) : skcipher_walk_aead_decrypt(&walk, req, false);
	while (walk.nbytes) {
		const u8 *src = (const u8 *)walk.src.virt.addr;
		u8 *dst = (u8 *)walk.dst.virt.addr;
		for (unsigned int i = 0; i < walk.nbytes; i++, pos++)
			dst[i] = src[i] ^ ctx->key[pos % 16];
		err = skcipher_walk_done(&walk, 0);
	}
	if (err)
		return err;
	if (enc)
		scatterwalk_map_and_copy(&tag, req->dst, req->assoclen + textlen, authsize, 1);
	return 0;
}

TEST_F(SkcipherTest, AeadTestEngineOverAllConfigurations)
{
	struct aead_alg alg = {};
	alg.setkey = taead2_setkey;
	alg.encrypt = [](struct aead_request *req) { return taead2_crypt(req, true); };
	alg.decrypt = [](struct aead_request *req) { return taead2_crypt(req, false); };
	alg.ivsize = 12;
	alg.maxauthsize = 4;
	alg.base.cra_blocksize = 1;
	alg.base.cra_ctxsize = sizeof(taead_ctx);
	alg.base.cra_priority = 100;
	strcpy(alg.base.cra_name, "ae-sum");
	strcpy(alg.base.cra_driver_name, "ae-sum-generic");

	/* Vectors: associated data, text, and the text encrypted with its tag. */
	static u8 assoc[20], pt[300], ct[304], badct[304];
	for (int i = 0; i < 20; i++)
		assoc[i] = (u8)(i + 1);
	for (int i = 0; i < 300; i++) {
		pt[i] = (u8)(i * 7);
		ct[i] = pt[i] ^ key[i % 16];
	}
	u32 s = 0;
	for (u8 b : assoc)
		s = s * 33 + b;
	for (u8 b : pt)
		s = s * 33 + b;
	memcpy(ct + 300, &s, 4);
	memcpy(badct, ct, 304);
	badct[303] ^= 1;
	static struct aead_testvec vecs[2];
	vecs[0] = {};
	vecs[0].key = (const char *)key;
	vecs[0].klen = 16;
	vecs[0].assoc = (const char *)assoc;
	vecs[0].alen = 20;
	vecs[0].ptext = (const char *)pt;
	vecs[0].plen = 300;
	vecs[0].ctext = (const char *)ct;
	vecs[0].clen = 304;
	vecs[1] = vecs[0];
	vecs[1].ctext = (const char *)badct;
	vecs[1].novrfy = 1;
	struct alg_test_desc table[] = { { "ae-sum", nullptr, alg_test_aead, 1, {} } };
	table[0].suite.aead = { vecs, 2, 0, 0 };
	const struct alg_test_desc *saved = alg_test_table;
	unsigned int saved_size = alg_test_table_size;
	alg_test_table = table;
	alg_test_table_size = 1;

	vatok_host::crypto_set_test([](const char *, const char *, u32) { return 0; });
	ASSERT_EQ(crypto_register_aead(&alg), 0);
	vatok_host::take_log();
	EXPECT_EQ(alg_test("ae-sum-generic", "ae-sum", CRA_TYPE_AEAD, 0), 0) << vatok_host::take_log();

	/* A tampered vector that is expected to verify fails the test (already its encryption). */
	vecs[1].novrfy = 0;
	EXPECT_EQ(alg_test("ae-sum-generic", "ae-sum", CRA_TYPE_AEAD, 0), -EINVAL);
	EXPECT_NE(vatok_host::take_log().find("alg: aead: ae-sum-generic encryption test failed (wrong result) on "
					      "test vector 1, cfg=\"in-place (one sglist)\""),
		  std::string::npos);
	crypto_unregister_aead(&alg);
	alg_test_table = saved;
	alg_test_table_size = saved_size;
	vatok_host::reset_warnings();
	EXPECT_EQ(leaked(), 0);
}

} // namespace
} // namespace crypto_test
