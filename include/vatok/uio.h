/*
 * I/O iterators: the one description of the data of an I/O request, over
 * user memory (a vector or one buffer), kernel memory, pages, the pages of
 * a mapping in an XArray, or nowhere. Copies move at most the requested
 * bytes and at most what remains, stop at the first piece that cannot be
 * moved, leave the iterator exactly after the last byte moved and return
 * that count: a short count is the only sign of a fault.
 */
#ifndef _VATOK_UIO_H
#define _VATOK_UIO_H

#include <vatok/compiler.h>
#include <vatok/gfp.h>
#include <vatok/types.h>
#include <vatok/uaccess.h>

struct page;
struct xarray;
struct pipe_inode_info;

struct iovec {
	void __user *iov_base;
	u64 iov_len;
};

struct kvec {
	void *iov_base;
	size_t iov_len;
};
static_assert(sizeof(struct iovec) == 16 && sizeof(struct kvec) == 16, "vector records share one layout");

/* A segment may run over several consecutive pages of the memory map. */
struct bio_vec {
	struct page *bv_page;
	unsigned int bv_len;
	unsigned int bv_offset;
};

enum iter_type : u8 {
	ITER_IOVEC,
	ITER_KVEC,
	ITER_BVEC,
	ITER_PIPE,
	ITER_XARRAY,
	ITER_DISCARD,
	ITER_UBUF,
};

/* Directions: the iterator is the destination (a read) or the source (a write). */
#define ITER_SOURCE 1
#define ITER_DEST 0
#define READ 0
#define WRITE 1

/* The largest request, and the most segments in one imported user vector. */
#define MAX_RW_COUNT (INT_MAX & PAGE_MASK)
#define UIO_FASTIOV 8
#define UIO_MAXIOV 1024

struct iov_iter {
	u8 iter_type;
	bool nofault;
	bool data_source;
	bool user_backed;
	union {
		size_t iov_offset;
		int last_offset;
	};
	size_t count;
	union {
		const struct iovec *iov;
		const struct kvec *kvec;
		const struct bio_vec *bvec;
		struct xarray *xarray;
		struct pipe_inode_info *pipe;
		void __user *ubuf;
	};
	union {
		unsigned long nr_segs;
		struct {
			unsigned int head;
			unsigned int start_head;
		};
		loff_t xarray_start;
	};
};

struct iov_iter_state {
	size_t iov_offset;
	size_t count;
	unsigned long nr_segs;
};

static inline enum iter_type iov_iter_type(const struct iov_iter *i)
{
	return (enum iter_type)i->iter_type;
}

static inline size_t iov_iter_count(const struct iov_iter *i)
{
	return i->count;
}

static inline bool iter_is_ubuf(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_UBUF;
}

static inline bool iter_is_iovec(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_IOVEC;
}

static inline bool iov_iter_is_kvec(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_KVEC;
}

static inline bool iov_iter_is_bvec(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_BVEC;
}

static inline bool iov_iter_is_pipe(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_PIPE;
}

static inline bool iov_iter_is_discard(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_DISCARD;
}

static inline bool iov_iter_is_xarray(const struct iov_iter *i)
{
	return iov_iter_type(i) == ITER_XARRAY;
}

static inline bool user_backed_iter(const struct iov_iter *i)
{
	return i->user_backed;
}

static inline void iov_iter_save_state(const struct iov_iter *iter, struct iov_iter_state *state)
{
	state->iov_offset = iter->iov_offset;
	state->count = iter->count;
	state->nr_segs = iter->nr_segs;
}

static inline void iov_iter_truncate(struct iov_iter *i, u64 count)
{
	if (i->count > count)
		i->count = count;
}

static inline void iov_iter_reexpand(struct iov_iter *i, size_t count)
{
	i->count = count;
}

/* A single user buffer: no set-up routine of its own, but every operation handles it. */
static inline void iov_iter_ubuf(struct iov_iter *i, unsigned int direction, void __user *buf, size_t count)
{
	*i = {};
	i->iter_type = ITER_UBUF;
	i->data_source = direction;
	i->user_backed = true;
	i->ubuf = buf;
	i->count = count;
}

void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count);
void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count);
void iov_iter_bvec(struct iov_iter *i, unsigned int direction, const struct bio_vec *bvec,
		   unsigned long nr_segs, size_t count);
void iov_iter_xarray(struct iov_iter *i, unsigned int direction, struct xarray *xarray, loff_t start,
		     size_t count);
void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count);

size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_from_iter_flushcache(void *addr, size_t bytes, struct iov_iter *i);
size_t _copy_mc_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i);
size_t copy_page_from_iter_atomic(struct page *page, unsigned int offset, size_t bytes, struct iov_iter *i);
size_t iov_iter_zero(size_t bytes, struct iov_iter *i);

/* The checked forms: a length above INT_MAX is refused once, with a warning. */
size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i);
size_t copy_from_iter(void *addr, size_t bytes, struct iov_iter *i);

void iov_iter_advance(struct iov_iter *i, size_t bytes);
void iov_iter_revert(struct iov_iter *i, size_t unroll);
size_t iov_iter_single_seg_count(const struct iov_iter *i);
void iov_iter_restore(struct iov_iter *i, struct iov_iter_state *state);

ssize_t import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		     struct iovec **iovp, struct iov_iter *i);
ssize_t __import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		       struct iovec **iovp, struct iov_iter *i, bool compat);
struct iovec *iovec_from_user(const struct iovec __user *uvector, unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_iov, bool compat);
int import_single_range(int type, void __user *buf, size_t len, struct iovec *iov, struct iov_iter *i);
/* Queries that move nothing. */
int iov_iter_npages(const struct iov_iter *i, int maxpages);
unsigned long iov_iter_alignment(const struct iov_iter *i);
unsigned long iov_iter_gap_alignment(const struct iov_iter *i);
bool iov_iter_is_aligned(const struct iov_iter *i, unsigned int addr_mask, unsigned int len_mask);
/* Copies like copy_to_iter and feeds the bytes copied to an ahash request; the bytes copied. */
size_t hash_and_copy_to_iter(const void *addr, size_t bytes, void *hash, struct iov_iter *i);

const void *dup_iter(struct iov_iter *new_, struct iov_iter *old, gfp_t flags);

#endif /* _VATOK_UIO_H */
