/* The akcipher and KPP types: defaults for missing operations, type codes, hooks and instances. */
#include <crypto/akcipher.h>
#include <crypto/kpp.h>

#include "crypto_fixture.h"

namespace crypto_test {
namespace {

using PubkeyTypesTest = CryptoTest;

std::atomic<int> exits;

TEST_F(PubkeyTypesTest, AkcipherDefaultsAndKppHooks)
{
	struct akcipher_alg ak = {};
	ak.verify = [](struct akcipher_request *) { return 0; };
	ak.set_pub_key = [](struct crypto_akcipher *, const void *, unsigned int) { return 0; };
	ak.max_size = [](struct crypto_akcipher *) { return 256u; };
	ak.reqsize = 24;
	ak.base.cra_priority = 100;
	strcpy(ak.base.cra_name, "pk-ak");
	strcpy(ak.base.cra_driver_name, "pk-ak-generic");
	ASSERT_EQ(crypto_register_akcipher(&ak), 0);
	EXPECT_EQ(ak.base.cra_flags & CRA_TYPE_MASK, (u32)CRA_TYPE_AKCIPHER);
	struct crypto_akcipher *atfm = crypto_alloc_akcipher("pk-ak", 0, 0);
	ASSERT_FALSE(IS_ERR(atfm));
	struct akcipher_request *req = akcipher_request_alloc(atfm, GFP_KERNEL);
	ASSERT_NE(req, nullptr);
	EXPECT_EQ(crypto_akcipher_sign(req), -ENOSYS);
	EXPECT_EQ(crypto_akcipher_verify(req), 0);
	EXPECT_EQ(crypto_akcipher_set_priv_key(atfm, "k", 1), -ENOSYS);
	EXPECT_EQ(crypto_akcipher_set_pub_key(atfm, "k", 1), 0);
	EXPECT_EQ(crypto_akcipher_maxsize(atfm), 256u);
	akcipher_request_free(req);
	crypto_free_akcipher(atfm);
	crypto_unregister_akcipher(&ak);

	struct kpp_alg kpp = {};
	kpp.exit = [](struct crypto_kpp *) { exits++; };
	kpp.max_size = [](struct crypto_kpp *) { return 32u; };
	kpp.base.cra_flags = CRA_TYPE_SHASH;	/* replaced by the KPP code */
	kpp.base.cra_priority = 100;
	strcpy(kpp.base.cra_name, "pk-kpp");
	strcpy(kpp.base.cra_driver_name, "pk-kpp-generic");
	ASSERT_EQ(crypto_register_kpp(&kpp), 0);
	EXPECT_EQ(kpp.base.cra_flags & CRA_TYPE_MASK, (u32)CRA_TYPE_KPP);
	EXPECT_EQ(kpp.base.cra_type, &crypto_kpp_type);
	EXPECT_EQ(crypto_has_kpp("pk-kpp", 0, 0), 1);
	exits = 0;
	struct crypto_kpp *ktfm = crypto_alloc_kpp("pk-kpp", 0, 0);
	ASSERT_FALSE(IS_ERR(ktfm));
	EXPECT_EQ(crypto_kpp_maxsize(ktfm), 32u);
	crypto_free_kpp(ktfm);
	EXPECT_EQ(exits, 1);
	crypto_unregister_kpp(&kpp);

	struct crypto_template tmpl = {};
	strcpy(tmpl.name, "pk-tmpl");
	struct kpp_instance inst = {};
	EXPECT_EQ(kpp_register_instance(&tmpl, &inst), -EINVAL);
	struct akcipher_instance ainst = {};
	EXPECT_EQ(akcipher_register_instance(&tmpl, &ainst), -EINVAL);
	EXPECT_EQ(vatok_host::warning_count(), 2);
	EXPECT_EQ(leaked(), 0);
}

} // namespace
} // namespace crypto_test
