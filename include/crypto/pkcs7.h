/*
 * PKCS#7 / CMS signed-data messages: the carried certificates, the signers
 * with their signatures and the signed content, which stays inside the
 * caller's buffer (or is supplied later for detached signatures).
 */
#ifndef _CRYPTO_PKCS7_H
#define _CRYPTO_PKCS7_H

#include <crypto/hash_info.h>
#include <crypto/x509_parser.h>
#include <vatok/oid_registry.h>
#include <vatok/types.h>

enum key_being_used_for {
	VERIFYING_MODULE_SIGNATURE,
	VERIFYING_FIRMWARE_SIGNATURE,
	VERIFYING_KEXEC_PE_SIGNATURE,
	VERIFYING_KEY_SIGNATURE,
	VERIFYING_KEY_SELF_SIGNATURE,
	VERIFYING_UNSPECIFIED_SIGNATURE,
	NR__KEY_BEING_USED_FOR
};

#define sinfo_has_content_type 0
#define sinfo_has_signing_time 1
#define sinfo_has_message_digest 2
#define sinfo_has_smime_caps 3
#define sinfo_has_ms_opus_info 4
#define sinfo_has_ms_statement_type 5

struct pkcs7_signed_info {
	struct pkcs7_signed_info *next;
	struct x509_certificate *signer;
	unsigned index;
	bool unsupported_crypto;
	bool blacklisted;
	const void *msgdigest;
	unsigned msgdigest_len;
	unsigned authattrs_len;
	const void *authattrs;
	unsigned long aa_set;
	s64 signing_time;
	struct public_key_signature *sig;
};

struct pkcs7_message {
	struct x509_certificate *certs;
	struct x509_certificate *crl;
	struct pkcs7_signed_info *signed_infos;
	u8 version;
	bool have_authattrs;
	enum OID data_type;
	size_t data_len;
	size_t data_hdrlen;
	const void *data;
};

/* A new message pointing into data (keep it alive), or an error pointer. */
struct pkcs7_message *pkcs7_parse_message(const void *data, size_t datalen);
void pkcs7_free_message(struct pkcs7_message *pkcs7);
[[nodiscard]] int pkcs7_get_content_data(const struct pkcs7_message *pkcs7, const void **_data, size_t *_len,
					 size_t *_headerlen);

/* Checks every signer against the content and the carried chain. */
[[nodiscard]] int pkcs7_verify(struct pkcs7_message *pkcs7, enum key_being_used_for usage);
[[nodiscard]] int pkcs7_supply_detached_data(struct pkcs7_message *pkcs7, const void *data, size_t datalen);
/* The only signer's digest (owned by the message) and its hash number; -EBADMSG unless one signer. */
[[nodiscard]] int pkcs7_get_digest(struct pkcs7_message *pkcs7, const u8 **buf, u32 *len,
				   enum hash_algo *hash_algo);

#endif
