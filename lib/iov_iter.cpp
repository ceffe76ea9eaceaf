/*
 * I/O iterators: set-up, the common walk that every copy shares, position
 * changes and the import of user vectors. One walker per kind calls a step
 * for each contiguous piece; a step returns the bytes it could not move,
 * and the walk stops at the first short step, so the iterator always
 * stands exactly after the last byte moved. Pages are reached through the
 * direct map; no piece of a page vector crosses a page boundary.
 */
#include <asm/page_types.h>
#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/limits.h>
#include <vatok/mm.h>
#include <vatok/rcupdate.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/uio.h>
#include <vatok/xarray.h>

/* The vector walker: iovec and kvec records share one layout. */
template <typename Step>
static size_t iterate_vec(struct iov_iter *i, size_t n, Step step)
{
	const struct kvec *p = i->kvec;
	size_t skip = i->iov_offset, progress = 0;

	do {
		size_t part = min(n, p->iov_len - skip);

		if (likely(part)) {
			size_t remain = step((char *)p->iov_base + skip, progress, part);
			size_t consumed = part - remain;

			progress += consumed;
			skip += consumed;
			n -= consumed;
			/* A short step, or n used up inside the segment. */
			if (skip < p->iov_len)
				break;
		}
		p++;
		skip = 0;
	} while (n);

	i->nr_segs -= p - i->kvec;
	i->kvec = p;
	i->iov_offset = skip;
	return progress;
}

template <typename Step>
static size_t iterate_bvec(struct iov_iter *i, size_t n, Step step)
{
	const struct bio_vec *p = i->bvec;
	size_t progress = 0, skip = i->iov_offset;

	do {
		size_t offset = p->bv_offset + skip;
		size_t part = min3(n, (size_t)p->bv_len - skip, PAGE_SIZE - offset % PAGE_SIZE);
		void *kaddr = kmap_local_page(nth_page(p->bv_page, offset / PAGE_SIZE));
		size_t remain = step((char *)kaddr + offset % PAGE_SIZE, progress, part);
		size_t consumed = part - remain;

		kunmap_local(kaddr);
		n -= consumed;
		progress += consumed;
		skip += consumed;
		if (skip >= p->bv_len) {
			skip = 0;
			p++;
		}
		if (remain)
			break;
	} while (n);

	i->nr_segs -= p - i->bvec;
	i->bvec = p;
	i->iov_offset = skip;
	return progress;
}

/* The mapping's pages from the current position on, under RCU. */
template <typename Step>
static size_t iterate_xarray(struct iov_iter *i, size_t n, Step step)
{
	loff_t start = i->xarray_start + i->iov_offset;
	unsigned long index = start / PAGE_SIZE;
	size_t progress = 0;
	struct page *page;
	XA_STATE(xas, i->xarray, index);

	rcu_read_lock();
	for (page = (struct page *)xas_find(&xas, ULONG_MAX); page;
	     page = (struct page *)xas_next_entry(&xas, ULONG_MAX)) {
		if (xas_retry(&xas, page))
			continue;
		if (WARN_ON(xa_is_value(page)))
			break;

		size_t offset = xas.xa_index == index ? start % PAGE_SIZE : 0;
		size_t part = min(n, PAGE_SIZE - offset);
		void *base = kmap_local_page(page);
		size_t remain = step((char *)base + offset, progress, part);
		size_t consumed = part - remain;

		kunmap_local(base);
		progress += consumed;
		n -= consumed;
		if (remain || !n)
			break;
	}
	rcu_read_unlock();

	i->iov_offset += progress;
	return progress;
}

/*
 * The common walk: at most min(bytes, count) bytes, user pieces through
 * ustep and kernel pieces through kstep; count drops by the bytes moved.
 */
template <typename UStep, typename KStep>
static size_t iterate_and_advance(struct iov_iter *i, size_t n, UStep ustep, KStep kstep)
{
	size_t progress;

	if (unlikely(i->count < n))
		n = i->count;
	if (unlikely(!n))
		return 0;

	switch (iov_iter_type(i)) {
	case ITER_UBUF:
		progress = n - ustep((char *)i->ubuf + i->iov_offset, 0, n);
		i->iov_offset += progress;
		break;
	case ITER_IOVEC:
		progress = iterate_vec(i, n, ustep);
		break;
	case ITER_BVEC:
		progress = iterate_bvec(i, n, kstep);
		break;
	case ITER_KVEC:
		progress = iterate_vec(i, n, kstep);
		break;
	case ITER_XARRAY:
		progress = iterate_xarray(i, n, kstep);
		break;
	case ITER_DISCARD:
		progress = n;
		break;
	default:
		/* Pipe iterators have no set-up here: nothing reaches them. */
		WARN_ON_ONCE(1);
		return 0;
	}
	i->count -= progress;
	return progress;
}

