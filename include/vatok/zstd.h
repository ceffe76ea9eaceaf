/*
 * The kernel's face of the Zstandard decoder: decoder states placed in
 * workspaces the caller allocates, single-frame and streaming decoding.
 * The decoder is libzstd, built from its own sources.
 */
#ifndef _VATOK_ZSTD_H
#define _VATOK_ZSTD_H

#include <vatok/types.h>

/* Decoder error codes (zstd_get_error_code). */
enum zstd_error_code {
	zstd_error_no_error = 0,
	zstd_error_generic = 1,
	zstd_error_prefix_unknown = 10,
	zstd_error_corruption_detected = 20,
	zstd_error_checksum_wrong = 22,
	zstd_error_memory_allocation = 64,
	zstd_error_dstsize_toosmall = 70,
};

enum zstd_frame_type { zstd_frame, zstd_skippable_frame };

struct zstd_frame_header {
	u64 frameContentSize;	/* unknown: ~0ULL */
	u64 windowSize;
	unsigned int blockSizeMax;
	enum zstd_frame_type frameType;
	unsigned int headerSize;
	unsigned int dictID;
	unsigned int checksumFlag;
};

struct zstd_in_buffer {
	const void *src;
	size_t size;
	size_t pos;
};

struct zstd_out_buffer {
	void *dst;
	size_t size;
	size_t pos;
};

struct zstd_dctx;
struct zstd_dstream;

extern "C" {
bool zstd_is_error(size_t code);
enum zstd_error_code zstd_get_error_code(size_t code);

size_t zstd_dctx_workspace_bound(void);
struct zstd_dctx *zstd_init_dctx(void *workspace, size_t workspace_size);
/* Decodes exactly one frame of src_size bytes. */
size_t zstd_decompress_dctx(struct zstd_dctx *dctx, void *dst, size_t dst_capacity, const void *src,
			    size_t src_size);
size_t zstd_find_frame_compressed_size(const void *src, size_t src_size);

/* 0 when the header was read; > 0: that many bytes are needed; else an error. */
size_t zstd_get_frame_header(struct zstd_frame_header *params, const void *src, size_t src_size);
size_t zstd_dstream_workspace_bound(size_t max_window_size);
struct zstd_dstream *zstd_init_dstream(size_t max_window_size, void *workspace, size_t workspace_size);
/* 0 when a frame is complete, else a hint of input still wanted, or an error. */
size_t zstd_decompress_stream(struct zstd_dstream *dstream, struct zstd_out_buffer *output,
			      struct zstd_in_buffer *input);
}

#endif
