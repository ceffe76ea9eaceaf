/*
 * GF(2^128) multiplication, bitwise and with 4 KiB and 64 KiB tables.
 * Internally an element is a 128-bit number hi:lo in host order; "lle" and
 * "bbe" blocks are big-endian in memory, "ble" blocks little-endian.
 * Tables reveal the fixed element (often a hash key) and are wiped when
 * freed.
 */
#include <crypto/gf128mul.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

/* Reduction of the byte that falls off when multiplying by x^8. */
constexpr u16 table_be_entry(unsigned int i)
{
	u16 v = 0;
	for (int j = 0; j < 8; j++)
		if (i & (1u << j))
			v ^= (u16)(0x87 << j);
	return v;
}

constexpr u16 table_le_entry(unsigned int i)
{
	u16 v = 0;
	for (int j = 0; j < 8; j++)
		if (i & (1u << j))
			v ^= (u16)(0xe100 >> (7 - j));
	return v;
}

template <u16 (*F)(unsigned int)> struct reduction_table {
	u16 t[256];
	constexpr reduction_table() : t()
	{
		for (unsigned int i = 0; i < 256; i++)
			t[i] = F(i);
	}
};

constexpr reduction_table<table_be_entry> gf128mul_table_be;
constexpr reduction_table<table_le_entry> gf128mul_table_le;

static_assert(gf128mul_table_be.t[1] == 0x0087 && gf128mul_table_be.t[2] == 0x010e &&
	      gf128mul_table_be.t[128] == 0x4380);
static_assert(gf128mul_table_le.t[1] == 0x01c2 && gf128mul_table_le.t[2] == 0x0384 &&
	      gf128mul_table_le.t[128] == 0xe100);

struct elem {
	u64 hi, lo;
};

__always_inline elem load(const be128 *x)
{
	return { __builtin_bswap64(x->a), __builtin_bswap64(x->b) };
}

__always_inline void store(be128 *x, elem e)
{
	x->a = __builtin_bswap64(e.hi);
	x->b = __builtin_bswap64(e.lo);
}

__always_inline elem x_lle(elem v)
{
	u64 carry = (v.lo & 1) ? 0xe1ULL << 56 : 0;

	return { (v.hi >> 1) ^ carry, (v.lo >> 1) | (v.hi << 63) };
}

__always_inline elem x_bbe(elem v)
{
	u64 carry = (v.hi >> 63) ? 0x87 : 0;

	return { (v.hi << 1) | (v.lo >> 63), (v.lo << 1) ^ carry };
}

__always_inline elem x8_lle(elem v)
{
	u64 overflow = gf128mul_table_le.t[v.lo & 0xff];

	return { (v.hi >> 8) ^ (overflow << 48), (v.lo >> 8) | (v.hi << 56) };
}

__always_inline elem x8_bbe(elem v)
{
	u64 overflow = gf128mul_table_be.t[v.hi >> 56];

	return { (v.hi << 8) | (v.lo >> 56), (v.lo << 8) ^ overflow };
}

__always_inline elem xor_elem(elem p, elem q)
{
	return { p.hi ^ q.hi, p.lo ^ q.lo };
}

} // namespace

void gf128mul_lle(be128 *r, const be128 *b)
{
	elem p[8];
	const u8 *bytes = reinterpret_cast<const u8 *>(b);

	p[0] = load(r);
	for (int k = 1; k < 8; k++)
		p[k] = x_lle(p[k - 1]);

	elem acc = { 0, 0 };
	for (int i = 15; i >= 0; i--) {
		u8 ch = bytes[i];

		if (i != 15)
			acc = x8_lle(acc);
		for (int k = 0; k < 8; k++)
			if (ch & (0x80 >> k))
				acc = xor_elem(acc, p[k]);
	}
	store(r, acc);
	memzero_explicit(p, sizeof(p));
}

void gf128mul_bbe(be128 *r, const be128 *b)
{
	elem p[8];
	const u8 *bytes = reinterpret_cast<const u8 *>(b);

	p[0] = load(r);
	for (int k = 1; k < 8; k++)
		p[k] = x_bbe(p[k - 1]);

	elem acc = { 0, 0 };
	for (int i = 0; i < 16; i++) {
		u8 ch = bytes[i];

		if (i)
			acc = x8_bbe(acc);
		for (int k = 0; k < 8; k++)
			if (ch & (1 << k))
				acc = xor_elem(acc, p[k]);
	}
	store(r, acc);
	memzero_explicit(p, sizeof(p));
}

