/*
 * PKCS#7 verification: each signer's digest (over the content, or over
 * its authenticated attributes after the messageDigest check), its
 * certificate among the carried ones, the signature, and the chain of
 * carried certificates above it. The system clock is never consulted.
 */
#include <crypto/hash.h>
#include <crypto/hash_info.h>
#include <crypto/pkcs7.h>
#include <vatok/asn1.h>
#include <vatok/bitops.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "PKCS7: " fmt

namespace {

int pkcs7_digest(struct pkcs7_message *pkcs7, struct pkcs7_signed_info *sinfo)
{
	struct public_key_signature *sig = sinfo->sig;
	struct crypto_shash *tfm;
	int ret;

	/* The digest was calculated already. */
	if (sig->digest)
		return 0;
	if (!sig->hash_algo)
		return -ENOPKG;

	tfm = crypto_alloc_shash(sig->hash_algo, 0, 0);
	if (IS_ERR(tfm))
		return (PTR_ERR(tfm) == -ENOENT) ? -ENOPKG : PTR_ERR(tfm);

	sig->digest_size = crypto_shash_digestsize(tfm);
	ret = -ENOMEM;
	sig->digest = (u8 *)kmalloc(sig->digest_size, GFP_KERNEL);
	if (!sig->digest)
		goto error_no_desc;

	{
		SHASH_DESC_ON_STACK(desc, tfm);
		desc->tfm = tfm;

		/* Digest the message [RFC2315 9.3] */
		ret = crypto_shash_digest(desc, (const u8 *)pkcs7->data, (unsigned)pkcs7->data_len, sig->digest);
		if (ret < 0)
			goto error;

		/*
		 * With authenticated attributes the content digest must match
		 * the messageDigest attribute, and the signature covers the
		 * attributes re-tagged as a SET.
		 */
		if (sinfo->authattrs) {
			u8 tag;

			if (!sinfo->msgdigest) {
				pr_warn("Sig %u: No messageDigest\n", sinfo->index);
				ret = -EKEYREJECTED;
				goto error;
			}
			if (sinfo->msgdigest_len != sig->digest_size) {
				pr_warn("Sig %u: Invalid digest size (%u)\n", sinfo->index, sinfo->msgdigest_len);
				ret = -EBADMSG;
				goto error;
			}
			if (memcmp(sig->digest, sinfo->msgdigest, sinfo->msgdigest_len) != 0) {
				pr_warn("Sig %u: Message digest doesn't match\n", sinfo->index);
				ret = -EKEYREJECTED;
				goto error;
			}

			memset(sig->digest, 0, sig->digest_size);
			ret = crypto_shash_init(desc);
			if (ret < 0)
				goto error;
			tag = (ASN1_UNIV << 6) | ASN1_CONS_BIT | ASN1_SET;
			ret = crypto_shash_update(desc, &tag, 1);
			if (ret < 0)
				goto error;
			ret = crypto_shash_finup(desc, (const u8 *)sinfo->authattrs, sinfo->authattrs_len, sig->digest);
			if (ret < 0)
				goto error;
		}
error:
		shash_desc_zero(desc);
	}
error_no_desc:
	crypto_free_shash(tfm);
	return ret;
}

} // namespace

/*
 * The digest the only signer's signature covers, computed as verification
 * would (and kept for it): *buf points into the message. *hash_algo gets
 * the number of the signer's hash, and is left alone for a name without one.
 */
int pkcs7_get_digest(struct pkcs7_message *pkcs7, const u8 **buf, u32 *len, enum hash_algo *hash_algo)
{
	struct pkcs7_signed_info *sinfo = pkcs7->signed_infos;
	int ret;

	/* This function doesn't support messages with more than one signature. */
	if (!sinfo || sinfo->next)
		return -EBADMSG;
	ret = pkcs7_digest(pkcs7, sinfo);
	if (ret)
		return ret;
	*buf = sinfo->sig->digest;
	*len = sinfo->sig->digest_size;
	for (int i = 0; i < HASH_ALGO__LAST; i++) {
		if (!strcmp(hash_algo_name[i], sinfo->sig->hash_algo)) {
			*hash_algo = (enum hash_algo)i;
			break;
		}
	}
	return 0;
}

