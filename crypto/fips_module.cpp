/*
 * The FIPS crypto module's face to the rest of the kernel: the list of
 * approved implementations and the listener that reports registrations
 * outside it (and, on request, every lookup miss).
 */
#include <crypto/fips_module.h>
#include <crypto/internal.h>
#include <vatok/fips.h>
#include <vatok/init.h>
#include <vatok/notifier.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/string.h>

/* Matched by exact driver name; three names are listed twice. */
static const char *const canister_algs[] = {
	"cipher_null-generic", "ecb-cipher_null", "rsa-generic", "sha1-generic", "sha256-generic", "sha224-generic",
	"sha512-generic", "sha384-generic", "aes-generic", "ctr(aes-generic)", "drbg_pr_ctr_aes128",
	"drbg_pr_ctr_aes192", "drbg_pr_ctr_aes256", "drbg_pr_sha1", "drbg_pr_sha384", "drbg_pr_sha512",
	"drbg_pr_sha256", "hmac(sha1-generic)", "drbg_pr_hmac_sha1", "hmac(sha384-generic)", "drbg_pr_hmac_sha384",
	"hmac(sha512-generic)", "drbg_pr_hmac_sha512", "hmac(sha256-generic)", "drbg_pr_hmac_sha256",
	"drbg_nopr_ctr_aes128", "drbg_nopr_ctr_aes192", "drbg_nopr_ctr_aes256", "drbg_nopr_sha1",
	"drbg_nopr_sha384", "drbg_nopr_sha512", "drbg_nopr_sha256", "drbg_nopr_hmac_sha1", "drbg_nopr_hmac_sha384",
	"drbg_nopr_hmac_sha512", "drbg_nopr_hmac_sha256", "ecdh-generic", "cbc(aes-generic)", "cbc(aes-aesni)",
	"ecb(aes-generic)", "hmac(sha224-generic)", "pkcs1pad(rsa-generic,sha256)", "pkcs1pad(rsa-generic,sha512)",
	"xts(ecb(aes-generic))", "aes-aesni", "__ecb-aes-aesni", "__cbc-aes-aesni", "__ctr-aes-aesni",
	"__xts-aes-aesni", "cryptd(__ecb-aes-aesni)", "ecb-aes-aesni", "cryptd(__cbc-aes-aesni)", "cbc-aes-aesni",
	"cryptd(__ctr-aes-aesni)", "ctr-aes-aesni", "cryptd(__xts-aes-aesni)", "xts-aes-aesni",
	"ccm_base(ctr(aes-generic),cbcmac(aes-generic))", "ccm_base(ctr-aes-aesni,cbcmac(aes-aesni))",
	"cfb(aes-generic)", "cfb(aes-aesni)", "cmac(aes-generic)", "cmac(aes-aesni)", "sha3-224-generic",
	"hmac(sha3-224-generic)", "sha3-256-generic", "hmac(sha3-256-generic)", "sha3-384-generic",
	"hmac(sha3-384-generic)", "sha3-512-generic", "hmac(sha3-512-generic)", "pkcs1pad(rsa-generic,sha1)",
	"pkcs1pad(rsa-generic,sha224)", "pkcs1pad(rsa-generic,sha384)", "ecdsa-nist-p384-generic",
	"ecdsa-nist-p256-generic", "ecdh-nist-p384-generic", "ecdh-nist-p256-generic", "jitterentropy_rng",
	"cts-cbc-aes-aesni", "__cts-cbc-aes-aesni", "cryptd(__cts-cbc-aes-aesni)", "seqiv(rfc4106-gcm-aesni)",
	"seqiv(rfc4106(gcm_base(ctr(aes-generic),ghash-generic)))", "ghash-generic", "cts(cbc(aes-generic))",
	"cts(cbc(aes-generic))", "cryptd(__cbc-aes-aesni)", "cbc-aes-aesni", "gcm_base(ctr(aes-generic),ghash-generic)",
	"generic-gcm-aesni", "__generic-gcm-aesni", "cryptd(__generic-gcm-aesni)",
	"rfc4106(gcm_base(ctr(aes-generic),ghash-generic))", "rfc4106-gcm-aesni", "__rfc4106-gcm-aesni",
	"cryptd(__rfc4106-gcm-aesni)", "crc32c-generic", "crct10dif-generic", "crc32c-rizaz", "crc64-rocksoft-generic",
	"deflate-scomp", "deflate-generic", "zlib-deflate-scomp", "__xctr-aes-aesni", "xctr-aes-aesni",
};
static_assert(sizeof(canister_algs) / sizeof(canister_algs[0]) == 106);

bool alg_request_report __ro_after_init;

static int alg_request_report_setup(char *str)
{
	alg_request_report = true;
	return 1;
}
__setup("alg_request_report", alg_request_report_setup);

bool fips_canister_approved(const char *driver)
{
	for (const char *name : canister_algs)
		if (!strcmp(name, driver))
			return true;
	return false;
}

int crypto_msg_notify(struct notifier_block *nb, unsigned long val, void *data)
{
	switch (val) {
	case CRA_MSG_REQUEST: {
		struct crypto_larval *larval = (struct crypto_larval *)data;

		if (alg_request_report)
			pr_notice("alg request: %s (%s) by %s(%d)", larval->alg.cra_driver_name, larval->alg.cra_name,
				  current_comm(), (int)task_pid_nr(current));
		break;
	}
	case CRA_MSG_REGISTER: {
		struct crypto_alg *alg = (struct crypto_alg *)data;

		if (fips_enabled == 1 && !fips_canister_approved(alg->cra_driver_name))
			pr_notice("alg: %s (%s) not certified", alg->cra_driver_name, alg->cra_name);
		break;
	}
	}
	return NOTIFY_DONE;
}

static struct notifier_block crypto_msg_notifier = {
	.notifier_call = crypto_msg_notify,
};

int wrapper_init(void)
{
	return crypto_register_notifier(&crypto_msg_notifier);
}