/* Set-up. */

static void iov_iter_setup(struct iov_iter *i, u8 type, unsigned int direction, size_t count)
{
	*i = {};
	i->iter_type = type;
	i->data_source = direction;
	i->count = count;
}

void iov_iter_init(struct iov_iter *i, unsigned int direction, const struct iovec *iov, unsigned long nr_segs,
		   size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	iov_iter_setup(i, ITER_IOVEC, direction, count);
	i->user_backed = true;
	i->iov = iov;
	i->nr_segs = nr_segs;
}

void iov_iter_kvec(struct iov_iter *i, unsigned int direction, const struct kvec *kvec, unsigned long nr_segs,
		   size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	iov_iter_setup(i, ITER_KVEC, direction, count);
	i->kvec = kvec;
	i->nr_segs = nr_segs;
}

void iov_iter_bvec(struct iov_iter *i, unsigned int direction, const struct bio_vec *bvec,
		   unsigned long nr_segs, size_t count)
{
	WARN_ON(direction & ~(READ | WRITE));
	iov_iter_setup(i, ITER_BVEC, direction, count);
	i->bvec = bvec;
	i->nr_segs = nr_segs;
}

void iov_iter_xarray(struct iov_iter *i, unsigned int direction, struct xarray *xarray, loff_t start,
		     size_t count)
{
	BUG_ON(direction & ~1);
	iov_iter_setup(i, ITER_XARRAY, direction & 1, count);
	i->xarray = xarray;
	i->xarray_start = start;
}

void iov_iter_discard(struct iov_iter *i, unsigned int direction, size_t count)
{
	BUG_ON(direction != READ);
	iov_iter_setup(i, ITER_DISCARD, READ, count);
}

/* Steps. Each returns the bytes it could not move; a user range that fails the check moves nothing. */

static size_t copy_to_user_step(void *iter_to, size_t progress, size_t len, const void *from)
{
	void __user *to = (void __user *)iter_to;

	if (!access_ok(to, len))
		return len;
	return copy_to_user(to, (const char *)from + progress, len);
}

static size_t copy_from_user_step(void *iter_from, size_t progress, size_t len, void *to)
{
	const void __user *from = (const void __user *)iter_from;

	if (!access_ok(from, len))
		return len;
	return copy_from_user((char *)to + progress, from, len);
}

/*
 * Non-temporal and cache-flushing user copies rely on the range check every
 * user-backed iterator passed at import; this machine has no separate
 * primitives yet, so both are the ordinary copy.
 */
static size_t copy_from_user_nocheck_step(void *iter_from, size_t progress, size_t len, void *to)
{
	return copy_from_user((char *)to + progress, (const void __user *)iter_from, len);
}

static size_t zero_user_step(void *iter_to, size_t progress, size_t len)
{
	static const char zeros[256] = {};
	void __user *to = (void __user *)iter_to;
	size_t done = 0;

	if (!access_ok(to, len))
		return len;
	while (done < len) {
		size_t chunk = min(len - done, sizeof(zeros));
		size_t left = copy_to_user((char __user *)to + done, zeros, chunk);

		done += chunk - left;
		if (left)
			break;
	}
	return len - done;
}

size_t _copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	return iterate_and_advance(
		i, bytes,
		[addr](void *base, size_t progress, size_t len) { return copy_to_user_step(base, progress, len, addr); },
		[addr](void *base, size_t progress, size_t len) -> size_t {
			memcpy(base, (const char *)addr + progress, len);
			return 0;
		});
}

size_t _copy_mc_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	/* No machine-check-safe copy exists on this machine yet: the plain copy. */
	return _copy_to_iter(addr, bytes, i);
}

static size_t copy_from_iter_with(void *addr, size_t bytes, struct iov_iter *i, bool checked)
{
	if (WARN_ON_ONCE(iov_iter_is_pipe(i)))
		return 0;
	return iterate_and_advance(
		i, bytes,
		[addr, checked](void *base, size_t progress, size_t len) {
			return checked ? copy_from_user_step(base, progress, len, addr)
				       : copy_from_user_nocheck_step(base, progress, len, addr);
		},
		[addr](void *base, size_t progress, size_t len) -> size_t {
			memcpy((char *)addr + progress, base, len);
			return 0;
		});
}

