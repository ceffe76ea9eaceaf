/*
 * Questions about an I/O iterator that move nothing: how many pages its
 * remaining data spans, and whether its segments meet a device's address
 * and length alignment. Pipe iterators have no set-up here, so they are
 * answered as empty.
 */
#include <asm/page_types.h>
#include <vatok/bug.h>
#include <vatok/kernel.h>
#include <vatok/limits.h>
#include <vatok/uio.h>

static int pages_spanned(unsigned long start, size_t len)
{
	return (int)DIV_ROUND_UP(start % PAGE_SIZE + len, PAGE_SIZE);
}

int iov_iter_npages(const struct iov_iter *i, int maxpages)
{
	size_t size = i->count, skip = i->iov_offset;
	int npages = 0;

	if (unlikely(!size))
		return 0;

	switch (iov_iter_type(i)) {
	case ITER_UBUF:
		return min(pages_spanned((unsigned long)i->ubuf + skip, size), maxpages);
	case ITER_IOVEC:
	case ITER_KVEC:
		for (const struct kvec *p = i->kvec; size; skip = 0, p++) {
			size_t len = min(p->iov_len - skip, size);

			if (len) {
				size -= len;
				npages += pages_spanned((unsigned long)p->iov_base + skip, len);
				if (unlikely(npages > maxpages))
					return maxpages;
			}
		}
		return npages;
	case ITER_BVEC:
		for (const struct bio_vec *p = i->bvec; size; skip = 0, p++) {
			size_t len = min((size_t)p->bv_len - skip, size);

			size -= len;
			npages += pages_spanned(p->bv_offset + skip, len);
			if (unlikely(npages > maxpages))
				return maxpages;
		}
		return npages;
	case ITER_XARRAY:
		return min(pages_spanned(i->xarray_start + skip, size), maxpages);
	default:
		return 0;
	}
}

unsigned long iov_iter_alignment(const struct iov_iter *i)
{
	size_t size = i->count, skip = i->iov_offset;
	unsigned long res = 0;

	switch (iov_iter_type(i)) {
	case ITER_UBUF:
		return size ? ((unsigned long)i->ubuf + skip) | size : 0;
	case ITER_IOVEC:
	case ITER_KVEC:
		for (const struct kvec *p = i->kvec; size; skip = 0, p++) {
			size_t len = p->iov_len - skip;

			if (len) {
				res |= (unsigned long)p->iov_base + skip;
				if (len > size)
					len = size;
				res |= len;
				size -= len;
			}
		}
		return res;
	case ITER_BVEC: {
		/* Computed in 32 bits; empty bio_vecs contribute their offset too. */
		unsigned int res32 = 0;

		for (const struct bio_vec *p = i->bvec; size; skip = 0, p++) {
			size_t len = p->bv_len - skip;

			res32 |= p->bv_offset + skip;
			if (len > size)
				len = size;
			res32 |= len;
			size -= len;
		}
		return res32;
	}
	case ITER_XARRAY:
		return (i->xarray_start + i->iov_offset) | i->count;
	default:
		return 0;
	}
}

unsigned long iov_iter_gap_alignment(const struct iov_iter *i)
{
	unsigned long res = 0;
	unsigned long v = 0;
	size_t size = i->count;

	if (iter_is_ubuf(i))
		return 0;
	if (WARN_ON(!iter_is_iovec(i)))
		return ~0U;

	/* The offset in the current segment is not used. */
	for (unsigned long k = 0; k < i->nr_segs; k++) {
		const struct iovec *iov = &i->iov[k];

		if (iov->iov_len) {
			unsigned long base = (unsigned long)iov->iov_base;

			if (v) /* not the first non-empty segment */
				res |= base | v;
			v = base + iov->iov_len;
			if (size <= iov->iov_len)
				break;
			size -= iov->iov_len;
		}
	}
	return res;
}

bool iov_iter_is_aligned(const struct iov_iter *i, unsigned int addr_mask, unsigned int len_mask)
{
	size_t size = i->count, skip = i->iov_offset;

	switch (iov_iter_type(i)) {
	case ITER_UBUF:
		return !((size & len_mask) || (((unsigned long)i->ubuf + skip) & addr_mask));
	case ITER_IOVEC:
	case ITER_KVEC:
		for (const struct kvec *p = i->kvec; size; skip = 0, p++) {
			size_t len = min(p->iov_len - skip, size);

			if ((len & len_mask) || (((unsigned long)p->iov_base + skip) & addr_mask))
				return false;
			size -= len;
		}
		return true;
	case ITER_BVEC:
		for (const struct bio_vec *p = i->bvec; size; skip = 0, p++) {
			size_t len = min((size_t)p->bv_len - skip, size);

			if ((len & len_mask) || ((p->bv_offset + skip) & addr_mask))
				return false;
			size -= len;
		}
		return true;
	case ITER_XARRAY:
		return !((i->count & len_mask) || ((i->xarray_start + i->iov_offset) & addr_mask));
	default:
		return true;
	}
}
