/* The algorithm registry: registration rules, lookup by name and priority, larvals and self-test results. */
#include "crypto_fixture.h"

#include <vatok_host/module.h>
#include <vatok_host/sync.h>

namespace crypto_test {
namespace {

using RegistryTest = CryptoTest;

const char *driver_of(struct crypto_alg *alg)
{
	return IS_ERR(alg) ? "error" : alg->cra_driver_name;
}

TEST_F(RegistryTest, BestPriorityWinsByNameAndDriverNamesAreExact)
{
	TestHash lo("rg-sum", "rg-sum-lo", 100), hi("rg-sum", "rg-sum-hi", 300), tie("rg-sum", "rg-sum-tie", 300);

	ASSERT_EQ(lo.reg(), 0);
	ASSERT_EQ(hi.reg(), 0);
	struct crypto_alg *alg = crypto_alg_mod_lookup("rg-sum", 0, 0);
	EXPECT_STREQ(driver_of(alg), "rg-sum-hi");
	crypto_mod_put(alg);
	alg = crypto_alg_mod_lookup("rg-sum-lo", 0, 0);
	EXPECT_STREQ(driver_of(alg), "rg-sum-lo");
	crypto_mod_put(alg);

	/* Equal priorities: the later registration wins. */
	ASSERT_EQ(tie.reg(), 0);
	alg = crypto_alg_mod_lookup("rg-sum", 0, 0);
	EXPECT_STREQ(driver_of(alg), "rg-sum-tie");
	crypto_mod_put(alg);
	EXPECT_EQ(crypto_has_alg("rg-sum", CRA_TYPE_SHASH, CRA_TYPE_MASK), 1);
	EXPECT_EQ(crypto_has_alg("rg-sum", CRA_TYPE_SKCIPHER, CRA_TYPE_MASK), 0);
	EXPECT_EQ(refcount_read(&hi.alg.base.cra_refcnt), 1u);
}

TEST_F(RegistryTest, RegistrationRefusesClashesAndBadRecords)
{
	TestHash a("rg-x", "rg-x-generic", 100);
	TestHash dup("rg-x", "rg-x-generic", 200);
	TestHash driver_is_a_name("rg-y", "rg-x", 100);
	TestHash name_is_a_driver("rg-x-generic", "rg-z", 100);

	ASSERT_EQ(a.reg(), 0);
	EXPECT_EQ(a.reg(), -EEXIST) << "the same record twice";
	a.registered = true;
	EXPECT_EQ(dup.reg(), -EEXIST);
	EXPECT_EQ(driver_is_a_name.reg(), -EEXIST);
	EXPECT_EQ(name_is_a_driver.reg(), -EEXIST);

	struct {
		unsigned int alignmask, blocksize;
		int priority;
		const char *name;
	} bad[] = { { 6, 1, 0, "n" }, { 127, 1, 0, "n" }, { 0, 161, 0, "n" }, { 0, 1, -1, "n" }, { 0, 1, 0, "" } };
	for (auto &b : bad) {
		TestHash h(b.name, "rg-bad", b.priority, 0, false, b.alignmask);
		h.alg.base.cra_blocksize = b.blocksize;
		EXPECT_EQ(h.reg(), -EINVAL) << b.alignmask << " " << b.blocksize << " " << b.priority;
	}

	/* A single-block cipher record is held to the cipher limits. */
	struct crypto_alg cipher = {};
	strcpy(cipher.cra_name, "rg-c");
	strcpy(cipher.cra_driver_name, "rg-c-generic");
	cipher.cra_flags = CRA_TYPE_CIPHER;
	cipher.cra_blocksize = 32;
	EXPECT_EQ(crypto_register_alg(&cipher), -EINVAL);
	cipher.cra_blocksize = 16;
	cipher.cra_alignmask = 31;
	EXPECT_EQ(crypto_register_alg(&cipher), -EINVAL);

	vatok_host::take_log();
	crypto_unregister_alg(&cipher);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_NE(vatok_host::take_log().find("Algorithm rg-c-generic is not registered"), std::string::npos);
}

TEST_F(RegistryTest, FailedSelfTestGivesLibbadAndWaitersRetry)
{
	TestHash bad("rg-fail", "rg-fail-generic", 100);

	fail_test_of("rg-fail-generic");
	ASSERT_EQ(bad.reg(), 0);
	EXPECT_EQ(runs_of("rg-fail-generic"), 1);
	EXPECT_EQ(bad.alg.base.cra_flags & CRA_F_TESTED, 0u);
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("rg-fail", 0, 0)), -ELIBBAD);
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash("rg-fail", 0, 0)), -ELIBBAD);

	/* Before start-up testing ends, the first lookup runs the test and waits: -EAGAIN, then the loop's -ELIBBAD. */
	__atomic_store_n(&crypto_boot_test_finished, false, __ATOMIC_RELEASE);
	TestHash late("rg-late", "rg-late-generic", 100);
	fail_test_of("rg-late-generic");
	ASSERT_EQ(late.reg(), 0);
	EXPECT_EQ(runs_of("rg-late-generic"), 0) << "registration before the start-up pass leaves the test";
	EXPECT_TRUE(listed("rg-late-generic"));
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("rg-late", 0, 0)), -EAGAIN);
	EXPECT_EQ(runs_of("rg-late-generic"), 1);
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash("rg-late", 0, 0)), -ELIBBAD);
}

