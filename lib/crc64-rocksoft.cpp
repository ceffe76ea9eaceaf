/*
 * CRC-64 Rocksoft through the crypto API when a transform exists, with the
 * table-driven code as the fallback.
 */
#include <vatok/init.h>
#include <vatok/crc64.h>

#include "crc_transform.h"

static u64 rocksoft_generic(u64 crc, const unsigned char *buffer, size_t len)
{
	return crc64_rocksoft_generic(crc, buffer, len);
}

static int crc64_rocksoft_notify(struct notifier_block *self, unsigned long val, void *data);
static void crc64_rocksoft_rehash(struct work_struct *work);

static struct crc_transform<u64> crc64_rocksoft_x = {
	.alg_name = CRC64_ROCKSOFT_STRING,
	.generic = rocksoft_generic,
	.tfm = nullptr,
	.mutex = __MUTEX_INITIALIZER(crc64_rocksoft_x.mutex),
	.rehash_work = {},
	.nb = { .notifier_call = crc64_rocksoft_notify },
	.fallback = true,
};

static int crc64_rocksoft_notify(struct notifier_block *self, unsigned long val, void *data)
{
	return crc_transform_notify(&crc64_rocksoft_x, val, data);
}

static void crc64_rocksoft_rehash(struct work_struct *work)
{
	crc_transform_rehash(&crc64_rocksoft_x);
}

u64 crc64_rocksoft_update(u64 crc, const unsigned char *buffer, size_t len)
{
	return crc_transform_update(&crc64_rocksoft_x, crc, buffer, len);
}

u64 crc64_rocksoft(const unsigned char *buffer, size_t len)
{
	return crc64_rocksoft_update(0, buffer, len);
}

/* Start-up (initcall level 6): always succeeds. */
int crc64_rocksoft_mod_init(void)
{
	INIT_WORK(&crc64_rocksoft_x.rehash_work, crc64_rocksoft_rehash);
	crypto_register_notifier(&crc64_rocksoft_x.nb);
	crc64_rocksoft_rehash(&crc64_rocksoft_x.rehash_work);
	return 0;
}
device_initcall(crc64_rocksoft_mod_init);

void crc64_rocksoft_mod_fini(void)
{
	crc_transform_fini(&crc64_rocksoft_x);
}

int crc64_rocksoft_transform_show(char *buffer)
{
	return crc_transform_show(&crc64_rocksoft_x, buffer);
}
