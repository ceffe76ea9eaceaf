/*
 * Working buffers of a streaming decompressor front end: the caller's own
 * buffers, or page-sized ones of ours when input arrives through fill or
 * output leaves through flush.
 */
#ifndef _VATOK_LIB_DEPS_STREAM_BUFFERS_H
#define _VATOK_LIB_DEPS_STREAM_BUFFERS_H

#include <vatok/decompress/generic.h>
#include <vatok/slab.h>

struct stream_buffers {
	unsigned char *in, *out;		/* what the decoder reads and writes */
	unsigned char *caller_in, *caller_out;	/* what the caller passed */
};

/*
 * Check the caller's arguments and set up the buffers. On failure reports
 * through error, leaves nothing allocated and returns false; *in_len is
 * reset to 0 when input comes through fill.
 */
static inline bool stream_buffers_get(struct stream_buffers *b, unsigned char *in, long *in_len,
				      decompress_fill_fn fill, decompress_flush_fn flush, unsigned char *out,
				      decompress_error_fn error, size_t size)
{
	b->in = b->caller_in = in;
	b->out = b->caller_out = out;

	if (!out && !flush) {
		error("NULL output pointer and no flush function provided");
		return false;
	}
	if (flush) {
		b->out = static_cast<unsigned char *>(kmalloc(size, GFP_KERNEL));
		if (!b->out) {
			error("Out of memory while allocating output buffer");
			return false;
		}
	}
	if (!in) {
		if (!fill) {
			error("NULL input pointer and missing fill function");
			goto free_out;
		}
		b->in = static_cast<unsigned char *>(kmalloc(size, GFP_KERNEL));
		if (!b->in) {
			error("Out of memory while allocating input buffer");
			goto free_out;
		}
		*in_len = 0;
	} else if (*in_len < 0) {
		error("read error");
		goto free_out;
	}
	return true;

free_out:
	if (b->out != out)
		kfree(b->out);
	return false;
}

static inline void stream_buffers_put(struct stream_buffers *b)
{
	if (b->in != b->caller_in)
		kfree(b->in);
	if (b->out != b->caller_out)
		kfree(b->out);
}

#endif
