/*
 * The bzip2 decompressor (bunzip2) over libbz2, with the kernel's
 * decompressor calling convention. libbz2 allocates through the hooks set
 * here, which are the kernel's allocators.
 */
extern "C" {
#include "bzlib.h"
}

#include <vatok/bug.h>
#include <vatok/decompress/generic.h>
#include <vatok/deps.h>
#include <vatok/printk.h>
#include <vatok/slab.h>

#include "stream_buffers.h"

/* libbz2's internal consistency checks end here; data errors never do. */
extern "C" void bz_internal_error(int errcode)
{
	pr_crit("bzip2: internal error %d\n", errcode);
	BUG();
}

namespace {

void *bz_alloc(void *opaque, int items, int size)
{
	if (items < 0 || size < 0)
		return nullptr;
	return vatok_dep_malloc((size_t)items * (size_t)size);
}

void bz_free(void *opaque, void *p)
{
	vatok_dep_free(p);
}

} // namespace

int bunzip2(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	    unsigned char *out, long *posp, decompress_error_fn error)
{
	return __bunzip2(in, in_len, fill, flush, out, 0, posp, error);
}

int __bunzip2(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	      unsigned char *out, long out_len, long *posp, decompress_error_fn error)
{
	constexpr unsigned int buf_size = 4096;
	/* bz_stream counts in unsigned int: a caller's buffer is fed in windows of this size. */
	constexpr unsigned int window = 1u << 30;
	struct stream_buffers bufs;
	unsigned char *inbuf, *outbuf;
	bz_stream strm = {};
	long consumed = 0;
	int result = -1;
	int ret;
	/* Output room at out not yet handed to the decoder (no size given: no limit). */
	unsigned long room = out_len > 0 ? (unsigned long)out_len : (unsigned long)-1;

	if (posp)
		*posp = 0;
	if (!stream_buffers_get(&bufs, in, &in_len, fill, flush, out, error, buf_size))
		return -1;
	inbuf = bufs.in;
	outbuf = bufs.out;

	strm.bzalloc = bz_alloc;
	strm.bzfree = bz_free;
	if (BZ2_bzDecompressInit(&strm, 0, 0) != BZ_OK) {
		error("Out of memory while allocating bzip2 decoder");
		goto free_in;
	}
	strm.next_in = reinterpret_cast<char *>(inbuf);
	strm.avail_in = in_len > window ? window : (unsigned int)in_len;
	in_len -= strm.avail_in;
	strm.next_out = reinterpret_cast<char *>(outbuf);
	if (flush) {
		strm.avail_out = buf_size;
	} else {
		strm.avail_out = room > window ? window : (unsigned int)room;
		room -= strm.avail_out;
	}

	for (;;) {
		if (strm.avail_in == 0) {
			if (!in) {
				long n;

				consumed += reinterpret_cast<unsigned char *>(strm.next_in) - inbuf;
				n = fill(inbuf, buf_size);
				if (n < 0) {
					error("read error");
					goto end;
				}
				strm.next_in = reinterpret_cast<char *>(inbuf);
				strm.avail_in = n;
			} else if (in_len > 0) {
				strm.avail_in = in_len > window ? window : (unsigned int)in_len;
				in_len -= strm.avail_in;
			}
		}
		unsigned int before_in = strm.avail_in, before_out = strm.avail_out;

		ret = BZ2_bzDecompress(&strm);
		bool progress = strm.avail_in != before_in || strm.avail_out != before_out;
		if (flush && (strm.avail_out == 0 || ret != BZ_OK)) {
			unsigned long n = reinterpret_cast<unsigned char *>(strm.next_out) - outbuf;

			if (n && flush(outbuf, n) != (long)n) {
				error("write error");
				goto end;
			}
			strm.next_out = reinterpret_cast<char *>(outbuf);
			strm.avail_out = buf_size;
		} else if (!flush && strm.avail_out == 0) {
			if (room == 0 && ret == BZ_OK) {
				/* More output than the caller's buffer holds. */
				ret = BZ_OUTBUFF_FULL;
				break;
			}
			strm.avail_out = room > window ? window : (unsigned int)room;
			room -= strm.avail_out;
		}
		if (ret != BZ_OK)
			break;
		/* No input left and nothing produced: the stream was cut short. */
		if (!progress) {
			ret = BZ_UNEXPECTED_EOF;
			break;
		}
	}

	switch (ret) {
	case BZ_STREAM_END:
		result = 0;
		break;
	case BZ_MEM_ERROR:
		error("bzip2 decompressor ran out of memory");
		break;
	case BZ_DATA_ERROR_MAGIC:
		error("Input is not in the bzip2 format");
		break;
	case BZ_UNEXPECTED_EOF:
		error("bzip2-compressed data is truncated");
		break;
	default:
		error("bzip2-compressed data is corrupt");
		break;
	}
end:
	consumed += reinterpret_cast<unsigned char *>(strm.next_in) - inbuf;
	if (posp)
		*posp = consumed;
	BZ2_bzDecompressEnd(&strm);
free_in:
	stream_buffers_put(&bufs);
	return result;
}
