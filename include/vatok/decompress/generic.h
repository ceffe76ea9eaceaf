/*
 * The one calling convention of the boot-time decompressors, and the table
 * that recognises a compressed image by its first two bytes.
 *
 * in/in_len: the whole input, or in == NULL and fill() supplies it.
 * fill(buf, size): reads up to size bytes; 0 at the end, negative on error.
 * flush(buf, size): consumes output; anything but size is a failure. With
 *   flush == NULL the output goes to out, which must be large enough.
 * out_len (the bounded variants only): with flush == NULL, the bytes at out;
 *   no byte past them is written, and output that does not fit is an
 *   error. 0 means no limit beyond the size the stream itself declares.
 * posp: when not NULL, receives the input bytes consumed.
 * error(msg): called once with a message when decompression fails.
 * Result: 0 on success, negative on failure.
 */
#ifndef _VATOK_DECOMPRESS_GENERIC_H
#define _VATOK_DECOMPRESS_GENERIC_H

typedef long (*decompress_fill_fn)(void *buf, unsigned long size);
typedef long (*decompress_flush_fn)(void *buf, unsigned long size);
typedef void (*decompress_error_fn)(const char *msg);

typedef int (*decompress_fn)(unsigned char *in, long in_len, decompress_fill_fn fill,
			     decompress_flush_fn flush, unsigned char *out, long *posp,
			     decompress_error_fn error);

/* A decompressor that also takes the size of its output buffer. */
typedef int (*decompress_bounded_fn)(unsigned char *in, long in_len, decompress_fill_fn fill,
				     decompress_flush_fn flush, unsigned char *out, long out_len, long *posp,
				     decompress_error_fn error);

struct compress_format {
	unsigned char magic[2];
	const char *name;
	decompress_fn decompressor;
	decompress_bounded_fn bounded;	/* the same with an output limit */
};

decompress_fn decompress_method(const unsigned char *in, long len, const char **name);
/*
 * As decompress_method, for callers that decode into a buffer of known
 * size: in-kernel callers use this one.
 */
decompress_bounded_fn decompress_method_bounded(const unsigned char *in, long len, const char **name);

int gunzip(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *out, long *posp, decompress_error_fn error);
/* gunzip with an output length: 0 means no limit (gzip declares no size up front). */
int __gunzip(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	     unsigned char *out, long out_len, long *posp, decompress_error_fn error);
int unlz4(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	  unsigned char *out, long *posp, decompress_error_fn error);
int unlzo(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	  unsigned char *out, long *posp, decompress_error_fn error);
int unxz(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	 unsigned char *out, long *posp, decompress_error_fn error);
int unzstd(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *out, long *posp, decompress_error_fn error);
/* The LZMA-alone and bzip2 decompressors come with their libraries. */
int unlzma(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *out, long *posp, decompress_error_fn error);
int bunzip2(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	    unsigned char *out, long *posp, decompress_error_fn error);

/* The bounded variants (out_len as above). */
int __unlz4(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	    unsigned char *out, long out_len, long *posp, decompress_error_fn error);
int __unlzo(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	    unsigned char *out, long out_len, long *posp, decompress_error_fn error);
int __unxz(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *out, long out_len, long *posp, decompress_error_fn error);
int __unzstd(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	     unsigned char *out, long out_len, long *posp, decompress_error_fn error);
int __unlzma(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	     unsigned char *out, long out_len, long *posp, decompress_error_fn error);
int __bunzip2(unsigned char *in, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	      unsigned char *out, long out_len, long *posp, decompress_error_fn error);

#endif
