/*
 * Elliptic-curve engine behind ECDSA verification and ECDH: vli arithmetic
 * on 64-bit digits, modular arithmetic over the curve primes, Jacobian and
 * co-Z point arithmetic, the regularised Montgomery ladder, Shamir's
 * double multiplication, and the key checks and derivations built on them.
 *
 * Working values live on the stack in ECC_MAX_DIGITS buffers; only points
 * are allocated. The ladder runs a fixed number of steps for every scalar
 * and picks its operands by index; the ECDH computation also starts from a
 * random Z. Inversion and reduction are not constant-time.
 */
#include <crypto/ecc.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/random.h>
#include <vatok/ratelimit.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>

typedef unsigned __int128 u128;

namespace {

/* prime192v1 */
static const u64 nist_p192_g_x[] = { 0xf4ff0afd82ff1012ull, 0x7cbf20eb43a18800ull, 0x188da80eb03090f6ull };
static const u64 nist_p192_g_y[] = { 0x73f977a11e794811ull, 0x631011ed6b24cdd5ull, 0x07192b95ffc8da78ull };
static const u64 nist_p192_p[] = { 0xffffffffffffffffull, 0xfffffffffffffffeull, 0xffffffffffffffffull };
static const u64 nist_p192_n[] = { 0x146bc9b1b4d22831ull, 0xffffffff99def836ull, 0xffffffffffffffffull };
static const u64 nist_p192_a[] = { 0xfffffffffffffffcull, 0xfffffffffffffffeull, 0xffffffffffffffffull };
static const u64 nist_p192_b[] = { 0xfeb8deecc146b9b1ull, 0x0fa7e9ab72243049ull, 0x64210519e59c80e7ull };
/* prime256v1 */
static const u64 nist_p256_g_x[] = { 0xf4a13945d898c296ull, 0x77037d812deb33a0ull, 0xf8bce6e563a440f2ull, 0x6b17d1f2e12c4247ull };
static const u64 nist_p256_g_y[] = { 0xcbb6406837bf51f5ull, 0x2bce33576b315eceull, 0x8ee7eb4a7c0f9e16ull, 0x4fe342e2fe1a7f9bull };
static const u64 nist_p256_p[] = { 0xffffffffffffffffull, 0x00000000ffffffffull, 0x0000000000000000ull, 0xffffffff00000001ull };
static const u64 nist_p256_n[] = { 0xf3b9cac2fc632551ull, 0xbce6faada7179e84ull, 0xffffffffffffffffull, 0xffffffff00000000ull };
static const u64 nist_p256_a[] = { 0xfffffffffffffffcull, 0x00000000ffffffffull, 0x0000000000000000ull, 0xffffffff00000001ull };
static const u64 nist_p256_b[] = { 0x3bce3c3e27d2604bull, 0x651d06b0cc53b0f6ull, 0xb3ebbd55769886bcull, 0x5ac635d8aa3a93e7ull };
/* secp384r1 */
static const u64 nist_p384_g_x[] = { 0x3a545e3872760ab7ull, 0x5502f25dbf55296cull, 0x59f741e082542a38ull, 0x6e1d3b628ba79b98ull, 0x8eb1c71ef320ad74ull, 0xaa87ca22be8b0537ull };
static const u64 nist_p384_g_y[] = { 0x7a431d7c90ea0e5full, 0x0a60b1ce1d7e819dull, 0xe9da3113b5f0b8c0ull, 0xf8f41dbd289a147cull, 0x5d9e98bf9292dc29ull, 0x3617de4a96262c6full };
static const u64 nist_p384_p[] = { 0x00000000ffffffffull, 0xffffffff00000000ull, 0xfffffffffffffffeull, 0xffffffffffffffffull, 0xffffffffffffffffull, 0xffffffffffffffffull };
static const u64 nist_p384_n[] = { 0xecec196accc52973ull, 0x581a0db248b0a77aull, 0xc7634d81f4372ddfull, 0xffffffffffffffffull, 0xffffffffffffffffull, 0xffffffffffffffffull };
static const u64 nist_p384_a[] = { 0x00000000fffffffcull, 0xffffffff00000000ull, 0xfffffffffffffffeull, 0xffffffffffffffffull, 0xffffffffffffffffull, 0xffffffffffffffffull };
static const u64 nist_p384_b[] = { 0x2a85c8edd3ec2aefull, 0xc656398d8a2ed19dull, 0x0314088f5013875aull, 0x181d9c6efe814112ull, 0x988e056be3f82d19ull, 0xb3312fa7e23ee7e4ull };

/* Curve25519: only the prime, a and the base point's x are kept. */
const u64 curve25519_g_x[] = { 0x0000000000000009ull, 0, 0, 0 };
const u64 curve25519_p[] = { 0xffffffffffffffedull, 0xffffffffffffffffull, 0xffffffffffffffffull,
			     0x7fffffffffffffffull };
const u64 curve25519_a[] = { 0x000000000001db41ull, 0, 0, 0 };

const struct ecc_curve nist_p192 = {
	.name = "nist_192",
	.g = { .x = (u64 *)nist_p192_g_x, .y = (u64 *)nist_p192_g_y, .ndigits = 3 },
	.p = nist_p192_p, .n = nist_p192_n, .a = nist_p192_a, .b = nist_p192_b,
};

const struct ecc_curve nist_p256 = {
	.name = "nist_256",
	.g = { .x = (u64 *)nist_p256_g_x, .y = (u64 *)nist_p256_g_y, .ndigits = 4 },
	.p = nist_p256_p, .n = nist_p256_n, .a = nist_p256_a, .b = nist_p256_b,
};

const struct ecc_curve nist_p384 = {
	.name = "nist_384",
	.g = { .x = (u64 *)nist_p384_g_x, .y = (u64 *)nist_p384_g_y, .ndigits = 6 },
	.p = nist_p384_p, .n = nist_p384_n, .a = nist_p384_a, .b = nist_p384_b,
};

const struct ecc_curve ecc_25519 = {
	.name = "curve25519",
	.g = { .x = (u64 *)curve25519_g_x, .y = nullptr, .ndigits = 4 },
	.p = curve25519_p, .n = nullptr, .a = curve25519_a, .b = nullptr,
};

void vli_clear(u64 *vli, unsigned int ndigits)
{
	for (unsigned int i = 0; i < ndigits; i++)
		vli[i] = 0;
}

u64 vli_test_bit(const u64 *vli, unsigned int bit)
{
	return vli[bit / 64] & ((u64)1 << (bit % 64));
}

void vli_set(u64 *dest, const u64 *src, unsigned int ndigits)
{
	for (unsigned int i = 0; i < ndigits; i++)
		dest[i] = src[i];
}

void vli_rshift1(u64 *vli, unsigned int ndigits)
{
	u64 carry = 0;

	for (unsigned int i = ndigits; i-- > 0;) {
		u64 d = vli[i];
		vli[i] = (d >> 1) | carry;
		carry = d << 63;
	}
}

u64 vli_add(u64 *result, const u64 *left, const u64 *right, unsigned int ndigits)
{
	u64 carry = 0;

	for (unsigned int i = 0; i < ndigits; i++) {
		u64 sum = left[i] + right[i] + carry;
		if (sum != left[i])
			carry = sum < left[i];
		result[i] = sum;
	}
	return carry;
}

/* Adds one digit. */
u64 vli_uadd(u64 *result, const u64 *left, u64 right, unsigned int ndigits)
{
	u64 carry = right;

	for (unsigned int i = 0; i < ndigits; i++) {
		u64 sum = left[i] + carry;
		carry = sum < left[i];
		result[i] = sum;
	}
	return carry;
}

/* Product scanning: one column of partial products at a time. */
void vli_mult(u64 *result, const u64 *left, const u64 *right, unsigned int ndigits)
{
	u128 r01 = 0;
	u64 r2 = 0;

	for (unsigned int k = 0; k < ndigits * 2 - 1; k++) {
		unsigned int min = k < ndigits ? 0 : (k + 1) - ndigits;
		for (unsigned int i = min; i <= k && i < ndigits; i++) {
			u128 product = (u128)left[i] * right[k - i];
			r01 += product;
			r2 += r01 < product;
		}
		result[k] = (u64)r01;
		r01 = (r01 >> 64) | ((u128)r2 << 64);
		r2 = 0;
	}
	result[ndigits * 2 - 1] = (u64)r01;
}

void vli_square(u64 *result, const u64 *left, unsigned int ndigits)
{
	u128 r01 = 0;
	u64 r2 = 0;

	for (unsigned int k = 0; k < ndigits * 2 - 1; k++) {
		unsigned int min = k < ndigits ? 0 : (k + 1) - ndigits;
		for (unsigned int i = min; i <= k && i <= k - i; i++) {
			u128 product = (u128)left[i] * left[k - i];
			if (i < k - i) {
				r2 += (u64)(product >> 127);
				product <<= 1;
			}
			r01 += product;
			r2 += r01 < product;
		}
		result[k] = (u64)r01;
		r01 = (r01 >> 64) | ((u128)r2 << 64);
		r2 = 0;
	}
	result[ndigits * 2 - 1] = (u64)r01;
}

/* (left + right) mod mod; both inputs below mod. */
void vli_mod_add(u64 *result, const u64 *left, const u64 *right, const u64 *mod, unsigned int ndigits)
{
	u64 carry = vli_add(result, left, right, ndigits);

	if (carry || vli_cmp(result, mod, ndigits) >= 0)
		vli_sub(result, result, mod, ndigits);
}

/* (left - right) mod mod; both inputs below mod. */
void vli_mod_sub(u64 *result, const u64 *left, const u64 *right, const u64 *mod, unsigned int ndigits)
{
	u64 borrow = vli_sub(result, left, right, ndigits);

	if (borrow)
		vli_add(result, result, mod, ndigits);
}

/*
 * product (2 * ndigits digits) mod mod, one bit at a time: the remainder
 * is doubled, takes the next bit and loses mod when it reaches it.
 */
void vli_mmod_slow(u64 *result, const u64 *product, const u64 *mod, unsigned int ndigits)
{
	u64 r[ECC_MAX_DIGITS + 1] = {};

	for (unsigned int bit = ndigits * 128; bit-- > 0;) {
		u64 carry = 0;
		for (unsigned int i = 0; i <= ndigits; i++) {
			u64 d = r[i];
			r[i] = (d << 1) | carry;
			carry = d >> 63;
		}
		r[0] |= vli_test_bit(product, bit) ? 1 : 0;
		if (r[ndigits] || vli_cmp(r, mod, ndigits) >= 0) {
			u64 borrow = vli_sub(r, r, mod, ndigits);
			r[ndigits] -= borrow;
		}
	}
	vli_set(result, r, ndigits);
	memzero_explicit(r, sizeof(r));
}

/*
 * Solinas reductions of the NIST primes: the high half is folded back by
 * sums and differences of 32-bit word groups, without division.
 */
inline u32 w32(const u64 *v, unsigned int i)
{
	return (u32)(v[i / 2] >> (32 * (i % 2)));
}

/*
 * Sums signed combinations of 32-bit words (given as word indexes into
 * product, -1 for zero) and reduces the result modulo p.
 */
void solinas(u64 *result, const u64 *product, const u64 *p, unsigned int ndigits, const s8 (*terms)[12],
	     const s8 *signs, unsigned int nterms)
{
	s64 acc[ECC_MAX_DIGITS * 2] = {};
	unsigned int nwords = ndigits * 2;

	for (unsigned int w = 0; w < nwords; w++)
		acc[w] = w32(product, w);
	for (unsigned int t = 0; t < nterms; t++)
		for (unsigned int w = 0; w < nwords; w++)
			if (terms[t][w] >= 0)
				acc[w] += signs[t] * (s64)w32(product, (unsigned int)terms[t][w]);
	/* Carry propagation in 32-bit words, keeping a signed top. */
	s64 carry = 0;
	u64 r[ECC_MAX_DIGITS] = {};

	for (unsigned int w = 0; w < nwords; w++) {
		s64 v = acc[w] + carry;
		r[w / 2] |= (u64)(u32)v << (32 * (w % 2));
		carry = v >> 32;
	}
	/* Value = r + carry * 2^(64 * ndigits), carry small; fold it back. */
	while (carry < 0) {
		carry += vli_add(r, r, p, ndigits);
	}
	while (carry > 0) {
		carry -= vli_sub(r, r, p, ndigits);
	}
	while (vli_cmp(r, p, ndigits) >= 0)
		vli_sub(r, r, p, ndigits);
	vli_set(result, r, ndigits);
}

/* P-192 = 2^192 - 2^64 - 1, on 32-bit words c0..c11. */
const s8 p192_terms[3][12] = {
	{ 6, 7, 6, 7, -1, -1 },
	{ -1, -1, 8, 9, 8, 9 },
	{ 10, 11, 10, 11, 10, 11 },
};
const s8 p192_signs[3] = { 1, 1, 1 };

/* P-256 = 2^256 - 2^224 + 2^192 + 2^96 - 1. */
const s8 p256_terms[8][12] = {
	{ -1, -1, -1, 11, 12, 13, 14, 15 },	/* s2, twice */
	{ -1, -1, -1, 12, 13, 14, 15, -1 },	/* s3, twice */
	{ 8, 9, 10, -1, -1, -1, 14, 15 },	/* s4 */
	{ 9, 10, 11, 13, 14, 15, 13, 8 },	/* s5 */
	{ 11, 12, 13, -1, -1, -1, 8, 10 },	/* d1 */
	{ 12, 13, 14, 15, -1, -1, 9, 11 },	/* d2 */
	{ 13, 14, 15, 8, 9, 10, -1, 12 },	/* d3 */
	{ 14, 15, -1, 9, 10, 11, -1, 13 },	/* d4 */
};
const s8 p256_signs[8] = { 2, 2, 1, 1, -1, -1, -1, -1 };

/* P-384 = 2^384 - 2^128 - 2^96 + 2^32 - 1. */
const s8 p384_terms[9][12] = {
	{ -1, -1, -1, -1, 21, 22, 23, -1, -1, -1, -1, -1 },		/* s1, twice */
	{ 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23 },		/* s2 */
	{ 21, 22, 23, 12, 13, 14, 15, 16, 17, 18, 19, 20 },		/* s3 */
	{ -1, 23, -1, 20, 12, 13, 14, 15, 16, 17, 18, 19 },		/* s4 */
	{ -1, -1, -1, -1, 20, 21, 22, 23, -1, -1, -1, -1 },		/* s5 */
	{ 20, -1, -1, 21, 22, 23, -1, -1, -1, -1, -1, -1 },		/* s6 */
	{ 23, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22 },		/* d1 */
	{ -1, 20, 21, 22, 23, -1, -1, -1, -1, -1, -1, -1 },		/* d2 */
	{ -1, -1, -1, 23, 23, -1, -1, -1, -1, -1, -1, -1 },		/* d3 */
};
const s8 p384_signs[9] = { 2, 1, 1, 1, 1, 1, -1, -1, -1 };

DEFINE_RATELIMIT_STATE(ecc_ratelimit, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

void vli_mmod_fast(u64 *result, const u64 *product, const struct ecc_curve *curve, unsigned int ndigits)
{
	const u64 *p = curve->p;

	if (strncmp(curve->name, "nist_", 5) != 0) {
		/* No curve of the table takes this road; stay correct for any prime. */
		vli_mmod_slow(result, product, p, ndigits);
		return;
	}
	switch (ndigits) {
	case 3:
		solinas(result, product, p, ndigits, p192_terms, p192_signs, ARRAY_SIZE(p192_signs));
		break;
	case 4:
		solinas(result, product, p, ndigits, p256_terms, p256_signs, ARRAY_SIZE(p256_signs));
		break;
	case 6:
		solinas(result, product, p, ndigits, p384_terms, p384_signs, ARRAY_SIZE(p384_signs));
		break;
	default:
		if (__ratelimit(&ecc_ratelimit))
			pr_err("ecc: unsupported digits size!\n");
		break;
	}
}

void vli_mod_mult_fast(u64 *result, const u64 *left, const u64 *right, const struct ecc_curve *curve)
{
	u64 product[2 * ECC_MAX_DIGITS];

	vli_mult(product, left, right, curve->g.ndigits);
	vli_mmod_fast(result, product, curve, curve->g.ndigits);
}

void vli_mod_square_fast(u64 *result, const u64 *left, const struct ecc_curve *curve)
{
	u64 product[2 * ECC_MAX_DIGITS];

	vli_square(product, left, curve->g.ndigits);
	vli_mmod_fast(result, product, curve, curve->g.ndigits);
}

/* Halves x modulo p (p odd): an odd value gets p added first. */
void vli_mod_half(u64 *x, const u64 *p, unsigned int ndigits)
{
	u64 carry = 0;

	if (vli_test_bit(x, 0))
		carry = vli_add(x, x, p, ndigits);
	vli_rshift1(x, ndigits);
	x[ndigits - 1] |= carry << 63;
}

/* Doubles (X1, Y1, Z1) in place, a = -3. */
void ecc_point_double_jacobian(u64 *x1, u64 *y1, u64 *z1, const struct ecc_curve *curve)
{
	u64 t4[ECC_MAX_DIGITS], t5[ECC_MAX_DIGITS];
	const u64 *p = curve->p;
	unsigned int nd = curve->g.ndigits;

	if (vli_is_zero(z1, nd))
		return;
	vli_mod_square_fast(t4, y1, curve);	/* y1^2 */
	vli_mod_mult_fast(t5, x1, t4, curve);	/* A = x1 * y1^2 */
	vli_mod_square_fast(t4, t4, curve);	/* y1^4 */
	vli_mod_mult_fast(y1, y1, z1, curve);	/* z3 = y1 * z1 */
	vli_mod_square_fast(z1, z1, curve);	/* z1^2 */
	vli_mod_add(x1, x1, z1, p, nd);		/* x1 + z1^2 */
	vli_mod_add(z1, z1, z1, p, nd);
	vli_mod_sub(z1, x1, z1, p, nd);		/* x1 - z1^2 */
	vli_mod_mult_fast(x1, x1, z1, curve);	/* x1^2 - z1^4 */
	vli_mod_add(z1, x1, x1, p, nd);
	vli_mod_add(x1, x1, z1, p, nd);		/* 3 (x1^2 - z1^4) */
	vli_mod_half(x1, p, nd);		/* B */
	vli_mod_square_fast(z1, x1, curve);	/* B^2 */
	vli_mod_sub(z1, z1, t5, p, nd);
	vli_mod_sub(z1, z1, t5, p, nd);		/* x3 = B^2 - 2A */
	vli_mod_sub(t5, t5, z1, p, nd);		/* A - x3 */
	vli_mod_mult_fast(x1, x1, t5, curve);
	vli_mod_sub(t4, x1, t4, p, nd);		/* y3 = B (A - x3) - y1^4 */
	vli_set(x1, z1, nd);
	vli_set(z1, y1, nd);
	vli_set(y1, t4, nd);
	memzero_explicit(t4, sizeof(t4));
	memzero_explicit(t5, sizeof(t5));
}

/* Brings the affine (or co-Z) point (x1, y1) to Jacobian coordinates with z. */
void apply_z(u64 *x1, u64 *y1, const u64 *z, const struct ecc_curve *curve)
{
	u64 t1[ECC_MAX_DIGITS];

	vli_mod_square_fast(t1, z, curve);
	vli_mod_mult_fast(x1, x1, t1, curve);
	vli_mod_mult_fast(t1, t1, z, curve);
	vli_mod_mult_fast(y1, y1, t1, curve);
}

/* (x1, y1) = 2P and (x2, y2) = P sharing one Z, the given one or 1. */
void xycz_initial_double(u64 *x1, u64 *y1, u64 *x2, u64 *y2, const u64 *p_initial_z,
			 const struct ecc_curve *curve)
{
	u64 z[ECC_MAX_DIGITS];
	unsigned int nd = curve->g.ndigits;

	vli_set(x2, x1, nd);
	vli_set(y2, y1, nd);
	vli_clear(z, nd);
	z[0] = 1;
	if (p_initial_z)
		vli_set(z, p_initial_z, nd);
	apply_z(x1, y1, z, curve);
	ecc_point_double_jacobian(x1, y1, z, curve);
	apply_z(x2, y2, z, curve);
	memzero_explicit(z, sizeof(z));
}

/*
 * XYcZ-ADD: from P = (x1, y1) and Q = (x2, y2) sharing Z, (x2, y2) becomes
 * P + Q and (x1, y1) P again, both on the new common Z.
 */
void xycz_add(u64 *x1, u64 *y1, u64 *x2, u64 *y2, const struct ecc_curve *curve)
{
	u64 t5[ECC_MAX_DIGITS];
	const u64 *p = curve->p;
	unsigned int nd = curve->g.ndigits;

	vli_mod_sub(t5, x2, x1, p, nd);
	vli_mod_square_fast(t5, t5, curve);	/* A = (x2 - x1)^2 */
	vli_mod_mult_fast(x1, x1, t5, curve);	/* B = x1 A */
	vli_mod_mult_fast(x2, x2, t5, curve);	/* C = x2 A */
	vli_mod_sub(y2, y2, y1, p, nd);
	vli_mod_square_fast(t5, y2, curve);	/* D = (y2 - y1)^2 */
	vli_mod_sub(t5, t5, x1, p, nd);
	vli_mod_sub(t5, t5, x2, p, nd);		/* x3 = D - B - C */
	vli_mod_sub(x2, x2, x1, p, nd);		/* C - B */
	vli_mod_mult_fast(y1, y1, x2, curve);	/* y1 (C - B) */
	vli_mod_sub(x2, x1, t5, p, nd);		/* B - x3 */
	vli_mod_mult_fast(y2, y2, x2, curve);
	vli_mod_sub(y2, y2, y1, p, nd);		/* y3 */
	vli_set(x2, t5, nd);
	memzero_explicit(t5, sizeof(t5));
}

/*
 * XYcZ-ADDC: from P = (x1, y1) and Q = (x2, y2) sharing Z, (x2, y2)
 * becomes P + Q and (x1, y1) P - Q, both on the new common Z.
 */
void xycz_add_c(u64 *x1, u64 *y1, u64 *x2, u64 *y2, const struct ecc_curve *curve)
{
	u64 t5[ECC_MAX_DIGITS], t6[ECC_MAX_DIGITS], t7[ECC_MAX_DIGITS];
	const u64 *p = curve->p;
	unsigned int nd = curve->g.ndigits;

	vli_mod_sub(t5, x2, x1, p, nd);
	vli_mod_square_fast(t5, t5, curve);	/* A */
	vli_mod_mult_fast(x1, x1, t5, curve);	/* B */
	vli_mod_mult_fast(x2, x2, t5, curve);	/* C */
	vli_mod_add(t5, y2, y1, p, nd);		/* y2 + y1 */
	vli_mod_sub(y2, y2, y1, p, nd);		/* y2 - y1 */
	vli_mod_sub(t6, x2, x1, p, nd);		/* C - B */
	vli_mod_mult_fast(y1, y1, t6, curve);	/* E = y1 (C - B) */
	vli_mod_add(t6, x1, x2, p, nd);		/* B + C */
	vli_mod_square_fast(x2, y2, curve);
	vli_mod_sub(x2, x2, t6, p, nd);		/* x3 */
	vli_mod_sub(t7, x1, x2, p, nd);		/* B - x3 */
	vli_mod_mult_fast(y2, y2, t7, curve);
	vli_mod_sub(y2, y2, y1, p, nd);		/* y3 */
	vli_mod_square_fast(t7, t5, curve);	/* F = (y2 + y1)^2 */
	vli_mod_sub(t7, t7, t6, p, nd);		/* x3' */
	vli_mod_sub(t6, t7, x1, p, nd);		/* x3' - B */
	vli_mod_mult_fast(t6, t6, t5, curve);
	vli_mod_sub(y1, t6, y1, p, nd);		/* y3' */
	vli_set(x1, t7, nd);
	memzero_explicit(t5, sizeof(t5));
	memzero_explicit(t6, sizeof(t6));
	memzero_explicit(t7, sizeof(t7));
}

/* result = scalar * point by the regularised co-Z Montgomery ladder. */
void ecc_point_mult(struct ecc_point *result, const struct ecc_point *point, const u64 *scalar, const u64 *initial_z,
		    const struct ecc_curve *curve, unsigned int ndigits)
{
	u64 rx[2][ECC_MAX_DIGITS], ry[2][ECC_MAX_DIGITS];
	u64 z[ECC_MAX_DIGITS];
	u64 sk[2][ECC_MAX_DIGITS];
	const u64 *p = curve->p;
	unsigned int nb;

	/* k + n or k + 2n: one more bit than n, the top one set, for every k. */
	u64 carry = vli_add(sk[0], scalar, curve->n, ndigits);
	vli_add(sk[1], sk[0], curve->n, ndigits);
	const u64 *s = sk[!carry];
	unsigned int num_bits = ndigits * 64 + 1;

	vli_set(rx[1], point->x, ndigits);
	vli_set(ry[1], point->y, ndigits);
	xycz_initial_double(rx[1], ry[1], rx[0], ry[0], initial_z, curve);

	for (unsigned int i = num_bits - 2; i > 0; i--) {
		nb = !vli_test_bit(s, i);
		xycz_add_c(rx[1 - nb], ry[1 - nb], rx[nb], ry[nb], curve);
		xycz_add(rx[nb], ry[nb], rx[1 - nb], ry[1 - nb], curve);
	}
	nb = !vli_test_bit(s, 0);
	xycz_add_c(rx[1 - nb], ry[1 - nb], rx[nb], ry[nb], curve);

	/* 1 / Z, recovered from the ladder's invariant R1 - R0 = point. */
	vli_mod_sub(z, rx[1], rx[0], p, ndigits);
	vli_mod_mult_fast(z, z, ry[1 - nb], curve);
	vli_mod_mult_fast(z, z, point->x, curve);
	vli_mod_inv(z, z, p, ndigits);
	vli_mod_mult_fast(z, z, point->y, curve);
	vli_mod_mult_fast(z, z, rx[1 - nb], curve);

	xycz_add(rx[nb], ry[nb], rx[1 - nb], ry[1 - nb], curve);
	apply_z(rx[0], ry[0], z, curve);

	vli_set(result->x, rx[0], ndigits);
	vli_set(result->y, ry[0], ndigits);
	memzero_explicit(rx, sizeof(rx));
	memzero_explicit(ry, sizeof(ry));
	memzero_explicit(z, sizeof(z));
	memzero_explicit(sk, sizeof(sk));
}

/* Affine result = p + q, for distinct x coordinates (public inputs). */
void ecc_point_add(const struct ecc_point *result, const struct ecc_point *p, const struct ecc_point *q,
		   const struct ecc_curve *curve)
{
	u64 z[ECC_MAX_DIGITS], px[ECC_MAX_DIGITS], py[ECC_MAX_DIGITS];
	unsigned int nd = curve->g.ndigits;

	vli_set(result->x, q->x, nd);
	vli_set(result->y, q->y, nd);
	vli_mod_sub(z, result->x, p->x, curve->p, nd);
	vli_set(px, p->x, nd);
	vli_set(py, p->y, nd);
	xycz_add(px, py, result->x, result->y, curve);
	vli_mod_inv(z, z, curve->p, nd);
	apply_z(result->x, result->y, z, curve);
}

int __ecc_is_key_valid(const struct ecc_curve *curve, const u64 *private_key, unsigned int ndigits)
{
	u64 one[ECC_MAX_DIGITS] = { 1 };
	u64 res[ECC_MAX_DIGITS];

	if (!private_key)
		return -EINVAL;
	if (curve->g.ndigits != ndigits)
		return -EINVAL;
	/* 1 < key < n - 2 */
	if (vli_cmp(one, private_key, ndigits) != -1)
		return -EINVAL;
	vli_sub(res, curve->n, one, ndigits);
	vli_sub(res, res, one, ndigits);
	if (vli_cmp(res, private_key, ndigits) != 1)
		return -EINVAL;
	return 0;
}

} // namespace

const struct ecc_curve *ecc_get_curve(unsigned int curve_id)
{
	switch (curve_id) {
	case ECC_CURVE_NIST_P192:
		return &nist_p192;
	case ECC_CURVE_NIST_P256:
		return &nist_p256;
	case ECC_CURVE_NIST_P384:
		return &nist_p384;
	default:
		return nullptr;
	}
}

const struct ecc_curve *ecc_get_curve25519(void)
{
	return &ecc_25519;
}

struct ecc_point *ecc_alloc_point(unsigned int ndigits)
{
	size_t len = (size_t)ndigits << ECC_DIGITS_TO_BYTES_SHIFT;

