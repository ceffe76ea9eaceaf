/*
 * Symmetric-key ciphers over scatterlists: record preparation and
 * registration, transforms and set-key, simple instances over a
 * single-block cipher, and the walk that hands implementations linear,
 * mapped, aligned steps of the data, bouncing through small buffers where
 * the scatterlists do not allow a direct step.
 */
#include <crypto/aead.h>
#include <crypto/internal.h>
#include <crypto/scatterwalk.h>
#include <crypto/skcipher.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/preempt.h>
#include <vatok/sched.h>
#include <vatok/seq_file.h>
#include <vatok/slab.h>
#include <vatok/string.h>

static inline gfp_t skcipher_walk_gfp(struct skcipher_walk *walk)
{
	return walk->flags & WALK_SLEEP ? GFP_KERNEL : GFP_ATOMIC;
}

/* The place of a len-byte block at start that never straddles two pages. */
static inline u8 *skcipher_get_spot(u8 *start, unsigned int len)
{
	u8 *end_page = (u8 *)(((unsigned long)(start + len - 1)) & PAGE_MASK);

	return end_page > start ? end_page : start;
}

static int skcipher_walk_next(struct skcipher_walk *walk);

static inline void skcipher_map_src(struct skcipher_walk *walk)
{
	walk->src.virt.addr = scatterwalk_map(&walk->in);
}

static inline void skcipher_map_dst(struct skcipher_walk *walk)
{
	walk->dst.virt.addr = scatterwalk_map(&walk->out);
}

static inline void skcipher_unmap_src(struct skcipher_walk *walk)
{
	scatterwalk_unmap(walk->src.virt.addr);
}

static inline void skcipher_unmap_dst(struct skcipher_walk *walk)
{
	scatterwalk_unmap(walk->dst.virt.addr);
}

/* The slow step's bytes back to the destination; they count as handled. */
static int skcipher_done_slow(struct skcipher_walk *walk, unsigned int bsize)
{
	unsigned long alignmask = walk->alignmask;
	u8 *addr;

	addr = (u8 *)ALIGN((unsigned long)walk->buffer, alignmask + 1);
	addr = skcipher_get_spot(addr, bsize);
	scatterwalk_copychunks(addr, &walk->out, bsize, 1);
	return 0;
}

int skcipher_walk_done(struct skcipher_walk *walk, int err)
{
	unsigned int n = walk->nbytes;
	unsigned int nbytes = 0;

	if (!n)
		goto finish;

	if (likely(err >= 0)) {
		n -= err;
		nbytes = walk->total - n;
	}

	if (likely(!(walk->flags & (WALK_SLOW | WALK_COPY | WALK_DIFF)))) {
		skcipher_unmap_src(walk);
	} else if (walk->flags & WALK_DIFF) {
		skcipher_unmap_dst(walk);
		skcipher_unmap_src(walk);
	} else if (walk->flags & WALK_COPY) {
		skcipher_map_dst(walk);
		memcpy(walk->dst.virt.addr, walk->page, n);
		skcipher_unmap_dst(walk);
	} else if (unlikely(walk->flags & WALK_SLOW)) {
		if (err > 0) {
			/* The algorithm must finish a block it was given whole. */
			err = -EINVAL;
			nbytes = 0;
		} else {
			n = skcipher_done_slow(walk, n);
		}
	}

	if (err > 0)
		err = 0;

	walk->total = nbytes;
	walk->nbytes = 0;

	scatterwalk_advance(&walk->in, n);
	scatterwalk_advance(&walk->out, n);
	scatterwalk_done(&walk->in, 0, nbytes);
	scatterwalk_done(&walk->out, 1, nbytes);

	if (nbytes) {
		if (walk->flags & WALK_SLEEP)
			cond_resched();
		return skcipher_walk_next(walk);
	}

finish:
	if (!((unsigned long)walk->buffer | (unsigned long)walk->page))
		goto out;
	/* A failed request leaves the caller's IV as it was. */
	if (walk->iv != walk->oiv && !err)
		memcpy(walk->oiv, walk->iv, walk->ivsize);
	if (walk->buffer != walk->page)
		kfree(walk->buffer);
	if (walk->page)
		free_pages((unsigned long)walk->page, 0);
out:
	return err;
}

