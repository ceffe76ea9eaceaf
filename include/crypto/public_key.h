/*
 * Public keys as certificates carry them, one signature to check, and the
 * verification that joins the two through an asymmetric-cipher algorithm.
 */
#ifndef _CRYPTO_PUBLIC_KEY_H
#define _CRYPTO_PUBLIC_KEY_H

#include <keys/asymmetric-type.h>
#include <vatok/oid_registry.h>
#include <vatok/types.h>

struct public_key {
	void *key;
	u32 keylen;
	enum OID algo;
	void *params;
	u32 paramlen;
	bool key_is_private;
	const char *id_type;
	const char *pkey_algo;
};

struct public_key_signature {
	struct asymmetric_key_id *auth_ids[3];
	u8 *s;
	u8 *digest;
	u32 s_size;
	u32 digest_size;
	const char *pkey_algo;
	const char *hash_algo;
	const char *encoding;
	const void *data;
	unsigned int data_size;
};

enum kernel_pkey_operation {
	kernel_pkey_encrypt,
	kernel_pkey_decrypt,
	kernel_pkey_sign,
	kernel_pkey_verify,
};

#define KEYCTL_SUPPORTS_ENCRYPT 0x01
#define KEYCTL_SUPPORTS_DECRYPT 0x02
#define KEYCTL_SUPPORTS_SIGN 0x04
#define KEYCTL_SUPPORTS_VERIFY 0x08

struct kernel_pkey_query {
	u32 supported_ops;
	u32 key_size;
	u16 max_data_size;
	u16 max_sig_size;
	u16 max_enc_size;
	u16 max_dec_size;
};

#define CRYPTO_MAX_ALG_NAME_PK 128

void public_key_free(struct public_key *key);
void public_key_signature_free(struct public_key_signature *sig);

/* The asymmetric-cipher name for a key, encoding and hash, in a 128-byte buffer. */
[[nodiscard]] int software_key_determine_akcipher(const struct public_key *pkey, const char *encoding,
						  const char *hash_algo, char alg_name[CRYPTO_MAX_ALG_NAME_PK]);
/* 0 when the signature holds, else a negative error; may sleep. */
[[nodiscard]] int public_key_verify_signature(const struct public_key *pkey, const struct public_key_signature *sig);
/* Sizes and operations of a key, for a signature encoding and hash. */
[[nodiscard]] int public_key_query(const struct public_key *pkey, const char *encoding, const char *hash_algo,
				   struct kernel_pkey_query *info);

#endif