	if (!ndigits || ndigits > ECC_MAX_DIGITS)
		return nullptr;
	struct ecc_point *p = (struct ecc_point *)kmalloc(sizeof(*p), GFP_KERNEL);
	if (!p)
		return nullptr;
	p->x = (u64 *)kmalloc(len, GFP_KERNEL);
	if (!p->x)
		goto err_alloc_x;
	p->y = (u64 *)kmalloc(len, GFP_KERNEL);
	if (!p->y)
		goto err_alloc_y;
	p->ndigits = (u8)ndigits;
	return p;

err_alloc_y:
	kfree(p->x);
err_alloc_x:
	kfree(p);
	return nullptr;
}

void ecc_free_point(struct ecc_point *p)
{
	if (!p)
		return;
	kfree_sensitive(p->x);
	kfree_sensitive(p->y);
	kfree_sensitive(p);
}

bool ecc_point_is_zero(const struct ecc_point *point)
{
	return vli_is_zero(point->x, point->ndigits) && vli_is_zero(point->y, point->ndigits);
}

bool vli_is_zero(const u64 *vli, unsigned int ndigits)
{
	for (unsigned int i = 0; i < ndigits; i++)
		if (vli[i])
			return false;
	return true;
}

int vli_cmp(const u64 *left, const u64 *right, unsigned int ndigits)
{
	for (unsigned int i = ndigits; i-- > 0;) {
		if (left[i] > right[i])
			return 1;
		if (left[i] < right[i])
			return -1;
	}
	return 0;
}

u64 vli_sub(u64 *result, const u64 *left, const u64 *right, unsigned int ndigits)
{
	u64 borrow = 0;

	for (unsigned int i = 0; i < ndigits; i++) {
		u64 diff = left[i] - right[i] - borrow;
		if (diff != left[i])
			borrow = diff > left[i];
		result[i] = diff;
	}
	return borrow;
}

unsigned int vli_num_bits(const u64 *vli, unsigned int ndigits)
{
	unsigned int i = ndigits;

	while (i > 0 && !vli[i - 1])
		i--;
	if (!i)
		return 0;
	return (i - 1) * 64 + (64 - __builtin_clzll(vli[i - 1]));
}

void vli_from_be64(u64 *dest, const void *src, unsigned int ndigits)
{
	const u8 *from = (const u8 *)src;
	u64 tmp[ECC_MAX_DIGITS];

	/* src and dest may be one buffer. */
	for (unsigned int i = 0; i < ndigits; i++)
		tmp[i] = get_unaligned_be64(from + 8 * (ndigits - 1 - i));
	vli_set(dest, tmp, ndigits);
	memzero_explicit(tmp, sizeof(tmp));
}

void vli_from_le64(u64 *dest, const void *src, unsigned int ndigits)
{
	memcpy(dest, src, (size_t)ndigits * 8);
}

/* Binary extended Euclid; mod must be odd. Zero gives zero. */
void vli_mod_inv(u64 *result, const u64 *input, const u64 *mod, unsigned int ndigits)
{
	u64 a[ECC_MAX_DIGITS], b[ECC_MAX_DIGITS], u[ECC_MAX_DIGITS], v[ECC_MAX_DIGITS];

	if (vli_is_zero(input, ndigits)) {
		vli_clear(result, ndigits);
		return;
	}
	vli_set(a, input, ndigits);
	vli_set(b, mod, ndigits);
	vli_clear(u, ndigits);
	u[0] = 1;
	vli_clear(v, ndigits);

	int cmp;
	while ((cmp = vli_cmp(a, b, ndigits)) != 0) {
		if (!(a[0] & 1)) {
			vli_rshift1(a, ndigits);
			vli_mod_half(u, mod, ndigits);
		} else if (!(b[0] & 1)) {
			vli_rshift1(b, ndigits);
			vli_mod_half(v, mod, ndigits);
		} else if (cmp > 0) {
			vli_sub(a, a, b, ndigits);
			vli_rshift1(a, ndigits);
			if (vli_cmp(u, v, ndigits) < 0)
				vli_add(u, u, mod, ndigits);
			vli_sub(u, u, v, ndigits);
			vli_mod_half(u, mod, ndigits);
		} else {
			vli_sub(b, b, a, ndigits);
			vli_rshift1(b, ndigits);
			if (vli_cmp(v, u, ndigits) < 0)
				vli_add(v, v, mod, ndigits);
			vli_sub(v, v, u, ndigits);
			vli_mod_half(v, mod, ndigits);
		}
	}
	vli_set(result, u, ndigits);
}

void vli_mod_mult_slow(u64 *result, const u64 *left, const u64 *right, const u64 *mod, unsigned int ndigits)
{
	u64 product[2 * ECC_MAX_DIGITS];

	vli_mult(product, left, right, ndigits);
	vli_mmod_slow(result, product, mod, ndigits);
}

int ecc_is_key_valid(unsigned int curve_id, unsigned int ndigits, const u64 *private_key,
		     unsigned int private_key_len)
{
	const struct ecc_curve *curve = ecc_get_curve(curve_id);
	u64 priv[ECC_MAX_DIGITS];

	if (!curve || !private_key || ndigits > ECC_MAX_DIGITS)
		return -EINVAL;
	if (private_key_len != ndigits << ECC_DIGITS_TO_BYTES_SHIFT)
		return -EINVAL;
	/* Check the number the arithmetic will use: the big-endian reading. */
	vli_from_be64(priv, private_key, ndigits);
	int ret = __ecc_is_key_valid(curve, priv, ndigits);
	memzero_explicit(priv, sizeof(priv));
	return ret;
}

int ecc_gen_privkey(unsigned int curve_id, unsigned int ndigits, u64 *privkey)
{
	const struct ecc_curve *curve = ecc_get_curve(curve_id);
	u64 priv[ECC_MAX_DIGITS];
	u8 bytes[ECC_MAX_DIGITS * 8];

	if (!curve || ndigits > ECC_MAX_DIGITS || ndigits != curve->g.ndigits)
		return -EINVAL;
	if (vli_num_bits(curve->n, ndigits) < 160)
		return -EINVAL;

	unsigned int nbytes = ndigits << ECC_DIGITS_TO_BYTES_SHIFT;
	get_random_bytes(bytes, nbytes);
	vli_from_le64(priv, bytes, ndigits);
	memzero_explicit(bytes, sizeof(bytes));
	if (__ecc_is_key_valid(curve, priv, ndigits)) {
		memzero_explicit(priv, sizeof(priv));
		return -EINVAL;
	}
	/* Stored as the byte string whose arithmetic reading is the checked number. */
	ecc_swap_digits(priv, privkey, ndigits);
	memzero_explicit(priv, sizeof(priv));
	return 0;
}

int ecc_make_pub_key(unsigned int curve_id, unsigned int ndigits, const u64 *private_key, u64 *public_key)
{
	const struct ecc_curve *curve = ecc_get_curve(curve_id);
	u64 priv[ECC_MAX_DIGITS];
	int ret = 0;

	if (!curve || !private_key || ndigits > ECC_MAX_DIGITS || ndigits != curve->g.ndigits)
		return -EINVAL;
	ecc_swap_digits(private_key, priv, ndigits);

	struct ecc_point *pk = ecc_alloc_point(ndigits);
	if (!pk) {
		ret = -ENOMEM;
		goto out;
	}
	ecc_point_mult(pk, &curve->g, priv, nullptr, curve, ndigits);
	if (ecc_is_pubkey_valid_full(curve, pk)) {
		ret = -EAGAIN;
		goto err_free_point;
	}
	ecc_swap_digits(pk->x, public_key, ndigits);
	ecc_swap_digits(pk->y, &public_key[ndigits], ndigits);

err_free_point:
	ecc_free_point(pk);
out:
	memzero_explicit(priv, sizeof(priv));
	return ret;
}

int ecc_is_pubkey_valid_partial(const struct ecc_curve *curve, struct ecc_point *pk)
{
	u64 yy[ECC_MAX_DIGITS], xxx[ECC_MAX_DIGITS], w[ECC_MAX_DIGITS];
	unsigned int nd = curve->g.ndigits;

	if (WARN_ON(pk->ndigits != nd))
		return -EINVAL;
	if (ecc_point_is_zero(pk))
		return -EINVAL;
	if (vli_cmp(curve->p, pk->x, nd) != 1 || vli_cmp(curve->p, pk->y, nd) != 1)
		return -EINVAL;
	/* y^2 == x^3 + a x + b (mod p) */
	vli_mod_square_fast(yy, pk->y, curve);
	vli_mod_square_fast(xxx, pk->x, curve);
	vli_mod_mult_fast(xxx, xxx, pk->x, curve);
	vli_mod_mult_fast(w, curve->a, pk->x, curve);
	vli_mod_add(w, w, curve->b, curve->p, nd);
	vli_mod_add(w, w, xxx, curve->p, nd);
	if (vli_cmp(yy, w, nd) != 0)
		return -EINVAL;
	return 0;
}

int ecc_is_pubkey_valid_full(const struct ecc_curve *curve, struct ecc_point *pk)
{
	int ret = ecc_is_pubkey_valid_partial(curve, pk);

	if (ret)
		return ret;
	struct ecc_point *nq = ecc_alloc_point(pk->ndigits);
	if (!nq)
		return -ENOMEM;
	ecc_point_mult(nq, pk, curve->n, nullptr, curve, pk->ndigits);
	if (!ecc_point_is_zero(nq))
		ret = -EINVAL;
	ecc_free_point(nq);
	return ret;
}

int crypto_ecdh_shared_secret(unsigned int curve_id, unsigned int ndigits, const u64 *private_key,
			      const u64 *public_key, u64 *secret)
{
	const struct ecc_curve *curve = ecc_get_curve(curve_id);
	u64 priv[ECC_MAX_DIGITS];
	u64 rand_z[ECC_MAX_DIGITS] = {};
	struct ecc_point *product, *pk;
	int ret;

	if (!curve || !private_key || !public_key || ndigits > ECC_MAX_DIGITS || ndigits != curve->g.ndigits)
		return -EINVAL;

	unsigned int nbytes = ndigits << ECC_DIGITS_TO_BYTES_SHIFT;
	get_random_bytes(rand_z, nbytes);

	pk = ecc_alloc_point(ndigits);
	if (!pk) {
		ret = -ENOMEM;
		goto out;
	}
	ecc_swap_digits(public_key, pk->x, ndigits);
	ecc_swap_digits(&public_key[ndigits], pk->y, ndigits);
	ret = ecc_is_pubkey_valid_partial(curve, pk);
	if (ret)
		goto err_alloc_product;

	ecc_swap_digits(private_key, priv, ndigits);
	product = ecc_alloc_point(ndigits);
	if (!product) {
		ret = -ENOMEM;
		goto err_alloc_product;
	}
	ecc_point_mult(product, pk, priv, rand_z, curve, ndigits);
	if (ecc_point_is_zero(product)) {
		ret = -EFAULT;
		goto err_validity;
	}
	ecc_swap_digits(product->x, secret, ndigits);

err_validity:
	memzero_explicit(priv, sizeof(priv));
	ecc_free_point(product);
err_alloc_product:
	ecc_free_point(pk);
out:
	memzero_explicit(rand_z, sizeof(rand_z));
	return ret;
}

void ecc_point_mult_shamir(const struct ecc_point *result, const u64 *u1, const struct ecc_point *p, const u64 *u2,
			   const struct ecc_point *q, const struct ecc_curve *curve)
{
	u64 z[ECC_MAX_DIGITS], sump[2][ECC_MAX_DIGITS];
	u64 *rx = result->x, *ry = result->y;
	unsigned int nd = curve->g.ndigits;
	struct ecc_point sum = { .x = sump[0], .y = sump[1], .ndigits = (u8)nd };
	const struct ecc_point *points[4] = { nullptr, p, q, &sum };

	ecc_point_add(&sum, p, q, curve);

	unsigned int num_bits = max(vli_num_bits(u1, nd), vli_num_bits(u2, nd));
	if (!num_bits) {
		vli_clear(rx, nd);
		vli_clear(ry, nd);
		return;
	}
	int i = (int)num_bits - 1;
	unsigned int idx = (!!vli_test_bit(u1, i)) | ((!!vli_test_bit(u2, i)) << 1);
	const struct ecc_point *point = points[idx];

	vli_set(rx, point->x, nd);
	vli_set(ry, point->y, nd);
	vli_clear(z, nd);
	z[0] = 1;

	for (--i; i >= 0; i--) {
		ecc_point_double_jacobian(rx, ry, z, curve);
		idx = (!!vli_test_bit(u1, i)) | ((!!vli_test_bit(u2, i)) << 1);
		point = points[idx];
		if (point) {
			u64 tx[ECC_MAX_DIGITS], ty[ECC_MAX_DIGITS], tz[ECC_MAX_DIGITS];

			vli_set(tx, point->x, nd);
			vli_set(ty, point->y, nd);
			apply_z(tx, ty, z, curve);
			vli_mod_sub(tz, rx, tx, curve->p, nd);
			xycz_add(tx, ty, rx, ry, curve);
			vli_mod_mult_fast(z, z, tz, curve);
		}
	}
	vli_mod_inv(z, z, curve->p, nd);
	apply_z(rx, ry, z, curve);
}
