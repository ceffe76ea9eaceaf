/*
 * "sha1-generic": SHA-1 as a synchronous hash over the library's block
 * function. Whole blocks are compressed from the caller's data; the
 * schedule workspace is wiped once per call.
 */
#include <crypto/fips_algs.h>
#include <crypto/hash.h>
#include <crypto/sha1.h>
#include <vatok/fips.h>
#include <vatok/printk.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>

namespace {

int sha1_base_init(struct shash_desc *desc)
{
	struct sha1_state *sctx = static_cast<struct sha1_state *>(shash_desc_ctx(desc));

	sha1_init(sctx->state);
	sctx->count = 0;
	return 0;
}

void sha1_generic_block_fn(struct sha1_state *sst, const u8 *src, int blocks)
{
	u32 temp[SHA1_WORKSPACE_WORDS];

	while (blocks--) {
		sha1_transform(sst->state, src, temp);
		src += SHA1_BLOCK_SIZE;
	}
	memzero_explicit(temp, sizeof(temp));
}

void sha1_base_do_update(struct sha1_state *sctx, const u8 *data, unsigned int len)
{
	unsigned int partial = sctx->count % SHA1_BLOCK_SIZE;

	sctx->count += len;
	if (partial + len >= SHA1_BLOCK_SIZE) {
		if (partial) {
			unsigned int fill = SHA1_BLOCK_SIZE - partial;

			memcpy(sctx->buffer + partial, data, fill);
			data += fill;
			len -= fill;
			sha1_generic_block_fn(sctx, sctx->buffer, 1);
		}
		int blocks = len / SHA1_BLOCK_SIZE;
		sha1_generic_block_fn(sctx, data, blocks);
		data += blocks * SHA1_BLOCK_SIZE;
		len %= SHA1_BLOCK_SIZE;
		partial = 0;
	}
	if (len)
		memcpy(sctx->buffer + partial, data, len);
}

int sha1_final(struct shash_desc *desc, u8 *out)
{
	struct sha1_state *sctx = static_cast<struct sha1_state *>(shash_desc_ctx(desc));
	const unsigned int bit_offset = SHA1_BLOCK_SIZE - sizeof(u64);
	unsigned int partial = sctx->count % SHA1_BLOCK_SIZE;

	sctx->buffer[partial++] = 0x80;
	if (partial > bit_offset) {
		memset(sctx->buffer + partial, 0, SHA1_BLOCK_SIZE - partial);
		partial = 0;
		sha1_generic_block_fn(sctx, sctx->buffer, 1);
	}
	memset(sctx->buffer + partial, 0, bit_offset - partial);
	put_unaligned_be64(sctx->count << 3, sctx->buffer + bit_offset);
	sha1_generic_block_fn(sctx, sctx->buffer, 1);

	for (int i = 0; i < SHA1_DIGEST_SIZE / 4; i++)
		put_unaligned_be32(sctx->state[i], out + 4 * i);
	memzero_explicit(sctx, sizeof(*sctx));
	return 0;
}

} // namespace

int crypto_sha1_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	sha1_base_do_update(static_cast<struct sha1_state *>(shash_desc_ctx(desc)), data, len);
	return 0;
}

int crypto_sha1_finup(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	crypto_sha1_update(desc, data, len);
	return sha1_final(desc, out);
}

namespace {

constinit struct shash_alg alg = {
	.init = sha1_base_init,
	.update = crypto_sha1_update,
	.final = sha1_final,
	.finup = crypto_sha1_finup,
	.descsize = sizeof(struct sha1_state),
	.halg = {
		.digestsize = SHA1_DIGEST_SIZE,
		.base = {
			.cra_blocksize = SHA1_BLOCK_SIZE,
			.cra_priority = 100,
			.cra_name = "sha1",
			.cra_driver_name = "sha1-generic",
		},
	},
};

} // namespace

int sha1_generic_mod_init(void)
{
	int err = crypto_register_shash(&alg);

	if (!err && fips_enabled)
		pr_notice("alg: %s (%s) is registered as an approved service\n", alg.base.cra_driver_name,
			  alg.base.cra_name);
	return err;
}

void sha1_generic_mod_fini(void)
{
	crypto_unregister_shash(&alg);
}
