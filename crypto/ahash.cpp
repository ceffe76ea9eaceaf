/*
 * Asynchronous hashes: records and transforms (a synchronous record is
 * wrapped through the adapter in shash.cpp), set-key, the redirection of
 * misaligned results into an aligned bounce area, the default finup, and
 * the hash walk that cuts a scatterlist into page-sized aligned pieces.
 */
#include <crypto/hash.h>
#include <crypto/internal.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/scatterlist.h>
#include <vatok/sched.h>
#include <vatok/seq_file.h>
#include <vatok/slab.h>
#include <vatok/string.h>

static int hash_walk_next(struct crypto_hash_walk *walk)
{
	unsigned int alignmask = walk->alignmask;
	unsigned int offset = walk->offset;
	unsigned int nbytes = min(walk->entrylen, (unsigned int)(PAGE_SIZE - offset));

	walk->data = (char *)kmap_local_page(walk->pg);
	walk->data += offset;
	if (offset & alignmask) {
		/* Only up to the next aligned offset, so that the rest starts aligned. */
		unsigned int unaligned = alignmask + 1 - (offset & alignmask);

		if (nbytes > unaligned)
			nbytes = unaligned;
	}
	walk->entrylen -= nbytes;
	return nbytes;
}

/*
 * Empty entries are legal anywhere in a list and give no piece: they are
 * passed over here, since a piece of 0 bytes would end the caller's loop.
 * A list that ends before the request's length is refused.
 */
static int hash_walk_new_entry(struct crypto_hash_walk *walk)
{
	struct scatterlist *sg = walk->sg;

	while (!sg->length) {
		sg = sg_next(sg);
		if (!sg)
			return -EINVAL;
	}
	walk->sg = sg;
	walk->offset = sg->offset;
	walk->pg = nth_page(sg_page(walk->sg), (walk->offset >> PAGE_SHIFT));
	walk->offset = offset_in_page(walk->offset);
	walk->entrylen = sg->length;
	if (walk->entrylen > walk->total)
		walk->entrylen = walk->total;
	walk->total -= walk->entrylen;
	return hash_walk_next(walk);
}

int crypto_hash_walk_done(struct crypto_hash_walk *walk, int err)
{
	unsigned int alignmask = walk->alignmask;

	walk->data -= walk->offset;
	if (walk->entrylen && (walk->offset & alignmask) && !err) {
		unsigned int nbytes;

		walk->offset = ALIGN(walk->offset, alignmask + 1);
		nbytes = min(walk->entrylen, (unsigned int)(PAGE_SIZE - walk->offset));
		if (nbytes) {
			walk->entrylen -= nbytes;
			walk->data += walk->offset;
			return nbytes;
		}
	}

	kunmap_local(walk->data);
	if (walk->flags & CRT_F_REQ_MAY_SLEEP)
		cond_resched();
	if (err)
		return err;

	if (walk->entrylen) {
		walk->offset = 0;
		walk->pg = nth_page(walk->pg, 1);
		return hash_walk_next(walk);
	}
	if (!walk->total)
		return 0;
	walk->sg = sg_next(walk->sg);
	return hash_walk_new_entry(walk);
}

int crypto_hash_walk_first(struct ahash_request *req, struct crypto_hash_walk *walk)
{
	walk->total = req->nbytes;
	if (!walk->total) {
		walk->entrylen = 0;
		return 0;
	}
	walk->alignmask = crypto_ahash_alignmask(crypto_ahash_reqtfm(req));
	walk->sg = req->src;
	walk->flags = req->base.flags;
	return hash_walk_new_entry(walk);
}

static int ahash_nosetkey(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen)
{
	return -ENOSYS;
}

static void ahash_set_needkey(struct crypto_ahash *tfm)
{
	const struct hash_alg_common *alg = crypto_hash_alg_common(tfm);

	if (tfm->setkey != ahash_nosetkey && !(alg->base.cra_flags & CRA_F_OPTIONAL_KEY))
		crypto_tfm_set_flags(crypto_ahash_tfm(tfm), CRT_F_NEED_KEY);
}

