/*
 * "crct10dif-generic": the T10 DIF guard-tag CRC as a synchronous hash
 * over the library's table-driven routine; the 16-bit result is written in
 * the processor's byte order.
 */
#include <crypto/hash.h>
#include <vatok/crc-t10dif.h>
#include <vatok/init.h>

namespace {

struct chksum_desc_ctx {
	u16 crc;
};

struct chksum_desc_ctx *state_of(struct shash_desc *desc)
{
	return static_cast<struct chksum_desc_ctx *>(shash_desc_ctx(desc));
}

void put_crc(u16 crc, u8 *out)
{
	memcpy(out, &crc, sizeof(crc));
}

int chksum_init(struct shash_desc *desc)
{
	state_of(desc)->crc = 0;
	return 0;
}

int chksum_update(struct shash_desc *desc, const u8 *data, unsigned int length)
{
	state_of(desc)->crc = crc_t10dif_generic(state_of(desc)->crc, data, length);
	return 0;
}

int chksum_final(struct shash_desc *desc, u8 *out)
{
	put_crc(state_of(desc)->crc, out);
	return 0;
}

int chksum_finup(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	put_crc(crc_t10dif_generic(state_of(desc)->crc, data, len), out);
	return 0;
}

int chksum_digest(struct shash_desc *desc, const u8 *data, unsigned int length, u8 *out)
{
	put_crc(crc_t10dif_generic(0, data, length), out);
	return 0;
}

constinit struct shash_alg alg = {
	.init = chksum_init,
	.update = chksum_update,
	.final = chksum_final,
	.finup = chksum_finup,
	.digest = chksum_digest,
	.descsize = sizeof(struct chksum_desc_ctx),
	.halg = {
		.digestsize = 2,
		.base = {
			.cra_blocksize = 1,
			.cra_priority = 100,
			.cra_name = "crct10dif",
			.cra_driver_name = "crct10dif-generic",
		},
	},
};

} // namespace

int __init crct10dif_mod_init(void)
{
	return crypto_register_shash(&alg);
}

void crct10dif_mod_fini(void)
{
	crypto_unregister_shash(&alg);
}

subsys_initcall(crct10dif_mod_init);
