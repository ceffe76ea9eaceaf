/*
 * Elliptic-curve arithmetic over the NIST prime curves: very long integers
 * of 64-bit digits (least significant first), points, the curve table,
 * key generation and checks, public-key derivation and validation and the
 * ECDH shared secret. Keys and secrets crossing these interfaces are u64
 * arrays holding big-endian byte strings of ndigits * 8 bytes.
 */
#ifndef _CRYPTO_ECC_H
#define _CRYPTO_ECC_H

#include <vatok/types.h>

#define ECC_CURVE_NIST_P192 0x0001
#define ECC_CURVE_NIST_P256 0x0002
#define ECC_CURVE_NIST_P384 0x0003

#define ECC_CURVE_NIST_P192_DIGITS 3
#define ECC_CURVE_NIST_P256_DIGITS 4
#define ECC_CURVE_NIST_P384_DIGITS 6
#define ECC_MAX_DIGITS 8

#define ECC_DIGITS_TO_BYTES_SHIFT 3

/* Affine point; x = y = 0 stands for the point at infinity. */
struct ecc_point {
	u64 *x;
	u64 *y;
	u8 ndigits;
};

#define ECC_POINT_INIT(x, y, ndigits) (struct ecc_point) { .x = x, .y = y, .ndigits = ndigits }

/* y^2 = x^3 + a*x + b over the prime p; g of order n. */
struct ecc_curve {
	const char *name;
	struct ecc_point g;
	const u64 *p;
	const u64 *n;
	const u64 *a;
	const u64 *b;
};

const struct ecc_curve *ecc_get_curve(unsigned int curve_id);
const struct ecc_curve *ecc_get_curve25519(void);

struct ecc_point *ecc_alloc_point(unsigned int ndigits);
void ecc_free_point(struct ecc_point *p);
bool ecc_point_is_zero(const struct ecc_point *point);

bool vli_is_zero(const u64 *vli, unsigned int ndigits);
int vli_cmp(const u64 *left, const u64 *right, unsigned int ndigits);
u64 vli_sub(u64 *result, const u64 *left, const u64 *right, unsigned int ndigits);
unsigned int vli_num_bits(const u64 *vli, unsigned int ndigits);
void vli_from_be64(u64 *dest, const void *src, unsigned int ndigits);
void vli_from_le64(u64 *dest, const void *src, unsigned int ndigits);
void vli_mod_inv(u64 *result, const u64 *input, const u64 *mod, unsigned int ndigits);
void vli_mod_mult_slow(u64 *result, const u64 *left, const u64 *right, const u64 *mod, unsigned int ndigits);

/* Converts between a big-endian byte string and a vli (the same operation both ways). */
static inline void ecc_swap_digits(const void *in, u64 *out, unsigned int ndigits)
{
	vli_from_be64(out, in, ndigits);
}

[[nodiscard]] int ecc_is_key_valid(unsigned int curve_id, unsigned int ndigits, const u64 *private_key,
				   unsigned int private_key_len);
[[nodiscard]] int ecc_gen_privkey(unsigned int curve_id, unsigned int ndigits, u64 *privkey);
[[nodiscard]] int ecc_make_pub_key(unsigned int curve_id, unsigned int ndigits, const u64 *private_key,
				   u64 *public_key);
[[nodiscard]] int crypto_ecdh_shared_secret(unsigned int curve_id, unsigned int ndigits, const u64 *private_key,
					    const u64 *public_key, u64 *secret);
[[nodiscard]] int ecc_is_pubkey_valid_partial(const struct ecc_curve *curve, struct ecc_point *pk);
[[nodiscard]] int ecc_is_pubkey_valid_full(const struct ecc_curve *curve, struct ecc_point *pk);

/* result = u1 * p + u2 * q; public inputs only (not constant time). */
void ecc_point_mult_shamir(const struct ecc_point *result, const u64 *u1, const struct ecc_point *p, const u64 *u2,
			   const struct ecc_point *q, const struct ecc_curve *curve);

#endif
