/*
 * AEAD IV generators: a template that wraps an AEAD and makes the
 * per-message IV itself, the caller giving only a sequence number.
 */
#ifndef _CRYPTO_INTERNAL_GENIV_H
#define _CRYPTO_INTERNAL_GENIV_H

#include <crypto/aead.h>
#include <vatok/spinlock_types.h>

struct crypto_sync_skcipher;

struct aead_geniv_ctx {
	spinlock_t *lock;
	struct crypto_aead *child;
	struct crypto_sync_skcipher *sknull;
	u8 salt[] __attribute__((aligned(8)));
};

/* A filled, unregistered instance over the AEAD named in tb, or an error pointer. */
struct aead_instance *aead_geniv_alloc(struct crypto_template *tmpl, struct rtattr **tb);
int aead_init_geniv(struct crypto_aead *tfm);
void aead_exit_geniv(struct crypto_aead *tfm);

#endif
