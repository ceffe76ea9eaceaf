/*
 * "crc64-rocksoft-generic": the 64-bit Rocksoft CRC of NVMe protection
 * information as a synchronous hash. The library routine complements on
 * entry and exit, so chained updates compose.
 */
#include <crypto/hash.h>
#include <vatok/crc64.h>
#include <vatok/init.h>
#include <vatok/unaligned.h>

namespace {

u64 *state_of(struct shash_desc *desc)
{
	return static_cast<u64 *>(shash_desc_ctx(desc));
}

int chksum_init(struct shash_desc *desc)
{
	*state_of(desc) = 0;
	return 0;
}

int chksum_update(struct shash_desc *desc, const u8 *data, unsigned int length)
{
	*state_of(desc) = crc64_rocksoft_generic(*state_of(desc), data, length);
	return 0;
}

int chksum_final(struct shash_desc *desc, u8 *out)
{
	put_unaligned_le64(*state_of(desc), out);
	return 0;
}

int chksum_finup(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *out)
{
	put_unaligned_le64(crc64_rocksoft_generic(*state_of(desc), data, len), out);
	return 0;
}

int chksum_digest(struct shash_desc *desc, const u8 *data, unsigned int length, u8 *out)
{
	put_unaligned_le64(crc64_rocksoft_generic(0, data, length), out);
	return 0;
}

constinit struct shash_alg alg = {
	.init = chksum_init,
	.update = chksum_update,
	.final = chksum_final,
	.finup = chksum_finup,
	.digest = chksum_digest,
	.descsize = sizeof(u64),
	.halg = {
		.digestsize = sizeof(u64),
		.base = {
			.cra_blocksize = 1,
			.cra_priority = 200,
			.cra_name = "crc64-rocksoft",
			.cra_driver_name = "crc64-rocksoft-generic",
		},
	},
};

} // namespace

int __init crc64_rocksoft_init(void)
{
	return crypto_register_shash(&alg);
}

void crc64_rocksoft_exit(void)
{
	crypto_unregister_shash(&alg);
}

device_initcall(crc64_rocksoft_init);
