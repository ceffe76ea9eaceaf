/*
 * The kernel's face of zlib: a stream record whose working space the
 * caller allocates (zlib_inflate_workspacesize() or
 * zlib_deflate_workspacesize() bytes), so that inflating and deflating
 * never allocate behind the caller's back. The coder itself is zlib,
 * built from its own sources.
 */
#ifndef _VATOK_ZLIB_H
#define _VATOK_ZLIB_H

#include <vatok/types.h>

#ifdef VATOK_ZLIB_ADAPTER
/* The adapter also sees zlib's own z_stream. */
#define z_stream_s vatok_z_stream_s
#define z_stream vatok_z_stream
#define z_streamp vatok_z_streamp
#endif

struct z_stream_s {
	const u8 *next_in;	/* next input byte */
	unsigned int avail_in;	/* bytes available at next_in */
	unsigned long total_in;	/* input bytes read so far */
	u8 *next_out;		/* next output byte */
	unsigned int avail_out;	/* room left at next_out */
	unsigned long total_out; /* output bytes written so far */
	const char *msg;	/* last error message, or NULL */
	void *workspace;	/* the working space from the caller */
};
typedef struct z_stream_s z_stream;
typedef z_stream *z_streamp;

#ifndef ZLIB_H
#define Z_NO_FLUSH 0
#define Z_PARTIAL_FLUSH 1
#define Z_SYNC_FLUSH 2
#define Z_FULL_FLUSH 3
#define Z_FINISH 4
#define Z_BLOCK 5

#define Z_OK 0
#define Z_STREAM_END 1
#define Z_NEED_DICT 2
#define Z_ERRNO (-1)
#define Z_STREAM_ERROR (-2)
#define Z_DATA_ERROR (-3)
#define Z_MEM_ERROR (-4)
#define Z_BUF_ERROR (-5)
#define Z_VERSION_ERROR (-6)

#define Z_NO_COMPRESSION 0
#define Z_BEST_SPEED 1
#define Z_BEST_COMPRESSION 9
#define Z_DEFAULT_COMPRESSION (-1)

#define Z_FILTERED 1
#define Z_HUFFMAN_ONLY 2
#define Z_RLE 3
#define Z_FIXED 4
#define Z_DEFAULT_STRATEGY 0

#define Z_DEFLATED 8

#define MAX_WBITS 15
#define MAX_MEM_LEVEL 9
#define DEF_WBITS MAX_WBITS
#define DEF_MEM_LEVEL 8
#endif

extern "C" {
int zlib_inflate_workspacesize(void);
/* windowBits as zlib's: negative for a raw deflate stream. */
int zlib_inflateInit2(z_streamp strm, int windowBits);
/* Ready for a new stream with the same parameters, keeping the working space. */
int zlib_inflateReset(z_streamp strm);
int zlib_inflate(z_streamp strm, int flush);
int zlib_inflateEnd(z_streamp strm);

/* Bytes of working space for deflating with these parameters (or smaller ones). */
int zlib_deflate_workspacesize(int windowBits, int memLevel);
/* level 0-9 or Z_DEFAULT_COMPRESSION; method Z_DEFLATED; windowBits negative for raw deflate. */
int zlib_deflateInit2(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy);
int zlib_deflateReset(z_streamp strm);
int zlib_deflate(z_streamp strm, int flush);
int zlib_deflateEnd(z_streamp strm);
/* Adler-32 of len bytes, continuing from adler (1 to start). */
u32 zlib_adler32(u32 adler, const u8 *buf, unsigned int len);
}

#endif
