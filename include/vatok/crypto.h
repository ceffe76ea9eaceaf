/*
 * The crypto API as every user sees it: algorithm records and their flags,
 * the common part of transforms, asynchronous requests and the waiting
 * helper, single-block ciphers and legacy compressors, and the notifier
 * chain that announces algorithm events.
 */
#ifndef _VATOK_CRYPTO_H
#define _VATOK_CRYPTO_H

#include <vatok/completion.h>
#include <vatok/err.h>
#include <vatok/list.h>
#include <vatok/notifier.h>
#include <vatok/refcount.h>
#include <vatok/types.h>

#define CRYPTO_MAX_ALG_NAME 128

/* Type codes, bits 0-3 of cra_flags. */
#define CRA_TYPE_MASK 0x0000000f
#define CRA_TYPE_CIPHER 0x00000001
#define CRA_TYPE_COMPRESS 0x00000002
#define CRA_TYPE_AEAD 0x00000003
#define CRA_TYPE_SKCIPHER 0x00000005
#define CRA_TYPE_KPP 0x00000008
#define CRA_TYPE_ACOMPRESS 0x0000000a
#define CRA_TYPE_SCOMPRESS 0x0000000b
#define CRA_TYPE_RNG 0x0000000c
#define CRA_TYPE_AKCIPHER 0x0000000d
#define CRA_TYPE_SHASH 0x0000000e
#define CRA_TYPE_AHASH 0x0000000f
/* The asynchronous hash and compression frontends also match 0xe and 0xb. */
#define CRA_TYPE_HASH_MASK 0x0000000e
#define CRA_TYPE_ACOMPRESS_MASK 0x0000000e

/* Flags above the type code. */
#define CRA_F_LARVAL 0x00000010
#define CRA_F_DEAD 0x00000020
#define CRA_F_DYING 0x00000040
#define CRA_F_ASYNC 0x00000080
#define CRA_F_NEED_FALLBACK 0x00000100
#define CRA_F_TESTED 0x00000400
#define CRA_F_INSTANCE 0x00000800
#define CRA_F_INTERNAL 0x00002000
#define CRA_F_OPTIONAL_KEY 0x00004000
#define CRA_F_NOLOAD 0x00008000
#define CRA_F_ALLOCATES_MEMORY 0x00010000
#define CRA_F_FIPS_INTERNAL 0x00020000
/* What a template instance inherits from the algorithms it is built on. */
#define CRA_F_INHERITED (CRA_F_ASYNC | CRA_F_NEED_FALLBACK | CRA_F_ALLOCATES_MEMORY)

/* Transform flags. */
#define CRT_F_NEED_KEY 0x00000001
#define CRT_F_REQ_MASK 0x000fff00
#define CRT_F_REQ_FORBID_WEAK_KEYS 0x00000100
#define CRT_F_REQ_MAY_SLEEP 0x00000200
#define CRT_F_REQ_MAY_BACKLOG 0x00000400

/* Events on crypto_chain. */
#define CRA_MSG_REQUEST 0
#define CRA_MSG_REGISTER 1
#define CRA_MSG_LOADED 2

/* Largest block and alignment mask a single-block cipher may have. */
#define MAX_CIPHER_BLOCKSIZE 16
#define MAX_CIPHER_ALIGNMASK 15

struct crypto_tfm;
struct crypto_type;
struct module;

struct crypto_async_request;
typedef void (*crypto_completion_t)(struct crypto_async_request *req, int err);

/* The head of every asynchronous request. */
struct crypto_async_request {
	struct list_head list;
	crypto_completion_t complete;
	void *data;
	struct crypto_tfm *tfm;
	u32 flags;
};

/* Single-block cipher operations (cra_u.cipher). */
struct cipher_alg {
	unsigned int cia_min_keysize;
	unsigned int cia_max_keysize;
	int (*cia_setkey)(struct crypto_tfm *tfm, const u8 *key, unsigned int keylen);
	void (*cia_encrypt)(struct crypto_tfm *tfm, u8 *dst, const u8 *src);
	void (*cia_decrypt)(struct crypto_tfm *tfm, u8 *dst, const u8 *src);
};

/* Legacy compressor operations (cra_u.compress). */
struct compress_alg {
	int (*coa_compress)(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst,
			    unsigned int *dlen);
	int (*coa_decompress)(struct crypto_tfm *tfm, const u8 *src, unsigned int slen, u8 *dst,
			      unsigned int *dlen);
};

/* One implementation of an algorithm, kept on crypto_alg_list. */
struct crypto_alg {
	struct list_head cra_list;
	struct list_head cra_users;
	u32 cra_flags;
	unsigned int cra_blocksize;
	unsigned int cra_ctxsize;
	unsigned int cra_alignmask;
	int cra_priority;
	refcount_t cra_refcnt;
	char cra_name[CRYPTO_MAX_ALG_NAME];
	char cra_driver_name[CRYPTO_MAX_ALG_NAME];
	const struct crypto_type *cra_type;
	union {
		struct cipher_alg cipher;
		struct compress_alg compress;
	} cra_u;
	int (*cra_init)(struct crypto_tfm *tfm);
	void (*cra_exit)(struct crypto_tfm *tfm);
	void (*cra_destroy)(struct crypto_alg *alg);
	struct module *cra_module;
};

/* The common part of every transform; the algorithm's context follows. */
struct crypto_tfm {
	u32 crt_flags;
	int node;
	void (*exit)(struct crypto_tfm *tfm);
	struct crypto_alg *__crt_alg;
	void *__crt_ctx[] __attribute__((aligned(8)));
};

