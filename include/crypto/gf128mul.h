/*
 * Multiplication in GF(2^128) modulo x^128 + x^7 + x^2 + x + 1, in the
 * three bit orders block-cipher modes use:
 *  - "lle" (GCM): the top bit of byte 0 is x^0, the low bit of byte 15 x^127;
 *  - "bbe": a big-endian 128-bit number, bit i the coefficient of x^i;
 *  - "ble" (XTS tweaks): a little-endian 128-bit number, bit i that of x^i.
 * The table variants precompute the products of one fixed element.
 */
#ifndef _CRYPTO_GF128MUL_H
#define _CRYPTO_GF128MUL_H

#include <crypto/b128ops.h>

/* r = r x b, bitwise, no tables. */
void gf128mul_lle(be128 *r, const be128 *b);
void gf128mul_bbe(be128 *r, const be128 *b);

/* r = x times x^8 in "ble". */
void gf128mul_x8_ble(le128 *r, const le128 *x);

/* r = x times x in "ble": the XTS tweak step. */
static inline void gf128mul_x_ble(le128 *r, const le128 *x)
{
	u64 a = x->a, b = x->b;
	u64 carry = (a >> 63) ? 0x87 : 0;

	r->a = (a << 1) | (b >> 63);
	r->b = (b << 1) ^ carry;
}

/* Entry i: the fixed element times the byte-polynomial i. */
struct gf128mul_4k {
	be128 t[256];
};

/* Table k: the products for byte position k. */
struct gf128mul_64k {
	struct gf128mul_4k *t[16];
};

/* Zeroed tables, or none when memory is short; free with kfree_sensitive. */
struct gf128mul_4k *gf128mul_init_4k_lle(const be128 *g);
struct gf128mul_4k *gf128mul_init_4k_bbe(const be128 *g);
void gf128mul_4k_lle(be128 *a, const struct gf128mul_4k *t);
void gf128mul_4k_bbe(be128 *a, const struct gf128mul_4k *t);

struct gf128mul_64k *gf128mul_init_64k_bbe(const be128 *g);
void gf128mul_free_64k(struct gf128mul_64k *t);
void gf128mul_64k_bbe(be128 *a, const struct gf128mul_64k *t);

#endif
