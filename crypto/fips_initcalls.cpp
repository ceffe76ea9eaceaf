/*
 * Where the crypto layer enters the running kernel: the FIPS module's
 * start-up steps, run from four wrapper initcalls instead of initcalls of
 * the members themselves, and the late pass that tests every registration
 * still waiting. A member that fails to start leaves its algorithms
 * absent; the integrity check stops the kernel itself. The generic
 * algorithms outside the module register from initcalls of their own; the
 * table below links their units in.
 */
#include <crypto/cryptomgr.h>
#include <crypto/drbg.h>
#include <crypto/ecdh.h>
#include <crypto/fips_algs.h>
#include <crypto/fips_module.h>
#include <crypto/internal.h>
#include <crypto/testmgr.h>
#include <vatok/init.h>

int rsa_init(void);
int ecdsa_init(void);

int fcw_arch_initcall(void)
{
	(void)cryptomgr_init();
	return 0;
}

/* The members' registrations, in their fixed order; a failing one leaves its algorithms absent. */
int fcw_subsys_initcall(void)
{
	static int (*const steps[])(void) = {
		rsa_init, crypto_ecb_module_init, seqiv_module_init, sha1_generic_mod_init, sha256_generic_mod_init,
		sha512_generic_mod_init, sha3_generic_mod_init, aes_init, crypto_ctr_module_init, hmac_module_init,
		drbg_init, ecdh_init, ghash_mod_init, crypto_cbc_module_init, xts_module_init, crypto_cfb_module_init,
		crypto_ccm_module_init, crypto_gcm_module_init, ecdsa_init, crypto_cts_module_init,
		crypto_cmac_module_init,
	};

	for (auto step : steps)
		(void)step();
	return 0;
}

int fcw_module_init(void)
{
	(void)fips_integrity_check();
	(void)crypto_self_test_init();
	return 0;
}

int crc32c_mod_init(void);
int crct10dif_mod_init(void);
int crc64_rocksoft_init(void);
int crypto_null_mod_init(void);
int des_generic_mod_init(void);
int md5_mod_init(void);
int deflate_mod_init(void);

/* Never called: naming the start routines keeps their units, and with them their initcalls. */
[[gnu::used]] static int (*const crypto_builtin_units[])(void) = {
	crc32c_mod_init, crct10dif_mod_init, crc64_rocksoft_init, crypto_null_mod_init,
	des_generic_mod_init, md5_mod_init, deflate_mod_init,
};

static int __init fips_wrapper_init(void)
{
	return wrapper_init();
}
arch_initcall(fips_wrapper_init);

static int __init fips_arch_initcall(void)
{
	return fcw_arch_initcall();
}
arch_initcall(fips_arch_initcall);

static int __init fips_subsys_initcall(void)
{
	return fcw_subsys_initcall();
}
subsys_initcall(fips_subsys_initcall);

static int __init fips_module_init(void)
{
	return fcw_module_init();
}
device_initcall(fips_module_init);

/* Every registration made so far is tested now; later ones are tested as they come. */
static int __init crypto_algapi_init(void)
{
	crypto_start_tests();
	return 0;
}
late_initcall(crypto_algapi_init);
