/*
 * The software back end of asymmetric keys: choosing the asymmetric-cipher
 * algorithm for a key and a signature encoding, and verifying a signature
 * over a caller-computed digest with it. Every call keys its own context;
 * nothing is cached or shared.
 *
 * Until the PKCS#1 padding template can be built through the registry,
 * the algorithm names this file chooses are served by the generic
 * implementations directly: "pkcs1pad(rsa[,hash])", "rsa" and
 * "ecdsa-nist-p*". Other names give -ENOENT, as a registry without them
 * would.
 */
#include <crypto/ecc.h>
#include <crypto/internal/ecdsa.h>
#include <crypto/internal/rsa-pkcs1pad.h>
#include <crypto/public_key.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

namespace {

const char *const ecdsa_hashes[] = { "sha1", "sha224", "sha256", "sha384", "sha512" };

/* The curve identifier of an "ecdsa-nist-p*" name, or 0. */
unsigned int ecdsa_curve_of(const char *name)
{
	if (!strcmp(name, "ecdsa-nist-p192"))
		return ECC_CURVE_NIST_P192;
	if (!strcmp(name, "ecdsa-nist-p256"))
		return ECC_CURVE_NIST_P256;
	if (!strcmp(name, "ecdsa-nist-p384"))
		return ECC_CURVE_NIST_P384;
	return 0;
}

/* One keyed transform of the chosen algorithm. */
struct pk_tfm {
	enum { PK_PKCS1PAD, PK_RSA, PK_ECDSA } kind;
	struct pkcs1pad_ctx pkcs1;
	struct ecc_ctx ecc;
};

int pk_tfm_alloc(struct pk_tfm *tfm, const char *name)
{
	memset(tfm, 0, sizeof(*tfm));
	if (!strncmp(name, "pkcs1pad(rsa", 12)) {
		const char *p = name + 12;
		char hash[CRYPTO_MAX_ALG_NAME_PK];
		size_t len = strlen(p);

		if (len < 1 || p[len - 1] != ')')
			return -ENOENT;
		tfm->kind = pk_tfm::PK_PKCS1PAD;
		if (*p == ')')
			return pkcs1pad_ctx_init(&tfm->pkcs1, nullptr);
		if (*p != ',' || len - 2 >= sizeof(hash))
			return -ENOENT;
		memcpy(hash, p + 1, len - 2);
		hash[len - 2] = 0;
		return pkcs1pad_ctx_init(&tfm->pkcs1, hash) ? -ENOENT : 0;
	}
	if (!strcmp(name, "rsa")) {
		tfm->kind = pk_tfm::PK_RSA;
		return pkcs1pad_ctx_init(&tfm->pkcs1, nullptr);
	}
	unsigned int curve = ecdsa_curve_of(name);
	if (curve) {
		tfm->kind = pk_tfm::PK_ECDSA;
		return ecdsa_ctx_init(&tfm->ecc, curve);
	}
	return -ENOENT;
}

void pk_tfm_free(struct pk_tfm *tfm)
{
	if (tfm->kind != pk_tfm::PK_ECDSA)
		pkcs1pad_ctx_exit(&tfm->pkcs1);
	memzero_explicit(tfm, sizeof(*tfm));
}

int pk_tfm_set_key(struct pk_tfm *tfm, const struct public_key *pkey)
{
	if (tfm->kind == pk_tfm::PK_ECDSA)
		return pkey->key_is_private ? -ENOSYS : ecdsa_ctx_set_pub_key(&tfm->ecc, pkey->key, pkey->keylen);
	if (pkey->key_is_private)
		return pkcs1pad_ctx_set_priv_key(&tfm->pkcs1, pkey->key, pkey->keylen);
	return pkcs1pad_ctx_set_pub_key(&tfm->pkcs1, pkey->key, pkey->keylen);
}

unsigned int pk_tfm_max_size(const struct pk_tfm *tfm)
{
	if (tfm->kind == pk_tfm::PK_ECDSA)
		return ecdsa_ctx_max_size(&tfm->ecc);
	return tfm->pkcs1.key_size;
}

int pk_tfm_verify(struct pk_tfm *tfm, const struct public_key_signature *sig)
{
	switch (tfm->kind) {
	case pk_tfm::PK_ECDSA:
		return ecdsa_ctx_verify(&tfm->ecc, sig->s, sig->s_size, sig->digest, sig->digest_size);
	case pk_tfm::PK_PKCS1PAD:
		return pkcs1pad_ctx_verify(&tfm->pkcs1, sig->s, sig->s_size, sig->digest, sig->digest_size);
	default:
		return -ENOSYS;	/* raw RSA neither signs nor verifies */
	}
}

bool str_in(const char *s, const char *const *list, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (!strcmp(s, list[i]))
			return true;
	return false;
}

} // namespace

void public_key_free(struct public_key *key)
{
	if (!key)
		return;
	kfree_sensitive(key->key);
	kfree(key->params);
	kfree(key);
}