TEST_F(RegistryTest, StartUpPassTestsEveryWaitingRecordAndLookupWaitsForTheTest)
{
	__atomic_store_n(&crypto_boot_test_finished, false, __ATOMIC_RELEASE);
	TestHash a("rg-boot-a", "rg-boot-a-generic", 100), b("rg-boot-b", "rg-boot-b-generic", 100);
	ASSERT_EQ(a.reg(), 0);
	ASSERT_EQ(b.reg(), 0);

	/* A lookup during the test of the only implementation gets it once the test passes. */
	struct crypto_shash *tfm = crypto_alloc_shash("rg-boot-a", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_STREQ(crypto_shash_driver_name(tfm), "rg-boot-a-generic");
	crypto_free_shash(tfm);
	EXPECT_EQ(runs_of("rg-boot-b-generic"), 0);

	crypto_start_tests();
	EXPECT_EQ(runs_of("rg-boot-a-generic"), 1);
	EXPECT_EQ(runs_of("rg-boot-b-generic"), 1);
	EXPECT_TRUE(b.alg.base.cra_flags & CRA_F_TESTED);
	EXPECT_TRUE(__atomic_load_n(&crypto_boot_test_finished, __ATOMIC_ACQUIRE));
}

TEST_F(RegistryTest, InternalAndFipsInternalRecordsOnlyForCallersThatAsk)
{
	TestHash internal("rg-int", "rg-int-generic", 100, CRA_F_INTERNAL);
	ASSERT_EQ(internal.reg(), 0);
	EXPECT_EQ(runs_of("rg-int-generic"), 0) << "internal records pass untested";
	EXPECT_TRUE(internal.alg.base.cra_flags & CRA_F_TESTED);
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("rg-int", 0, 0)), -ENOENT);
	struct crypto_alg *alg = crypto_alg_mod_lookup("rg-int", CRA_F_INTERNAL, 0);
	EXPECT_STREQ(driver_of(alg), "rg-int-generic");
	if (!IS_ERR(alg))
		crypto_mod_put(alg);

	TestHash fips("rg-fips", "rg-fips-generic", 100);
	vatok_host::crypto_set_test([](const char *, const char *, u32) { return -ECANCELED; });
	ASSERT_EQ(fips.reg(), 0);
	EXPECT_TRUE(fips.alg.base.cra_flags & CRA_F_FIPS_INTERNAL);
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("rg-fips", 0, 0)), -ENOENT);
	alg = crypto_alg_mod_lookup("rg-fips", CRA_F_FIPS_INTERNAL, 0);
	EXPECT_STREQ(driver_of(alg), "rg-fips-generic");
	if (!IS_ERR(alg))
		crypto_mod_put(alg);
}

TEST_F(RegistryTest, UnansweredRequestLarvalGivesNoentAndLeavesTheList)
{
	std::vector<std::string> asked;

	vatok_host::take_module_requests();
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("rg-none", 0, 0)), -ENOENT);
	asked = vatok_host::take_module_requests();
	EXPECT_EQ(asked, (std::vector<std::string>{ "crypto-rg-none", "crypto-rg-none-all" }));
	EXPECT_FALSE(listed("rg-none"));

	/* No loading with the no-load flag, but the larval is still announced (a template may build it). */
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup("rg-none", 0, CRA_F_NOLOAD)), -ENOENT);
	asked = vatok_host::take_module_requests();
	EXPECT_TRUE(std::find(asked.begin(), asked.end(), "crypto-rg-none") == asked.end());
	EXPECT_EQ(PTR_ERR(crypto_alg_mod_lookup(nullptr, 0, 0)), -ENOENT);
	EXPECT_EQ(leaked(), 0);
}

TEST_F(RegistryTest, KilledWaiterGetsEintr)
{
	__atomic_store_n(&crypto_boot_test_finished, false, __ATOMIC_RELEASE);
	TestHash h("rg-kill", "rg-kill-generic", 100);
	ASSERT_EQ(h.reg(), 0);
	/* The test thread is held back until the waiter has given up. */
	std::atomic<bool> release{ false };
	vatok_host::crypto_set_test([&](const char *, const char *, u32) {
		while (!release)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		return 0;
	});
	struct crypto_larval *larval = nullptr;
	{
		rwsem_write_guard g(&crypto_alg_sem);
		struct crypto_alg *q;
		list_for_each_entry(q, &crypto_alg_list, cra_list)
			if (crypto_is_larval(q) && !strcmp(q->cra_driver_name, "rg-kill-generic"))
				larval = (struct crypto_larval *)q;
		ASSERT_NE(larval, nullptr);
		larval->test_started = true;
		crypto_alg_get(&larval->alg);
	}
	std::thread tester([&] { crypto_wait_for_test(larval); });
	vatok_host::set_fatal_signal_pending(true);
	EXPECT_EQ(PTR_ERR(crypto_alloc_shash("rg-kill", 0, 0)), -EINTR);
	vatok_host::set_fatal_signal_pending(false);
	release = true;
	tester.join();
	crypto_alg_put(&larval->alg);
	EXPECT_TRUE(h.alg.base.cra_flags & CRA_F_TESTED);
}

TEST_F(RegistryTest, ConstructorAgainMarksDyingAndTheNextImplementationServes)
{
	TestHash lo("rg-again", "rg-again-lo", 100), hi("rg-again", "rg-again-hi", 200);
	hi.alg.init_tfm = [](struct crypto_shash *) { return -EAGAIN; };
	ASSERT_EQ(lo.reg(), 0);
	ASSERT_EQ(hi.reg(), 0);
	struct crypto_shash *tfm = crypto_alloc_shash("rg-again", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_STREQ(crypto_shash_driver_name(tfm), "rg-again-lo");
	EXPECT_TRUE(hi.alg.base.cra_flags & CRA_F_DYING);
	crypto_free_shash(tfm);
	crypto_free_shash(nullptr);
	crypto_free_shash((struct crypto_shash *)ERR_PTR(-EINVAL));
}

} // namespace
} // namespace crypto_test
