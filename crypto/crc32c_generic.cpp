/*
 * "crc32c-generic": CRC-32C (Castagnoli) as a synchronous hash over the
 * library's bit-reflected update. The optional 4-byte key replaces the
 * starting value; without one the result is the standard CRC-32C.
 */
#include <crypto/hash.h>
#include <vatok/crc32.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/unaligned.h>

namespace {

struct chksum_ctx {
	u32 key;
};

struct chksum_desc_ctx {
	u32 crc;
};

int crc32c_cra_init(struct crypto_tfm *tfm)
{
	static_cast<struct chksum_ctx *>(crypto_tfm_ctx(tfm))->key = ~0u;
	return 0;
}

int chksum_setkey(struct crypto_shash *tfm, const u8 *key, unsigned int keylen)
{
	if (keylen != sizeof(u32))
		return -EINVAL;
	static_cast<struct chksum_ctx *>(crypto_shash_ctx(tfm))->key = get_unaligned_le32(key);
	return 0;
}

struct chksum_desc_ctx *state_of(struct shash_desc *desc)
{
	return static_cast<struct chksum_desc_ctx *>(shash_desc_ctx(desc));
}

u32 key_of(struct shash_desc *desc)
{
	return static_cast<struct chksum_ctx *>(crypto_shash_ctx(desc->tfm))->key;
}

int chksum_init(struct shash_desc *desc)
{
	state_of(desc)->crc = key_of(desc);
	return 0;
}

int chksum_update(struct shash_desc *desc, const u8 *data, unsigned int length)
{
	state_of(desc)->crc = __crc32c_le_base(state_of(desc)->crc, data, length);
	return 0;
}

int chksum_final(struct shash_desc *desc, u8 *out)
{
	put_unaligned_le32(~state_of(desc)->crc, out);
	return 0;
}

int chksum_finup(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	put_unaligned_le32(~__crc32c_le_base(state_of(desc)->crc, data, len), out);
	return 0;
}

int chksum_digest(struct shash_desc *desc, const u8 *data, unsigned int length, u8 *out)
{
	put_unaligned_le32(~__crc32c_le_base(key_of(desc), data, length), out);
	return 0;
}

constinit struct shash_alg alg = {
	.init = chksum_init,
	.update = chksum_update,
	.final = chksum_final,
	.finup = chksum_finup,
	.digest = chksum_digest,
	.setkey = chksum_setkey,
	.descsize = sizeof(struct chksum_desc_ctx),
	.halg = {
		.digestsize = 4,
		.base = {
			.cra_flags = CRA_F_OPTIONAL_KEY,
			.cra_blocksize = 1,
			.cra_ctxsize = sizeof(struct chksum_ctx),
			.cra_priority = 100,
			.cra_name = "crc32c",
			.cra_driver_name = "crc32c-generic",
			.cra_init = crc32c_cra_init,
		},
	},
};

} // namespace

int __init crc32c_mod_init(void)
{
	return crypto_register_shash(&alg);
}

void crc32c_mod_fini(void)
{
	crypto_unregister_shash(&alg);
}

subsys_initcall(crc32c_mod_init);