size_t _copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	return copy_from_iter_with(addr, bytes, i, true);
}

size_t _copy_from_iter_nocache(void *addr, size_t bytes, struct iov_iter *i)
{
	return copy_from_iter_with(addr, bytes, i, false);
}

size_t _copy_from_iter_flushcache(void *addr, size_t bytes, struct iov_iter *i)
{
	return copy_from_iter_with(addr, bytes, i, false);
}

size_t iov_iter_zero(size_t bytes, struct iov_iter *i)
{
	return iterate_and_advance(
		i, bytes, [](void *base, size_t progress, size_t len) { return zero_user_step(base, progress, len); },
		[](void *base, size_t progress, size_t len) -> size_t {
			memset(base, 0, len);
			return 0;
		});
}

static bool check_copy_size(const void *addr, size_t bytes, bool is_source)
{
	if (WARN_ON_ONCE(bytes > INT_MAX))
		return false;
	check_object_size(addr, bytes, is_source);
	return true;
}

size_t copy_to_iter(const void *addr, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!check_copy_size(addr, bytes, true)))
		return 0;
	return _copy_to_iter(addr, bytes, i);
}

size_t copy_from_iter(void *addr, size_t bytes, struct iov_iter *i)
{
	if (unlikely(!check_copy_size(addr, bytes, false)))
		return 0;
	return _copy_from_iter(addr, bytes, i);
}

/*
 * The range must lie within its page. The memory map has no compound
 * pages yet, so a range past the page's end is always refused.
 */
static bool page_copy_sane(struct page *page, size_t offset, size_t n)
{
	size_t v = n + offset;

	if (likely(n <= v && v <= PAGE_SIZE))
		return true;
	WARN_ON(1);
	return false;
}

/*
 * A page range in page-sized pieces; a short but non-zero piece goes on
 * with the rest, a piece that moved nothing ends the copy.
 */
template <typename Copy>
static size_t copy_page_range(struct page *page, size_t offset, size_t bytes, Copy copy)
{
	size_t res = 0;

	if (!page_copy_sane(page, offset, bytes))
		return 0;
	page = nth_page(page, offset / PAGE_SIZE);
	offset %= PAGE_SIZE;
	while (1) {
		void *kaddr = kmap_local_page(page);
		size_t n = copy((char *)kaddr + offset, min(bytes, (size_t)PAGE_SIZE - offset));

		kunmap_local(kaddr);
		res += n;
		bytes -= n;
		if (!bytes || !n)
			break;
		offset += n;
		if (offset == PAGE_SIZE) {
			page = nth_page(page, 1);
			offset = 0;
		}
	}
	return res;
}

size_t copy_page_to_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	return copy_page_range(page, offset, bytes, [i](void *at, size_t n) { return _copy_to_iter(at, n, i); });
}

size_t copy_page_from_iter(struct page *page, size_t offset, size_t bytes, struct iov_iter *i)
{
	return copy_page_range(page, offset, bytes, [i](void *at, size_t n) { return _copy_from_iter(at, n, i); });
}

/* Faults stay disabled for the whole walk: a user page that is not resident ends the copy. */
size_t copy_page_from_iter_atomic(struct page *page, unsigned int offset, size_t bytes, struct iov_iter *i)
{
	char *kaddr = (char *)page_address(page);
	size_t copied;

	if (!page_copy_sane(page, offset, bytes))
		return 0;
	if (WARN_ON_ONCE(iov_iter_is_pipe(i) || iov_iter_is_discard(i)))
		return 0;

	pagefault_disable();
	kaddr += offset;
	copied = iterate_and_advance(
		i, bytes,
		[kaddr](void *base, size_t progress, size_t len) { return copy_from_user_step(base, progress, len, kaddr); },
		[kaddr](void *base, size_t progress, size_t len) -> size_t {
			memcpy(kaddr + progress, base, len);
			return 0;
		});
	pagefault_enable();
	return copied;
}

/* Positions. */

