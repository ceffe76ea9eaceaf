/*
 * The software back end of asymmetric keys: choosing the asymmetric-cipher
 * algorithm for a key and a signature encoding, and verifying a signature
 * over a caller-computed digest with whatever implementation the registry
 * hands out for that name. Every call allocates, keys and frees its own
 * transform; nothing is cached or shared, so calls may run in parallel.
 * They may sleep.
 */
#include <crypto/akcipher.h>
#include <crypto/public_key.h>
#include <keys/asymmetric-subtype.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/scatterlist.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

namespace {

const char *const ecdsa_hashes[] = { "sha1", "sha224", "sha256", "sha384", "sha512" };

bool str_in(const char *s, const char *const *list, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (!strcmp(s, list[i]))
			return true;
	return false;
}

u8 *pkey_pack_u32(u8 *dst, u32 val)
{
	memcpy(dst, &val, sizeof(val));
	return dst + sizeof(val);
}

/*
 * The key blob in buf: the key, its algorithm number and its parameters'
 * length in host order, then the parameters. Algorithms read what they
 * need behind the key; the length given to set-key is the key's alone.
 */
int pkey_set_key(struct crypto_akcipher *tfm, const struct public_key *pkey, u8 *buf)
{
	memcpy(buf, pkey->key, pkey->keylen);
	u8 *ptr = buf + pkey->keylen;
	ptr = pkey_pack_u32(ptr, pkey->algo);
	ptr = pkey_pack_u32(ptr, pkey->paramlen);
	if (pkey->paramlen)
		memcpy(ptr, pkey->params, pkey->paramlen);
	if (pkey->key_is_private)
		return crypto_akcipher_set_priv_key(tfm, buf, pkey->keylen);
	return crypto_akcipher_set_pub_key(tfm, buf, pkey->keylen);
}

size_t pkey_blob_size(const struct public_key *pkey)
{
	return (size_t)pkey->keylen + 8 + pkey->paramlen;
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

/* The key material of a key made from a certificate, and the certificate's signature. */
static void public_key_destroy(void *payload0, void *payload3)
{
	public_key_free((struct public_key *)payload0);
	public_key_signature_free((struct public_key_signature *)payload3);
}

/*
 * The operations that act on a key record (describe, query, encrypt, sign,
 * verify through the key) come with the key-retention service; until then
 * a key's material is only made and freed.
 */
struct asymmetric_key_subtype public_key_subtype = {
	.owner = nullptr,
	.name = "public_key",
	.name_len = sizeof("public_key") - 1,
	.describe = nullptr,
	.destroy = public_key_destroy,
	.query = nullptr,
	.eds_op = nullptr,
	.verify_signature = nullptr,
};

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
	struct crypto_akcipher *tfm;
	struct akcipher_request *req;
	struct scatterlist src_sg;
	DECLARE_CRYPTO_WAIT(cwait);
	u8 *buf;
	int ret;

	/* Signatures name "ecdsa" without the curve. */
	if (sig->pkey_algo && strcmp(pkey->pkey_algo, sig->pkey_algo) != 0 &&
	    (strncmp(pkey->pkey_algo, "ecdsa-", 6) != 0 || strcmp(sig->pkey_algo, "ecdsa") != 0))
		return -EKEYREJECTED;

	ret = software_key_determine_akcipher(pkey, sig->encoding, sig->hash_algo, alg_name);
	if (ret < 0)
		return ret;
	crypto_init_wait(&cwait);
	tfm = crypto_alloc_akcipher(alg_name, 0, 0);
	if (IS_ERR(tfm))
		return (int)PTR_ERR(tfm);

	ret = -ENOMEM;
	req = akcipher_request_alloc(tfm, GFP_KERNEL);
	if (!req)
		goto error_free_tfm;
	buf = (u8 *)kmalloc(max(pkey_blob_size(pkey), (size_t)sig->s_size + sig->digest_size), GFP_KERNEL);
	if (!buf)
		goto error_free_req;

	ret = pkey_set_key(tfm, pkey, buf);
	if (ret)
		goto error_free_buf;
	if (!strcmp(pkey->pkey_algo, "sm2") && sig->data_size) {
		/* The SM2 pre-hash of the signed data is not available. */
		ret = -ENOTSUPP;
		goto error_free_buf;
	}

	/* The expected digest travels behind the signature, in one entry. */
	memcpy(buf, sig->s, sig->s_size);
	memcpy(buf + sig->s_size, sig->digest, sig->digest_size);
	sg_init_one(&src_sg, buf, sig->s_size + sig->digest_size);
	akcipher_request_set_crypt(req, &src_sg, nullptr, sig->s_size, sig->digest_size);
	akcipher_request_set_callback(req, CRT_F_REQ_MAY_BACKLOG | CRT_F_REQ_MAY_SLEEP, crypto_req_done, &cwait);
	ret = crypto_wait_req(crypto_akcipher_verify(req), &cwait);

error_free_buf:
	kfree_sensitive(buf);
error_free_req:
	akcipher_request_free(req);
error_free_tfm:
	crypto_free_akcipher(tfm);
	if (WARN_ON_ONCE(ret > 0))
		ret = -EINVAL;
	return ret;
}

int public_key_query(const struct public_key *pkey, const char *encoding, const char *hash_algo,
		     struct kernel_pkey_query *info)
{
	char alg_name[CRYPTO_MAX_ALG_NAME_PK];
	struct crypto_akcipher *tfm;
	u8 *key;
	int ret;

	ret = software_key_determine_akcipher(pkey, encoding, hash_algo, alg_name);
	if (ret < 0)
		return ret;
	tfm = crypto_alloc_akcipher(alg_name, 0, 0);
	if (IS_ERR(tfm))
		return (int)PTR_ERR(tfm);

	ret = -ENOMEM;
	key = (u8 *)kmalloc(pkey_blob_size(pkey), GFP_KERNEL);
	if (!key)
		goto error_free_tfm;
	ret = pkey_set_key(tfm, pkey, key);
	if (ret < 0)
		goto error_free_key;
	{
		unsigned int len = crypto_akcipher_maxsize(tfm);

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
error_free_key:
	kfree_sensitive(key);
error_free_tfm:
	crypto_free_akcipher(tfm);
	return ret;
}
