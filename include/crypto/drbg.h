/*
 * The deterministic random bit generators: CTR_DRBG over AES with its
 * derivation function, Hash_DRBG and HMAC_DRBG, each with and without
 * prediction resistance, registered as "stdrng". The state record is
 * here so that tests can look at its seeding bookkeeping.
 */
#ifndef _CRYPTO_DRBG_H
#define _CRYPTO_DRBG_H

#include <crypto/hash.h>
#include <crypto/rng.h>
#include <crypto/skcipher.h>
#include <vatok/list.h>
#include <vatok/mutex.h>
#include <vatok/scatterlist.h>

typedef u32 drbg_flag_t;

#define DRBG_CTR ((drbg_flag_t)1 << 0)
#define DRBG_HMAC ((drbg_flag_t)1 << 1)
#define DRBG_HASH ((drbg_flag_t)1 << 2)
#define DRBG_TYPE_MASK (DRBG_CTR | DRBG_HMAC | DRBG_HASH)
#define DRBG_STRENGTH128 ((drbg_flag_t)1 << 3)
#define DRBG_STRENGTH192 ((drbg_flag_t)1 << 4)
#define DRBG_STRENGTH256 ((drbg_flag_t)1 << 5)

/* One piece of input; inputs are lists of pieces taken as their concatenation. */
struct drbg_string {
	const unsigned char *buf;
	size_t len;
	struct list_head list;
};

static inline void drbg_string_fill(struct drbg_string *string, const unsigned char *buf, size_t len)
{
	string->buf = buf;
	string->len = len;
	INIT_LIST_HEAD(&string->list);
}

struct drbg_core {
	drbg_flag_t flags;
	u8 statelen;
	u8 blocklen_bytes;
	char cra_name[CRYPTO_MAX_ALG_NAME];
	char backend_cra_name[CRYPTO_MAX_ALG_NAME];
};

struct drbg_state;

struct drbg_state_ops {
	int (*update)(struct drbg_state *drbg, struct list_head *seed, int reseed);
	int (*generate)(struct drbg_state *drbg, unsigned char *buf, unsigned int buflen,
			struct list_head *addtl);
	int (*crypto_init)(struct drbg_state *drbg);
	int (*crypto_fini)(struct drbg_state *drbg);
};

enum drbg_seed_state {
	DRBG_SEED_STATE_UNSEEDED,
	DRBG_SEED_STATE_PARTIAL,
	DRBG_SEED_STATE_FULL,
};

struct drbg_state {
	struct mutex *drbg_mutex;
	unsigned char *V;
	unsigned char *Vbuf;
	unsigned char *C;
	unsigned char *Cbuf;
	size_t reseed_ctr;
	size_t reseed_threshold;
	unsigned char *scratchpad;
	unsigned char *scratchpadbuf;
	void *priv_data;
	struct crypto_skcipher *ctr_handle;
	struct skcipher_request *ctr_req;
	unsigned char *outscratchpadbuf;
	unsigned char *outscratchpad;
	struct crypto_wait ctr_wait;
	struct scatterlist sg_in, sg_out;
	enum drbg_seed_state seeded;
	unsigned long last_seed_time;
	bool pr;
	bool fips_primed;
	unsigned char *prev;
	struct crypto_rng *jent;
	const struct drbg_state_ops *d_ops;
	const struct drbg_core *core;
	struct drbg_string test_data;
};

/* Longest additional input or personalization string: 2^35 bytes. */
#define DRBG_MAX_ADDTL ((size_t)1 << 35)
/* Largest output of one generate step; longer requests are cut into such slices. */
#define DRBG_MAX_REQUEST_BYTES 65536
#define DRBG_MAX_REQUESTS ((size_t)1 << 20)
#define DRBG_PARTIAL_RESEED_THRESHOLD 50
/* A fully seeded generator without prediction resistance reseeds after this. */
#define DRBG_RESEED_INTERVAL_SECS 300
#define DRBG_OUTSCRATCHLEN 256

extern const struct drbg_core drbg_cores[11];

static inline size_t drbg_sec_strength(drbg_flag_t flags)
{
	switch (flags & (DRBG_STRENGTH128 | DRBG_STRENGTH192 | DRBG_STRENGTH256)) {
	case DRBG_STRENGTH128:
		return 16;
	case DRBG_STRENGTH192:
		return 24;
	default:
		return 32;
	}
}

int drbg_init(void);
void drbg_exit(void);

#endif
