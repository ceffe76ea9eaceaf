/* Synchronous hashes: record limits, key state, misaligned buffers and state export. */
#include "crypto_fixture.h"

namespace crypto_test {
namespace {

using ShashTest = CryptoTest;

TEST_F(ShashTest, RecordLimitsAndExportImportPairing)
{
	struct {
		unsigned int digestsize, descsize, statesize;
		bool export_only;
		int err;
	} cases[] = {
		{ 64, 368, 512, false, 0 }, { 65, 8, 0, false, -EINVAL }, { 8, 369, 0, false, -EINVAL },
		{ 8, 8, 513, false, -EINVAL }, { 8, 8, 8, true, -EINVAL },
	};
	int i = 0;
	for (auto &c : cases) {
		std::string driver = "sh-lim-" + std::to_string(i++);
		TestHash h("sh-lim", driver.c_str(), 100);
		h.alg.digestsize = c.digestsize;
		h.alg.descsize = c.descsize;
		h.alg.statesize = c.statesize;
		if (c.export_only)
			h.alg.export_ = [](struct shash_desc *, void *) { return 0; };
		EXPECT_EQ(h.reg(), c.err) << driver;
		if (!c.err)
			EXPECT_EQ(h.alg.statesize, c.descsize) << "default export copies the whole state";
	}
}

TEST_F(ShashTest, KeyStateFollowsSetkey)
{
	TestHash keyed("sh-key", "sh-key-generic", 100, 0, true), optional("sh-opt", "sh-opt-generic", 100,
									     CRA_F_OPTIONAL_KEY, true),
		keyless("sh-nokey", "sh-nokey-generic", 100);
	ASSERT_EQ(keyed.reg(), 0);
	ASSERT_EQ(optional.reg(), 0);
	ASSERT_EQ(keyless.reg(), 0);
	const u8 msg[] = "abc";
	const u8 key[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
	u64 expect_keyed;
	memcpy(&expect_keyed, key, 8);
	u8 out[8];

	struct crypto_shash *tfm = crypto_alloc_shash("sh-key", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_EQ(crypto_shash_tfm_digest(tfm, msg, 3, out), -ENOKEY);
	EXPECT_EQ(crypto_shash_setkey(tfm, key, 7), -EINVAL);
	EXPECT_EQ(crypto_shash_tfm_digest(tfm, msg, 3, out), -ENOKEY);
	EXPECT_EQ(crypto_shash_setkey(tfm, key, 8), 0);
	ASSERT_EQ(crypto_shash_tfm_digest(tfm, msg, 3, out), 0);
	u64 v;
	memcpy(&v, out, 8);
	EXPECT_EQ(v, tsum_ref(msg, 3, expect_keyed));
	/* A failed set-key puts the transform back into needing a key. */
	EXPECT_EQ(crypto_shash_setkey(tfm, key, 9), -EINVAL);
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	EXPECT_EQ(crypto_shash_init(desc), -ENOKEY);
	EXPECT_EQ(crypto_shash_import(desc, out), -ENOKEY);
	crypto_free_shash(tfm);

	tfm = crypto_alloc_shash("sh-opt", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_EQ(crypto_shash_tfm_digest(tfm, msg, 3, out), 0) << "an optional key may be left unset";
	crypto_free_shash(tfm);

	tfm = crypto_alloc_shash("sh-nokey", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_EQ(crypto_shash_setkey(tfm, key, 8), -ENOSYS);
	EXPECT_FALSE(crypto_shash_alg_has_setkey(&keyless.alg));
	EXPECT_EQ(crypto_shash_tfm_digest(tfm, msg, 3, out), 0);
	crypto_free_shash(tfm);
	EXPECT_EQ(crypto_has_shash("sh-nokey", 0, 0), 1);
	EXPECT_EQ(crypto_has_shash("sh-none", 0, 0), 0);
}

TEST_F(ShashTest, MisalignedDataDigestsAndKeysGoThroughBounceBuffers)
{
	TestHash h("sh-align", "sh-align-generic", 100, CRA_F_OPTIONAL_KEY, true, 3);
	ASSERT_EQ(h.reg(), 0);
	struct crypto_shash *tfm = crypto_alloc_shash("sh-align", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));

	alignas(8) u8 buf[80];
	for (int i = 0; i < 80; i++)
		buf[i] = (u8)(i * 13);
	alignas(8) u8 out[24];
	/* Keys at odd addresses reach the algorithm aligned (tsum_setkey checks). */
	EXPECT_EQ(crypto_shash_setkey(tfm, buf + 1, 8), 0);
	u64 key;
	memcpy(&key, buf + 1, 8);

	for (int off = 0; off < 4; off++) {
		for (int outoff = 0; outoff < 4; outoff++) {
			misaligned_updates = 0;
			memset(out, 0xee, sizeof(out));
			ASSERT_EQ(crypto_shash_tfm_digest(tfm, buf + off, 60, out + outoff), 0);
			u64 v;
			memcpy(&v, out + outoff, 8);
			EXPECT_EQ(v, tsum_ref(buf + off, 60, key)) << off << " " << outoff;
			EXPECT_EQ(misaligned_updates, 0);
			EXPECT_EQ(out[outoff + 8], 0xee) << "only the digest is written";
		}
	}

	/* update / final in pieces, export and import. */
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	ASSERT_EQ(crypto_shash_init(desc), 0);
	ASSERT_EQ(crypto_shash_update(desc, buf + 3, 1), 0);
	ASSERT_EQ(crypto_shash_update(desc, buf + 4, 20), 0);
	u8 state[HASH_MAX_STATESIZE];
	ASSERT_EQ(crypto_shash_export(desc, state), 0);
	ASSERT_EQ(crypto_shash_finup(desc, buf + 24, 9, out + 1), 0);
	u64 v;
	memcpy(&v, out + 1, 8);
	EXPECT_EQ(v, tsum_ref(buf + 3, 30, key));
	ASSERT_EQ(crypto_shash_import(desc, state), 0);
	ASSERT_EQ(crypto_shash_final(desc, out + 2), 0);
	memcpy(&v, out + 2, 8);
	EXPECT_EQ(v, tsum_ref(buf + 3, 21, key));
	EXPECT_EQ(misaligned_updates, 0);
	crypto_free_shash(tfm);
}

} // namespace
} // namespace crypto_test
