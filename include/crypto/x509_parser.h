/*
 * X.509 certificates decoded for key loading and PKCS#7 checks. Raw spans
 * point into the caller's buffer, which must outlive the certificate; the
 * key, its parameters and the signature are copies.
 */
#ifndef _CRYPTO_X509_PARSER_H
#define _CRYPTO_X509_PARSER_H

#include <crypto/public_key.h>
#include <vatok/types.h>

struct x509_certificate {
	struct x509_certificate *next;
	struct x509_certificate *signer;
	struct public_key *pub;
	struct public_key_signature *sig;
	char *issuer;
	char *subject;
	struct asymmetric_key_id *id;
	struct asymmetric_key_id *skid;
	s64 valid_from;
	s64 valid_to;
	const void *tbs;
	unsigned tbs_size;
	unsigned raw_sig_size;
	const void *raw_sig;
	const void *raw_serial;
	unsigned raw_serial_size;
	unsigned raw_issuer_size;
	const void *raw_issuer;
	const void *raw_subject;
	unsigned raw_subject_size;
	unsigned raw_skid_size;
	const void *raw_skid;
	unsigned index;
	bool seen;
	bool verified;
	bool self_signed;
	bool unsupported_sig;
	bool blacklisted;
};

/* A new certificate, or an error pointer; frees everything on failure. */
struct x509_certificate *x509_cert_parse(const void *data, size_t datalen);
void x509_free_certificate(struct x509_certificate *cert);
/* UTCTime or GeneralizedTime to seconds since 1970; -EBADMSG when refused. */
int x509_decode_time(s64 *_t, size_t hdrlen, unsigned char tag, const unsigned char *value, size_t vlen);

/* Steps of a parse: the signature's digest, and self-signature detection. */
[[nodiscard]] int x509_get_sig_params(struct x509_certificate *cert);
[[nodiscard]] int x509_check_for_self_signed(struct x509_certificate *cert);

#endif
