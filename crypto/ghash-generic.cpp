/*
 * "ghash-generic": GHASH over a 4 KiB table of the key H, in GCM's bit
 * order. A partial block stays XORed into the running value and is
 * multiplied in when the block completes or at final (as zero padding).
 */
#include <crypto/fips_algs.h>
#include <crypto/ghash.h>
#include <crypto/hash.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

struct ghash_ctx *ctx_of(struct crypto_shash *tfm)
{
	return static_cast<struct ghash_ctx *>(crypto_shash_ctx(tfm));
}

struct ghash_desc_ctx *dctx_of(struct shash_desc *desc)
{
	return static_cast<struct ghash_desc_ctx *>(shash_desc_ctx(desc));
}

int ghash_init(struct shash_desc *desc)
{
	memset(dctx_of(desc), 0, sizeof(struct ghash_desc_ctx));
	return 0;
}

int ghash_setkey(struct crypto_shash *tfm, const u8 *key, unsigned int keylen)
{
	struct ghash_ctx *ctx = ctx_of(tfm);
	be128 k;

	if (keylen != GHASH_BLOCK_SIZE)
		return -EINVAL;
	if (ctx->gf128)
		kfree_sensitive(ctx->gf128);

	static_assert(sizeof(k) == GHASH_BLOCK_SIZE);
	memcpy(&k, key, GHASH_BLOCK_SIZE);
	ctx->gf128 = gf128mul_init_4k_lle(&k);
	memzero_explicit(&k, GHASH_BLOCK_SIZE);
	if (!ctx->gf128)
		return -ENOMEM;
	return 0;
}

void mul_h(u8 *buffer, const struct gf128mul_4k *t)
{
	gf128mul_4k_lle(reinterpret_cast<be128 *>(buffer), t);
}

int ghash_update(struct shash_desc *desc, const u8 *src, unsigned int srclen)
{
	struct ghash_desc_ctx *dctx = dctx_of(desc);
	struct ghash_ctx *ctx = ctx_of(desc->tfm);
	u8 *dst = dctx->buffer;

	if (dctx->bytes) {
		unsigned int n = min(srclen, dctx->bytes);
		u8 *pos = dst + (GHASH_BLOCK_SIZE - dctx->bytes);

		dctx->bytes -= n;
		srclen -= n;
		while (n--)
			*pos++ ^= *src++;
		if (!dctx->bytes)
			mul_h(dst, ctx->gf128);
	}
	while (srclen >= GHASH_BLOCK_SIZE) {
		for (int i = 0; i < GHASH_BLOCK_SIZE; i++)
			dst[i] ^= src[i];
		mul_h(dst, ctx->gf128);
		src += GHASH_BLOCK_SIZE;
		srclen -= GHASH_BLOCK_SIZE;
	}
	if (srclen) {
		dctx->bytes = GHASH_BLOCK_SIZE - srclen;
		while (srclen--)
			*dst++ ^= *src++;
	}
	return 0;
}

int ghash_final(struct shash_desc *desc, u8 *dst)
{
	struct ghash_desc_ctx *dctx = dctx_of(desc);

	if (dctx->bytes)
		mul_h(dctx->buffer, ctx_of(desc->tfm)->gf128);
	dctx->bytes = 0;
	memcpy(dst, dctx->buffer, GHASH_BLOCK_SIZE);
	return 0;
}

void ghash_exit_tfm(struct crypto_shash *tfm)
{
	struct ghash_ctx *ctx = ctx_of(tfm);

	if (ctx->gf128)
		kfree_sensitive(ctx->gf128);
}

constinit struct shash_alg ghash_alg = {
	.init = ghash_init,
	.update = ghash_update,
	.final = ghash_final,
	.setkey = ghash_setkey,
	.exit_tfm = ghash_exit_tfm,
	.descsize = sizeof(struct ghash_desc_ctx),
	.halg = {
		.digestsize = GHASH_DIGEST_SIZE,
		.base = {
			.cra_blocksize = GHASH_BLOCK_SIZE,
			.cra_ctxsize = sizeof(struct ghash_ctx),
			.cra_priority = 100,
			.cra_name = "ghash",
			.cra_driver_name = "ghash-generic",
		},
	},
};

} // namespace

int ghash_mod_init(void)
{
	int err = crypto_register_shash(&ghash_alg);

	if (!err && fips_enabled)
		pr_notice("alg: %s (%s) outside of gcm is registered as a non-approved service\n",
			  ghash_alg.base.cra_driver_name, ghash_alg.base.cra_name);
	return err;
}

void ghash_mod_exit(void)
{
	crypto_unregister_shash(&ghash_alg);
}
