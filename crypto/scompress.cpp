/*
 * The scomp type and its adapter to acomp: while any software-compressor
 * transform exists, every possible CPU has a pair of 128 KiB scratch
 * buffers; a request is copied into them, compressed or decompressed
 * there under the CPU's scratch lock, and copied out.
 */
#include <crypto/acompress.h>
#include <crypto/scatterwalk.h>
#include <crypto/internal.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/mutex.h>
#include <vatok/percpu.h>
#include <vatok/scatterlist.h>
#include <vatok/seq_file.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/topology.h>

struct scomp_scratch {
	spinlock_t lock;
	void *src;
	void *dst;
};

static DEFINE_PER_CPU(struct scomp_scratch, scomp_scratch);
static int scomp_scratch_users;
static DEFINE_MUTEX(scomp_lock);

static void crypto_scomp_free_scratches(void)
{
	int i;

	for_each_possible_cpu(i) {
		struct scomp_scratch *scratch = per_cpu_ptr(&scomp_scratch, i);

		kvfree(scratch->src);
		kvfree(scratch->dst);
		scratch->src = nullptr;
		scratch->dst = nullptr;
	}
}

static int crypto_scomp_alloc_scratches(void)
{
	int i;

	for_each_possible_cpu(i) {
		struct scomp_scratch *scratch = per_cpu_ptr(&scomp_scratch, i);

		spin_lock_init(&scratch->lock);
		scratch->src = kvmalloc_node(SCOMP_SCRATCH_SIZE, GFP_KERNEL, cpu_to_node(i));
		if (!scratch->src)
			goto error;
		scratch->dst = kvmalloc_node(SCOMP_SCRATCH_SIZE, GFP_KERNEL, cpu_to_node(i));
		if (!scratch->dst)
			goto error;
	}
	return 0;
error:
	crypto_scomp_free_scratches();
	return -ENOMEM;
}

static int crypto_scomp_init_tfm(struct crypto_tfm *tfm)
{
	int ret = 0;

	mutex_guard g(&scomp_lock);
	if (!scomp_scratch_users++) {
		ret = crypto_scomp_alloc_scratches();
		if (ret)
			scomp_scratch_users--;
	}
	return ret;
}

static void crypto_scomp_show(struct seq_file *m, struct crypto_alg *alg)
{
	seq_puts(m, "type         : scomp\n");
}

const struct crypto_type crypto_scomp_type = {
	.ctxsize = nullptr,
	.extsize = crypto_alg_extsize,
	.init = nullptr,
	.init_tfm = crypto_scomp_init_tfm,
	.show = crypto_scomp_show,
	.report = nullptr,
	.free = nullptr,
	.type = CRA_TYPE_SCOMPRESS,
	.maskclear = ~(u32)CRA_TYPE_MASK,
	.maskset = CRA_TYPE_MASK,
	.tfmsize = offsetof(struct crypto_scomp, base),
};

static struct crypto_scomp **scomp_of(struct crypto_acomp *acomp)
{
	return (struct crypto_scomp **)crypto_tfm_ctx(crypto_acomp_tfm(acomp));
}

static int scomp_acomp_comp_decomp(struct acomp_req *req, int dir)
{
	struct crypto_acomp *tfm = crypto_acomp_reqtfm(req);
	struct crypto_scomp *scomp = *scomp_of(tfm);
	void **ctx = (void **)acomp_request_ctx(req);
	struct scomp_scratch *scratch;
	unsigned int dlen;
	int ret;

	if (!req->src || !req->slen || req->slen > SCOMP_SCRATCH_SIZE)
		return -EINVAL;
	if (req->dst && !req->dlen)
		return -EINVAL;
	if (!req->dlen || req->dlen > SCOMP_SCRATCH_SIZE)
		req->dlen = SCOMP_SCRATCH_SIZE;
	dlen = req->dlen;

	scratch = raw_cpu_ptr(&scomp_scratch);
	spin_lock(&scratch->lock);

	scatterwalk_map_and_copy(scratch->src, req->src, 0, req->slen, 0);
	if (dir)
		ret = crypto_scomp_alg(scomp)->compress(scomp, (const u8 *)scratch->src, req->slen,
						       (u8 *)scratch->dst, &req->dlen, *ctx);
	else
		ret = crypto_scomp_alg(scomp)->decompress(scomp, (const u8 *)scratch->src, req->slen,
							 (u8 *)scratch->dst, &req->dlen, *ctx);
	if (!ret) {
		if (!req->dst) {
			req->dst = sgl_alloc(req->dlen, GFP_ATOMIC, nullptr);
			if (!req->dst) {
				ret = -ENOMEM;
				goto out;
			}
		} else if (req->dlen > dlen) {
			ret = -ENOSPC;
			goto out;
		}
		scatterwalk_map_and_copy(scratch->dst, req->dst, 0, req->dlen, 1);
	}
out:
	spin_unlock(&scratch->lock);
	return ret;
}

