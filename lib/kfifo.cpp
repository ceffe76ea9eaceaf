/*
 * The byte and element FIFO: allocation over a power-of-two buffer, copies
 * in and out (also from and to user memory) split at the buffer's end, and
 * the record mode with its length headers. The barrier after each copy
 * makes the data visible before the caller moves its position, which is
 * what lets one producer and one consumer run without a lock.
 */
#include <vatok/atomic.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/kfifo.h>
#include <vatok/log2.h>
#include <vatok/slab.h>
#include <vatok/string.h>

int __kfifo_alloc(struct __kfifo *fifo, unsigned int size, size_t esize, gfp_t gfp_mask)
{
	size_t bytes;

	/* Rounded in 64 bits: a size above 2^31 does not fit the 32-bit mask. */
	unsigned long rounded = roundup_pow_of_two(size);

	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned int)esize;

	if (size < 2 || rounded > (1UL << 31)) {
		fifo->data = nullptr;
		fifo->mask = 0;
		return -EINVAL;
	}
	if (__builtin_mul_overflow((size_t)rounded, esize, &bytes)) {
		fifo->data = nullptr;
		fifo->mask = 0;
		return -ENOMEM;
	}
	fifo->data = kmalloc(bytes, gfp_mask);
	if (!fifo->data) {
		fifo->mask = 0;
		return -ENOMEM;
	}
	fifo->mask = (unsigned int)rounded - 1;
	return 0;
}

void __kfifo_free(struct __kfifo *fifo)
{
	kfree(fifo->data);
	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = 0;
	fifo->data = nullptr;
	fifo->mask = 0;
}

int __kfifo_init(struct __kfifo *fifo, void *buffer, unsigned int size, size_t esize)
{
	size /= esize;
	if (size)
		size = (unsigned int)rounddown_pow_of_two(size);

	fifo->in = 0;
	fifo->out = 0;
	fifo->esize = (unsigned int)esize;
	fifo->data = buffer;

	if (size < 2) {
		fifo->mask = 0;
		return -EINVAL;
	}
	fifo->mask = size - 1;
	return 0;
}

namespace {

/*
 * Where a copy of `len` elements at position `off` lands in the buffer, in
 * bytes. Worked in 64 bits: a FIFO of 2^30 eight-byte elements spans more
 * than 32 bits of bytes.
 */
struct kfifo_span {
	size_t off;	/* byte offset of the first piece */
	size_t len;	/* bytes in all */
	size_t first;	/* bytes up to the buffer's end */
};

kfifo_span kfifo_span_of(const struct __kfifo *fifo, unsigned int len, unsigned int off)
{
	size_t esize = fifo->esize;
	size_t size = ((size_t)fifo->mask + 1) * esize;
	kfifo_span sp;

	sp.off = (size_t)(off & fifo->mask) * esize;
	sp.len = (size_t)len * esize;
	sp.first = min(sp.len, size - sp.off);
	return sp;
}

void kfifo_copy_in(struct __kfifo *fifo, const void *src, unsigned int len, unsigned int off)
{
	kfifo_span sp = kfifo_span_of(fifo, len, off);

	memcpy((char *)fifo->data + sp.off, src, sp.first);
	memcpy(fifo->data, (const char *)src + sp.first, sp.len - sp.first);
	/* The data must be in place before the producer publishes `in`. */
	smp_wmb();
}

void kfifo_copy_out(struct __kfifo *fifo, void *dst, unsigned int len, unsigned int off)
{
	kfifo_span sp = kfifo_span_of(fifo, len, off);

	memcpy(dst, (const char *)fifo->data + sp.off, sp.first);
	memcpy((char *)dst + sp.first, fifo->data, sp.len - sp.first);
	/* The data must be read before the consumer frees the space through `out`. */
	smp_wmb();
}

/* Elements not copied when `missed` bytes are missing. */
unsigned int missed_elements(const struct __kfifo *fifo, unsigned long missed)
{
	return (unsigned int)DIV_ROUND_UP(missed, fifo->esize);
}

unsigned long kfifo_copy_from_user(struct __kfifo *fifo, const void __user *from, unsigned int len,
				   unsigned int off, unsigned int *copied)
{
	kfifo_span sp = kfifo_span_of(fifo, len, off);
	unsigned long ret;

	ret = copy_from_user((char *)fifo->data + sp.off, from, sp.first);
	if (unlikely(ret)) {
		/* Nothing of the second piece is tried. */
		ret = missed_elements(fifo, ret + sp.len - sp.first);
	} else {
		ret = copy_from_user(fifo->data, (const char __user *)from + sp.first, sp.len - sp.first);
		if (unlikely(ret))
			ret = missed_elements(fifo, ret);
	}
	smp_wmb();
	*copied = (unsigned int)(sp.len - ret * fifo->esize);
	/* Elements not copied. */
	return ret;
}

unsigned long kfifo_copy_to_user(struct __kfifo *fifo, void __user *to, unsigned int len,
				 unsigned int off, unsigned int *copied)
{
	kfifo_span sp = kfifo_span_of(fifo, len, off);
	unsigned long ret;

	ret = copy_to_user(to, (const char *)fifo->data + sp.off, sp.first);
	if (unlikely(ret)) {
		ret = missed_elements(fifo, ret + sp.len - sp.first);
	} else {
		ret = copy_to_user((char __user *)to + sp.first, fifo->data, sp.len - sp.first);
		if (unlikely(ret))
			ret = missed_elements(fifo, ret);
	}
	smp_wmb();
	*copied = (unsigned int)(sp.len - ret * fifo->esize);
	return ret;
}

} // namespace

