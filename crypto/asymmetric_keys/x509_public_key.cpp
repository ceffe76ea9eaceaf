/*
 * Steps every certificate parse runs: the digest its signature covers
 * (over the whole TBSCertificate) and the detection and check of a
 * self-signed certificate with its own key. Also the "x509" payload parser
 * that makes asymmetric keys out of certificates.
 */
#include <crypto/hash.h>
#include <crypto/x509_parser.h>
#include <keys/asymmetric-parser.h>
#include <keys/asymmetric-subtype.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/hexdump.h>
#include <vatok/init.h>
#include <vatok/key.h>
#include <vatok/module.h>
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

/*
 * Makes the key material, identifiers and description of a key out of a
 * DER certificate. A certificate whose signature cannot be checked here
 * still gives a key, without a signature record. May sleep.
 */
int x509_key_preparse(struct key_preparsed_payload *prep)
{
	struct asymmetric_key_ids *kids = nullptr;
	struct asymmetric_key_id *kid;
	struct x509_certificate *cert;
	const char *q;
	size_t srlen, sulen;
	char *desc = nullptr, *p;
	int ret;

	cert = x509_cert_parse(prep->data, prep->datalen);
	if (IS_ERR(cert))
		return PTR_ERR(cert);

	cert->pub->id_type = "X509";

	if (cert->unsupported_sig) {
		public_key_signature_free(cert->sig);
		cert->sig = nullptr;
	}

	/* Don't permit addition of blacklisted keys */
	ret = -EKEYREJECTED;
	if (cert->blacklisted)
		goto error_free_cert;

	/* The description: the subject, then the subject key identifier or the serial number. */
	srlen = cert->raw_serial_size;
	q = (const char *)cert->raw_serial;
	if (cert->raw_skid) {
		srlen = cert->raw_skid_size;
		q = (const char *)cert->raw_skid;
	}
	sulen = strlen(cert->subject);
	ret = -ENOMEM;
	desc = (char *)kmalloc(sulen + 2 + srlen * 2 + 1, GFP_KERNEL);
	if (!desc)
		goto error_free_cert;
	p = (char *)memcpy(desc, cert->subject, sulen) + sulen;
	*p++ = ':';
	*p++ = ' ';
	p = bin2hex(p, q, srlen);
	*p = '\0';

	kids = (struct asymmetric_key_ids *)kzalloc(sizeof(struct asymmetric_key_ids), GFP_KERNEL);
	if (!kids)
		goto error_free_desc;
	kid = asymmetric_key_generate_id(cert->raw_subject, cert->raw_subject_size, "", 0);
	if (IS_ERR(kid)) {
		ret = PTR_ERR(kid);
		goto error_free_kids;
	}
	kids->id[0] = cert->id;
	kids->id[1] = cert->skid;
	kids->id[2] = kid;

	/* We're pinning the module by being linked against it */
	(void)try_module_get(public_key_subtype.owner);
	prep->payload.data[asym_subtype] = &public_key_subtype;
	prep->payload.data[asym_key_ids] = kids;
	prep->payload.data[asym_crypto] = cert->pub;
	prep->payload.data[asym_auth] = cert->sig;
	prep->description = desc;
	prep->quotalen = 100;

	/* We've finished with the certificate */
	cert->pub = nullptr;
	cert->id = nullptr;
	cert->skid = nullptr;
	cert->sig = nullptr;
	desc = nullptr;
	kids = nullptr;
	ret = 0;

error_free_kids:
	kfree(kids);
error_free_desc:
	kfree(desc);
error_free_cert:
	x509_free_certificate(cert);
	return ret;
}

static struct asymmetric_key_parser x509_key_parser = {
	.link = LIST_HEAD_INIT(x509_key_parser.link),
	.owner = nullptr,
	.name = "x509",
	.parse = x509_key_preparse,
};

int x509_key_init(void)
{
	return register_asymmetric_key_parser(&x509_key_parser);
}

void x509_key_exit(void)
{
	unregister_asymmetric_key_parser(&x509_key_parser);
}

device_initcall(x509_key_init);