static int scomp_acomp_compress(struct acomp_req *req)
{
	return scomp_acomp_comp_decomp(req, 1);
}

static int scomp_acomp_decompress(struct acomp_req *req)
{
	return scomp_acomp_comp_decomp(req, 0);
}

static void crypto_exit_scomp_ops_async(struct crypto_tfm *tfm)
{
	struct crypto_scomp **ctx = (struct crypto_scomp **)crypto_tfm_ctx(tfm);

	crypto_destroy_tfm(*ctx, crypto_scomp_tfm(*ctx));

	mutex_guard g(&scomp_lock);
	if (!--scomp_scratch_users)
		crypto_scomp_free_scratches();
}

int crypto_init_scomp_ops_async(struct crypto_tfm *tfm)
{
	struct crypto_alg *calg = tfm->__crt_alg;
	struct crypto_acomp *crt = __crypto_acomp_tfm(tfm);
	struct crypto_scomp **ctx = (struct crypto_scomp **)crypto_tfm_ctx(tfm);
	struct crypto_scomp *scomp;

	if (!crypto_mod_get(calg))
		return -EAGAIN;

	scomp = (struct crypto_scomp *)crypto_create_tfm_node(calg, &crypto_scomp_type, -1);
	if (IS_ERR(scomp)) {
		crypto_mod_put(calg);
		return PTR_ERR(scomp);
	}

	*ctx = scomp;
	tfm->exit = crypto_exit_scomp_ops_async;
	crt->compress = scomp_acomp_compress;
	crt->decompress = scomp_acomp_decompress;
	crt->dst_free = sgl_free;
	crt->reqsize = sizeof(void *);
	return 0;
}

void *crypto_acomp_scomp_alloc_ctx(struct acomp_req *req)
{
	struct crypto_acomp *acomp = crypto_acomp_reqtfm(req);
	struct crypto_scomp *scomp = *scomp_of(acomp);
	void *ctx = crypto_scomp_alg(scomp)->alloc_ctx(scomp);

	if (IS_ERR(ctx))
		return ctx;
	*(void **)acomp_request_ctx(req) = ctx;
	return ctx;
}

void crypto_acomp_scomp_free_ctx(struct acomp_req *req)
{
	struct crypto_acomp *acomp = crypto_acomp_reqtfm(req);
	struct crypto_scomp *scomp = *scomp_of(acomp);
	void *ctx = *(void **)acomp_request_ctx(req);

	if (ctx)
		crypto_scomp_alg(scomp)->free_ctx(scomp, ctx);
}

int crypto_register_scomp(struct scomp_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	base->cra_type = &crypto_scomp_type;
	base->cra_flags &= ~CRA_TYPE_MASK;
	base->cra_flags |= CRA_TYPE_SCOMPRESS;
	return crypto_register_alg(base);
}

int crypto_unregister_scomp(struct scomp_alg *alg)
{
	crypto_unregister_alg(&alg->base);
	return 0;
}

int crypto_register_scomps(struct scomp_alg *algs, int count)
{
	return crypto_register_array(algs, count, crypto_register_scomp, crypto_unregister_scomp);
}

void crypto_unregister_scomps(struct scomp_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_scomp(&algs[i]);
}