namespace {

/* Walks the carried chain above a signer's certificate, checking each link. */
int pkcs7_verify_sig_chain(struct pkcs7_message *pkcs7, struct pkcs7_signed_info *sinfo)
{
	struct public_key_signature *sig;
	struct x509_certificate *x509 = sinfo->signer, *p;
	struct asymmetric_key_id *auth;
	int ret;

	for (p = pkcs7->certs; p; p = p->next)
		p->seen = false;

	for (;;) {
		x509->seen = true;

		if (x509->blacklisted) {
			/* If this cert is blacklisted, then mark everything that depends on it as well. */
			sinfo->blacklisted = true;
			for (p = sinfo->signer; p != x509; p = p->signer)
				p->blacklisted = true;
			return 0;
		}

		sig = x509->sig;
		if (x509->self_signed) {
			/* If there's no authority certificate specified, then the certificate must be self-signed. */
			if (!x509->unsupported_sig)
				x509->signer = x509;
			return 0;
		}

		/* Look through the X.509 certificates in the PKCS#7 message's list to see if the next one is there. */
		auth = sig->auth_ids[0];
		if (auth) {
			for (p = pkcs7->certs; p; p = p->next)
				if (asymmetric_key_id_same(p->id, auth))
					goto found_issuer_check_skid;
		} else if (sig->auth_ids[1]) {
			auth = sig->auth_ids[1];
			for (p = pkcs7->certs; p; p = p->next) {
				if (!p->skid)
					continue;
				if (asymmetric_key_id_same(p->skid, auth))
					goto found_issuer;
			}
		}

		/* We didn't find the root of this chain */
		return 0;

	found_issuer_check_skid:
		/* We matched issuer + serialNumber, but if there's an authKeyId.keyId, that must match the CA subjKeyId also. */
		if (sig->auth_ids[1] && !asymmetric_key_id_same(p->skid, sig->auth_ids[1])) {
			pr_warn("Sig %u: X.509 chain contains auth-skid nonmatch (%u->%u)\n", sinfo->index, x509->index,
				p->index);
			return -EKEYREJECTED;
		}
	found_issuer:
		if (p->seen) {
			pr_warn("Sig %u: X.509 chain contains loop\n", sinfo->index);
			return 0;
		}
		ret = public_key_verify_signature(p->pub, x509->sig);
		if (ret < 0)
			return ret;
		x509->signer = p;
		if (x509 == p)
			return 0;
		x509 = p;
	}
}

int pkcs7_verify_one(struct pkcs7_message *pkcs7, struct pkcs7_signed_info *sinfo)
{
	struct x509_certificate *x509;
	int ret;

	/* First of all, digest the data in the PKCS#7 message and the signed information block */
	ret = pkcs7_digest(pkcs7, sinfo);
	if (ret < 0)
		return ret;

	/* Find the key for the signature if there is one */
	for (x509 = pkcs7->certs; x509; x509 = x509->next)
		if (asymmetric_key_id_same(x509->id, sinfo->sig->auth_ids[0]))
			break;
	if (!x509) {
		/* The signer's key may still be found directly in the trust keyring. */
		return 0;
	}
	sinfo->signer = x509;

	/* Check that the PKCS#7 signing time is valid according to the X.509 certificate. */
	if (test_bit(sinfo_has_signing_time, &sinfo->aa_set)) {
		if (sinfo->signing_time < x509->valid_from || sinfo->signing_time > x509->valid_to) {
			pr_warn("Message signed outside of X.509 validity window\n");
			return -EKEYREJECTED;
		}
	}

	/* Verify the PKCS#7 binary against the key */
	ret = public_key_verify_signature(sinfo->signer->pub, sinfo->sig);
	if (ret < 0)
		return ret;

	/* Verify the internal certificate chain */
	return pkcs7_verify_sig_chain(pkcs7, sinfo);
}

} // namespace

int pkcs7_verify(struct pkcs7_message *pkcs7, enum key_being_used_for usage)
{
	struct pkcs7_signed_info *sinfo;
	int actual_ret = -ENOPKG;
	int ret;

	switch (usage) {
	case VERIFYING_MODULE_SIGNATURE:
		if (pkcs7->data_type != OID_data) {
			pr_warn("Invalid module sig (not pkcs7-data)\n");
			return -EKEYREJECTED;
		}
		if (pkcs7->have_authattrs) {
			pr_warn("Invalid module sig (has authattrs)\n");
			return -EKEYREJECTED;
		}
		break;
	case VERIFYING_FIRMWARE_SIGNATURE:
		if (pkcs7->data_type != OID_data) {
			pr_warn("Invalid firmware sig (not pkcs7-data)\n");
			return -EKEYREJECTED;
		}
		if (!pkcs7->have_authattrs) {
			pr_warn("Invalid firmware sig (missing authattrs)\n");
			return -EKEYREJECTED;
		}
		break;
	case VERIFYING_KEXEC_PE_SIGNATURE:
		if (pkcs7->data_type != OID_msIndirectData) {
			pr_warn("Invalid kexec sig (not Authenticode)\n");
			return -EKEYREJECTED;
		}
		/* Authattr presence checked in parser */
		break;
	case VERIFYING_UNSPECIFIED_SIGNATURE:
		if (pkcs7->data_type != OID_data) {
			pr_warn("Invalid unspecified sig (not pkcs7-data)\n");
			return -EKEYREJECTED;
		}
		break;
	default:
		return -EINVAL;
	}

	for (sinfo = pkcs7->signed_infos; sinfo; sinfo = sinfo->next) {
		ret = pkcs7_verify_one(pkcs7, sinfo);
		if (sinfo->blacklisted) {
			if (actual_ret == -ENOPKG)
				actual_ret = -EKEYREJECTED;
			continue;
		}
		if (ret < 0) {
			if (ret == -ENOPKG) {
				sinfo->unsupported_crypto = true;
				continue;
			}
			return ret;
		}
		actual_ret = 0;
	}
	return actual_ret;
}

int pkcs7_supply_detached_data(struct pkcs7_message *pkcs7, const void *data, size_t datalen)
{
	if (pkcs7->data) {
		pr_warn("Data already supplied\n");
		return -EINVAL;
	}
	pkcs7->data = data;
	pkcs7->data_len = datalen;
	return 0;
}