unsigned int __kfifo_in(struct __kfifo *fifo, const void *buf, unsigned int len)
{
	unsigned int l = kfifo_unused(fifo);

	if (len > l)
		len = l;
	kfifo_copy_in(fifo, buf, len, fifo->in);
	fifo->in += len;
	return len;
}

unsigned int __kfifo_out_peek(struct __kfifo *fifo, void *buf, unsigned int len)
{
	unsigned int l = fifo->in - fifo->out;

	if (len > l)
		len = l;
	kfifo_copy_out(fifo, buf, len, fifo->out);
	return len;
}

unsigned int __kfifo_out(struct __kfifo *fifo, void *buf, unsigned int len)
{
	len = __kfifo_out_peek(fifo, buf, len);
	fifo->out += len;
	return len;
}

int __kfifo_from_user(struct __kfifo *fifo, const void __user *from, unsigned long len,
		      unsigned int *copied)
{
	unsigned int l;
	unsigned long ret;
	unsigned int esize = fifo->esize;
	int err;

	if (esize != 1)
		len /= esize;

	l = kfifo_unused(fifo);
	if (len > l)
		len = l;

	ret = kfifo_copy_from_user(fifo, from, (unsigned int)len, fifo->in, copied);
	if (unlikely(ret)) {
		len -= ret;
		err = -EFAULT;
	} else {
		err = 0;
	}
	fifo->in += (unsigned int)len;
	return err;
}

int __kfifo_to_user(struct __kfifo *fifo, void __user *to, unsigned long len, unsigned int *copied)
{
	unsigned int l;
	unsigned long ret;
	unsigned int esize = fifo->esize;
	int err;

	if (esize != 1)
		len /= esize;

	l = fifo->in - fifo->out;
	if (len > l)
		len = l;
	ret = kfifo_copy_to_user(fifo, to, (unsigned int)len, fifo->out, copied);
	if (unlikely(ret)) {
		len -= ret;
		err = -EFAULT;
	} else {
		err = 0;
	}
	fifo->out += (unsigned int)len;
	return err;
}

unsigned int __kfifo_max_r(unsigned int len, size_t recsize)
{
	unsigned int max = (1U << (recsize << 3)) - 1;

	if (len > max)
		return max;
	return len;
}

