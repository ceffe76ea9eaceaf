/*
 * Shared pieces of the crypto API tests: a tiny keyed checksum registered
 * as a synchronous hash under any name, a one-parameter template over
 * it, and a fixture that runs the stand-in crypto manager and checks
 * that nothing leaks.
 */
#ifndef VATOK_TESTS_CRYPTO_FIXTURE_H
#define VATOK_TESTS_CRYPTO_FIXTURE_H

#include <crypto/hash.h>
#include <crypto/internal.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include <vatok_host/crypto.h>
#include <vatok_host/shim.h>
#include <vatok_host/sync.h>

namespace crypto_test {

/* State: a running value seeded by the key (0 without one). */
struct tsum_ctx {
	u64 key;
};

struct tsum_state {
	u64 v;
};

inline std::atomic<int> misaligned_updates;

inline int tsum_init(struct shash_desc *desc)
{
	auto *ctx = (tsum_ctx *)crypto_shash_ctx(desc->tfm);
	((tsum_state *)shash_desc_ctx(desc))->v = ctx->key;
	return 0;
}

inline int tsum_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	if (len && ((unsigned long)data & crypto_shash_alignmask(desc->tfm)))
		misaligned_updates++;
	auto *st = (tsum_state *)shash_desc_ctx(desc);
	for (unsigned int i = 0; i < len; i++)
		st->v = st->v * 31 + data[i] + 1;
	return 0;
}

inline int tsum_final(struct shash_desc *desc, u8 *out)
{
	u64 v = ((tsum_state *)shash_desc_ctx(desc))->v;
	EXPECT_EQ((unsigned long)out & crypto_shash_alignmask(desc->tfm), 0u);
	for (int i = 0; i < 8; i++)
		out[i] = (u8)(v >> (8 * i));
	return 0;
}

inline int tsum_setkey(struct crypto_shash *tfm, const u8 *key, unsigned int keylen)
{
	if (keylen != 8)
		return -EINVAL;
	EXPECT_EQ((unsigned long)key & crypto_shash_alignmask(tfm), 0u);
	memcpy(&((tsum_ctx *)crypto_shash_ctx(tfm))->key, key, 8);
	return 0;
}

/* The reference value of the checksum. */
inline u64 tsum_ref(const u8 *data, size_t len, u64 key = 0)
{
	u64 v = key;
	for (size_t i = 0; i < len; i++)
		v = v * 31 + data[i] + 1;
	return v;
}

/* A record of the checksum; keyed ones need their key before use. */
struct TestHash {
	struct shash_alg alg = {};
	bool registered = false;

	TestHash(const char *name, const char *driver, int priority, u32 flags = 0, bool keyed = false,
		 unsigned int alignmask = 0)
	{
		alg.init = tsum_init;
		alg.update = tsum_update;
		alg.final = tsum_final;
		if (keyed)
			alg.setkey = tsum_setkey;
		alg.descsize = sizeof(tsum_state);
		alg.digestsize = 8;
		alg.base.cra_blocksize = 1;
		alg.base.cra_ctxsize = sizeof(tsum_ctx);
		alg.base.cra_alignmask = alignmask;
		alg.base.cra_priority = priority;
		alg.base.cra_flags = flags;
		(void)strscpy(alg.base.cra_name, name, CRYPTO_MAX_ALG_NAME);
		(void)strscpy(alg.base.cra_driver_name, driver, CRYPTO_MAX_ALG_NAME);
	}
	int reg()
	{
		int err = crypto_register_shash(&alg);
		registered = !err;
		return err;
	}
	void unreg()
	{
		if (registered)
			crypto_unregister_shash(&alg);
		registered = false;
	}
	~TestHash() { unreg(); }
};

/* Tests per driver name: failing ones, and how many ran. */
inline std::mutex test_lock;
inline std::set<std::string> failing;
inline std::map<std::string, int> tests_run;

class CryptoTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		vatok_host::crypto_manager_install();
		vatok_host::crypto_set_test([](const char *driver, const char *, u32) {
			std::lock_guard<std::mutex> g(test_lock);
			tests_run[driver]++;
			return failing.count(driver) ? -EINVAL : 0;
		});
		__atomic_store_n(&crypto_boot_test_finished, true, __ATOMIC_RELEASE);
		vatok_host::reset_warnings();
		live = vatok_host::live_allocations();
	}
	void TearDown() override
	{
		vatok_host::crypto_manager_drain();
		vatok_host::crypto_set_test(nullptr);
		{
			std::lock_guard<std::mutex> g(test_lock);
			failing.clear();
			tests_run.clear();
		}
		__atomic_store_n(&crypto_boot_test_finished, true, __ATOMIC_RELEASE);
	}
	/* Allocations since SetUp, once the test's own objects are gone. */
	long leaked() const
	{
		/* Test and probe threads may still be dropping their last references. */
		vatok_host::crypto_manager_drain();
		return vatok_host::live_allocations() - live;
	}
	static void fail_test_of(const char *driver)
	{
		std::lock_guard<std::mutex> g(test_lock);
		failing.insert(driver);
	}
	static int runs_of(const char *driver)
	{
		std::lock_guard<std::mutex> g(test_lock);
		return tests_run[driver];
	}
	/* Whether a record of this driver name (larvals included) is on the list. */
	static bool listed(const char *driver)
	{
		rwsem_read_guard g(&crypto_alg_sem);
		struct crypto_alg *q;
		list_for_each_entry(q, &crypto_alg_list, cra_list)
			if (!strcmp(q->cra_driver_name, driver) || (!q->cra_driver_name[0] && !strcmp(q->cra_name, driver)))
				return true;
		return false;
	}
	long live = 0;
};

} // namespace crypto_test

#endif