static int ahash_setkey_unaligned(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen)
{
	unsigned long alignmask = crypto_ahash_alignmask(tfm);
	u8 *buffer, *alignbuffer;
	int ret;

	buffer = (u8 *)kmalloc(keylen + alignmask, GFP_KERNEL);
	if (!buffer)
		return -ENOMEM;
	alignbuffer = (u8 *)ALIGN((unsigned long)buffer, alignmask + 1);
	memcpy(alignbuffer, key, keylen);
	ret = tfm->setkey(tfm, alignbuffer, keylen);
	kfree_sensitive(buffer);
	return ret;
}

int crypto_ahash_setkey(struct crypto_ahash *tfm, const u8 *key, unsigned int keylen)
{
	unsigned long alignmask = crypto_ahash_alignmask(tfm);
	int err;

	if ((unsigned long)key & alignmask)
		err = ahash_setkey_unaligned(tfm, key, keylen);
	else
		err = tfm->setkey(tfm, key, keylen);
	if (unlikely(err)) {
		ahash_set_needkey(tfm);
		return err;
	}
	crypto_tfm_clear_flags(crypto_ahash_tfm(tfm), CRT_F_NEED_KEY);
	return 0;
}

static int ahash_save_req(struct ahash_request *req, crypto_completion_t cplt)
{
	struct crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	unsigned long alignmask = crypto_ahash_alignmask(tfm);
	unsigned int ds = crypto_ahash_digestsize(tfm);
	struct ahash_request_priv *priv;

	priv = (struct ahash_request_priv *)kmalloc(sizeof(*priv) + ds + (alignmask & ~(8 - 1)),
						    (req->base.flags & CRT_F_REQ_MAY_SLEEP) ? GFP_KERNEL
											 : GFP_ATOMIC);
	if (!priv)
		return -ENOMEM;

	priv->result = req->result;
	priv->complete = req->base.complete;
	priv->data = req->base.data;
	priv->flags = req->base.flags;

	req->result = (u8 *)PTR_ALIGN((u8 *)priv->ubuf, alignmask + 1);
	req->base.complete = cplt;
	req->base.data = req;
	req->priv = priv;
	return 0;
}

static void ahash_restore_req(struct ahash_request *req, int err)
{
	struct ahash_request_priv *priv = (struct ahash_request_priv *)req->priv;

	if (!err)
		memcpy(priv->result, req->result, crypto_ahash_digestsize(crypto_ahash_reqtfm(req)));
	req->result = priv->result;
	req->base.complete = priv->complete;
	req->base.data = priv->data;
	req->base.flags = priv->flags;
	req->priv = nullptr;
	kfree_sensitive(priv);
}

/* Tells the caller that a backlogged request has started, with its own data. */
static void ahash_notify_einprogress(struct ahash_request *req)
{
	struct ahash_request_priv *priv = (struct ahash_request_priv *)req->priv;
	struct crypto_async_request oreq;

	oreq.data = priv->data;
	priv->complete(&oreq, -EINPROGRESS);
}

static void ahash_op_unaligned_done(struct crypto_async_request *req, int err)
{
	struct ahash_request *areq = (struct ahash_request *)req->data;

	if (err == -EINPROGRESS) {
		ahash_notify_einprogress(areq);
		return;
	}
	ahash_restore_req(areq, err);
	areq->base.complete(&areq->base, err);
}

static int ahash_op_unaligned(struct ahash_request *req, int (*op)(struct ahash_request *))
{
	int err = ahash_save_req(req, ahash_op_unaligned_done);

	if (err)
		return err;
	err = op(req);
	if (err == -EINPROGRESS || err == -EBUSY)
		return err;
	ahash_restore_req(req, err);
	return err;
}

static int ahash_def_finup(struct ahash_request *req);

