/*
 * The XZ decoder interface the kernel calls: a decoder state and in/out
 * buffer positions, run until the stream ends. It is built on liblzma.
 */
#ifndef _VATOK_XZ_H
#define _VATOK_XZ_H

#include <vatok/types.h>

enum xz_mode {
	XZ_SINGLE,	/* one call with the whole input and output */
	XZ_PREALLOC,	/* multi-call, dictionary up to dict_max */
	XZ_DYNALLOC,	/* multi-call, dictionary as large as the stream needs */
};

enum xz_ret {
	XZ_OK,
	XZ_STREAM_END,
	XZ_UNSUPPORTED_CHECK,
	XZ_MEM_ERROR,
	XZ_MEMLIMIT_ERROR,
	XZ_FORMAT_ERROR,
	XZ_OPTIONS_ERROR,
	XZ_DATA_ERROR,
	XZ_BUF_ERROR,
};

struct xz_buf {
	const u8 *in;
	size_t in_pos;
	size_t in_size;
	u8 *out;
	size_t out_pos;
	size_t out_size;
};

struct xz_dec;

extern "C" {
/* NULL when memory runs out; dict_max 0 means no limit. */
struct xz_dec *xz_dec_init(enum xz_mode mode, u32 dict_max);
/*
 * Decodes from b->in and writes to b->out, advancing the positions.
 * XZ_OK: call again with more input or output room. XZ_BUF_ERROR: no
 * progress possible (input truncated or output full; in XZ_SINGLE mode at
 * once). Every other value ends the stream.
 */
enum xz_ret xz_dec_run(struct xz_dec *s, struct xz_buf *b);
void xz_dec_end(struct xz_dec *s);
}

#endif
