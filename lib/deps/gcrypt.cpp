/*
 * libgcrypt's multi-precision integers under the kernel's names, and the
 * few services of libgcrypt's own runtime that its integer code calls,
 * supplied by the kernel: memory (the "x" allocators must not fail, so
 * they are asked of the allocator with __GFP_NOFAIL), wiping, and its fatal
 * error paths, which become BUG(). Random numbers are not offered: nothing
 * the kernel calls needs them.
 */
#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/mpi.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/stdarg.h>
#include <vatok/string.h>

/* The library's own entry points, as it defines them. */
extern "C" {
MPI _gcry_mpi_alloc(unsigned int nlimbs);
void _gcry_mpi_free(MPI a);
void _gcry_mpi_set_buffer(MPI a, const void *buffer, unsigned int nbytes, int sign);
unsigned char *_gcry_mpi_get_buffer(MPI a, unsigned int fill_le, unsigned int *r_nbytes, int *sign);
void _gcry_mpi_powm(MPI res, MPI base, MPI expo, MPI mod);
unsigned int _gcry_mpi_get_nbits(MPI a);
int _gcry_mpi_cmp(MPI u, MPI v);
int _gcry_mpi_cmp_ui(MPI u, unsigned long v);
void _gcry_mpi_sub(MPI w, MPI u, MPI v);
void _gcry_mpi_addm(MPI w, MPI u, MPI v, MPI m);
void _gcry_mpi_mul(MPI w, MPI u, MPI v);
void _gcry_mpi_mulm(MPI w, MPI u, MPI v, MPI m);
int _gcry_mpi_test_bit(MPI a, unsigned int n);
void _gcry_mpi_set_bit(MPI a, unsigned int n);

void *_gcry_malloc(size_t n);
void *_gcry_malloc_secure(size_t n);
void *_gcry_xmalloc(size_t n);
void *_gcry_xmalloc_secure(size_t n);
void *_gcry_xcalloc(size_t n, size_t m);
void *_gcry_xcalloc_secure(size_t n, size_t m);
void *_gcry_xrealloc(void *a, size_t n);
void _gcry_free(void *a);
int _gcry_is_secure(const void *a);
void _gcry_check_heap(const void *a);
void _gcry_fast_wipememory(void *ptr, size_t len);
void _gcry_create_nonce(void *buffer, size_t length);
void _gcry_random_bytes(void *buffer, size_t length, int level);
void _gcry_random_bytes_secure(void *buffer, size_t length, int level);
[[noreturn]] void _gcry_divide_by_zero(void);
[[noreturn]] void _gcry_assert_failed(const char *expr, const char *file, int line, const char *func);
[[noreturn]] void _gcry_log_bug(const char *fmt, ...);
void _gcry_log_info(const char *fmt, ...);
int gpg_err_code_from_syserror(void);
}

#define GCRY_GFP (GFP_KERNEL | __GFP_NOFAIL)

void *_gcry_malloc(size_t n)
{
	return kmalloc(n, GFP_KERNEL);
}

void *_gcry_malloc_secure(size_t n)
{
	return _gcry_malloc(n);
}

void *_gcry_xmalloc(size_t n)
{
	void *p = kmalloc(n, GCRY_GFP);

	BUG_ON(!p);
	return p;
}

void *_gcry_xmalloc_secure(size_t n)
{
	return _gcry_xmalloc(n);
}

void *_gcry_xcalloc(size_t n, size_t m)
{
	size_t bytes;

	BUG_ON(__builtin_mul_overflow(n, m, &bytes));
	void *p = kzalloc(bytes, GCRY_GFP);

	BUG_ON(!p);
	return p;
}

void *_gcry_xcalloc_secure(size_t n, size_t m)
{
	return _gcry_xcalloc(n, m);
}

void *_gcry_xrealloc(void *a, size_t n)
{
	void *p = krealloc(a, n, GCRY_GFP);

	BUG_ON(!p);
	return p;
}

void _gcry_free(void *a)
{
	kfree(a);
}

int _gcry_is_secure(const void *a)
{
	return 0;
}

void _gcry_check_heap(const void *a)
{
}

void _gcry_fast_wipememory(void *ptr, size_t len)
{
	memset(ptr, 0, len);
	__asm__ __volatile__("" : : "r"(ptr) : "memory");
}

void _gcry_create_nonce(void *buffer, size_t length)
{
	BUG();
}

void _gcry_random_bytes(void *buffer, size_t length, int level)
{
	BUG();
}

void _gcry_random_bytes_secure(void *buffer, size_t length, int level)
{
	BUG();
}

void _gcry_divide_by_zero(void)
{
	pr_crit("mpi: division by zero\n");
	BUG();
}

void _gcry_assert_failed(const char *expr, const char *file, int line, const char *func)
{
	pr_crit("mpi: assertion \"%s\" failed (%s:%d:%s)\n", expr, file, line, func);
	BUG();
}