namespace {

/* The length header at stream offset `out`, each byte masked on its own. */
unsigned int __kfifo_peek_n(struct __kfifo *fifo, size_t recsize)
{
	unsigned int l;
	unsigned int mask = fifo->mask;
	const unsigned char *data = (const unsigned char *)fifo->data;

	l = data[fifo->out & mask];
	if (--recsize)
		l |= (unsigned int)data[(fifo->out + 1) & mask] << 8;
	return l;
}

void __kfifo_poke_n(struct __kfifo *fifo, unsigned int n, size_t recsize)
{
	unsigned int mask = fifo->mask;
	unsigned char *data = (unsigned char *)fifo->data;

	data[fifo->in & mask] = (unsigned char)n;
	if (recsize > 1)
		data[(fifo->in + 1) & mask] = (unsigned char)(n >> 8);
}

unsigned int kfifo_out_copy_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize,
			      unsigned int *n)
{
	*n = __kfifo_peek_n(fifo, recsize);

	if (len > *n)
		len = *n;
	kfifo_copy_out(fifo, buf, len, fifo->out + (unsigned int)recsize);
	return len;
}

} // namespace

unsigned int __kfifo_len_r(struct __kfifo *fifo, size_t recsize)
{
	return __kfifo_peek_n(fifo, recsize);
}

unsigned int __kfifo_in_r(struct __kfifo *fifo, const void *buf, unsigned int len, size_t recsize)
{
	if (len + recsize > kfifo_unused(fifo))
		return 0;

	__kfifo_poke_n(fifo, len, recsize);
	kfifo_copy_in(fifo, buf, len, fifo->in + (unsigned int)recsize);
	fifo->in += len + (unsigned int)recsize;
	return len;
}

unsigned int __kfifo_out_peek_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;

	if (fifo->in == fifo->out)
		return 0;
	return kfifo_out_copy_r(fifo, buf, len, recsize, &n);
}

unsigned int __kfifo_out_r(struct __kfifo *fifo, void *buf, unsigned int len, size_t recsize)
{
	unsigned int n;

	if (fifo->in == fifo->out)
		return 0;
	len = kfifo_out_copy_r(fifo, buf, len, recsize, &n);
	/* The whole record goes, even when the caller took less of it. */
	fifo->out += n + (unsigned int)recsize;
	return len;
}

void __kfifo_skip_r(struct __kfifo *fifo, size_t recsize)
{
	unsigned int n = __kfifo_peek_n(fifo, recsize);

	fifo->out += n + (unsigned int)recsize;
}

int __kfifo_from_user_r(struct __kfifo *fifo, const void __user *from, unsigned long len,
			unsigned int *copied, size_t recsize)
{
	unsigned long ret;

	len = __kfifo_max_r((unsigned int)min(len, (unsigned long)UINT_MAX), recsize);

	if (len + recsize > kfifo_unused(fifo)) {
		*copied = 0;
		return 0;
	}

	__kfifo_poke_n(fifo, (unsigned int)len, recsize);

	ret = kfifo_copy_from_user(fifo, from, (unsigned int)len, fifo->in + (unsigned int)recsize,
				   copied);
	if (unlikely(ret)) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->in += (unsigned int)len + (unsigned int)recsize;
	return 0;
}

int __kfifo_to_user_r(struct __kfifo *fifo, void __user *to, unsigned long len,
		      unsigned int *copied, size_t recsize)
{
	unsigned long ret;
	unsigned int n;

	if (fifo->in == fifo->out) {
		*copied = 0;
		return 0;
	}

	n = __kfifo_peek_n(fifo, recsize);
	if (len > n)
		len = n;

	ret = kfifo_copy_to_user(fifo, to, (unsigned int)len, fifo->out + (unsigned int)recsize, copied);
	if (unlikely(ret)) {
		*copied = 0;
		return -EFAULT;
	}
	fifo->out += n + (unsigned int)recsize;
	return 0;
}