struct crypto_cipher {
	struct crypto_tfm base;
};

struct crypto_comp {
	struct crypto_tfm base;
};

/* What a synchronous caller of an asynchronous operation waits on. */
struct crypto_wait {
	struct completion completion;
	int err;
};

#define DECLARE_CRYPTO_WAIT(_wait) struct crypto_wait _wait = { {}, 0 }

static inline void crypto_init_wait(struct crypto_wait *wait)
{
	init_completion(&wait->completion);
	wait->err = 0;
}

void crypto_req_done(struct crypto_async_request *req, int err);

/*
 * The result of an operation that may go asynchronous: sleeps while it
 * is in progress or backlogged, then takes the status the callback left.
 */
static inline int crypto_wait_req(int err, struct crypto_wait *wait)
{
	switch (err) {
	case -EINPROGRESS:
	case -EBUSY:
		wait_for_completion(&wait->completion);
		reinit_completion(&wait->completion);
		err = wait->err;
		break;
	}
	return err;
}

int crypto_register_notifier(struct notifier_block *nb);
int crypto_unregister_notifier(struct notifier_block *nb);

/* Lookup and transforms. */
int crypto_has_alg(const char *name, u32 type, u32 mask);
struct crypto_tfm *crypto_alloc_base(const char *alg_name, u32 type, u32 mask);
void crypto_destroy_tfm(void *mem, struct crypto_tfm *tfm);

static inline void crypto_free_tfm(struct crypto_tfm *tfm)
{
	crypto_destroy_tfm(tfm, tfm);
}

static inline const char *crypto_tfm_alg_name(struct crypto_tfm *tfm)
{
	return tfm->__crt_alg->cra_name;
}

static inline const char *crypto_tfm_alg_driver_name(struct crypto_tfm *tfm)
{
	return tfm->__crt_alg->cra_driver_name;
}

static inline unsigned int crypto_tfm_alg_blocksize(struct crypto_tfm *tfm)
{
	return tfm->__crt_alg->cra_blocksize;
}

static inline unsigned int crypto_tfm_alg_alignmask(struct crypto_tfm *tfm)
{
	return tfm->__crt_alg->cra_alignmask;
}

static inline u32 crypto_tfm_get_flags(struct crypto_tfm *tfm)
{
	return tfm->crt_flags;
}

static inline void crypto_tfm_set_flags(struct crypto_tfm *tfm, u32 flags)
{
	tfm->crt_flags |= flags;
}

static inline void crypto_tfm_clear_flags(struct crypto_tfm *tfm, u32 flags)
{
	tfm->crt_flags &= ~flags;
}

static inline void *crypto_tfm_ctx(struct crypto_tfm *tfm)
{
	return tfm->__crt_ctx;
}

/* The context rounded up to the algorithm's alignment (spare bytes were allocated for it). */
static inline void *crypto_tfm_ctx_aligned(struct crypto_tfm *tfm)
{
	unsigned long a = (unsigned long)crypto_tfm_ctx(tfm);
	unsigned long mask = crypto_tfm_alg_alignmask(tfm);

	return (void *)((a + mask) & ~mask);
}

/* Single-block ciphers. */
static inline struct crypto_cipher *__crypto_cipher_cast(struct crypto_tfm *tfm)
{
	return (struct crypto_cipher *)tfm;
}

static inline struct crypto_cipher *crypto_alloc_cipher(const char *alg_name, u32 type, u32 mask)
{
	type &= ~CRA_TYPE_MASK;
	type |= CRA_TYPE_CIPHER;
	mask |= CRA_TYPE_MASK;
	return __crypto_cipher_cast(crypto_alloc_base(alg_name, type, mask));
}

static inline struct crypto_tfm *crypto_cipher_tfm(struct crypto_cipher *tfm)
{
	return &tfm->base;
}

static inline void crypto_free_cipher(struct crypto_cipher *tfm)
{
	crypto_free_tfm(crypto_cipher_tfm(tfm));
}

static inline unsigned int crypto_cipher_blocksize(struct crypto_cipher *tfm)
{
	return crypto_tfm_alg_blocksize(crypto_cipher_tfm(tfm));
}

static inline unsigned int crypto_cipher_alignmask(struct crypto_cipher *tfm)
{
	return crypto_tfm_alg_alignmask(crypto_cipher_tfm(tfm));
}

int crypto_cipher_setkey(struct crypto_cipher *tfm, const u8 *key, unsigned int keylen);
void crypto_cipher_encrypt_one(struct crypto_cipher *tfm, u8 *dst, const u8 *src);
void crypto_cipher_decrypt_one(struct crypto_cipher *tfm, u8 *dst, const u8 *src);

/* Legacy compressors. */
static inline struct crypto_comp *crypto_alloc_comp(const char *alg_name, u32 type, u32 mask)
{
	type &= ~CRA_TYPE_MASK;
	type |= CRA_TYPE_COMPRESS;
	mask |= CRA_TYPE_MASK;
	return (struct crypto_comp *)crypto_alloc_base(alg_name, type, mask);
}

static inline struct crypto_tfm *crypto_comp_tfm(struct crypto_comp *tfm)
{
	return &tfm->base;
}

static inline void crypto_free_comp(struct crypto_comp *tfm)
{
	crypto_free_tfm(crypto_comp_tfm(tfm));
}

int crypto_comp_compress(struct crypto_comp *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen);
int crypto_comp_decompress(struct crypto_comp *tfm, const u8 *src, unsigned int slen, u8 *dst,
			   unsigned int *dlen);

#endif
