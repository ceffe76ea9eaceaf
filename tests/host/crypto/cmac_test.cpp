/* The "cmac" template: SP 800-38B AES examples, a triple-DES value, splits and refusals. */
#include <crypto/fips_algs.h>
#include <crypto/hash.h>
#include <vatok/errno.h>

#include "crypto_fixture.h"
#include "vectors.h"

int des_generic_mod_init(void);
void des_generic_mod_fini(void);

using namespace cryptotest;

namespace {

class Cmac : public crypto_test::CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		ASSERT_EQ(aes_init(), 0);
		ASSERT_EQ(des_generic_mod_init(), 0);
		ASSERT_EQ(crypto_cmac_module_init(), 0);
	}
	void TearDown() override
	{
		/* Tests of instances made on the way may still hold them. */
		vatok_host::crypto_manager_drain();
		crypto_cmac_module_exit();
		des_generic_mod_fini();
		aes_fini();
		CryptoTest::TearDown();
	}
};

const char *const msg64 = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
			  "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

std::string tag(const char *alg, const std::vector<u8> &key, const std::vector<u8> &m, size_t step)
{
	struct crypto_shash *tfm = crypto_alloc_shash(alg, 0, 0);
	EXPECT_FALSE(IS_ERR(tfm));
	if (IS_ERR(tfm))
		return "";
	EXPECT_EQ(crypto_shash_setkey(tfm, key.data(), key.size()), 0);
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	u8 out[16];
	EXPECT_EQ(crypto_shash_init(desc), 0);
	for (size_t off = 0; off < m.size(); off += step)
		EXPECT_EQ(crypto_shash_update(desc, m.data() + off, std::min(step, m.size() - off)), 0);
	EXPECT_EQ(crypto_shash_final(desc, out), 0);
	std::string h = hex(out, crypto_shash_digestsize(tfm));
	crypto_free_shash(tfm);
	return h;
}

TEST_F(Cmac, Sp80038bExamplesInAnyPieces)
{
	auto key = unhex("2b7e151628aed2a6abf7158809cf4f3c"), m = unhex(msg64);
	struct {
		size_t len;
		const char *tag;
	} cases[] = {
		{ 0, "bb1d6929e95937287fa37d129b756746" },  { 16, "070a16b46b4d4144f79bdd9dd04a287c" },
		{ 17, "bc72cc168ec5a1434dcdb20bc1a2c2a4" }, { 40, "dfa66747de9ae63030ca32611497c827" },
		{ 64, "51f0bebf7e3b9d92fc49741779363cfe" },
	};
	for (auto &c : cases) {
		std::vector<u8> part(m.begin(), m.begin() + c.len);
		for (size_t step : { 1, 5, 16, 17, 64 })
			EXPECT_EQ(tag("cmac(aes)", key, part, step), c.tag) << c.len << "/" << step;
	}
	auto k3 = unhex("8aa83bf8cbda10620bc1bf19fbb6cd58bc313d4a371ca8b5");
	EXPECT_EQ(tag("cmac(des3_ede)", k3, std::vector<u8>(m.begin(), m.begin() + 20), 3), "743ddbe0ce2dc2ed");
}

TEST_F(Cmac, KeyNeededAndRefused)
{
	struct crypto_shash *tfm = crypto_alloc_shash("cmac(aes)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_STREQ(crypto_shash_driver_name(tfm), "cmac(aes-generic)");
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	EXPECT_EQ(crypto_shash_init(desc), -ENOKEY);
	u8 key[17] = {};
	EXPECT_EQ(crypto_shash_setkey(tfm, key, 17), -EINVAL);
	crypto_free_shash(tfm);
}

} // namespace
