/*
 * The XZ decoder interface (xz_dec_*) and the LZMA-alone decompressor
 * (unlzma) over liblzma. liblzma allocates through the allocator given here,
 * which is the kernel's; dictionaries come from the virtually contiguous
 * allocator.
 */
/* lzma.h would pull in <inttypes.h>, which a freestanding build lacks. */
#include <stddef.h>
#include <stdint.h>
#define LZMA_MANUAL_HEADERS
extern "C" {
#include "lzma.h"
}

#include <vatok/decompress/generic.h>
#include <vatok/deps.h>
#include <vatok/slab.h>

#include "stream_buffers.h"
#include <vatok/xz.h>

namespace {

void *xz_alloc(void *opaque, size_t nmemb, size_t size)
{
	size_t bytes;

	if (__builtin_mul_overflow(nmemb, size, &bytes))
		return nullptr;
	return vatok_dep_malloc(bytes);
}

void xz_free(void *opaque, void *ptr)
{
	vatok_dep_free(ptr);
}

const lzma_allocator kernel_allocator = { xz_alloc, xz_free, nullptr };

/* Headroom above the dictionary for the decoder's own state. */
constexpr u64 xz_state_headroom = 1u << 20;

enum xz_ret map_ret(lzma_ret ret)
{
	switch (ret) {
	case LZMA_OK:
		return XZ_OK;
	case LZMA_STREAM_END:
		return XZ_STREAM_END;
	case LZMA_UNSUPPORTED_CHECK:
		return XZ_UNSUPPORTED_CHECK;
	case LZMA_MEM_ERROR:
		return XZ_MEM_ERROR;
	case LZMA_MEMLIMIT_ERROR:
		return XZ_MEMLIMIT_ERROR;
	case LZMA_FORMAT_ERROR:
		return XZ_FORMAT_ERROR;
	case LZMA_OPTIONS_ERROR:
		return XZ_OPTIONS_ERROR;
	case LZMA_BUF_ERROR:
		return XZ_BUF_ERROR;
	default:
		return XZ_DATA_ERROR;
	}
}

} // namespace

struct xz_dec {
	lzma_stream strm;
	enum xz_mode mode;
};

struct xz_dec *xz_dec_init(enum xz_mode mode, u32 dict_max)
{
	struct xz_dec *s = static_cast<struct xz_dec *>(kmalloc(sizeof(*s), GFP_KERNEL));

	if (!s)
		return nullptr;
	s->strm = LZMA_STREAM_INIT;
	s->strm.allocator = &kernel_allocator;
	s->mode = mode;
	u64 memlimit = (mode == XZ_PREALLOC && dict_max) ? dict_max + xz_state_headroom : UINT64_MAX;
	if (lzma_stream_decoder(&s->strm, memlimit, 0) != LZMA_OK) {
		lzma_end(&s->strm);
		kfree(s);
		return nullptr;
	}
	return s;
}

enum xz_ret xz_dec_run(struct xz_dec *s, struct xz_buf *b)
{
	if (b->in_pos > b->in_size || b->out_pos > b->out_size)
		return XZ_BUF_ERROR;
	s->strm.next_in = b->in + b->in_pos;
	s->strm.avail_in = b->in_size - b->in_pos;
	s->strm.next_out = b->out + b->out_pos;
	s->strm.avail_out = b->out_size - b->out_pos;

	lzma_ret ret = lzma_code(&s->strm, s->mode == XZ_SINGLE ? LZMA_FINISH : LZMA_RUN);

	b->in_pos = b->in_size - s->strm.avail_in;
	b->out_pos = b->out_size - s->strm.avail_out;
	/* In one call the stream must end: anything short of that is truncated input or full output. */
	if (s->mode == XZ_SINGLE && ret == LZMA_OK)
		return XZ_BUF_ERROR;
	return map_ret(ret);
}

void xz_dec_end(struct xz_dec *s)
{
	if (!s)
		return;
	lzma_end(&s->strm);
	kfree(s);
}

/*
 * LZMA-alone streams (13-byte header, then LZMA data), decoded in one pass
 * with fill/flush as the other decompressors.
 */
int unlzma(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *out, long *posp, decompress_error_fn error)
{
	return __unlzma(in, in_len, fill, flush, out, 0, posp, error);
}

int __unlzma(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	     unsigned char *out, long out_len, long *posp, decompress_error_fn error)
{
	constexpr size_t buf_size = 4096;
	struct stream_buffers bufs;
	unsigned char *inbuf, *outbuf;
	lzma_stream strm = LZMA_STREAM_INIT;
	long consumed = 0;
	int result = -1;
	lzma_ret ret;

	if (posp)
		*posp = 0;
	if (!stream_buffers_get(&bufs, in, &in_len, fill, flush, out, error, buf_size))
		return -1;
	inbuf = bufs.in;
	outbuf = bufs.out;

	strm.allocator = &kernel_allocator;
	if (lzma_alone_decoder(&strm, UINT64_MAX) != LZMA_OK) {
		error("Out of memory while allocating LZMA decoder");
		goto free_in;
	}
	strm.next_in = inbuf;
	strm.avail_in = in_len;
	strm.next_out = outbuf;
	/* Without flush: the caller's size, or no limit when it gave none. */
	if (flush)
		strm.avail_out = buf_size;
	else
		strm.avail_out = out_len > 0 ? (size_t)out_len : SIZE_MAX - (uintptr_t)outbuf;

	do {
		if (strm.avail_in == 0 && fill && !in) {
			long n;

			consumed += strm.next_in - inbuf;
			n = fill(inbuf, buf_size);
			if (n < 0) {
				error("read error");
				goto end;
			}
			strm.next_in = inbuf;
			strm.avail_in = n;
		}
		ret = lzma_code(&strm, (fill && !in) ? LZMA_RUN : LZMA_FINISH);
		if (flush && (strm.avail_out == 0 || ret != LZMA_OK)) {
			unsigned long n = strm.next_out - outbuf;

			if (n && flush(outbuf, n) != (long)n) {
				error("write error");
				goto end;
			}
			strm.next_out = outbuf;
			strm.avail_out = buf_size;
		}
	} while (ret == LZMA_OK);

	switch (ret) {
	case LZMA_STREAM_END:
		result = 0;
		break;
	case LZMA_MEM_ERROR:
	case LZMA_MEMLIMIT_ERROR:
		error("LZMA decompressor ran out of memory");
		break;
	case LZMA_FORMAT_ERROR:
	case LZMA_OPTIONS_ERROR:
		error("Input is not in the LZMA format");
		break;
	default:
		error("LZMA-compressed data is corrupt");
		break;
	}
end:
	consumed += strm.next_in - inbuf;
	if (posp)
		*posp = consumed;
	lzma_end(&strm);
free_in:
	stream_buffers_put(&bufs);
	return result;
}
