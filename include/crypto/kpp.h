/* Key agreement (KPP) through the crypto API. */
#ifndef _CRYPTO_KPP_H
#define _CRYPTO_KPP_H

#include <crypto/algapi.h>
#include <vatok/crypto.h>
#include <vatok/slab.h>

struct crypto_kpp;
struct scatterlist;

struct kpp_request {
	struct crypto_async_request base;
	struct scatterlist *src;
	struct scatterlist *dst;
	unsigned int src_len;
	unsigned int dst_len;
	void *__ctx[] __attribute__((aligned(8)));
};

struct crypto_kpp {
	struct crypto_tfm base;
};

struct kpp_alg {
	int (*set_secret)(struct crypto_kpp *tfm, const void *buffer, unsigned int len);
	int (*generate_public_key)(struct kpp_request *req);
	int (*compute_shared_secret)(struct kpp_request *req);
	unsigned int (*max_size)(struct crypto_kpp *tfm);
	int (*init)(struct crypto_kpp *tfm);
	void (*exit)(struct crypto_kpp *tfm);
	unsigned int reqsize;
	struct crypto_alg base;
};

struct kpp_instance {
	void (*free)(struct kpp_instance *inst);
	union {
		struct {
			char head[offsetof(struct kpp_alg, base)];
			struct crypto_instance base;
		} s;
		struct kpp_alg alg;
	};
};

struct crypto_kpp_spawn {
	struct crypto_spawn base;
};

extern const struct crypto_type crypto_kpp_type;

struct crypto_kpp *crypto_alloc_kpp(const char *alg_name, u32 type, u32 mask);
int crypto_has_kpp(const char *alg_name, u32 type, u32 mask);
int crypto_grab_kpp(struct crypto_kpp_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
		    u32 mask);
int crypto_register_kpp(struct kpp_alg *alg);
void crypto_unregister_kpp(struct kpp_alg *alg);
int kpp_register_instance(struct crypto_template *tmpl, struct kpp_instance *inst);

static inline struct crypto_tfm *crypto_kpp_tfm(struct crypto_kpp *tfm)
{
	return &tfm->base;
}

static inline struct kpp_alg *crypto_kpp_alg(struct crypto_kpp *tfm)
{
	return container_of(crypto_kpp_tfm(tfm)->__crt_alg, struct kpp_alg, base);
}

static inline void crypto_free_kpp(struct crypto_kpp *tfm)
{
	if (!IS_ERR_OR_NULL(tfm))
		crypto_destroy_tfm(tfm, crypto_kpp_tfm(tfm));
}

static inline struct crypto_kpp *crypto_kpp_reqtfm(struct kpp_request *req)
{
	return container_of(req->base.tfm, struct crypto_kpp, base);
}

static inline struct kpp_request *kpp_request_alloc(struct crypto_kpp *tfm, gfp_t gfp)
{
	struct kpp_request *req = (struct kpp_request *)kzalloc(sizeof(*req) + crypto_kpp_alg(tfm)->reqsize, gfp);

	if (req)
		req->base.tfm = crypto_kpp_tfm(tfm);
	return req;
}

static inline void kpp_request_free(struct kpp_request *req)
{
	kfree_sensitive(req);
}

static inline void kpp_request_set_input(struct kpp_request *req, struct scatterlist *input, unsigned int input_len)
{
	req->src = input;
	req->src_len = input_len;
}

static inline void kpp_request_set_callback(struct kpp_request *req, u32 flags, crypto_completion_t complete_fn,
					    void *data)
{
	req->base.complete = complete_fn;
	req->base.data = data;
	req->base.flags = flags;
}

static inline void kpp_request_set_output(struct kpp_request *req, struct scatterlist *output,
					  unsigned int output_len)
{
	req->dst = output;
	req->dst_len = output_len;
}

static inline int crypto_kpp_set_secret(struct crypto_kpp *tfm, const void *buffer, unsigned int len)
{
	return crypto_kpp_alg(tfm)->set_secret(tfm, buffer, len);
}

static inline int crypto_kpp_generate_public_key(struct kpp_request *req)
{
	return crypto_kpp_alg(crypto_kpp_reqtfm(req))->generate_public_key(req);
}

static inline int crypto_kpp_compute_shared_secret(struct kpp_request *req)
{
	return crypto_kpp_alg(crypto_kpp_reqtfm(req))->compute_shared_secret(req);
}

static inline unsigned int crypto_kpp_maxsize(struct crypto_kpp *tfm)
{
	return crypto_kpp_alg(tfm)->max_size(tfm);
}

#endif
