/*
 * Bottom-up heap sort on byte offsets: one comparison per level on the way
 * down to a leaf, then a short climb back to where the element belongs.
 * sort() passes its plain callbacks through sort_r() in a small record,
 * marked by two reserved callback values.
 */
#include <vatok/sort.h>

/* Reserved callback values: the caller's callbacks are in the sort() record. */
#define SWAP_WRAPPER ((swap_r_func_t)3L)

struct wrapper {
	cmp_func_t cmp;
	swap_func_t swap;
};

/* Unaligned access is cheap on this machine: the size alone picks the word width. */
static void swap_words_64(void *a, void *b, size_t n)
{
	do {
		n -= 8;
		u64 t = *(u64 *)((char *)a + n);
		*(u64 *)((char *)a + n) = *(u64 *)((char *)b + n);
		*(u64 *)((char *)b + n) = t;
	} while (n);
}

static void swap_words_32(void *a, void *b, size_t n)
{
	do {
		n -= 4;
		u32 t = *(u32 *)((char *)a + n);
		*(u32 *)((char *)a + n) = *(u32 *)((char *)b + n);
		*(u32 *)((char *)b + n) = t;
	} while (n);
}

static void swap_bytes(void *a, void *b, size_t n)
{
	do {
		char t = ((char *)a)[--n];
		((char *)a)[n] = ((char *)b)[n];
		((char *)b)[n] = t;
	} while (n);
}

enum builtin_swap { SWAP_NONE, SWAP_WORDS_64, SWAP_WORDS_32, SWAP_BYTES };

static inline void do_swap(void *a, void *b, size_t size, swap_r_func_t swap_func, enum builtin_swap builtin,
			   const void *priv)
{
	switch (builtin) {
	case SWAP_WORDS_64:
		swap_words_64(a, b, size);
		return;
	case SWAP_WORDS_32:
		swap_words_32(a, b, size);
		return;
	case SWAP_BYTES:
		swap_bytes(a, b, size);
		return;
	case SWAP_NONE:
		break;
	}
	if (swap_func == SWAP_WRAPPER) {
		((const struct wrapper *)priv)->swap(a, b, (int)size);
		return;
	}
	swap_func(a, b, (int)size, priv);
}

static inline int do_cmp(const void *a, const void *b, cmp_r_func_t cmp, const void *priv)
{
	if (cmp == nullptr)
		return ((const struct wrapper *)priv)->cmp(a, b);
	return cmp(a, b, priv);
}

/* Parent of the element at byte offset i, for elements of size bytes (lsbit its lowest set bit). */
static inline size_t parent(size_t i, unsigned int lsbit, size_t size)
{
	i -= size;
	i -= size & -(i & lsbit);
	return i / 2;
}

void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func, const void *priv)
{
	size_t n = num * size, a = (num / 2) * size;
	const unsigned int lsbit = size & -size;
	enum builtin_swap builtin = SWAP_NONE;

	if (!a)
		return;

	if (swap_func == SWAP_WRAPPER && !((const struct wrapper *)priv)->swap)
		swap_func = nullptr;
	if (!swap_func) {
		if (size % 8 == 0)
			builtin = SWAP_WORDS_64;
		else if (size % 4 == 0)
			builtin = SWAP_WORDS_32;
		else
			builtin = SWAP_BYTES;
	}

	for (;;) {
		size_t b, c, d;

		if (a) {
			a -= size; /* building the heap: sift the element at a down */
		} else if (n -= size) {
			do_swap(base, (char *)base + n, size, swap_func, builtin, priv); /* extract the maximum */
		} else {
			break;
		}

		/* Down to a leaf, always towards the larger child. */
		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = do_cmp((char *)base + c, (char *)base + d, cmp_func, priv) >= 0 ? c : d;
		if (d == n) /* the last leaf has no sibling */
			b = c;

		/* Back up to where the element at a belongs, then rotate it into place. */
		while (b != a && do_cmp((char *)base + a, (char *)base + b, cmp_func, priv) >= 0)
			b = parent(b, lsbit, size);
		c = b;
		while (b != a) {
			b = parent(b, lsbit, size);
			do_swap((char *)base + b, (char *)base + c, size, swap_func, builtin, priv);
		}
	}
}

void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	struct wrapper w = {
		.cmp = cmp_func,
		.swap = swap_func,
	};

	sort_r(base, num, size, nullptr, SWAP_WRAPPER, &w);
}
