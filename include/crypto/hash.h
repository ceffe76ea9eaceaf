/*
 * Synchronous hash transforms of the crypto API: the part of its interface
 * that library code calls. The crypto core implements them.
 */
#ifndef _CRYPTO_HASH_H
#define _CRYPTO_HASH_H

#include <vatok/types.h>

struct crypto_tfm;
struct crypto_shash;

/*
 * A hash operation in progress: the transform, followed by the algorithm's
 * context (crypto_shash_descsize() bytes).
 */
struct shash_desc {
	struct crypto_shash *tfm;
	void *__ctx[] __attribute__((aligned(8)));
};

#define HASH_MAX_DESCSIZE (sizeof(struct shash_desc) + 360)

/* A descriptor with room for any algorithm's context, on the stack. */
#define SHASH_DESC_ON_STACK(shash, ctx)                                              \
	char __##shash##_desc[HASH_MAX_DESCSIZE] __attribute__((aligned(8))) = {}; \
	struct shash_desc *shash = reinterpret_cast<struct shash_desc *>(__##shash##_desc)

/* The highest-priority implementation of alg_name, or an error pointer. */
struct crypto_shash *crypto_alloc_shash(const char *alg_name, u32 type, u32 mask);
struct crypto_tfm *crypto_shash_tfm(struct crypto_shash *tfm);
void crypto_destroy_tfm(void *mem, struct crypto_tfm *tfm);
unsigned int crypto_shash_descsize(struct crypto_shash *tfm);
unsigned int crypto_shash_digestsize(struct crypto_shash *tfm);
const char *crypto_shash_driver_name(struct crypto_shash *tfm);

int crypto_shash_init(struct shash_desc *desc);
int crypto_shash_update(struct shash_desc *desc, const u8 *data, unsigned int len);
int crypto_shash_final(struct shash_desc *desc, u8 *out);

static inline void crypto_free_shash(struct crypto_shash *tfm)
{
	if (tfm)
		crypto_destroy_tfm(tfm, crypto_shash_tfm(tfm));
}

static inline void *shash_desc_ctx(struct shash_desc *desc)
{
	return desc->__ctx;
}

#endif