static void iov_iter_iovec_advance(struct iov_iter *i, size_t size)
{
	const struct kvec *iov, *end;

	if (!i->count)
		return;
	i->count -= size;

	size += i->iov_offset;
	for (iov = i->kvec, end = iov + i->nr_segs; iov < end; iov++) {
		if (likely(size < iov->iov_len))
			break;
		size -= iov->iov_len;
	}
	i->iov_offset = size;
	i->nr_segs -= iov - i->kvec;
	i->kvec = iov;
}

static void iov_iter_bvec_advance(struct iov_iter *i, size_t size)
{
	const struct bio_vec *bvec, *end;

	if (!i->count)
		return;
	i->count -= size;

	size += i->iov_offset;
	for (bvec = i->bvec, end = bvec + i->nr_segs; bvec < end; bvec++) {
		if (likely(size < bvec->bv_len))
			break;
		size -= bvec->bv_len;
	}
	i->iov_offset = size;
	i->nr_segs -= bvec - i->bvec;
	i->bvec = bvec;
}

void iov_iter_advance(struct iov_iter *i, size_t size)
{
	if (unlikely(i->count < size))
		size = i->count;
	if (likely(iter_is_ubuf(i)) || unlikely(iov_iter_is_xarray(i))) {
		i->iov_offset += size;
		i->count -= size;
	} else if (likely(iter_is_iovec(i) || iov_iter_is_kvec(i))) {
		iov_iter_iovec_advance(i, size);
	} else if (iov_iter_is_bvec(i)) {
		iov_iter_bvec_advance(i, size);
	} else if (iov_iter_is_discard(i)) {
		i->count -= size;
	}
}