void public_key_signature_free(struct public_key_signature *sig)
{
	if (!sig)
		return;
	for (auto *id : sig->auth_ids)
		kfree(id);
	kfree(sig->s);
	kfree(sig->digest);
	kfree(sig);
}

int software_key_determine_akcipher(const struct public_key *pkey, const char *encoding, const char *hash_algo,
				    char alg_name[CRYPTO_MAX_ALG_NAME_PK])
{
	int n;

	if (!encoding)
		return -EINVAL;
	if (!strcmp(pkey->pkey_algo, "rsa")) {
		if (!strcmp(encoding, "pkcs1")) {
			if (!hash_algo)
				n = snprintf(alg_name, CRYPTO_MAX_ALG_NAME_PK, "pkcs1pad(%s)", pkey->pkey_algo);
			else
				n = snprintf(alg_name, CRYPTO_MAX_ALG_NAME_PK, "pkcs1pad(%s,%s)", pkey->pkey_algo,
					     hash_algo);
			return n >= CRYPTO_MAX_ALG_NAME_PK ? -EINVAL : 0;
		}
		if (!strcmp(encoding, "raw") && !hash_algo) {
			strcpy(alg_name, "rsa");
			return 0;
		}
		return -EINVAL;
	}
	if (!strncmp(pkey->pkey_algo, "ecdsa", 5)) {
		if (strcmp(encoding, "x962") || !hash_algo ||
		    !str_in(hash_algo, ecdsa_hashes, ARRAY_SIZE(ecdsa_hashes)))
			return -EINVAL;
	} else if (!strcmp(pkey->pkey_algo, "sm2")) {
		if (strcmp(encoding, "raw") || !hash_algo || strcmp(hash_algo, "sm3"))
			return -EINVAL;
	} else if (!strcmp(pkey->pkey_algo, "ecrdsa")) {
		if (strcmp(encoding, "raw") || !hash_algo ||
		    (strcmp(hash_algo, "streebog256") && strcmp(hash_algo, "streebog512")))
			return -EINVAL;
	} else {
		return -ENOPKG;
	}
	if (strlen(pkey->pkey_algo) >= CRYPTO_MAX_ALG_NAME_PK)
		return -EINVAL;
	strcpy(alg_name, pkey->pkey_algo);
	return 0;
}

int public_key_verify_signature(const struct public_key *pkey, const struct public_key_signature *sig)
{
	char alg_name[CRYPTO_MAX_ALG_NAME_PK];
	struct pk_tfm tfm;
	int ret;

	/* Signatures name "ecdsa" without the curve. */
	if (sig->pkey_algo && strcmp(pkey->pkey_algo, sig->pkey_algo) != 0 &&
	    (strncmp(pkey->pkey_algo, "ecdsa-", 6) != 0 || strcmp(sig->pkey_algo, "ecdsa") != 0))
		return -EKEYREJECTED;

	ret = software_key_determine_akcipher(pkey, sig->encoding, sig->hash_algo, alg_name);
	if (ret < 0)
		return ret;
	ret = pk_tfm_alloc(&tfm, alg_name);
	if (ret)
		return ret;
	ret = pk_tfm_set_key(&tfm, pkey);
	if (ret)
		goto out;
	if (!strcmp(pkey->pkey_algo, "sm2") && sig->data_size) {
		ret = -ENOTSUPP;
		goto out;
	}
	ret = pk_tfm_verify(&tfm, sig);
out:
	pk_tfm_free(&tfm);
	if (WARN_ON_ONCE(ret > 0))
		ret = -EINVAL;
	return ret;
}

int public_key_query(const struct public_key *pkey, const char *encoding, const char *hash_algo,
		     struct kernel_pkey_query *info)
{
	char alg_name[CRYPTO_MAX_ALG_NAME_PK];
	struct pk_tfm tfm;

	int ret = software_key_determine_akcipher(pkey, encoding, hash_algo, alg_name);
	if (ret < 0)
		return ret;
	ret = pk_tfm_alloc(&tfm, alg_name);
	if (ret)
		return ret;
	ret = pk_tfm_set_key(&tfm, pkey);
	if (ret < 0)
		goto out;
	{
		unsigned int len = pk_tfm_max_size(&tfm);
		info->key_size = len * 8;
		if (!strncmp(pkey->pkey_algo, "ecdsa", 5)) {
			info->max_data_size = 64;
			info->max_sig_size = (u16)(2 * (len + 3) + 2);
		} else {
			info->max_data_size = (u16)len;
			info->max_sig_size = (u16)len;
		}
		info->max_enc_size = (u16)len;
		info->max_dec_size = (u16)len;
		info->supported_ops = KEYCTL_SUPPORTS_ENCRYPT | KEYCTL_SUPPORTS_VERIFY;
		if (pkey->key_is_private)
			info->supported_ops |= KEYCTL_SUPPORTS_DECRYPT | KEYCTL_SUPPORTS_SIGN;
		ret = 0;
	}
out:
	pk_tfm_free(&tfm);
	return ret;
}
