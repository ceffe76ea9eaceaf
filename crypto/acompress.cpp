/*
 * The acomp type: compression requests over scatterlists, served by an
 * acomp implementation or, through the adapter in scompress.cpp, by a
 * software (scomp) compressor.
 */
#include <crypto/acompress.h>
#include <crypto/internal.h>
#include <vatok/errno.h>
#include <vatok/seq_file.h>
#include <vatok/slab.h>

static void crypto_acomp_exit_tfm(struct crypto_tfm *tfm)
{
	struct crypto_acomp *acomp = __crypto_acomp_tfm(tfm);

	container_of(tfm->__crt_alg, struct acomp_alg, base)->exit(acomp);
}

static int crypto_acomp_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_acomp *acomp = __crypto_acomp_tfm(tfm);
	struct acomp_alg *alg = container_of(tfm->__crt_alg, struct acomp_alg, base);

	if (tfm->__crt_alg->cra_type != &crypto_acomp_type)
		return crypto_init_scomp_ops_async(tfm);

	acomp->compress = alg->compress;
	acomp->decompress = alg->decompress;
	acomp->dst_free = alg->dst_free;
	acomp->reqsize = alg->reqsize;
	if (alg->exit)
		acomp->base.exit = crypto_acomp_exit_tfm;
	return alg->init ? alg->init(acomp) : 0;
}

static unsigned int crypto_acomp_extsize(struct crypto_alg *alg)
{
	unsigned int extsize = crypto_alg_extsize(alg);

	/* Room for the adapter's software-compressor transform. */
	if (alg->cra_type != &crypto_acomp_type)
		extsize += sizeof(struct crypto_scomp *);
	return extsize;
}

static void crypto_acomp_show(struct seq_file *m, struct crypto_alg *alg)
{
	seq_puts(m, "type         : acomp\n");
}

const struct crypto_type crypto_acomp_type = {
	.ctxsize = nullptr,
	.extsize = crypto_acomp_extsize,
	.init = nullptr,
	.init_tfm = crypto_acomp_init_tfm,
	.show = crypto_acomp_show,
	.report = nullptr,
	.free = nullptr,
	.type = CRA_TYPE_ACOMPRESS,
	.maskclear = ~(u32)CRA_TYPE_MASK,
	.maskset = CRA_TYPE_ACOMPRESS_MASK,
	.tfmsize = offsetof(struct crypto_acomp, base),
};

struct crypto_acomp *crypto_alloc_acomp(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_acomp *)crypto_alloc_tfm(alg_name, &crypto_acomp_type, type, mask);
}

struct crypto_acomp *crypto_alloc_acomp_node(const char *alg_name, u32 type, u32 mask, int node)
{
	return (struct crypto_acomp *)crypto_alloc_tfm_node(alg_name, &crypto_acomp_type, type, mask, node);
}

struct acomp_req *acomp_request_alloc(struct crypto_acomp *acomp)
{
	struct crypto_tfm *tfm = crypto_acomp_tfm(acomp);
	struct acomp_req *req;

	req = (struct acomp_req *)kzalloc(sizeof(*req) + acomp->reqsize, GFP_KERNEL);
	if (!req)
		return nullptr;
	req->base.tfm = tfm;
	if (tfm->__crt_alg->cra_type != &crypto_acomp_type) {
		if (IS_ERR(crypto_acomp_scomp_alloc_ctx(req))) {
			kfree(req);
			return nullptr;
		}
	}
	return req;
}

void acomp_request_free(struct acomp_req *req)
{
	struct crypto_acomp *acomp = crypto_acomp_reqtfm(req);
	struct crypto_tfm *tfm = crypto_acomp_tfm(acomp);

	if (tfm->__crt_alg->cra_type != &crypto_acomp_type)
		crypto_acomp_scomp_free_ctx(req);
	if (req->flags & ACOMP_F_ALLOC_OUTPUT) {
		acomp->dst_free(req->dst);
		req->dst = nullptr;
	}
	kfree_sensitive(req);
}

int crypto_register_acomp(struct acomp_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	base->cra_type = &crypto_acomp_type;
	base->cra_flags &= ~CRA_TYPE_MASK;
	base->cra_flags |= CRA_TYPE_ACOMPRESS;
	return crypto_register_alg(base);
}

int crypto_unregister_acomp(struct acomp_alg *alg)
{
	crypto_unregister_alg(&alg->base);
	return 0;
}

int crypto_register_acomps(struct acomp_alg *algs, int count)
{
	return crypto_register_array(algs, count, crypto_register_acomp, crypto_unregister_acomp);
}

void crypto_unregister_acomps(struct acomp_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_acomp(&algs[i]);
}