static int crypto_ahash_op(struct ahash_request *req, int (*op)(struct ahash_request *))
{
	struct crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	unsigned long alignmask = crypto_ahash_alignmask(tfm);

	/*
	 * The default finup redirects the result itself; redirecting it twice
	 * would lose the outer record when the inner one is restored.
	 */
	if (((unsigned long)req->result & alignmask) && op != ahash_def_finup)
		return ahash_op_unaligned(req, op);
	return op(req);
}

int crypto_ahash_final(struct ahash_request *req)
{
	return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->final);
}

int crypto_ahash_finup(struct ahash_request *req)
{
	return crypto_ahash_op(req, crypto_ahash_reqtfm(req)->finup);
}

int crypto_ahash_digest(struct ahash_request *req)
{
	struct crypto_ahash *tfm = crypto_ahash_reqtfm(req);

	if (crypto_ahash_get_flags(tfm) & CRT_F_NEED_KEY)
		return -ENOKEY;
	return crypto_ahash_op(req, tfm->digest);
}

static void ahash_def_finup_done2(struct crypto_async_request *req, int err)
{
	struct ahash_request *areq = (struct ahash_request *)req->data;

	if (err == -EINPROGRESS)
		return;
	ahash_restore_req(areq, err);
	areq->base.complete(&areq->base, err);
}

static int ahash_def_finup_finish1(struct ahash_request *req, int err)
{
	if (err)
		goto out;
	req->base.complete = ahash_def_finup_done2;
	err = crypto_ahash_reqtfm(req)->final(req);
	if (err == -EINPROGRESS || err == -EBUSY)
		return err;
out:
	ahash_restore_req(req, err);
	return err;
}

static void ahash_def_finup_done1(struct crypto_async_request *req, int err)
{
	struct ahash_request *areq = (struct ahash_request *)req->data;

	if (err == -EINPROGRESS) {
		ahash_notify_einprogress(areq);
		return;
	}
	/* Called from a completion: the final step may not sleep. */
	areq->base.flags &= ~CRT_F_REQ_MAY_SLEEP;
	err = ahash_def_finup_finish1(areq, err);
	if (areq->priv)
		return;
	areq->base.complete(&areq->base, err);
}

static int ahash_def_finup(struct ahash_request *req)
{
	struct crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	int err;

	err = ahash_save_req(req, ahash_def_finup_done1);
	if (err)
		return err;
	err = tfm->update(req);
	if (err == -EINPROGRESS || err == -EBUSY)
		return err;
	return ahash_def_finup_finish1(req, err);
}

static void crypto_ahash_exit_tfm(struct crypto_tfm *tfm)
{
	struct crypto_ahash *hash = __crypto_ahash_cast(tfm);
	struct ahash_alg *alg = container_of(crypto_hash_alg_common(hash), struct ahash_alg, halg);

	alg->exit_tfm(hash);
}

static int crypto_ahash_init_tfm(struct crypto_tfm *tfm)
{
	struct crypto_ahash *hash = __crypto_ahash_cast(tfm);
	struct ahash_alg *alg = container_of(crypto_hash_alg_common(hash), struct ahash_alg, halg);

	hash->setkey = ahash_nosetkey;
	if (tfm->__crt_alg->cra_type != &crypto_ahash_type)
		return crypto_init_shash_ops_async(tfm);

	hash->init = alg->init;
	hash->update = alg->update;
	hash->final = alg->final;
	hash->finup = alg->finup ?: ahash_def_finup;
	hash->digest = alg->digest;
	hash->export_ = alg->export_;
	hash->import = alg->import;

	if (alg->setkey) {
		hash->setkey = alg->setkey;
		ahash_set_needkey(hash);
	}
	if (alg->exit_tfm)
		tfm->exit = crypto_ahash_exit_tfm;
	return alg->init_tfm ? alg->init_tfm(hash) : 0;
}