void iov_iter_revert(struct iov_iter *i, size_t unroll)
{
	if (!unroll)
		return;
	if (WARN_ON(unroll > MAX_RW_COUNT))
		return;
	i->count += unroll;
	if (unlikely(iov_iter_is_pipe(i) || iov_iter_is_discard(i)))
		return;
	if (unroll <= i->iov_offset) {
		i->iov_offset -= unroll;
		return;
	}
	unroll -= i->iov_offset;
	if (iov_iter_is_xarray(i) || iter_is_ubuf(i)) {
		/* Going back past the start: the pages there may not be held. */
		BUG();
	} else if (iov_iter_is_bvec(i)) {
		const struct bio_vec *bvec = i->bvec;

		while (1) {
			size_t n = (--bvec)->bv_len;

			i->nr_segs++;
			if (unroll <= n) {
				i->bvec = bvec;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	} else {
		const struct kvec *iov = i->kvec;

		while (1) {
			size_t n = (--iov)->iov_len;

			i->nr_segs++;
			if (unroll <= n) {
				i->kvec = iov;
				i->iov_offset = n - unroll;
				return;
			}
			unroll -= n;
		}
	}
}

size_t iov_iter_single_seg_count(const struct iov_iter *i)
{
	if (i->nr_segs > 1) {
		if (likely(iter_is_iovec(i) || iov_iter_is_kvec(i)))
			return min(i->count, i->kvec->iov_len - i->iov_offset);
		if (iov_iter_is_bvec(i))
			return min(i->count, (size_t)i->bvec->bv_len - i->iov_offset);
	}
	return i->count;
}

void iov_iter_restore(struct iov_iter *i, struct iov_iter_state *state)
{
	if (WARN_ON_ONCE(!iov_iter_is_bvec(i) && !iter_is_iovec(i)) && !iov_iter_is_kvec(i) && !iter_is_ubuf(i))
		return;
	i->iov_offset = state->iov_offset;
	i->count = state->count;
	if (iter_is_ubuf(i))
		return;
	/* Every vector record is 16 bytes; bio_vecs are stepped back as their own type. */
	if (iov_iter_is_bvec(i))
		i->bvec -= state->nr_segs - i->nr_segs;
	else
		i->kvec -= state->nr_segs - i->nr_segs;
	i->nr_segs = state->nr_segs;
}

const void *dup_iter(struct iov_iter *new_, struct iov_iter *old, gfp_t flags)
{
	*new_ = *old;
	if (WARN_ON(iov_iter_is_pipe(new_)))
		return nullptr;
	if (iov_iter_is_bvec(new_))
		return new_->bvec = (const struct bio_vec *)kmemdup(new_->bvec, new_->nr_segs * sizeof(struct bio_vec),
								    flags);
	if (iov_iter_is_kvec(new_) || iter_is_iovec(new_))
		return new_->kvec = (const struct kvec *)kmemdup(new_->kvec, new_->nr_segs * sizeof(struct kvec),
								 flags);
	return nullptr;
}

/* Importing user vectors. */

static int copy_iovec_from_user(struct iovec *iov, const struct iovec __user *uiov, unsigned long nr_segs)
{
	if (copy_from_user(iov, uiov, nr_segs * sizeof(*iov)))
		return -EFAULT;
	for (unsigned long seg = 0; seg < nr_segs; seg++)
		if ((ssize_t)iov[seg].iov_len < 0)
			return -EINVAL;
	return 0;
}

/* The 32-bit layout: a 32-bit base and a 32-bit length per record. */
struct compat_iovec {
	u32 iov_base;
	u32 iov_len;
};

static int copy_compat_iovec_from_user(struct iovec *iov, const struct iovec __user *uvec, unsigned long nr_segs)
{
	const struct compat_iovec __user *uiov = (const struct compat_iovec __user *)uvec;

	for (unsigned long i = 0; i < nr_segs; i++) {
		struct compat_iovec c;

		if (copy_from_user(&c, uiov + i, sizeof(c)))
			return -EFAULT;
		if ((s32)c.iov_len < 0)
			return -EINVAL;
		iov[i].iov_base = (void __user *)(unsigned long)c.iov_base;
		iov[i].iov_len = c.iov_len;
	}
	return 0;
}

struct iovec *iovec_from_user(const struct iovec __user *uvec, unsigned long nr_segs, unsigned long fast_segs,
			      struct iovec *fast_iov, bool compat)
{
	struct iovec *iov = fast_iov;
	int ret;

	/* Zero segments are legal: the fast array serves, whatever it holds. */
	if (nr_segs == 0)
		return iov;
	if (nr_segs > UIO_MAXIOV)
		return (struct iovec *)ERR_PTR(-EINVAL);
	if (nr_segs > fast_segs) {
		iov = (struct iovec *)kmalloc_array(nr_segs, sizeof(struct iovec), GFP_KERNEL);
		if (!iov)
			return (struct iovec *)ERR_PTR(-ENOMEM);
	}

	if (unlikely(compat))
		ret = copy_compat_iovec_from_user(iov, uvec, nr_segs);
	else
		ret = copy_iovec_from_user(iov, uvec, nr_segs);
	if (ret) {
		if (iov != fast_iov)
			kfree(iov);
		return (struct iovec *)ERR_PTR(ret);
	}
	return iov;
}

ssize_t __import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		       struct iovec **iovp, struct iov_iter *i, bool compat)
{
	ssize_t total_len = 0;
	unsigned long seg;
	struct iovec *iov;

	iov = iovec_from_user(uvec, nr_segs, fast_segs, *iovp, compat);
	if (IS_ERR(iov)) {
		*iovp = nullptr;
		return PTR_ERR(iov);
	}

	/*
	 * Check each range, and cut the total at the request cap: the record
	 * that crosses it is shortened, later ones stay as they are.
	 */
	for (seg = 0; seg < nr_segs; seg++) {
		ssize_t len = (ssize_t)iov[seg].iov_len;

		if (!access_ok(iov[seg].iov_base, len)) {
			if (iov != *iovp)
				kfree(iov);
			*iovp = nullptr;
			return -EFAULT;
		}

		if (len > MAX_RW_COUNT - total_len) {
			if (total_len < MAX_RW_COUNT)
				iov[seg].iov_len = MAX_RW_COUNT - total_len;
			total_len = MAX_RW_COUNT;
		} else {
			total_len += len;
		}
	}

	iov_iter_init(i, type, iov, nr_segs, total_len);
	if (iov == *iovp)
		*iovp = nullptr;
	else
		*iovp = iov;
	return total_len;
}

ssize_t import_iovec(int type, const struct iovec __user *uvec, unsigned int nr_segs, unsigned int fast_segs,
		     struct iovec **iovp, struct iov_iter *i)
{
	return __import_iovec(type, uvec, nr_segs, fast_segs, iovp, i, false);
}

int import_single_range(int rw, void __user *buf, size_t len, struct iovec *iov, struct iov_iter *i)
{
	if (len > MAX_RW_COUNT)
		len = MAX_RW_COUNT;
	if (unlikely(!access_ok(buf, len)))
		return -EFAULT;

	iov->iov_base = buf;
	iov->iov_len = len;
	iov_iter_init(i, rw, iov, 1, len);
	return 0;
}
