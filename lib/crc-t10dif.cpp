/*
 * CRC-16 T10 DIF: the table-driven generic code, and the entry points that
 * go through the crypto API so that an accelerated implementation is used
 * once one is registered.
 */
#include <vatok/init.h>
#include <vatok/crc-t10dif.h>

#include "crc_tables.h"
#include "crc_transform.h"

static constexpr auto t10dif_table = crc_tables::normal<u16, 16>(0x8bb7);

u16 crc_t10dif_generic(u16 crc, const unsigned char *buffer, size_t len)
{
	while (len--)
		crc = (u16)(crc << 8) ^ t10dif_table.v[((crc >> 8) ^ *buffer++) & 0xff];
	return crc;
}

static int crc_t10dif_notify(struct notifier_block *self, unsigned long val, void *data);
static void crc_t10dif_rehash(struct work_struct *work);

static struct crc_transform<u16> crct10dif = {
	.alg_name = CRC_T10DIF_STRING,
	.generic = crc_t10dif_generic,
	.tfm = nullptr,
	.mutex = __MUTEX_INITIALIZER(crct10dif.mutex),
	.rehash_work = {},
	.nb = { .notifier_call = crc_t10dif_notify },
	.fallback = true,
};

static int crc_t10dif_notify(struct notifier_block *self, unsigned long val, void *data)
{
	return crc_transform_notify(&crct10dif, val, data);
}

static void crc_t10dif_rehash(struct work_struct *work)
{
	crc_transform_rehash(&crct10dif);
}

u16 crc_t10dif_update(u16 crc, const unsigned char *buffer, size_t len)
{
	return crc_transform_update(&crct10dif, crc, buffer, len);
}

u16 crc_t10dif(const unsigned char *buffer, size_t len)
{
	return crc_t10dif_update(0, buffer, len);
}

/* Start-up (initcall level 6): always succeeds; the generic code serves until a transform exists. */
int crc_t10dif_mod_init(void)
{
	INIT_WORK(&crct10dif.rehash_work, crc_t10dif_rehash);
	crypto_register_notifier(&crct10dif.nb);
	crc_t10dif_rehash(&crct10dif.rehash_work);
	return 0;
}
device_initcall(crc_t10dif_mod_init);

void crc_t10dif_mod_fini(void)
{
	crc_transform_fini(&crct10dif);
}

/* The read-only "transform" parameter: the driver in use, or "fallback". */
int crc_t10dif_transform_show(char *buffer)
{
	return crc_transform_show(&crct10dif, buffer);
}
