/*
 * Zstandard front end. With everything in memory and an output size known
 * (the caller's or the one the frame declares) the first frame is decoded in
 * one call; otherwise a stream decoder sized for the frame's window runs
 * over 128 KiB buffers with fill/flush.
 *
 * The one-call decoder treats all of the output room it is told of as its
 * own (it parks literals at the far end of it), so it is never told of more
 * than the caller's buffer or the frame's declared size. The stream decoder
 * writes only what it decodes.
 */
#include <vatok/decompress/generic.h>
#include <vatok/slab.h>
#include <vatok/zstd.h>

#define ZSTD_IOBUF_SIZE (1 << 17)
/* The largest window the decoder accepts (2 GiB). */
#define ZSTD_WINDOWSIZE_MAX (1ULL << 31)
/* The frame header's "content size not recorded". */
#define ZSTD_CONTENTSIZE_UNKNOWN (~0ULL)

static int handle_zstd_error(size_t ret, decompress_error_fn error)
{
	if (!zstd_is_error(ret))
		return 0;

	switch (zstd_get_error_code(ret)) {
	case zstd_error_memory_allocation:
		error("ZSTD decompressor ran out of memory");
		break;
	case zstd_error_prefix_unknown:
		error("Input is not in the ZSTD format (wrong magic bytes)");
		break;
	case zstd_error_dstsize_toosmall:
	case zstd_error_corruption_detected:
	case zstd_error_checksum_wrong:
		error("ZSTD-compressed data is corrupt");
		break;
	default:
		error("ZSTD-compressed data is probably corrupt");
		break;
	}
	return -1;
}

/* Only the first frame is decoded; posp tells where it ended. */
static int decompress_single(const u8 *in_buf, long in_len, u8 *out_buf, size_t out_len, long *in_pos,
			     decompress_error_fn error)
{
	const size_t wksp_size = zstd_dctx_workspace_bound();
	void *wksp = vmalloc(wksp_size);
	struct zstd_dctx *dctx = zstd_init_dctx(wksp, wksp_size);
	int err;
	size_t ret;

	if (!dctx) {
		error("Out of memory while allocating zstd_dctx");
		err = -1;
		goto out;
	}
	ret = zstd_find_frame_compressed_size(in_buf, in_len > 0 ? in_len : 0);
	err = handle_zstd_error(ret, error);
	if (err)
		goto out;
	in_len = (long)ret;

	ret = zstd_decompress_dctx(dctx, out_buf, out_len, in_buf, in_len);
	err = handle_zstd_error(ret, error);
	if (err)
		goto out;

	if (in_pos)
		*in_pos = in_len;
	err = 0;
out:
	vfree(wksp);
	return err;
}

int __unzstd(unsigned char *in_buf, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	     unsigned char *out_buf, long out_limit, long *in_pos, decompress_error_fn error)
{
	struct zstd_in_buffer in;
	struct zstd_out_buffer out;
	struct zstd_frame_header header;
	void *in_allocated = nullptr;
	void *out_allocated = nullptr;
	void *wksp = nullptr;
	size_t wksp_size;
	struct zstd_dstream *dstream;
	int err = -1;
	long ret;
	size_t zret, in_before, out_before;
	size_t out_len = out_limit > 0 ? (size_t)out_limit : (size_t)-1 - (size_t)out_buf;

	if (!fill && !flush) {
		if (in_len > 0 && zstd_get_frame_header(&header, in_buf, in_len) == 0 &&
		    header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) {
			if (header.frameContentSize < out_len)
				out_len = header.frameContentSize;
			return decompress_single(in_buf, in_len, out_buf, out_len, in_pos, error);
		}
		if (out_limit > 0)
			return decompress_single(in_buf, in_len, out_buf, out_len, in_pos, error);
		/* No size known anywhere: the stream decoder writes only what it decodes. */
	}

	/* With fill, a caller's buffer must hold ZSTD_IOBUF_SIZE bytes. */
	if (!in_buf) {
		in_allocated = vmalloc(ZSTD_IOBUF_SIZE);
		if (!in_allocated) {
			error("Out of memory while allocating input buffer");
			goto out;
		}
		in_buf = static_cast<unsigned char *>(in_allocated);
		in_len = 0;
	}
	in.src = in_buf;
	in.pos = 0;
	in.size = in_len > 0 ? in_len : 0;

	if (flush) {
		out_allocated = vmalloc(ZSTD_IOBUF_SIZE);
		if (!out_allocated) {
			error("Out of memory while allocating output buffer");
			goto out;
		}
		out_buf = static_cast<unsigned char *>(out_allocated);
		out_len = ZSTD_IOBUF_SIZE;
	}
	out.dst = out_buf;
	out.pos = 0;
	out.size = out_len;

	if (fill) {
		ret = fill(in_buf, ZSTD_IOBUF_SIZE);
		if (ret < 0) {
			error("ZSTD-compressed data is truncated");
			goto out;
		}
		in.size = ret;
	}

	/* The frame header gives the window, and so the stream decoder's size. */
	zret = zstd_get_frame_header(&header, in.src, in.size);
	if (zret != 0) {
		if (!zstd_is_error(zret))
			error("ZSTD-compressed data has an incomplete frame header");
		else
			handle_zstd_error(zret, error);
		goto out;
	}
	if (header.windowSize > ZSTD_WINDOWSIZE_MAX) {
		error("ZSTD-compressed data has too large a window size");
		goto out;
	}
	/* The stream decoder, too, decodes in one pass when told the room suffices. */
	if (!flush && header.frameContentSize < out.size)
		out.size = header.frameContentSize;

	wksp_size = zstd_dstream_workspace_bound(header.windowSize);
	wksp = vmalloc(wksp_size);
	dstream = zstd_init_dstream(header.windowSize, wksp, wksp_size);
	if (!dstream) {
		error("Out of memory while allocating ZSTD_DStream");
		goto out;
	}

	if (in_pos)
		*in_pos = 0;
	do {
		if (in.pos == in.size) {
			if (in_pos)
				*in_pos += in.pos;
			/* The end of the input before the end of the frame is truncation too. */
			if (!fill || (ret = fill(in_buf, ZSTD_IOBUF_SIZE)) <= 0) {
				error("ZSTD-compressed data is truncated");
				goto out;
			}
			in.pos = 0;
			in.size = ret;
		}
		in_before = in.pos;
		out_before = out.pos;
		zret = zstd_decompress_stream(dstream, &out, &in);
		if (handle_zstd_error(zret, error))
			goto out;
		/* Input left, but no progress: the output is full and the frame goes on. */
		if (zret != 0 && in.pos == in_before && out.pos == out_before && in.pos < in.size) {
			error("ZSTD-compressed data is corrupt");
			goto out;
		}
		if (flush && out.pos > 0) {
			if ((long)out.pos != flush(out.dst, out.pos)) {
				error("Failed to flush()");
				goto out;
			}
			out.pos = 0;
		}
	} while (zret != 0);

	if (in_pos)
		*in_pos += in.pos;
	err = 0;
out:
	vfree(in_allocated);
	vfree(out_allocated);
	vfree(wksp);
	return err;
}

int unzstd(unsigned char *buf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *out_buf, long *pos, decompress_error_fn error)
{
	return __unzstd(buf, len, fill, flush, out_buf, 0, pos, error);
}
