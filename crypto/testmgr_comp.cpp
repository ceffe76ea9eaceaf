/*
 * The compression test engine: round trips of the compression vectors and
 * known answers of the decompression vectors, through acomp (software
 * compressors included) or the legacy compressor interface.
 */
#include <crypto/acompress.h>
#include <crypto/internal.h>
#include <crypto/testmgr.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/scatterlist.h>
#include <vatok/sched.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "testmgr_internal.h"

/*
 * One compression pass through either interface: op(dir, in, inlen, out,
 * &outlen) compresses (dir 1) or decompresses (dir 0) into a 512-byte
 * buffer.
 */
template <typename Op>
static int test_comp_vectors(const char *prefix, const char *driver, const struct comp_test_suite *suite, Op op)
{
	u8 *output = (u8 *)kmalloc(COMP_BUF_SIZE, GFP_KERNEL);
	u8 *decomp_output = (u8 *)kmalloc(COMP_BUF_SIZE, GFP_KERNEL);
	int ret = -ENOMEM;

	if (!output || !decomp_output)
		goto out;

	for (unsigned int i = 0; i < suite->comp.count; i++) {
		const struct comp_testvec *v = &suite->comp.vecs[i];
		unsigned int dlen = COMP_BUF_SIZE;

		memset(output, 0, COMP_BUF_SIZE);
		memset(decomp_output, 0, COMP_BUF_SIZE);
		ret = op(1, (const u8 *)v->input, v->inlen, output, &dlen);
		if (ret) {
			pr_err("alg: %s: compression failed on test %d for %s: ret=%d\n", prefix, i + 1, driver, -ret);
			goto out;
		}
		unsigned int ilen = dlen;
		dlen = COMP_BUF_SIZE;
		ret = op(0, output, ilen, decomp_output, &dlen);
		if (ret) {
			pr_err("alg: %s: compression failed: decompress: on test %d for %s failed: ret=%d\n", prefix,
			       i + 1, driver, -ret);
			goto out;
		}
		if (dlen != (unsigned int)v->inlen) {
			pr_err("alg: %s: Compression test %d failed for %s: output len = %d\n", prefix, i + 1, driver,
			       dlen);
			ret = -EINVAL;
			goto out;
		}
		if (memcmp(decomp_output, v->input, v->inlen)) {
			pr_err("alg: %s: compression failed: output differs: on test %d for %s\n", prefix, i + 1, driver);
			ret = -EINVAL;
			goto out;
		}
	}

	for (unsigned int i = 0; i < suite->decomp.count; i++) {
		const struct comp_testvec *v = &suite->decomp.vecs[i];
		unsigned int dlen = COMP_BUF_SIZE;

		memset(decomp_output, 0, COMP_BUF_SIZE);
		ret = op(0, (const u8 *)v->input, v->inlen, decomp_output, &dlen);
		if (ret) {
			pr_err("alg: %s: decompression failed on test %d for %s: ret=%d\n", prefix, i + 1, driver, -ret);
			goto out;
		}
		if (dlen != (unsigned int)v->outlen) {
			pr_err("alg: %s: Decompression test %d failed for %s: output len = %d\n", prefix, i + 1, driver,
			       dlen);
			ret = -EINVAL;
			goto out;
		}
		if (memcmp(decomp_output, v->output, dlen)) {
			pr_err("alg: %s: Decompression test %d failed for %s\n", prefix, i + 1, driver);
			ret = -EINVAL;
			goto out;
		}
	}
	ret = 0;
out:
	kfree(decomp_output);
	kfree(output);
	return ret;
}

int alg_test_comp(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	const struct comp_test_suite *suite = &desc->suite.comp;
	int err;

	/* Software compressors (type code 0xb) are tested through acomp too. */
	if ((type & CRA_TYPE_ACOMPRESS_MASK) == CRA_TYPE_ACOMPRESS) {
		struct crypto_acomp *acomp = crypto_alloc_acomp(driver, type, mask);

		if (IS_ERR(acomp)) {
			pr_err("alg: acomp: Failed to load transform for %s: %ld\n", driver, PTR_ERR(acomp));
			return PTR_ERR(acomp);
		}
		err = test_comp_vectors("acomp", driver, suite,
					[&](int dir, const u8 *in, unsigned int inlen, u8 *out, unsigned int *outlen) {
			struct scatterlist src, dst;
			DECLARE_CRYPTO_WAIT(wait);
			struct acomp_req *req;
			int ret;

			crypto_init_wait(&wait);
			/* The input in its own buffer: a list must point into the direct map. */
			u8 *input_vec = (u8 *)kmemdup(in, inlen, GFP_KERNEL);
			if (!input_vec)
				return -ENOMEM;
			sg_init_one(&src, input_vec, inlen);
			sg_init_one(&dst, out, *outlen);
			req = acomp_request_alloc(acomp);
			if (!req) {
				pr_err("alg: acomp: request alloc failed for %s\n", driver);
				kfree(input_vec);
				return -ENOMEM;
			}
			acomp_request_set_params(req, &src, &dst, inlen, *outlen);
			acomp_request_set_callback(req, CRT_F_REQ_MAY_BACKLOG, crypto_req_done, &wait);
			ret = crypto_wait_req(dir ? crypto_acomp_compress(req) : crypto_acomp_decompress(req), &wait);
			if (!ret)
				*outlen = req->dlen;
			acomp_request_free(req);
			kfree(input_vec);
			return ret;
		});
		crypto_free_acomp(acomp);
		return err;
	}

	struct crypto_comp *comp = crypto_alloc_comp(driver, type, mask);
	if (IS_ERR(comp)) {
		pr_err("alg: comp: Failed to load transform for %s: %ld\n", driver, PTR_ERR(comp));
		return PTR_ERR(comp);
	}
	err = test_comp_vectors("comp", driver, suite,
				[&](int dir, const u8 *in, unsigned int inlen, u8 *out, unsigned int *outlen) {
		return dir ? crypto_comp_compress(comp, in, inlen, out, outlen)
			   : crypto_comp_decompress(comp, in, inlen, out, outlen);
	});
	crypto_free_comp(comp);
	return err;
}
