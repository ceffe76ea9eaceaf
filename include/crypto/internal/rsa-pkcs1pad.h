/*
 * The "pkcs1pad" template (EMSA-PKCS1-v1_5 signatures with an optional
 * DigestInfo prefix, RSAES-PKCS1-v1_5 encryption) and its DigestInfo table.
 */
#ifndef _CRYPTO_INTERNAL_RSA_PKCS1PAD_H
#define _CRYPTO_INTERNAL_RSA_PKCS1PAD_H

#include <crypto/algapi.h>

struct rsa_asn1_template {
	const char *name;
	const u8 *data;
	size_t size;
};

/* The DigestInfo prefix for a hash name, or NULL. */
const struct rsa_asn1_template *rsa_lookup_asn1(const char *name);

/* The "pkcs1pad" template, registered by rsa_init after "rsa". */
extern struct crypto_template rsa_pkcs1pad_tmpl;

#endif
