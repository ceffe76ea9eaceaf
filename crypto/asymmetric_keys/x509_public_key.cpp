/*
 * Steps every certificate parse runs: the digest its signature covers
 * (over the whole TBSCertificate) and the detection and check of a
 * self-signed certificate with its own key.
 */
#include <crypto/hash.h>
#include <crypto/x509_parser.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/slab.h>
#include <vatok/string.h>

int x509_get_sig_params(struct x509_certificate *cert)
{
	struct public_key_signature *sig = cert->sig;
	struct crypto_shash *tfm;
	int ret;

	sig->data = cert->tbs;
	sig->data_size = cert->tbs_size;

	sig->s = (u8 *)kmemdup(cert->raw_sig, cert->raw_sig_size ? cert->raw_sig_size : 1, GFP_KERNEL);
	if (!sig->s)
		return -ENOMEM;
	sig->s_size = cert->raw_sig_size;

	/* Allocate the hashing algorithm we're going to need and find out how big the hash is. */
	tfm = crypto_alloc_shash(sig->hash_algo, 0, 0);
	if (IS_ERR(tfm)) {
		if (PTR_ERR(tfm) == -ENOENT) {
			cert->unsupported_sig = true;
			return 0;
		}
		return PTR_ERR(tfm);
	}

	sig->digest_size = crypto_shash_digestsize(tfm);
	sig->digest = (u8 *)kmalloc(sig->digest_size, GFP_KERNEL);
	ret = -ENOMEM;
	if (sig->digest)
		ret = crypto_shash_tfm_digest(tfm, (const u8 *)cert->tbs, cert->tbs_size, sig->digest);
	crypto_free_shash(tfm);
	return ret;
}

int x509_check_for_self_signed(struct x509_certificate *cert)
{
	struct public_key_signature *sig = cert->sig;
	int ret;

	if (cert->raw_subject_size != cert->raw_issuer_size ||
	    memcmp(cert->raw_subject, cert->raw_issuer, cert->raw_issuer_size) != 0)
		goto not_self_signed;

	if (sig->auth_ids[0] || sig->auth_ids[1]) {
		/* If the AKID is present it may have one or two parts. If both are supplied, both must match. */
		bool a = asymmetric_key_id_same(cert->skid, sig->auth_ids[1]);
		bool b = asymmetric_key_id_same(cert->id, sig->auth_ids[0]);

		if (!a && !b)
			goto not_self_signed;
		if (((a && !b) || (b && !a)) && sig->auth_ids[0] && sig->auth_ids[1])
			return -EKEYREJECTED;
	}

	if (cert->unsupported_sig)
		return 0;

	ret = public_key_verify_signature(cert->pub, cert->sig);
	if (ret < 0) {
		if (ret == -ENOPKG) {
			cert->unsupported_sig = true;
			return 0;
		}
		return ret;
	}
	cert->self_signed = true;
	return 0;

not_self_signed:
	return 0;
}