void gf128mul_x8_ble(le128 *r, const le128 *x)
{
	u64 a = x->a, b = x->b;
	u64 overflow = gf128mul_table_be.t[a >> 56];

	r->a = (a << 8) | (b >> 56);
	r->b = (b << 8) ^ overflow;
}

struct gf128mul_4k *gf128mul_init_4k_lle(const be128 *g)
{
	struct gf128mul_4k *t = static_cast<struct gf128mul_4k *>(kzalloc(sizeof(*t), GFP_KERNEL));

	if (!t)
		return nullptr;
	t->t[128] = *g;
	for (int j = 64; j > 0; j >>= 1)
		store(&t->t[j], x_lle(load(&t->t[j + j])));
	for (int j = 2; j < 256; j += j)
		for (int k = 1; k < j; k++)
			be128_xor(&t->t[j + k], &t->t[j], &t->t[k]);
	return t;
}

struct gf128mul_4k *gf128mul_init_4k_bbe(const be128 *g)
{
	struct gf128mul_4k *t = static_cast<struct gf128mul_4k *>(kzalloc(sizeof(*t), GFP_KERNEL));

	if (!t)
		return nullptr;
	t->t[1] = *g;
	for (int j = 1; j <= 64; j <<= 1)
		store(&t->t[j + j], x_bbe(load(&t->t[j])));
	for (int j = 2; j < 256; j += j)
		for (int k = 1; k < j; k++)
			be128_xor(&t->t[j + k], &t->t[j], &t->t[k]);
	return t;
}

void gf128mul_4k_lle(be128 *a, const struct gf128mul_4k *t)
{
	const u8 *ap = reinterpret_cast<const u8 *>(a);
	elem r = load(&t->t[ap[15]]);

	for (int i = 14; i >= 0; i--)
		r = xor_elem(x8_lle(r), load(&t->t[ap[i]]));
	store(a, r);
}

void gf128mul_4k_bbe(be128 *a, const struct gf128mul_4k *t)
{
	const u8 *ap = reinterpret_cast<const u8 *>(a);
	elem r = load(&t->t[ap[0]]);

	for (int i = 1; i < 16; i++)
		r = xor_elem(x8_bbe(r), load(&t->t[ap[i]]));
	store(a, r);
}

void gf128mul_free_64k(struct gf128mul_64k *t)
{
	for (int i = 0; i < 16; i++)
		kfree_sensitive(t->t[i]);
	kfree_sensitive(t);
}

struct gf128mul_64k *gf128mul_init_64k_bbe(const be128 *g)
{
	struct gf128mul_64k *t = static_cast<struct gf128mul_64k *>(kzalloc(sizeof(*t), GFP_KERNEL));

	if (!t)
		return nullptr;
	for (int i = 0; i < 16; i++) {
		t->t[i] = static_cast<struct gf128mul_4k *>(kzalloc(sizeof(*t->t[i]), GFP_KERNEL));
		if (!t->t[i]) {
			gf128mul_free_64k(t);
			return nullptr;
		}
	}

	t->t[0]->t[1] = *g;
	for (int j = 1; j <= 64; j <<= 1)
		store(&t->t[0]->t[j + j], x_bbe(load(&t->t[0]->t[j])));

	for (int i = 0;;) {
		for (int j = 2; j < 256; j += j)
			for (int k = 1; k < j; k++)
				be128_xor(&t->t[i]->t[j + k], &t->t[i]->t[j], &t->t[i]->t[k]);
		if (++i >= 16)
			break;
		for (int j = 128; j > 0; j >>= 1)
			store(&t->t[i]->t[j], x8_bbe(load(&t->t[i - 1]->t[j])));
	}
	return t;
}

void gf128mul_64k_bbe(be128 *a, const struct gf128mul_64k *t)
{
	const u8 *ap = reinterpret_cast<const u8 *>(a);
	elem r = load(&t->t[0]->t[ap[15]]);

	for (int i = 1; i < 16; i++)
		r = xor_elem(r, load(&t->t[i]->t[ap[15 - i]]));
	store(a, r);
}