static int skcipher_next_slow(struct skcipher_walk *walk, unsigned int bsize)
{
	unsigned alignmask = walk->alignmask;
	unsigned a;
	unsigned n;
	u8 *buffer;

	if (!walk->buffer)
		walk->buffer = walk->page;
	buffer = walk->buffer;
	if (buffer)
		goto ok;

	/* Room to align the block and keep it inside one page. */
	a = alignmask & ~(8 - 1);
	n = bsize + a + ((bsize - 1) & ~(alignmask | (8 - 1)));
	buffer = (u8 *)kzalloc(n, skcipher_walk_gfp(walk));
	if (!buffer)
		return skcipher_walk_done(walk, -ENOMEM);
	walk->buffer = buffer;
ok:
	buffer = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);
	buffer = skcipher_get_spot(buffer, bsize);
	walk->dst.virt.addr = buffer;
	walk->src.virt.addr = buffer;
	scatterwalk_copychunks(walk->src.virt.addr, &walk->in, bsize, 0);
	walk->nbytes = bsize;
	walk->flags |= WALK_SLOW;
	return 0;
}

static int skcipher_next_copy(struct skcipher_walk *walk)
{
	u8 *tmp = walk->page;

	skcipher_map_src(walk);
	memcpy(tmp, walk->src.virt.addr, walk->nbytes);
	skcipher_unmap_src(walk);

	walk->src.virt.addr = tmp;
	walk->dst.virt.addr = tmp;
	return 0;
}

static int skcipher_next_fast(struct skcipher_walk *walk)
{
	unsigned long diff;

	diff = walk->in.offset - walk->out.offset;
	diff |= (u8 *)scatterwalk_page(&walk->in) - (u8 *)scatterwalk_page(&walk->out);

	skcipher_map_src(walk);
	walk->dst.virt.addr = walk->src.virt.addr;
	if (diff) {
		walk->flags |= WALK_DIFF;
		skcipher_map_dst(walk);
	}
	return 0;
}

static int skcipher_walk_next(struct skcipher_walk *walk)
{
	unsigned int bsize;
	unsigned int n;

	walk->flags &= ~(WALK_SLOW | WALK_COPY | WALK_DIFF);

	n = walk->total;
	bsize = min(walk->stride, max(n, walk->blocksize));
	n = scatterwalk_clamp(&walk->in, n);
	n = scatterwalk_clamp(&walk->out, n);

	if (unlikely(n < bsize)) {
		if (unlikely(walk->total < walk->blocksize))
			return skcipher_walk_done(walk, -EINVAL);
slow_path:
		return skcipher_next_slow(walk, bsize);
	}
	walk->nbytes = n;

	if (unlikely((walk->in.offset | walk->out.offset) & walk->alignmask)) {
		if (!walk->page) {
			gfp_t gfp = skcipher_walk_gfp(walk);

			walk->page = (u8 *)__get_free_pages(gfp, 0);
			if (!walk->page)
				goto slow_path;
		}
		walk->nbytes = min_t(unsigned, n, PAGE_SIZE - offset_in_page(walk->page));
		walk->flags |= WALK_COPY;
		return skcipher_next_copy(walk);
	}
	return skcipher_next_fast(walk);
}

