/*
 * The kernel's Zstandard decoder calls over libzstd's static-workspace API:
 * the decoder states live in workspaces the caller allocated, so decoding
 * itself never allocates.
 */
extern "C" {
#include "zstd.h"
#include "zstd_errors.h"
}

#include <vatok/zstd.h>

static_assert(sizeof(struct zstd_in_buffer) == sizeof(ZSTD_inBuffer));
static_assert(sizeof(struct zstd_out_buffer) == sizeof(ZSTD_outBuffer));
static_assert((int)zstd_error_memory_allocation == (int)::ZSTD_error_memory_allocation);
static_assert((int)zstd_error_prefix_unknown == (int)::ZSTD_error_prefix_unknown);
static_assert((int)zstd_error_corruption_detected == (int)::ZSTD_error_corruption_detected);
static_assert((int)zstd_error_checksum_wrong == (int)::ZSTD_error_checksum_wrong);
static_assert((int)zstd_error_dstsize_toosmall == (int)::ZSTD_error_dstSize_tooSmall);

bool zstd_is_error(size_t code)
{
	return ZSTD_isError(code);
}

enum zstd_error_code zstd_get_error_code(size_t code)
{
	return (enum zstd_error_code)ZSTD_getErrorCode(code);
}

size_t zstd_dctx_workspace_bound(void)
{
	return ZSTD_estimateDCtxSize();
}

struct zstd_dctx *zstd_init_dctx(void *workspace, size_t workspace_size)
{
	if (!workspace)
		return nullptr;
	return reinterpret_cast<struct zstd_dctx *>(ZSTD_initStaticDCtx(workspace, workspace_size));
}

size_t zstd_decompress_dctx(struct zstd_dctx *dctx, void *dst, size_t dst_capacity, const void *src,
			    size_t src_size)
{
	return ZSTD_decompressDCtx(reinterpret_cast<ZSTD_DCtx *>(dctx), dst, dst_capacity, src, src_size);
}

size_t zstd_find_frame_compressed_size(const void *src, size_t src_size)
{
	return ZSTD_findFrameCompressedSize(src, src_size);
}

size_t zstd_get_frame_header(struct zstd_frame_header *params, const void *src, size_t src_size)
{
	ZSTD_frameHeader h;
	size_t ret = ZSTD_getFrameHeader(&h, src, src_size);

	if (ret == 0) {
		params->frameContentSize = h.frameContentSize;
		params->windowSize = h.windowSize;
		params->blockSizeMax = h.blockSizeMax;
		params->frameType = h.frameType == ZSTD_skippableFrame ? zstd_skippable_frame : zstd_frame;
		params->headerSize = h.headerSize;
		params->dictID = h.dictID;
		params->checksumFlag = h.checksumFlag;
	}
	return ret;
}

size_t zstd_dstream_workspace_bound(size_t max_window_size)
{
	return ZSTD_estimateDStreamSize(max_window_size);
}

struct zstd_dstream *zstd_init_dstream(size_t max_window_size, void *workspace, size_t workspace_size)
{
	if (!workspace)
		return nullptr;
	ZSTD_DStream *ds = ZSTD_initStaticDStream(workspace, workspace_size);

	if (!ds)
		return nullptr;
	/*
	 * Frames asking for a larger window are refused rather than decoded.
	 * A small frame's window is its content size, which may be below the
	 * smallest limit the decoder takes.
	 */
	if (max_window_size < ((size_t)1 << ZSTD_WINDOWLOG_MIN))
		max_window_size = (size_t)1 << ZSTD_WINDOWLOG_MIN;
	if (ZSTD_isError(ZSTD_DCtx_setMaxWindowSize(ds, max_window_size)))
		return nullptr;
	return reinterpret_cast<struct zstd_dstream *>(ds);
}

size_t zstd_decompress_stream(struct zstd_dstream *dstream, struct zstd_out_buffer *output,
			      struct zstd_in_buffer *input)
{
	return ZSTD_decompressStream(reinterpret_cast<ZSTD_DStream *>(dstream),
				     reinterpret_cast<ZSTD_outBuffer *>(output),
				     reinterpret_cast<ZSTD_inBuffer *>(input));
}
