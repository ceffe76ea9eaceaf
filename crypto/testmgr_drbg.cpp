/*
 * The DRBG test engine: each vector instantiates the generator from the
 * vector's entropy (handed over through the test-entropy hook, so nothing
 * comes from the pool or the jitter source), draws twice and compares the
 * second output.
 */
#include <crypto/drbg.h>
#include <crypto/rng.h>
#include <crypto/testmgr.h>
#include <vatok/errno.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

static void crypto_drbg_reset_test(struct crypto_rng *drng, struct drbg_string *pers, struct drbg_string *test_data)
{
	crypto_rng_alg(drng)->set_ent(drng, test_data->buf, (unsigned int)test_data->len);
}

static int crypto_drbg_get_bytes_addtl_test(struct crypto_rng *drng, unsigned char *outbuf, unsigned int outlen,
					    struct drbg_string *addtl, struct drbg_string *test_data)
{
	crypto_rng_alg(drng)->set_ent(drng, test_data->buf, (unsigned int)test_data->len);
	return crypto_rng_generate(drng, addtl->buf, (unsigned int)addtl->len, outbuf, outlen);
}

static int drbg_cavs_test(const struct drbg_testvec *test, int pr, const char *driver, u32 type, u32 mask)
{
	struct crypto_rng *drng;
	struct drbg_string testentropy, pers, addtl;
	unsigned int len = (unsigned int)test->expectedlen;
	unsigned char *buf;
	int ret;

	buf = (unsigned char *)kzalloc(len, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	drng = crypto_alloc_rng(driver, type, mask);
	if (IS_ERR(drng)) {
		pr_err("alg: drbg: could not allocate DRNG handle for %s\n", driver);
		kfree_sensitive(buf);
		return -ENOMEM;
	}
	if (!crypto_rng_alg(drng)->set_ent) {
		ret = -EINVAL;
		goto out;
	}

	drbg_string_fill(&testentropy, test->entropy, test->entropylen);
	drbg_string_fill(&pers, test->pers, test->perslen);
	crypto_drbg_reset_test(drng, &pers, &testentropy);
	ret = crypto_rng_reset(drng, test->pers, (unsigned int)test->perslen);
	if (ret) {
		pr_err("alg: drbg: Failed to reset rng\n");
		goto out;
	}

	drbg_string_fill(&addtl, test->addtla, test->addtllen);
	if (pr) {
		drbg_string_fill(&testentropy, test->entpra, test->entprlen);
		ret = crypto_drbg_get_bytes_addtl_test(drng, buf, len, &addtl, &testentropy);
	} else {
		ret = crypto_rng_generate(drng, addtl.buf, (unsigned int)addtl.len, buf, len);
	}
	if (ret < 0) {
		pr_err("alg: drbg: could not obtain random data for driver %s\n", driver);
		goto out;
	}

	drbg_string_fill(&addtl, test->addtlb, test->addtllen);
	if (pr) {
		drbg_string_fill(&testentropy, test->entprb, test->entprlen);
		ret = crypto_drbg_get_bytes_addtl_test(drng, buf, len, &addtl, &testentropy);
	} else {
		ret = crypto_rng_generate(drng, addtl.buf, (unsigned int)addtl.len, buf, len);
	}
	if (ret < 0) {
		pr_err("alg: drbg: could not obtain random data for driver %s\n", driver);
		goto out;
	}

	ret = memcmp(test->expected, buf, len);
out:
	crypto_free_rng(drng);
	kfree_sensitive(buf);
	return ret;
}

int alg_test_drbg(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	const struct drbg_testvec *template_ = desc->suite.drbg.vecs;
	unsigned int tcount = desc->suite.drbg.count;
	int pr = !strncmp(driver, "drbg_pr_", 8);

	for (unsigned int i = 0; i < tcount; i++) {
		int err = drbg_cavs_test(&template_[i], pr, driver, type, mask);

		if (err) {
			pr_err("alg: drbg: Test %d failed for %s\n", i, driver);
			return -EINVAL;
		}
	}
	return 0;
}