static int skcipher_copy_iv(struct skcipher_walk *walk)
{
	unsigned alignmask = walk->alignmask;
	unsigned ivsize = walk->ivsize;
	unsigned bs = walk->stride;
	unsigned aligned_bs;
	unsigned size;
	u8 *iv;

	aligned_bs = ALIGN(bs, alignmask + 1);
	/* The bounce block of the slow path sits in front of the IV copy. */
	size = alignmask & ~(8 - 1);
	size += aligned_bs + ivsize;
	size += (bs - 1) & ~(alignmask | (8 - 1));

	walk->buffer = (u8 *)kmalloc(size, skcipher_walk_gfp(walk));
	if (!walk->buffer)
		return -ENOMEM;

	iv = (u8 *)ALIGN((unsigned long)walk->buffer, alignmask + 1);
	iv = skcipher_get_spot(iv, bs) + aligned_bs;
	walk->iv = memcpy(iv, walk->iv, walk->ivsize);
	return 0;
}

static int skcipher_walk_first(struct skcipher_walk *walk)
{
	if (WARN_ON_ONCE(in_hardirq()))
		return -EDEADLK;

	walk->buffer = nullptr;
	if (unlikely(((unsigned long)walk->iv & walk->alignmask))) {
		int err = skcipher_copy_iv(walk);
		if (err)
			return err;
	}
	walk->page = nullptr;
	return skcipher_walk_next(walk);
}

int skcipher_walk_virt(struct skcipher_walk *walk, struct skcipher_request *req, bool atomic)
{
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	struct skcipher_alg *alg = crypto_skcipher_alg(tfm);
	int err;

	walk->total = req->cryptlen;
	walk->nbytes = 0;
	walk->iv = req->iv;
	walk->oiv = req->iv;
	walk->flags = 0;

	if (unlikely(!walk->total))
		return 0;

	scatterwalk_start(&walk->in, req->src);
	scatterwalk_start(&walk->out, req->dst);

	if (req->base.flags & CRT_F_REQ_MAY_SLEEP)
		walk->flags |= WALK_SLEEP;

	walk->blocksize = crypto_skcipher_blocksize(tfm);
	walk->ivsize = crypto_skcipher_ivsize(tfm);
	walk->alignmask = crypto_skcipher_alignmask(tfm);
	walk->stride = alg->walksize;

	err = skcipher_walk_first(walk);
	if (atomic)
		walk->flags &= ~WALK_SLEEP;
	return err;
}

static int skcipher_walk_aead_common(struct skcipher_walk *walk, struct aead_request *req, bool atomic)
{
	struct crypto_aead *tfm = crypto_aead_reqtfm(req);
	int err;

	walk->nbytes = 0;
	walk->iv = req->iv;
	walk->oiv = req->iv;
	walk->flags = 0;

	if (unlikely(!walk->total))
		return 0;

	scatterwalk_start(&walk->in, req->src);
	scatterwalk_start(&walk->out, req->dst);

	/* Skip the associated data in both lists without copying. */
	scatterwalk_copychunks(nullptr, &walk->in, req->assoclen, 2);
	scatterwalk_copychunks(nullptr, &walk->out, req->assoclen, 2);
	scatterwalk_done(&walk->in, 0, walk->total);
	scatterwalk_done(&walk->out, 0, walk->total);

	if (req->base.flags & CRT_F_REQ_MAY_SLEEP)
		walk->flags |= WALK_SLEEP;

	walk->blocksize = crypto_aead_blocksize(tfm);
	walk->stride = crypto_aead_chunksize(tfm);
	walk->ivsize = crypto_aead_ivsize(tfm);
	walk->alignmask = crypto_aead_alignmask(tfm);

	err = skcipher_walk_first(walk);
	if (atomic)
		walk->flags &= ~WALK_SLEEP;
	return err;
}

int skcipher_walk_aead_encrypt(struct skcipher_walk *walk, struct aead_request *req, bool atomic)
{
	walk->total = req->cryptlen;
	return skcipher_walk_aead_common(walk, req, atomic);
}