void _gcry_log_bug(const char *fmt, ...)
{
	pr_crit("mpi: internal error\n");
	BUG();
}

void _gcry_log_info(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

int gpg_err_code_from_syserror(void)
{
	return 32768 | 86;	/* out of memory, the only system error here */
}

MPI mpi_alloc(unsigned int nlimbs)
{
	return _gcry_mpi_alloc(nlimbs);
}

void mpi_free(MPI a)
{
	_gcry_mpi_free(a);
}

MPI mpi_read_from_buffer(const void *xbuffer, unsigned int *ret_nread)
{
	const u8 *buffer = static_cast<const u8 *>(xbuffer);
	unsigned int nbits, nbytes;
	MPI val;

	if (*ret_nread < 2)
		return static_cast<MPI>(ERR_PTR(-EINVAL));
	nbits = buffer[0] << 8 | buffer[1];
	if (nbits > 16384) {
		pr_info("MPI: mpi too large (%u bits)\n", nbits);
		return static_cast<MPI>(ERR_PTR(-EINVAL));
	}
	nbytes = DIV_ROUND_UP(nbits, 8);
	if (nbytes + 2 > *ret_nread) {
		pr_info("MPI: mpi larger than buffer nbytes=%u ret_nread=%u\n", nbytes, *ret_nread);
		return static_cast<MPI>(ERR_PTR(-EINVAL));
	}

	val = _gcry_mpi_alloc(DIV_ROUND_UP(nbytes, 8));
	_gcry_mpi_set_buffer(val, buffer + 2, nbytes, 0);
	*ret_nread = nbytes + 2;
	return val;
}

int mpi_powm(MPI res, MPI base, MPI exp, MPI mod)
{
	/* A zero modulus would end in the library's division-by-zero trap. */
	if (_gcry_mpi_get_nbits(mod) == 0)
		return -EINVAL;
	_gcry_mpi_powm(res, base, exp, mod);
	return 0;
}

void *mpi_get_buffer(MPI a, unsigned int *nbytes, int *sign)
{
	return _gcry_mpi_get_buffer(a, 0, nbytes, sign);
}

unsigned int mpi_get_nbits(MPI a)
{
	return _gcry_mpi_get_nbits(a);
}

unsigned int mpi_get_nlimbs(MPI a)
{
	return DIV_ROUND_UP(_gcry_mpi_get_nbits(a), BITS_PER_MPI_LIMB);
}

MPI mpi_read_raw_data(const void *xbuffer, size_t nbytes)
{
	const u8 *buffer = static_cast<const u8 *>(xbuffer);

	while (nbytes > 0 && buffer[0] == 0) {
		buffer++;
		nbytes--;
	}
	if (nbytes > UINT_MAX / 8)
		return nullptr;
	MPI val = _gcry_mpi_alloc(DIV_ROUND_UP(nbytes, 8));
	if (nbytes)
		_gcry_mpi_set_buffer(val, buffer, (unsigned int)nbytes, 0);
	return val;
}

int mpi_read_buffer(MPI a, u8 *buf, unsigned int buf_len, unsigned int *nbytes, int *sign)
{
	unsigned int len, need = mpi_get_nlimbs(a) * 8;
	int s;

	if (buf_len < need)
		return -EOVERFLOW;
	u8 *p = static_cast<u8 *>(_gcry_mpi_get_buffer(a, 0, &len, &s));
	if (!p)
		return -ENOMEM;
	if (sign)
		*sign = s;
	memset(buf, 0, buf_len - len);
	memcpy(buf + buf_len - len, p, len);
	_gcry_fast_wipememory(p, len);
	kfree(p);
	if (nbytes)
		*nbytes = len;
	return 0;
}

int mpi_cmp(MPI u, MPI v)
{
	return _gcry_mpi_cmp(u, v);
}

int mpi_cmp_ui(MPI u, unsigned long v)
{
	return _gcry_mpi_cmp_ui(u, v);
}

int mpi_sub(MPI w, MPI u, MPI v)
{
	_gcry_mpi_sub(w, u, v);
	return 0;
}

int mpi_addm(MPI w, MPI u, MPI v, MPI m)
{
	if (_gcry_mpi_get_nbits(m) == 0)
		return -EINVAL;
	_gcry_mpi_addm(w, u, v, m);
	return 0;
}

int mpi_mul(MPI w, MPI u, MPI v)
{
	_gcry_mpi_mul(w, u, v);
	return 0;
}

int mpi_mulm(MPI w, MPI u, MPI v, MPI m)
{
	if (_gcry_mpi_get_nbits(m) == 0)
		return -EINVAL;
	_gcry_mpi_mulm(w, u, v, m);
	return 0;
}

int mpi_test_bit(MPI a, unsigned int n)
{
	return _gcry_mpi_test_bit(a, n);
}

void mpi_set_bit(MPI a, unsigned int n)
{
	_gcry_mpi_set_bit(a, n);
}
