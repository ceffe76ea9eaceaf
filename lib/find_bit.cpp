/*
 * Out-of-line bit searches over bitmaps of any length. They work one word
 * at a time and stop at the first word that holds a candidate; the last
 * word is masked to the size, so a bit in its unused tail is never found.
 */
#include <vatok/find.h>
#include <vatok/kernel.h>

namespace {

/*
 * The common walk: FETCH(idx) yields word idx of the combined operands
 * (already inverted for zero searches). Bits below start in its first word
 * are masked away.
 */
template <class Fetch>
__always_inline unsigned long find_next(Fetch fetch, unsigned long size, unsigned long start)
{
	if (unlikely(start >= size))
		return size;

	unsigned long idx = start / BITS_PER_LONG;
	unsigned long tmp = fetch(idx) & BITMAP_FIRST_WORD_MASK(start);

	while (!tmp) {
		idx++;
		if (idx * BITS_PER_LONG >= size)
			return size;
		tmp = fetch(idx);
	}
	return min(idx * BITS_PER_LONG + __ffs(tmp), size);
}

template <class Fetch>
__always_inline unsigned long find_first(Fetch fetch, unsigned long size)
{
	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++) {
		unsigned long val = fetch(idx);

		if (val)
			return min(idx * BITS_PER_LONG + __ffs(val), size);
	}
	return size;
}

template <class Fetch>
__always_inline unsigned long find_nth(Fetch fetch, unsigned long size, unsigned long n)
{
	if (n >= size)
		return size;

	for (unsigned long idx = 0; idx * BITS_PER_LONG < size; idx++) {
		unsigned long val = fetch(idx);
		unsigned long w;

		if ((idx + 1) * BITS_PER_LONG > size)
			val &= BITMAP_LAST_WORD_MASK(size);
		w = hweight_long(val);
		if (n < w) {
			while (n--)
				val &= val - 1;
			return min(idx * BITS_PER_LONG + __ffs(val), size);
		}
		n -= w;
	}
	return size;
}

} // namespace

unsigned long _find_next_bit(const unsigned long *addr, unsigned long size, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr[i]; }, size, start);
}

unsigned long _find_next_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				 unsigned long size, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] & addr2[i]; }, size, start);
}

unsigned long _find_next_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
				    unsigned long size, unsigned long start)
{
	return find_next([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, size, start);
}

unsigned long _find_next_zero_bit(const unsigned long *addr, unsigned long size, unsigned long start)
{
	return find_next([=](unsigned long i) { return ~addr[i]; }, size, start);
}

unsigned long _find_first_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return addr[i]; }, size);
}

unsigned long _find_first_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				  unsigned long size)
{
	return find_first([=](unsigned long i) { return addr1[i] & addr2[i]; }, size);
}

unsigned long _find_first_zero_bit(const unsigned long *addr, unsigned long size)
{
	return find_first([=](unsigned long i) { return ~addr[i]; }, size);
}

unsigned long _find_last_bit(const unsigned long *addr, unsigned long size)
{
	if (size) {
		unsigned long val = BITMAP_LAST_WORD_MASK(size);
		unsigned long idx = (size - 1) / BITS_PER_LONG;

		do {
			val &= addr[idx];
			if (val)
				return idx * BITS_PER_LONG + __fls(val);
			val = ~0UL;
		} while (idx--);
	}
	return size;
}

unsigned long __find_nth_bit(const unsigned long *addr, unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr[i]; }, size, n);
}

unsigned long __find_nth_and_bit(const unsigned long *addr1, const unsigned long *addr2,
				 unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & addr2[i]; }, size, n);
}

unsigned long __find_nth_andnot_bit(const unsigned long *addr1, const unsigned long *addr2,
				    unsigned long size, unsigned long n)
{
	return find_nth([=](unsigned long i) { return addr1[i] & ~addr2[i]; }, size, n);
}

unsigned long find_next_clump8(unsigned long *clump, const unsigned long *addr,
			       unsigned long size, unsigned long offset)
{
	unsigned long p = find_next_bit(addr, size, offset);

	if (p == size)
		return size;
	p = round_down(p, 8UL);
	/* A byte-aligned clump never straddles a word. */
	*clump = (addr[BIT_WORD(p)] >> (p % BITS_PER_LONG)) & 0xff;
	return p;
}