int skcipher_walk_aead_decrypt(struct skcipher_walk *walk, struct aead_request *req, bool atomic)
{
	struct crypto_aead *tfm = crypto_aead_reqtfm(req);

	walk->total = req->cryptlen - crypto_aead_authsize(tfm);
	return skcipher_walk_aead_common(walk, req, atomic);
}

static void skcipher_set_needkey(struct crypto_skcipher *tfm)
{
	if (crypto_skcipher_alg(tfm)->max_keysize != 0)
		crypto_skcipher_set_flags(tfm, CRT_F_NEED_KEY);
}

static int skcipher_setkey_unaligned(struct crypto_skcipher *tfm, const u8 *key, unsigned int keylen)
{
	unsigned long alignmask = crypto_skcipher_alignmask(tfm);
	struct skcipher_alg *cipher = crypto_skcipher_alg(tfm);
	u8 *buffer, *alignbuffer;
	unsigned long absize;
	int ret;

	absize = keylen + alignmask;
	buffer = (u8 *)kmalloc(absize, GFP_ATOMIC);
	if (!buffer)
		return -ENOMEM;
	alignbuffer = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);
	memcpy(alignbuffer, key, keylen);
	ret = cipher->setkey(tfm, alignbuffer, keylen);
	kfree_sensitive(buffer);
	return ret;
}

int crypto_skcipher_setkey(struct crypto_skcipher *tfm, const u8 *key, unsigned int keylen)
{
	struct skcipher_alg *cipher = crypto_skcipher_alg(tfm);
	unsigned long alignmask = crypto_skcipher_alignmask(tfm);
	int err;

	if (keylen < cipher->min_keysize || keylen > cipher->max_keysize)
		return -EINVAL;

	if ((unsigned long)key & alignmask)
		err = skcipher_setkey_unaligned(tfm, key, keylen);
	else
		err = cipher->setkey(tfm, key, keylen);

	if (unlikely(err)) {
		skcipher_set_needkey(tfm);
		return err;
	}
	crypto_skcipher_clear_flags(tfm, CRT_F_NEED_KEY);
	return 0;
}

int crypto_skcipher_encrypt(struct skcipher_request *req)
{
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);

	if (crypto_skcipher_get_flags(tfm) & CRT_F_NEED_KEY)
		return -ENOKEY;
	return crypto_skcipher_alg(tfm)->encrypt(req);
}

int crypto_skcipher_decrypt(struct skcipher_request *req)
{
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);

	if (crypto_skcipher_get_flags(tfm) & CRT_F_NEED_KEY)
		return -ENOKEY;
	return crypto_skcipher_alg(tfm)->decrypt(req);
}

static void crypto_skcipher_exit_tfm(struct crypto_tfm *tfm)
{
	struct crypto_skcipher *skcipher = __crypto_skcipher_cast(tfm);
	struct skcipher_alg *alg = crypto_skcipher_alg(skcipher);

	alg->exit(skcipher);
}

static int crypto_skcipher_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_skcipher *skcipher = __crypto_skcipher_cast(tfm);
	struct skcipher_alg *alg = crypto_skcipher_alg(skcipher);

	skcipher_set_needkey(skcipher);
	if (alg->exit)
		skcipher->base.exit = crypto_skcipher_exit_tfm;
	if (alg->init)
		return alg->init(skcipher);
	return 0;
}

static void crypto_skcipher_free_instance(struct crypto_instance *inst)
{
	struct skcipher_instance *skcipher = container_of(inst, struct skcipher_instance, s.base);

	skcipher->free(skcipher);
}

static void crypto_skcipher_show(struct seq_file *m, struct crypto_alg *alg)
{
	struct skcipher_alg *skcipher = container_of(alg, struct skcipher_alg, base);

	seq_printf(m, "type         : skcipher\n");
	seq_printf(m, "async        : %s\n", alg->cra_flags & CRA_F_ASYNC ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "min keysize  : %u\n", skcipher->min_keysize);
	seq_printf(m, "max keysize  : %u\n", skcipher->max_keysize);
	seq_printf(m, "ivsize       : %u\n", skcipher->ivsize);
	seq_printf(m, "chunksize    : %u\n", skcipher->chunksize);
	seq_printf(m, "walksize     : %u\n", skcipher->walksize);
}

