/*
 * XZ front end: single-call decoding when the whole input and output are in
 * memory, otherwise a multi-call loop with 4 KiB buffers over fill/flush.
 */
#include <vatok/decompress/generic.h>
#include <vatok/slab.h>
#include <vatok/xz.h>

#define XZ_IOBUF_SIZE 4096

int unxz(unsigned char *in, long in_size, decompress_fill_fn fill, decompress_flush_fn flush,
	 unsigned char *out, long *in_used, decompress_error_fn error)
{
	return __unxz(in, in_size, fill, flush, out, 0, in_used, error);
}

int __unxz(unsigned char *in, long in_size, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *out, long out_len, long *in_used, decompress_error_fn error)
{
	struct xz_buf b;
	struct xz_dec *s;
	enum xz_ret ret;
	bool must_free_in = false;

	if (in_used)
		*in_used = 0;

	if (!fill && !flush)
		s = xz_dec_init(XZ_SINGLE, 0);
	else
		s = xz_dec_init(XZ_DYNALLOC, (u32)-1);
	if (!s)
		goto error_alloc_state;

	if (!flush) {
		b.out = out;
		/* The caller's size, or no limit: up to the top of the address space. */
		b.out_size = out_len > 0 ? (size_t)out_len : (size_t)-1 - (size_t)out;
	} else {
		b.out_size = XZ_IOBUF_SIZE;
		b.out = static_cast<u8 *>(kmalloc(XZ_IOBUF_SIZE, GFP_KERNEL));
		if (!b.out)
			goto error_alloc_out;
	}

	if (!in) {
		must_free_in = true;
		in = static_cast<unsigned char *>(kmalloc(XZ_IOBUF_SIZE, GFP_KERNEL));
		if (!in)
			goto error_alloc_in;
		in_size = 0;
	}

	b.in = in;
	b.in_pos = 0;
	b.in_size = in_size > 0 ? in_size : 0;
	b.out_pos = 0;

	if (!fill && !flush) {
		ret = xz_dec_run(s, &b);
	} else {
		do {
			if (b.in_pos == b.in_size && fill) {
				if (in_used)
					*in_used += b.in_pos;
				b.in_pos = 0;
				in_size = fill(in, XZ_IOBUF_SIZE);
				if (in_size < 0) {
					/* A read error is reported like truncated input. */
					ret = XZ_BUF_ERROR;
					b.in_size = 0;
					break;
				}
				b.in_size = in_size;
			}

			ret = xz_dec_run(s, &b);

			if (flush && (b.out_pos == b.out_size || (ret != XZ_OK && b.out_pos > 0))) {
				/* Whatever was decoded goes out, even when the stream stopped. */
				if (flush(b.out, b.out_pos) != (long)b.out_pos)
					ret = XZ_BUF_ERROR;
				b.out_pos = 0;
			}
		} while (ret == XZ_OK);

		if (flush)
			kfree(b.out);
	}
	if (must_free_in)
		kfree(in);

	if (in_used)
		*in_used += b.in_pos;

	xz_dec_end(s);

	switch (ret) {
	case XZ_STREAM_END:
		return 0;
	case XZ_MEM_ERROR:
		/* This can occur only in multi-call mode. */
		error("XZ decompressor ran out of memory");
		break;
	case XZ_FORMAT_ERROR:
		error("Input is not in the XZ format (wrong magic bytes)");
		break;
	case XZ_OPTIONS_ERROR:
		error("Input was encoded with settings that are not supported by this XZ decoder");
		break;
	case XZ_DATA_ERROR:
	case XZ_BUF_ERROR:
		error("XZ-compressed data is corrupt");
		break;
	default:
		error("Bug in the XZ decompressor");
		break;
	}
	return -1;

error_alloc_in:
	if (flush)
		kfree(b.out);
error_alloc_out:
	xz_dec_end(s);
error_alloc_state:
	error("XZ decompressor ran out of memory");
	return -1;
}
