/*
 * The random-number generator type: registration, transforms, seeding
 * from the kernel's pool (or the jitter source in FIPS mode), and the
 * shared default generator "stdrng", created on first use.
 */
#include <crypto/internal.h>
#include <crypto/rng.h>
#include <crypto/testmgr.h>
#include <vatok/errno.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>
#include <vatok/random.h>
#include <vatok/seq_file.h>
#include <vatok/slab.h>

static DEFINE_MUTEX(crypto_default_rng_lock);
struct crypto_rng *crypto_default_rng;
static unsigned int crypto_default_rng_refcnt;

int get_jent_random_bytes(u8 *buf, unsigned int len)
{
	struct crypto_rng *jent = crypto_alloc_rng("jitterentropy_rng", 0, 0);
	int err;

	if (IS_ERR(jent)) {
		pr_err("RNG: Failed to allocated Jitter entropy RNG\n");
		return -ENOENT;
	}
	err = crypto_rng_get_bytes(jent, buf, len);
	crypto_free_rng(jent);
	if (err) {
		pr_err("RNG: Failed to read from Jitter entropy RNG\n");
		return -EAGAIN;
	}
	return 0;
}

int crypto_rng_reset(struct crypto_rng *tfm, const u8 *seed, unsigned int slen)
{
	u8 *buf = nullptr;
	int err;

	if (!seed && slen) {
		buf = (u8 *)kmalloc(slen, GFP_KERNEL);
		if (!buf)
			return -ENOMEM;
		if (fips_enabled) {
			err = get_jent_random_bytes(buf, slen);
		} else {
			err = wait_for_random_bytes();
			get_random_bytes(buf, slen);
		}
		if (err)
			goto out;
		seed = buf;
	}
	err = crypto_rng_alg(tfm)->seed(tfm, seed, slen);
out:
	kfree_sensitive(buf);
	return err;
}

static int crypto_rng_init_tfm(struct crypto_tfm *tfm)
{
	return 0;
}

static void crypto_rng_show(struct seq_file *m, struct crypto_alg *alg)
{
	seq_printf(m, "type         : rng\n");
	seq_printf(m, "seedsize     : %u\n", container_of(alg, struct rng_alg, base)->seedsize);
}

const struct crypto_type crypto_rng_type = {
	.ctxsize = nullptr,
	.extsize = crypto_alg_extsize,
	.init = nullptr,
	.init_tfm = crypto_rng_init_tfm,
	.show = crypto_rng_show,
	.report = nullptr,
	.free = nullptr,
	.type = CRA_TYPE_RNG,
	.maskclear = ~(u32)CRA_TYPE_MASK,
	.maskset = CRA_TYPE_MASK,
	.tfmsize = offsetof(struct crypto_rng, base),
};

struct crypto_rng *crypto_alloc_rng(const char *alg_name, u32 type, u32 mask)
{
	return (struct crypto_rng *)crypto_alloc_tfm(alg_name, &crypto_rng_type, type, mask);
}

int crypto_get_default_rng(void)
{
	struct crypto_rng *rng;
	int err;

	mutex_guard g(&crypto_default_rng_lock);
	if (!crypto_default_rng) {
		rng = crypto_alloc_rng("stdrng", 0, 0);
		if (IS_ERR(rng))
			return PTR_ERR(rng);
		err = crypto_rng_reset(rng, nullptr, crypto_rng_seedsize(rng));
		if (err) {
			crypto_free_rng(rng);
			return err;
		}
		crypto_default_rng = rng;
	}
	crypto_default_rng_refcnt++;
	return 0;
}

void crypto_put_default_rng(void)
{
	mutex_guard g(&crypto_default_rng_lock);
	crypto_default_rng_refcnt--;
}

int crypto_del_default_rng(void)
{
	mutex_guard g(&crypto_default_rng_lock);
	if (crypto_default_rng_refcnt)
		return -EBUSY;
	crypto_free_rng(crypto_default_rng);
	crypto_default_rng = nullptr;
	return 0;
}

int crypto_register_rng(struct rng_alg *alg)
{
	struct crypto_alg *base = &alg->base;

	if (alg->seedsize > RNG_MAX_SEEDSIZE)
		return -EINVAL;
	base->cra_type = &crypto_rng_type;
	base->cra_flags &= ~CRA_TYPE_MASK;
	base->cra_flags |= CRA_TYPE_RNG;
	return crypto_register_alg(base);
}

void crypto_unregister_rng(struct rng_alg *alg)
{
	crypto_unregister_alg(&alg->base);
}

int crypto_register_rngs(struct rng_alg *algs, int count)
{
	return crypto_register_array(algs, count, crypto_register_rng, crypto_unregister_rng);
}

void crypto_unregister_rngs(struct rng_alg *algs, int count)
{
	for (int i = count - 1; i >= 0; --i)
		crypto_unregister_rng(&algs[i]);
}
