/*
 * CRC-32C through the crypto API only, so that an accelerated
 * implementation is used wherever one is registered.
 */
#include <vatok/init.h>
#include <crypto/hash.h>
#include <vatok/bug.h>
#include <vatok/crc32c.h>
#include <vatok/err.h>

static struct crypto_shash *tfm;

u32 crc32c(u32 crc, const void *address, unsigned int length)
{
	/* The descriptor: the transform, then the CRC state as the algorithm's context. */
	alignas(8) u8 space[sizeof(struct shash_desc) + sizeof(u32)];
	struct shash_desc *desc = reinterpret_cast<struct shash_desc *>(space);
	u32 *state = static_cast<u32 *>(shash_desc_ctx(desc));
	int err;

	/* Calls before a successful start-up are a caller's bug. */
	BUG_ON(!tfm);
	desc->tfm = tfm;
	*state = crc;
	err = crypto_shash_update(desc, static_cast<const u8 *>(address), length);
	BUG_ON(err);
	return *state;
}

const char *crc32c_impl(void)
{
	return crypto_shash_driver_name(tfm);
}

/* Start-up (initcall level 6): the allocation's failure is the result. */
int libcrc32c_mod_init(void)
{
	struct crypto_shash *t = crypto_alloc_shash("crc32c", 0, 0);

	if (IS_ERR(t))
		return PTR_ERR(t);
	tfm = t;
	return 0;
}
device_initcall(libcrc32c_mod_init);

void libcrc32c_mod_fini(void)
{
	crypto_free_shash(tfm);
	tfm = nullptr;
}