static unsigned int crypto_ahash_extsize(struct crypto_alg *alg)
{
	if (alg->cra_type != &crypto_ahash_type)
		return sizeof(struct crypto_shash *);
	return crypto_alg_extsize(alg);
}

static void crypto_ahash_free_instance(struct crypto_instance *inst)
{
	struct ahash_instance *ahash = container_of(inst, struct ahash_instance, s.base);

	ahash->free(ahash);
}

static void crypto_ahash_show(struct seq_file *m, struct crypto_alg *alg)
{
	seq_printf(m, "type         : ahash\n");
	seq_printf(m, "async        : %s\n", alg->cra_flags & CRA_F_ASYNC ? "yes" : "no");
	seq_printf(m, "blocksize    : %u\n", alg->cra_blocksize);
	seq_printf(m, "digestsize   : %u\n", __crypto_hash_alg_common(alg)->digestsize);
}

const struct crypto_type crypto_ahash_type = {
	.ctxsize = nullptr,
	.extsize = crypto_ahash_extsize,
	.init = nullptr,
	.init_tfm = crypto_ahash_init_tfm,
	.show = crypto_ahash_show,
	.report = nullptr,
	.free = crypto_ahash_free_instance,
	.type = CRA_TYPE_AHASH,
	.maskclear = ~(u32)CRA_TYPE_MASK,
	.maskset = CRA_TYPE_HASH_MASK,
	.tfmsize = offsetof(struct crypto_ahash, base),
};

int crypto_grab_ahash(struct crypto_ahash_spawn *spawn, struct crypto_instance *inst, const char *name, u32 type,
		      u32 mask)
{
	spawn->base.frontend = &crypto_ahash_type;
	return crypto_grab_spawn(&spawn->base, inst, name, type, mask);
}

struct crypto_ahash *crypto_alloc_ahash(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_ahash *)crypto_alloc_tfm(alg_name, &crypto_ahash_type, type, mask);
}

int crypto_has_ahash(const char *alg_name, u32 type, u32 mask)
{
	return crypto_type_has_alg(alg_name, &crypto_ahash_type, type, mask);
}

bool crypto_hash_alg_has_setkey(struct hash_alg_common *halg)
{
	struct crypto_alg *alg = &halg->base;

	if (alg->cra_type != &crypto_ahash_type)
		return crypto_shash_alg_has_setkey(__crypto_shash_alg(alg));
	return container_of(halg, struct ahash_alg, halg)->setkey != nullptr;
}

static int ahash_prepare_alg(struct ahash_alg *alg)
{
	struct crypto_alg *base = &alg->halg.base;

	if (alg->halg.digestsize > HASH_MAX_DIGESTSIZE || alg->halg.statesize > HASH_MAX_STATESIZE ||
	    alg->halg.statesize == 0)
		return -EINVAL;
	base->cra_type = &crypto_ahash_type;
	base->cra_flags &= ~CRA_TYPE_MASK;
	base->cra_flags |= CRA_TYPE_AHASH;
	return 0;
}

int crypto_register_ahash(struct ahash_alg *alg)
{
	int err = ahash_prepare_alg(alg);

	return err ?: crypto_register_alg(&alg->halg.base);
}

void crypto_unregister_ahash(struct ahash_alg *alg)
{
	crypto_unregister_alg(&alg->halg.base);
}

int crypto_register_ahashes(struct ahash_alg *algs, int count)
{
	return crypto_register_array(algs, count, crypto_register_ahash, crypto_unregister_ahash);
}

void crypto_unregister_ahashes(struct ahash_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_ahash(&algs[i]);
}

int ahash_register_instance(struct crypto_template *tmpl, struct ahash_instance *inst)
{
	int err;

	if (WARN_ON(!inst->free))
		return -EINVAL;
	err = ahash_prepare_alg(&inst->alg);
	if (err)
		return err;
	return crypto_register_instance(tmpl, ahash_crypto_instance(inst));
}
