/* Random-number generators through the crypto API, and the shared default generator. */
#ifndef _CRYPTO_RNG_H
#define _CRYPTO_RNG_H

#include <crypto/algapi.h>
#include <vatok/crypto.h>

struct crypto_rng;

struct rng_alg {
	int (*generate)(struct crypto_rng *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int dlen);
	int (*seed)(struct crypto_rng *tfm, const u8 *seed, unsigned int slen);
	void (*set_ent)(struct crypto_rng *tfm, const u8 *data, unsigned int len);
	unsigned int seedsize;
	struct crypto_alg base;
};

struct crypto_rng {
	struct crypto_tfm base;
};

/* Largest seed an RNG may ask for. */
#define RNG_MAX_SEEDSIZE 512

extern const struct crypto_type crypto_rng_type;
extern struct crypto_rng *crypto_default_rng;

int crypto_register_rng(struct rng_alg *alg);
void crypto_unregister_rng(struct rng_alg *alg);
int crypto_register_rngs(struct rng_alg *algs, int count);
void crypto_unregister_rngs(struct rng_alg *algs, int count);

struct crypto_rng *crypto_alloc_rng(const char *alg_name, u32 type, u32 mask);
int crypto_rng_reset(struct crypto_rng *tfm, const u8 *seed, unsigned int slen);
int get_jent_random_bytes(u8 *buf, unsigned int len);
int crypto_get_default_rng(void);
void crypto_put_default_rng(void);
int crypto_del_default_rng(void);

static inline struct crypto_tfm *crypto_rng_tfm(struct crypto_rng *tfm)
{
	return &tfm->base;
}

static inline struct rng_alg *crypto_rng_alg(struct crypto_rng *tfm)
{
	return container_of(crypto_rng_tfm(tfm)->__crt_alg, struct rng_alg, base);
}

static inline void crypto_free_rng(struct crypto_rng *tfm)
{
	if (!IS_ERR_OR_NULL(tfm))
		crypto_destroy_tfm(tfm, crypto_rng_tfm(tfm));
}

static inline unsigned int crypto_rng_seedsize(struct crypto_rng *tfm)
{
	return crypto_rng_alg(tfm)->seedsize;
}

static inline int crypto_rng_generate(struct crypto_rng *tfm, const u8 *src, unsigned int slen, u8 *dst,
				      unsigned int dlen)
{
	return crypto_rng_alg(tfm)->generate(tfm, src, slen, dst, dlen);
}

static inline int crypto_rng_get_bytes(struct crypto_rng *tfm, u8 *rdata, unsigned int dlen)
{
	return crypto_rng_generate(tfm, nullptr, 0, rdata, dlen);
}

#endif