const struct crypto_type crypto_skcipher_type = {
	.ctxsize = nullptr,
	.extsize = crypto_alg_extsize,
	.init = nullptr,
	.init_tfm = crypto_skcipher_init_tfm,
	.show = crypto_skcipher_show,
	.report = nullptr,
	.free = crypto_skcipher_free_instance,
	.type = CRA_TYPE_SKCIPHER,
	.maskclear = ~(u32)CRA_TYPE_MASK,
	.maskset = CRA_TYPE_MASK,
	.tfmsize = offsetof(struct crypto_skcipher, base),
};

int crypto_grab_skcipher(struct crypto_skcipher_spawn *spawn, struct crypto_instance *inst, const char *name,
			 u32 type, u32 mask)
{
	spawn->base.frontend = &crypto_skcipher_type;
	return crypto_grab_spawn(&spawn->base, inst, name, type, mask);
}

struct crypto_skcipher *crypto_alloc_skcipher(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_skcipher *)crypto_alloc_tfm(alg_name, &crypto_skcipher_type, type, mask);
}

struct crypto_sync_skcipher *crypto_alloc_sync_skcipher(const char *alg_name, u32 type, u32 mask)
{
	struct crypto_skcipher *tfm;

	/* Only synchronous algorithms qualify. */
	mask |= CRA_F_ASYNC;
	tfm = crypto_alloc_skcipher(alg_name, type, mask);
	if (!IS_ERR(tfm) && WARN_ON(crypto_skcipher_reqsize(tfm) > MAX_SYNC_SKCIPHER_REQSIZE)) {
		crypto_free_skcipher(tfm);
		return (struct crypto_sync_skcipher *)ERR_PTR(-EINVAL);
	}
	return (struct crypto_sync_skcipher *)tfm;
}

int crypto_has_skcipher(const char *alg_name, u32 type, u32 mask)
{
	return crypto_type_has_alg(alg_name, &crypto_skcipher_type, type, mask);
}

static int skcipher_prepare_alg(struct skcipher_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	if (alg->ivsize > SKCIPHER_MAX_SIZE || alg->walksize > SKCIPHER_MAX_SIZE ||
	    alg->chunksize > SKCIPHER_MAX_SIZE)
		return -EINVAL;
	if (!alg->chunksize)
		alg->chunksize = base->cra_blocksize;
	if (!alg->walksize)
		alg->walksize = alg->chunksize;

	base->cra_type = &crypto_skcipher_type;
	base->cra_flags &= ~CRA_TYPE_MASK;
	base->cra_flags |= CRA_TYPE_SKCIPHER;
	return 0;
}

int crypto_register_skcipher(struct skcipher_alg *alg)
{
	int err = skcipher_prepare_alg(alg);

	return err ?: crypto_register_alg(&alg->base);
}

void crypto_unregister_skcipher(struct skcipher_alg *alg)
{
	crypto_unregister_alg(&alg->base);
}

int crypto_register_skciphers(struct skcipher_alg *algs, int count)
{
	return crypto_register_array(algs, count, crypto_register_skcipher, crypto_unregister_skcipher);
}

void crypto_unregister_skciphers(struct skcipher_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_skcipher(&algs[i]);
}

int skcipher_register_instance(struct crypto_template *tmpl, struct skcipher_instance *inst)
{
	int err;

	if (WARN_ON(!inst->free))
		return -EINVAL;
	err = skcipher_prepare_alg(&inst->alg);
	if (err)
		return err;
	return crypto_register_instance(tmpl, skcipher_crypto_instance(inst));
}

