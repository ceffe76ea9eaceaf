/* The self-test manager: table rules, FIPS decisions, the hash engine's layouts and the start-up pass. */
#include <crypto/testmgr.h>

#include "crypto_fixture.h"

namespace crypto_test {
namespace {

/* Forgets everything but the last update: right only when the data comes in one piece. */
int forgetful_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	tsum_init(desc);
	return tsum_update(desc, data, len);
}

class TestmgrTest : public CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		saved_table = alg_test_table;
		saved_size = alg_test_table_size;
		vatok_host::take_log();
	}
	void TearDown() override
	{
		alg_test_table = saved_table;
		alg_test_table_size = saved_size;
		fips_enabled = 0;
		CryptoTest::TearDown();
	}
	void use_table(const struct alg_test_desc *t, unsigned int n)
	{
		alg_test_table = t;
		alg_test_table_size = n;
	}
	const struct alg_test_desc *saved_table;
	unsigned int saved_size;
};

struct Vectors {
	std::vector<std::string> text, digest;
	std::vector<struct hash_testvec> vecs;
	explicit Vectors(std::initializer_list<unsigned int> sizes)
	{
		for (unsigned int n : sizes) {
			std::string t;
			for (unsigned int i = 0; i < n; i++)
				t.push_back((char)(i * 37 + 11));
			u64 v = tsum_ref((const u8 *)t.data(), n);
			text.push_back(t);
			digest.push_back(std::string((const char *)&v, 8));
		}
		for (size_t i = 0; i < text.size(); i++) {
			struct hash_testvec v = {};
			v.plaintext = text[i].data();
			v.digest = digest[i].data();
			v.psize = (unsigned int)text[i].size();
			vecs.push_back(v);
		}
	}
};

TEST_F(TestmgrTest, HashEngineRunsEveryLayoutOnBothInterfaces)
{
	Vectors v({ 0, 3, 64, 5000, 8150 });
	struct alg_test_desc table[] = {
		{ "tm-bad", nullptr, alg_test_hash, 1, {} },
		{ "tm-sum", nullptr, alg_test_hash, 1, {} },
	};
	table[0].suite.hash = { v.vecs.data(), (unsigned int)v.vecs.size() };
	table[1].suite.hash = { v.vecs.data(), (unsigned int)v.vecs.size() };
	use_table(table, 2);

	TestHash good("tm-sum", "tm-sum-generic", 100, 0, false, 3);
	ASSERT_EQ(good.reg(), 0);
	misaligned_updates = 0;
	EXPECT_EQ(alg_test("tm-sum-generic", "tm-sum", CRA_TYPE_SHASH, 0), 0) << vatok_host::take_log();
	EXPECT_EQ(misaligned_updates, 0);

	TestHash bad("tm-bad", "tm-bad-generic", 100);
	bad.alg.update = forgetful_update;
	ASSERT_EQ(bad.reg(), 0);
	vatok_host::reset_warnings();
	EXPECT_EQ(alg_test("tm-bad-generic", "tm-bad", CRA_TYPE_SHASH, 0), -EINVAL);
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("alg: shash: tm-bad-generic test failed (wrong result) on test vector 1, "
			   "cfg=\"init+update+update+final two even splits\""),
		  std::string::npos)
		<< log;
	EXPECT_NE(log.find("alg: self-tests for tm-bad using tm-bad-generic failed (rc=-22)"), std::string::npos);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_EQ(leaked(), 0);
}

