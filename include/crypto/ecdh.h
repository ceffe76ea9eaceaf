/*
 * ECDH private keys in the packed KPP secret format, and the ECDH context
 * the key-agreement transforms embed.
 */
#ifndef _CRYPTO_ECDH_H
#define _CRYPTO_ECDH_H

#include <crypto/ecc.h>

enum {
	CRYPTO_KPP_SECRET_TYPE_UNKNOWN,
	CRYPTO_KPP_SECRET_TYPE_DH,
	CRYPTO_KPP_SECRET_TYPE_ECDH,
};

/* Header of every packed KPP secret; native byte order. */
struct kpp_secret {
	unsigned short type;
	unsigned short len;
};
static_assert(sizeof(struct kpp_secret) == 4, "packed secret header");

/* An unpacked ECDH secret: key points at big-endian private-key bytes, or is NULL. */
struct ecdh {
	char *key;
	unsigned short key_size;
};

struct ecdh_ctx {
	u32 curve_id;
	u32 ndigits;
	u64 private_key[ECC_MAX_DIGITS];
};

unsigned int crypto_ecdh_key_len(const struct ecdh *params);
[[nodiscard]] int crypto_ecdh_encode_key(char *buf, unsigned int len, const struct ecdh *p);
[[nodiscard]] int crypto_ecdh_decode_key(const char *buf, unsigned int len, struct ecdh *p);

/* Transform set-up: records the curve; consults nothing. */
void ecdh_ctx_init(struct ecdh_ctx *ctx, u32 curve_id, u32 ndigits);
/* Loads a packed secret; key_size 0 generates a key. 0 or a negative error. */
[[nodiscard]] int ecdh_ctx_set_secret(struct ecdh_ctx *ctx, const void *buf, unsigned int len);
/* The public key's size (X || Y), also the largest output. */
unsigned int ecdh_ctx_max_size(const struct ecdh_ctx *ctx);
/*
 * Without a peer key (src NULL) writes the public key, else the shared
 * secret with the peer's X || Y (src_len must be twice the curve size).
 * At most dst_len bytes are written: a short destination gets the leading
 * bytes. *out_len receives the full output length.
 */
[[nodiscard]] int ecdh_ctx_compute_value(const struct ecdh_ctx *ctx, const u8 *src, unsigned int src_len, u8 *dst,
					 unsigned int dst_len, unsigned int *out_len);

/* Registers and unregisters the three kpp algorithms. */
int ecdh_init(void);
void ecdh_exit(void);

#endif