static int skcipher_setkey_simple(struct crypto_skcipher *tfm, const u8 *key, unsigned int keylen)
{
	struct crypto_cipher *cipher = skcipher_cipher_simple(tfm);

	crypto_tfm_clear_flags(crypto_cipher_tfm(cipher), CRT_F_REQ_MASK);
	crypto_tfm_set_flags(crypto_cipher_tfm(cipher), crypto_skcipher_get_flags(tfm) & CRT_F_REQ_MASK);
	return crypto_cipher_setkey(cipher, key, keylen);
}

static int skcipher_init_tfm_simple(struct crypto_skcipher *tfm)
{
	struct skcipher_instance *inst = skcipher_alg_instance(tfm);
	struct crypto_cipher_spawn *spawn = (struct crypto_cipher_spawn *)skcipher_instance_ctx(inst);
	struct skcipher_ctx_simple *ctx = (struct skcipher_ctx_simple *)crypto_skcipher_ctx(tfm);
	struct crypto_cipher *cipher;

	cipher = crypto_spawn_cipher(spawn);
	if (IS_ERR(cipher))
		return PTR_ERR(cipher);
	ctx->cipher = cipher;
	return 0;
}

static void skcipher_exit_tfm_simple(struct crypto_skcipher *tfm)
{
	struct skcipher_ctx_simple *ctx = (struct skcipher_ctx_simple *)crypto_skcipher_ctx(tfm);

	crypto_free_cipher(ctx->cipher);
}

static void skcipher_free_instance_simple(struct skcipher_instance *inst)
{
	crypto_drop_cipher((struct crypto_cipher_spawn *)skcipher_instance_ctx(inst));
	kfree(inst);
}

struct skcipher_instance *skcipher_alloc_instance_simple(struct crypto_template *tmpl, struct rtattr **tb)
{
	u32 mask;
	struct skcipher_instance *inst;
	struct crypto_cipher_spawn *spawn;
	struct crypto_alg *cipher_alg;
	int err;

	err = crypto_check_attr_type(tb, CRA_TYPE_SKCIPHER, &mask);
	if (err)
		return (struct skcipher_instance *)ERR_PTR(err);

	inst = (struct skcipher_instance *)kzalloc(sizeof(*inst) + sizeof(*spawn), GFP_KERNEL);
	if (!inst)
		return (struct skcipher_instance *)ERR_PTR(-ENOMEM);
	spawn = (struct crypto_cipher_spawn *)skcipher_instance_ctx(inst);

	err = crypto_grab_cipher(spawn, skcipher_crypto_instance(inst), crypto_attr_alg_name(tb[1]), 0, mask);
	if (err)
		goto err_free_inst;
	cipher_alg = crypto_spawn_cipher_alg(spawn);

	err = crypto_inst_setname(skcipher_crypto_instance(inst), tmpl->name, cipher_alg);
	if (err)
		goto err_free_inst;

	inst->free = skcipher_free_instance_simple;
	inst->alg.base.cra_blocksize = cipher_alg->cra_blocksize;
	inst->alg.base.cra_alignmask = cipher_alg->cra_alignmask;
	inst->alg.base.cra_priority = cipher_alg->cra_priority;
	inst->alg.min_keysize = cipher_alg->cra_u.cipher.cia_min_keysize;
	inst->alg.max_keysize = cipher_alg->cra_u.cipher.cia_max_keysize;
	inst->alg.ivsize = cipher_alg->cra_blocksize;
	inst->alg.base.cra_ctxsize = sizeof(struct skcipher_ctx_simple);
	inst->alg.setkey = skcipher_setkey_simple;
	inst->alg.init = skcipher_init_tfm_simple;
	inst->alg.exit = skcipher_exit_tfm_simple;
	return inst;

err_free_inst:
	skcipher_free_instance_simple(inst);
	return (struct skcipher_instance *)ERR_PTR(err);
}