TEST_F(TestmgrTest, VectorOrderAndNoTestAndFipsRules)
{
	Vectors v({ 4 });
	struct hash_testvec keyed_first[2] = { v.vecs[0], v.vecs[0] };
	keyed_first[0].ksize = 8;
	keyed_first[0].key = "12345678";
	struct alg_test_desc table[] = {
		{ "tm-fips-only", nullptr, alg_test_null, 1, {} },
		{ "tm-legacy", nullptr, alg_test_null, 0, {} },
		{ "tm-legacy-driver", nullptr, alg_test_null, 0, {} },
		{ "tm-order", nullptr, alg_test_hash, 1, {} },
	};
	table[3].suite.hash = { keyed_first, 2 };
	use_table(table, 4);

	EXPECT_EQ(alg_test("tm-order-x", "tm-order", CRA_TYPE_SHASH, 0), -EINVAL) << "before any allocation";
	EXPECT_NE(vatok_host::take_log().find("test vectors for tm-order out of order, unkeyed ones must come first"),
		  std::string::npos);

	EXPECT_EQ(alg_test("tm-none-x", "tm-none", CRA_TYPE_SHASH, 0), 0);
	EXPECT_NE(vatok_host::take_log().find("alg: No test for tm-none (tm-none-x)"), std::string::npos);
	EXPECT_EQ(alg_test("tm-none-x", "tm-none", CRA_TYPE_SHASH | CRA_F_FIPS_INTERNAL, 0), -ECANCELED);

	fips_enabled = 1;
	EXPECT_EQ(alg_test("tm-legacy-x", "tm-legacy", CRA_TYPE_SHASH, 0), -ECANCELED);
	EXPECT_NE(vatok_host::take_log().find("alg: tm-legacy (tm-legacy-x) is disabled due to FIPS"),
		  std::string::npos);
	EXPECT_EQ(alg_test("tm-legacy-driver", "tm-fips-only", CRA_TYPE_SHASH, 0), -EINVAL);
	EXPECT_EQ(vatok_host::take_log(), "");
	EXPECT_EQ(alg_test("tm-fips-only-x", "tm-fips-only", CRA_TYPE_SHASH, 0), 0);
	EXPECT_NE(vatok_host::take_log().find("alg: self-tests for tm-fips-only-x (tm-fips-only) passed"),
		  std::string::npos);
	fips_enabled = 0;

	std::string name(123, 'c');
	EXPECT_EQ(alg_test("d", name.c_str(), CRA_TYPE_CIPHER, 0), -ENAMETOOLONG);
	name.pop_back();
	EXPECT_EQ(alg_test("d", name.c_str(), CRA_TYPE_CIPHER, 0), 0);
}

TEST_F(TestmgrTest, TableOrderIsCheckedAndTheShippedTableIsSorted)
{
	for (unsigned int i = 1; i < saved_size; i++)
		EXPECT_LT(strcmp(saved_table[i - 1].alg, saved_table[i].alg), 0) << saved_table[i].alg;
}

TEST_F(TestmgrTest, StartUpPassTestsEveryAlgorithmAndReportsEachFailure)
{
	Vectors v({ 10 });
	struct alg_test_desc table[] = {
		{ "tm-a", nullptr, alg_test_hash, 1, {} },
		{ "tm-b", nullptr, alg_test_hash, 1, {} },
		{ "tm-c", nullptr, alg_test_hash, 1, {} },
	};
	for (auto &row : table)
		row.suite.hash = { v.vecs.data(), 1 };
	use_table(table, 3);
	TestHash b("tm-b", "tm-b-generic", 100);
	ASSERT_EQ(b.reg(), 0);
	/* tm-a and tm-c do not exist: their tests fail; tm-b between them still runs and passes. */
	const char *names[] = { "tm-a", "tm-b", "tm-c" };
	EXPECT_EQ(crypto_run_self_tests(names, 3), -ENOENT);
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("crypto_self_test failed for tm-a tm-a"), std::string::npos) << log;
	EXPECT_EQ(log.find("crypto_self_test failed for tm-b"), std::string::npos) << log;
	EXPECT_NE(log.find("crypto_self_test failed for tm-c tm-c"), std::string::npos) << log;
	EXPECT_EQ(crypto_self_test_init(), -EAGAIN) << "FIPS mode off";
}

TEST_F(TestmgrTest, DefaultConfigurationsAreValidAndBadOnesAreRefused)
{
	struct testvec_config cfg = {};
	cfg.name = "x";
	cfg.src_divs[0].proportion_of_total = 10000;
	EXPECT_TRUE(valid_testvec_config(&cfg));
	cfg.src_divs[0].proportion_of_total = 9999;
	EXPECT_FALSE(valid_testvec_config(&cfg));
	cfg.src_divs[0].proportion_of_total = 5000;
	cfg.src_divs[1].proportion_of_total = 5000;
	cfg.src_divs[1].flush_type = FLUSH_TYPE_FLUSH;
	EXPECT_TRUE(valid_testvec_config(&cfg));
	cfg.finalization_type = FINALIZATION_TYPE_DIGEST;
	EXPECT_FALSE(valid_testvec_config(&cfg)) << "a digest cannot flush";
	cfg.finalization_type = FINALIZATION_TYPE_FINAL;
	cfg.src_divs[3].offset = 1;
	EXPECT_FALSE(valid_testvec_config(&cfg)) << "unused divisions are all zero";
}

} // namespace
} // namespace crypto_test
