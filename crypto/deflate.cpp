/*
 * Deflate compressors over zlib: "deflate" as a legacy compressor and as a
 * software compressor (raw deflate with a 2 KiB window), and
 * "zlib-deflate" (zlib's wrapped stream with a 32 KiB window). Each
 * context owns one compression and one decompression stream whose working
 * spaces are allocated up front, sized for the largest parameters, so the
 * operations themselves never allocate and may run under the software
 * compressors' scratch lock. Streams are reset before every operation: no
 * history carries over from one call to the next.
 */
#include <crypto/acompress.h>
#include <crypto/internal.h>
#include <vatok/crypto.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/zlib.h>

namespace {

/* Raw deflate: a 2 KiB window and no header or checksum. */
constexpr int DEFLATE_DEF_LEVEL = Z_DEFAULT_COMPRESSION;
constexpr int DEFLATE_DEF_WINBITS = 11;
constexpr int DEFLATE_DEF_MEMLEVEL = MAX_MEM_LEVEL - 1;

/* The zlib-wrapped stream: header, Adler-32 trailer, 32 KiB window. */
constexpr int ZLIB_DEFLATE_LEVEL = 3;

struct deflate_ctx {
	struct z_stream_s comp_stream;
	struct z_stream_s decomp_stream;
};

/* Format 0 is raw deflate, format 1 the zlib stream. */
int deflate_comp_init(struct deflate_ctx *ctx, int format)
{
	struct z_stream_s *stream = &ctx->comp_stream;
	int ret;

	/* The largest window and memory level, whatever the format. */
	stream->workspace = vzalloc(zlib_deflate_workspacesize(MAX_WBITS, DEFLATE_DEF_MEMLEVEL));
	if (!stream->workspace)
		return -ENOMEM;
	if (format)
		ret = zlib_deflateInit2(stream, ZLIB_DEFLATE_LEVEL, Z_DEFLATED, MAX_WBITS, DEFLATE_DEF_MEMLEVEL,
					Z_DEFAULT_STRATEGY);
	else
		ret = zlib_deflateInit2(stream, DEFLATE_DEF_LEVEL, Z_DEFLATED, -DEFLATE_DEF_WINBITS,
					DEFLATE_DEF_MEMLEVEL, Z_DEFAULT_STRATEGY);
	if (ret != Z_OK) {
		vfree(stream->workspace);
		stream->workspace = nullptr;
		return -EINVAL;
	}
	return 0;
}

int deflate_decomp_init(struct deflate_ctx *ctx, int format)
{
	struct z_stream_s *stream = &ctx->decomp_stream;

	stream->workspace = vzalloc(zlib_inflate_workspacesize());
	if (!stream->workspace)
		return -ENOMEM;
	if (zlib_inflateInit2(stream, format ? MAX_WBITS : -DEFLATE_DEF_WINBITS) != Z_OK) {
		vfree(stream->workspace);
		stream->workspace = nullptr;
		return -EINVAL;
	}
	return 0;
}

void deflate_comp_exit(struct deflate_ctx *ctx)
{
	(void)zlib_deflateEnd(&ctx->comp_stream);
	vfree(ctx->comp_stream.workspace);
	ctx->comp_stream.workspace = nullptr;
}

void deflate_decomp_exit(struct deflate_ctx *ctx)
{
	(void)zlib_inflateEnd(&ctx->decomp_stream);
	vfree(ctx->decomp_stream.workspace);
	ctx->decomp_stream.workspace = nullptr;
}

int __deflate_init(void *ctx, int format)
{
	int ret = deflate_comp_init((struct deflate_ctx *)ctx, format);

	if (ret)
		return ret;
	ret = deflate_decomp_init((struct deflate_ctx *)ctx, format);
	if (ret)
		deflate_comp_exit((struct deflate_ctx *)ctx);
	return ret;
}

void *gen_deflate_alloc_ctx(struct crypto_scomp *tfm, int format)
{
	struct deflate_ctx *ctx = (struct deflate_ctx *)kzalloc(sizeof(*ctx), GFP_KERNEL);

	if (!ctx)
		return ERR_PTR(-ENOMEM);
	int ret = __deflate_init(ctx, format);
	if (ret) {
		kfree(ctx);
		return ERR_PTR(ret);
	}
	return ctx;
}

void *deflate_alloc_ctx(struct crypto_scomp *tfm)
{
	return gen_deflate_alloc_ctx(tfm, 0);
}

void *zlib_deflate_alloc_ctx(struct crypto_scomp *tfm)
{
	return gen_deflate_alloc_ctx(tfm, 1);
}

int deflate_init(struct crypto_tfm *tfm)
{
	return __deflate_init(crypto_tfm_ctx(tfm), 0);
}

void __deflate_exit(void *ctx)
{
	deflate_comp_exit((struct deflate_ctx *)ctx);
	deflate_decomp_exit((struct deflate_ctx *)ctx);
}

void deflate_free_ctx(struct crypto_scomp *tfm, void *ctx)
{
	__deflate_exit(ctx);
	kfree_sensitive(ctx);
}

void deflate_exit(struct crypto_tfm *tfm)
{
	__deflate_exit(crypto_tfm_ctx(tfm));
}

int __deflate_compress(const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen, void *ctx)
{
	struct z_stream_s *stream = &((struct deflate_ctx *)ctx)->comp_stream;

	if (zlib_deflateReset(stream) != Z_OK)
		return -EINVAL;
	stream->next_in = src;
	stream->avail_in = slen;
	stream->next_out = dst;
	stream->avail_out = *dlen;
	/* Anything short of the whole stream, a full destination included, is a failure. */
	if (zlib_deflate(stream, Z_FINISH) != Z_STREAM_END)
		return -EINVAL;
	*dlen = (unsigned int)stream->total_out;
	return 0;
}

int deflate_compress(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	return __deflate_compress(src, slen, dst, dlen, crypto_tfm_ctx(tfm));
}

int deflate_scompress(struct crypto_scomp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen,
		      void *ctx)
{
	return __deflate_compress(src, slen, dst, dlen, ctx);
}

int __deflate_decompress(const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen, void *ctx)
{
	struct z_stream_s *stream = &((struct deflate_ctx *)ctx)->decomp_stream;
	int ret;

	if (zlib_inflateReset(stream) != Z_OK)
		return -EINVAL;
	stream->next_in = src;
	stream->avail_in = slen;
	stream->next_out = dst;
	stream->avail_out = *dlen;
	/*
	 * zlib ends a raw stream within the stream's own bytes: no zero byte
	 * is fed behind the data to finish it, since that could only complete
	 * a cut stream whose missing bits happen to be zero (a cut at a symbol
	 * boundary of a fixed-code block), turning truncation into a short
	 * result reported as success.
	 */
	ret = zlib_inflate(stream, Z_SYNC_FLUSH);
	if (ret != Z_STREAM_END)
		return -EINVAL;
	*dlen = (unsigned int)stream->total_out;
	return 0;
}

int deflate_decompress(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	return __deflate_decompress(src, slen, dst, dlen, crypto_tfm_ctx(tfm));
}

int deflate_sdecompress(struct crypto_scomp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen,
			void *ctx)
{
	return __deflate_decompress(src, slen, dst, dlen, ctx);
}

constinit struct crypto_alg alg = {
	.cra_flags = CRA_TYPE_COMPRESS,
	.cra_ctxsize = sizeof(struct deflate_ctx),
	.cra_name = "deflate",
	.cra_driver_name = "deflate-generic",
	.cra_u = { .compress = { .coa_compress = deflate_compress, .coa_decompress = deflate_decompress } },
	.cra_init = deflate_init,
	.cra_exit = deflate_exit,
};

constinit struct scomp_alg scomp[] = {
	{
		.alloc_ctx = deflate_alloc_ctx,
		.free_ctx = deflate_free_ctx,
		.compress = deflate_scompress,
		.decompress = deflate_sdecompress,
		.base = {
			.cra_name = "deflate",
			.cra_driver_name = "deflate-scomp",
		},
	},
	{
		.alloc_ctx = zlib_deflate_alloc_ctx,
		.free_ctx = deflate_free_ctx,
		.compress = deflate_scompress,
		.decompress = deflate_sdecompress,
		.base = {
			.cra_name = "zlib-deflate",
			.cra_driver_name = "zlib-deflate-scomp",
		},
	},
};

} // namespace

int __init deflate_mod_init(void)
{
	int ret = crypto_register_alg(&alg);

	if (ret)
		return ret;
	ret = crypto_register_scomps(scomp, ARRAY_SIZE(scomp));
	if (ret) {
		crypto_unregister_alg(&alg);
		return ret;
	}
	return 0;
}

void deflate_mod_fini(void)
{
	crypto_unregister_alg(&alg);
	crypto_unregister_scomps(scomp, ARRAY_SIZE(scomp));
}

subsys_initcall(deflate_mod_init);
