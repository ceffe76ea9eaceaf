/*
 * The cipher and AEAD test engines: every vector under each of the eight
 * cipher configurations in both directions, checking the output, the
 * bytes around it, the request record and the scatterlists; and
 * single-block ciphers through their "ecb(...)" rows.
 */
#include <crypto/aead.h>
#include <crypto/internal.h>
#include <crypto/skcipher.h>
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

#define ENCRYPT 1
#define DECRYPT 0
#define MAX_IVLEN 32

const struct testvec_config default_cipher_testvec_configs[CIPHER_TESTVEC_CONFIGS] = {
	{ .name = "in-place (one sglist)", .inplace_mode = INPLACE_ONE_SGLIST,
	  .src_divs = { { .proportion_of_total = 10000 } } },
	{ .name = "in-place (two sglists)", .inplace_mode = INPLACE_TWO_SGLISTS,
	  .src_divs = { { .proportion_of_total = 10000 } } },
	{ .name = "out-of-place", .inplace_mode = OUT_OF_PLACE, .src_divs = { { .proportion_of_total = 10000 } } },
	{ .name = "unaligned buffer, offset=1", .src_divs = { { .proportion_of_total = 10000, .offset = 1 } },
	  .iv_offset = 1, .key_offset = 1 },
	{ .name = "buffer aligned only to alignmask",
	  .src_divs = { { .proportion_of_total = 10000, .offset = 1, .offset_relative_to_alignmask = true } },
	  .iv_offset = 1, .key_offset = 1, .iv_offset_relative_to_alignmask = true,
	  .key_offset_relative_to_alignmask = true },
	{ .name = "two even aligned splits",
	  .src_divs = { { .proportion_of_total = 5000 }, { .proportion_of_total = 5000 } } },
	{ .name = "uneven misaligned splits, may sleep", .req_flags = CRT_F_REQ_MAY_SLEEP,
	  .src_divs = { { .proportion_of_total = 1900, .offset = 33 },
			{ .proportion_of_total = 3300, .offset = 7 },
			{ .proportion_of_total = 4800, .offset = 18 } },
	  .iv_offset = 3, .key_offset = 3 },
	{ .name = "misaligned splits crossing pages, inplace", .inplace_mode = INPLACE_ONE_SGLIST,
	  .src_divs = { { .proportion_of_total = 7500, .offset = PAGE_SIZE - 32 },
			{ .proportion_of_total = 2500, .offset = PAGE_SIZE - 7 } } },
};

struct cipher_test_sglists {
	struct test_sglist src;
	struct test_sglist dst;
};

static struct cipher_test_sglists *alloc_cipher_test_sglists(void)
{
	struct cipher_test_sglists *tsgls = (struct cipher_test_sglists *)kmalloc(sizeof(*tsgls), GFP_KERNEL);

	if (!tsgls)
		return nullptr;
	if (init_test_sglist(&tsgls->src)) {
		kfree(tsgls);
		return nullptr;
	}
	if (init_test_sglist(&tsgls->dst)) {
		destroy_test_sglist(&tsgls->src);
		kfree(tsgls);
		return nullptr;
	}
	return tsgls;
}

static void free_cipher_test_sglists(struct cipher_test_sglists *tsgls)
{
	if (!tsgls)
		return;
	destroy_test_sglist(&tsgls->src);
	destroy_test_sglist(&tsgls->dst);
	kfree(tsgls);
}

static int build_cipher_test_sglists(struct cipher_test_sglists *tsgls, const struct testvec_config *cfg,
				     unsigned int alignmask, unsigned int src_total_len, unsigned int dst_total_len,
				     const u8 *data)
{
	int err = build_test_sglist(&tsgls->src, cfg->src_divs, alignmask,
				    cfg->inplace_mode != OUT_OF_PLACE ? max(dst_total_len, src_total_len)
								      : src_total_len,
				    data, src_total_len);
	if (err)
		return err;

	if (cfg->inplace_mode == INPLACE_ONE_SGLIST) {
		tsgls->dst.sgl_ptr = tsgls->src.sgl;
		tsgls->dst.nents = tsgls->src.nents;
		return 0;
	}
	if (cfg->inplace_mode == INPLACE_TWO_SGLISTS) {
		memcpy(tsgls->dst.sgl, tsgls->src.sgl, tsgls->src.nents * sizeof(tsgls->src.sgl[0]));
		memcpy(tsgls->dst.sgl_saved, tsgls->src.sgl, tsgls->src.nents * sizeof(tsgls->src.sgl[0]));
		tsgls->dst.sgl_ptr = tsgls->dst.sgl;
		tsgls->dst.nents = tsgls->src.nents;
		return 0;
	}
	return build_test_sglist(&tsgls->dst, cfg->dst_divs[0].proportion_of_total ? cfg->dst_divs : cfg->src_divs,
				 alignmask, dst_total_len, nullptr, 0);
}

static int verify_correct_output(const struct test_sglist *tsgl, const u8 *expected, unsigned int len_to_check,
				 unsigned int unchecked_prefix_len, bool check_poison)
{
	for (unsigned int i = 0; i < tsgl->nents; i++) {
		struct scatterlist *sg = &tsgl->sgl_ptr[i];
		unsigned int len = sg->length;
		unsigned int offset = sg->offset;
		const u8 *actual;

		if (unchecked_prefix_len) {
			if (unchecked_prefix_len >= len) {
				unchecked_prefix_len -= len;
				continue;
			}
			offset += unchecked_prefix_len;
			len -= unchecked_prefix_len;
			unchecked_prefix_len = 0;
		}
		len = min(len, len_to_check);
		actual = (const u8 *)page_address(sg_page(sg)) + offset;
		if (memcmp(expected, actual, len) != 0)
			return -EINVAL;
		if (check_poison && !testmgr_is_poison(actual + len, TESTMGR_POISON_LEN))
			return -EOVERFLOW;
		len_to_check -= len;
		expected += len;
	}
	if (WARN_ON(len_to_check != 0))
		return -EINVAL;
	return 0;
}

static int test_skcipher_vec_cfg(int enc, const struct cipher_testvec *vec, const char *vec_name,
				 const struct testvec_config *cfg, struct skcipher_request *req,
				 struct cipher_test_sglists *tsgls)
{
	struct crypto_skcipher *tfm = crypto_skcipher_reqtfm(req);
	const unsigned int alignmask = crypto_skcipher_alignmask(tfm);
	const unsigned int ivsize = crypto_skcipher_ivsize(tfm);
	const char *driver = crypto_tfm_alg_driver_name(crypto_skcipher_tfm(tfm));
	const char *op = enc ? "encryption" : "decryption";
	const u32 req_flags = CRT_F_REQ_MAY_BACKLOG | cfg->req_flags;
	u8 _iv[3 * (MAX_ALGAPI_ALIGNMASK + 1) + MAX_IVLEN];
	u8 *iv = (u8 *)PTR_ALIGN(&_iv[0], 2 * (MAX_ALGAPI_ALIGNMASK + 1)) + cfg->iv_offset +
		 (cfg->iv_offset_relative_to_alignmask ? alignmask : 0);
	const u8 *input = (const u8 *)(enc ? vec->ptext : vec->ctext);
	const u8 *expected = (const u8 *)(enc ? vec->ctext : vec->ptext);
	DECLARE_CRYPTO_WAIT(wait);
	int err;

	crypto_init_wait(&wait);
	if (vec->wk)
		crypto_skcipher_set_flags(tfm, CRT_F_REQ_FORBID_WEAK_KEYS);
	else
		crypto_skcipher_clear_flags(tfm, CRT_F_REQ_FORBID_WEAK_KEYS);
	{
		u8 *keybuf;
		const u8 *key;

		err = prepare_keybuf((const u8 *)vec->key, vec->klen, cfg, alignmask, &keybuf, &key);
		if (err)
			return err;
		err = crypto_skcipher_setkey(tfm, key, vec->klen);
		kfree(keybuf);
	}
	if (err != vec->setkey_error) {
		if (!err) {
			pr_err("alg: skcipher: %s setkey unexpectedly succeeded on test vector %s; expected_error=%d\n",
			       driver, vec_name, vec->setkey_error);
			return -EINVAL;
		}
		pr_err("alg: skcipher: %s setkey failed on test vector %s; expected_error=%d, actual_error=%d, flags=%#x\n",
		       driver, vec_name, vec->setkey_error, err, crypto_skcipher_get_flags(tfm));
		return err;
	}
	if (vec->setkey_error)
		return 0;

	if (ivsize) {
		if (WARN_ON(ivsize > MAX_IVLEN))
			return -EINVAL;
		if (vec->generates_iv && !enc)
			memcpy(iv, vec->iv_out, ivsize);
		else if (vec->iv)
			memcpy(iv, vec->iv, ivsize);
		else
			memset(iv, 0, ivsize);
	} else {
		if (vec->generates_iv) {
			pr_err("alg: skcipher: %s has ivsize=0 but test vector %s generates IV!\n", driver, vec_name);
			return -EINVAL;
		}
		iv = nullptr;
	}

	err = build_cipher_test_sglists(tsgls, cfg, alignmask, vec->len, vec->len, input);
	if (err) {
		pr_err("alg: skcipher: %s %s: error preparing scatterlists for test vector %s, cfg=\"%s\"\n", driver,
		       op, vec_name, cfg->name);
		return err;
	}

	testmgr_poison(req->__ctx, crypto_skcipher_reqsize(tfm));
	skcipher_request_set_callback(req, req_flags, crypto_req_done, &wait);
	skcipher_request_set_crypt(req, tsgls->src.sgl_ptr, tsgls->dst.sgl_ptr, vec->len, iv);
	err = enc ? crypto_skcipher_encrypt(req) : crypto_skcipher_decrypt(req);
	err = crypto_wait_req(err, &wait);

	/* The implementation must leave the request as it found it. */
	if (req->cryptlen != vec->len || req->iv != iv || req->src != tsgls->src.sgl_ptr ||
	    req->dst != tsgls->dst.sgl_ptr || crypto_skcipher_reqtfm(req) != tfm ||
	    req->base.complete != crypto_req_done || req->base.flags != req_flags || req->base.data != &wait) {
		pr_err("alg: skcipher: %s %s corrupted request struct on test vector %s, cfg=\"%s\"\n", driver, op,
		       vec_name, cfg->name);
		if (req->cryptlen != vec->len)
			pr_err("alg: skcipher: changed 'req->cryptlen'\n");
		if (req->iv != iv)
			pr_err("alg: skcipher: changed 'req->iv'\n");
		if (req->src != tsgls->src.sgl_ptr)
			pr_err("alg: skcipher: changed 'req->src'\n");
		if (req->dst != tsgls->dst.sgl_ptr)
			pr_err("alg: skcipher: changed 'req->dst'\n");
		if (crypto_skcipher_reqtfm(req) != tfm)
			pr_err("alg: skcipher: changed 'req->base.tfm'\n");
		if (req->base.complete != crypto_req_done)
			pr_err("alg: skcipher: changed 'req->base.complete'\n");
		if (req->base.flags != req_flags)
			pr_err("alg: skcipher: changed 'req->base.flags'\n");
		if (req->base.data != &wait)
			pr_err("alg: skcipher: changed 'req->base.data'\n");
		return -EINVAL;
	}
	if (is_test_sglist_corrupted(&tsgls->src)) {
		pr_err("alg: skcipher: %s %s corrupted src sgl on test vector %s, cfg=\"%s\"\n", driver, op, vec_name,
		       cfg->name);
		return -EINVAL;
	}
	if (tsgls->dst.sgl_ptr != tsgls->src.sgl && is_test_sglist_corrupted(&tsgls->dst)) {
		pr_err("alg: skcipher: %s %s corrupted dst sgl on test vector %s, cfg=\"%s\"\n", driver, op, vec_name,
		       cfg->name);
		return -EINVAL;
	}

	if (err) {
		if (err == vec->crypt_error)
			return 0;
		pr_err("alg: skcipher: %s %s failed on test vector %s; expected_error=%d, actual_error=%d, cfg=\"%s\"\n",
		       driver, op, vec_name, vec->crypt_error, err, cfg->name);
		return err;
	}
	if (vec->crypt_error) {
		pr_err("alg: skcipher: %s %s unexpectedly succeeded on test vector %s; expected_error=%d, cfg=\"%s\"\n",
		       driver, op, vec_name, vec->crypt_error, cfg->name);
		return -EINVAL;
	}

	err = verify_correct_output(&tsgls->dst, expected, vec->len, 0, true);
	if (err == -EOVERFLOW) {
		pr_err("alg: skcipher: %s %s overran dst buffer on test vector %s, cfg=\"%s\"\n", driver, op, vec_name,
		       cfg->name);
		return err;
	}
	if (err) {
		pr_err("alg: skcipher: %s %s test failed (wrong result) on test vector %s, cfg=\"%s\"\n", driver, op,
		       vec_name, cfg->name);
		return err;
	}
	if (vec->iv_out && memcmp(iv, vec->iv_out, ivsize) != 0) {
		pr_err("alg: skcipher: %s %s test failed (wrong output IV) on test vector %s, cfg=\"%s\"\n", driver, op,
		       vec_name, cfg->name);
		return -EINVAL;
	}
	return 0;
}

static int test_skcipher(int enc, const struct cipher_test_suite *suite, struct skcipher_request *req,
			 struct cipher_test_sglists *tsgls)
{
	for (unsigned int i = 0; i < suite->count; i++) {
		char vec_name[16];

		if (fips_enabled && suite->vecs[i].fips_skip)
			continue;
		snprintf(vec_name, sizeof(vec_name), "%u", i);
		for (const struct testvec_config &cfg : default_cipher_testvec_configs) {
			int err = test_skcipher_vec_cfg(enc, &suite->vecs[i], vec_name, &cfg, req, tsgls);

			if (err)
				return err;
		}
		cond_resched();
	}
	return 0;
}

int alg_test_skcipher(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	const struct cipher_test_suite *suite = &desc->suite.cipher;
	struct crypto_skcipher *tfm;
	struct skcipher_request *req = nullptr;
	struct cipher_test_sglists *tsgls = nullptr;
	int err;

	if (suite->count <= 0) {
		pr_err("alg: skcipher: empty test suite for %s\n", driver);
		return -EINVAL;
	}
	tfm = crypto_alloc_skcipher(driver, type, mask);
	if (IS_ERR(tfm)) {
		pr_err("alg: skcipher: failed to allocate transform for %s: %ld\n", driver, PTR_ERR(tfm));
		return PTR_ERR(tfm);
	}
	req = (struct skcipher_request *)kzalloc(sizeof(*req) + crypto_skcipher_reqsize(tfm), GFP_KERNEL);
	if (!req) {
		pr_err("alg: skcipher: failed to allocate request for %s\n", driver);
		err = -ENOMEM;
		goto out;
	}
	skcipher_request_set_tfm(req, tfm);
	tsgls = alloc_cipher_test_sglists();
	if (!tsgls)
		goto no_buffers;

	err = test_skcipher(ENCRYPT, suite, req, tsgls);
	if (!err)
		err = test_skcipher(DECRYPT, suite, req, tsgls);
	goto out;
no_buffers:
	pr_err("alg: skcipher: failed to allocate test buffers for %s\n", driver);
	err = -ENOMEM;
out:
	free_cipher_test_sglists(tsgls);
	kfree_sensitive(req);
	crypto_free_skcipher(tfm);
	return err;
}

/* The associated data followed by the text, as one source buffer. */
static u8 *aead_input(const struct aead_testvec *vec, const char *text, unsigned int len)
{
	u8 *buf = (u8 *)kmalloc(vec->alen + len + 1, GFP_KERNEL);

	if (buf) {
		memcpy(buf, vec->assoc, vec->alen);
		memcpy(buf + vec->alen, text, len);
	}
	return buf;
}

static int test_aead_vec_cfg(int enc, const struct aead_testvec *vec, const char *vec_name,
			     const struct testvec_config *cfg, struct aead_request *req,
			     struct cipher_test_sglists *tsgls)
{
	struct crypto_aead *tfm = crypto_aead_reqtfm(req);
	const unsigned int alignmask = crypto_aead_alignmask(tfm);
	const unsigned int ivsize = crypto_aead_ivsize(tfm);
	const unsigned int authsize = vec->clen - vec->plen;
	const char *driver = crypto_tfm_alg_driver_name(crypto_aead_tfm(tfm));
	const char *op = enc ? "encryption" : "decryption";
	const u32 req_flags = CRT_F_REQ_MAY_BACKLOG | cfg->req_flags;
	u8 _iv[3 * (MAX_ALGAPI_ALIGNMASK + 1) + MAX_IVLEN];
	u8 *iv = (u8 *)PTR_ALIGN(&_iv[0], 2 * (MAX_ALGAPI_ALIGNMASK + 1)) + cfg->iv_offset +
		 (cfg->iv_offset_relative_to_alignmask ? alignmask : 0);
	const unsigned int inlen = enc ? vec->plen : vec->clen;
	const unsigned int outlen = enc ? vec->clen : vec->plen;
	char expected_error[32];
	DECLARE_CRYPTO_WAIT(wait);
	u8 *input;
	int err;

	crypto_init_wait(&wait);
	if (vec->wk)
		crypto_tfm_set_flags(crypto_aead_tfm(tfm), CRT_F_REQ_FORBID_WEAK_KEYS);
	else
		crypto_tfm_clear_flags(crypto_aead_tfm(tfm), CRT_F_REQ_FORBID_WEAK_KEYS);
	{
		u8 *keybuf;
		const u8 *key;

		err = prepare_keybuf((const u8 *)vec->key, vec->klen, cfg, alignmask, &keybuf, &key);
		if (err)
			return err;
		err = crypto_aead_setkey(tfm, key, vec->klen);
		kfree(keybuf);
	}
	if (err && err != vec->setkey_error) {
		pr_err("alg: aead: %s setkey failed on test vector %s; expected_error=%d, actual_error=%d, flags=%#x\n",
		       driver, vec_name, vec->setkey_error, err, crypto_aead_get_flags(tfm));
		return err;
	}
	if (!err && vec->setkey_error) {
		pr_err("alg: aead: %s setkey unexpectedly succeeded on test vector %s; expected_error=%d\n", driver,
		       vec_name, vec->setkey_error);
		return -EINVAL;
	}
	err = crypto_aead_setauthsize(tfm, authsize);
	if (err && err != vec->setauthsize_error) {
		pr_err("alg: aead: %s setauthsize failed on test vector %s; expected_error=%d, actual_error=%d\n",
		       driver, vec_name, vec->setauthsize_error, err);
		return err;
	}
	if (!err && vec->setauthsize_error) {
		pr_err("alg: aead: %s setauthsize unexpectedly succeeded on test vector %s; expected_error=%d\n",
		       driver, vec_name, vec->setauthsize_error);
		return -EINVAL;
	}
	if (vec->setkey_error || vec->setauthsize_error)
		return 0;

	if (WARN_ON(ivsize > MAX_IVLEN))
		return -EINVAL;
	if (vec->iv)
		memcpy(iv, vec->iv, ivsize);
	else
		memset(iv, 0, ivsize);

	input = aead_input(vec, enc ? vec->ptext : vec->ctext, inlen);
	if (!input)
		return -ENOMEM;
	err = build_cipher_test_sglists(tsgls, cfg, alignmask, vec->alen + inlen, vec->alen + outlen, input);
	kfree(input);
	if (err) {
		pr_err("alg: aead: %s %s: error preparing scatterlists for test vector %s, cfg=\"%s\"\n", driver, op,
		       vec_name, cfg->name);
		return err;
	}

	testmgr_poison(req->__ctx, crypto_aead_reqsize(tfm));
	aead_request_set_callback(req, req_flags, crypto_req_done, &wait);
	aead_request_set_crypt(req, tsgls->src.sgl_ptr, tsgls->dst.sgl_ptr, inlen, iv);
	aead_request_set_ad(req, vec->alen);
	err = crypto_wait_req(enc ? crypto_aead_encrypt(req) : crypto_aead_decrypt(req), &wait);

	if (req->cryptlen != inlen || req->assoclen != vec->alen || req->iv != iv || req->src != tsgls->src.sgl_ptr ||
	    req->dst != tsgls->dst.sgl_ptr || crypto_aead_reqtfm(req) != tfm ||
	    req->base.complete != crypto_req_done || req->base.flags != req_flags || req->base.data != &wait) {
		pr_err("alg: aead: %s %s corrupted request struct on test vector %s, cfg=\"%s\"\n", driver, op,
		       vec_name, cfg->name);
		if (req->cryptlen != inlen)
			pr_err("alg: aead: changed 'req->cryptlen'\n");
		if (req->assoclen != vec->alen)
			pr_err("alg: aead: changed 'req->assoclen'\n");
		if (req->iv != iv)
			pr_err("alg: aead: changed 'req->iv'\n");
		if (req->src != tsgls->src.sgl_ptr)
			pr_err("alg: aead: changed 'req->src'\n");
		if (req->dst != tsgls->dst.sgl_ptr)
			pr_err("alg: aead: changed 'req->dst'\n");
		if (crypto_aead_reqtfm(req) != tfm)
			pr_err("alg: aead: changed 'req->base.tfm'\n");
		if (req->base.complete != crypto_req_done)
			pr_err("alg: aead: changed 'req->base.complete'\n");
		if (req->base.flags != req_flags)
			pr_err("alg: aead: changed 'req->base.flags'\n");
		if (req->base.data != &wait)
			pr_err("alg: aead: changed 'req->base.data'\n");
		return -EINVAL;
	}
	if (is_test_sglist_corrupted(&tsgls->src)) {
		pr_err("alg: aead: %s %s corrupted src sgl on test vector %s, cfg=\"%s\"\n", driver, op, vec_name,
		       cfg->name);
		return -EINVAL;
	}
	if (tsgls->dst.sgl_ptr != tsgls->src.sgl && is_test_sglist_corrupted(&tsgls->dst)) {
		pr_err("alg: aead: %s %s corrupted dst sgl on test vector %s, cfg=\"%s\"\n", driver, op, vec_name,
		       cfg->name);
		return -EINVAL;
	}

	/* A vector that must not verify may also be refused as a bad message. */
	if ((err == 0 && vec->novrfy) || (err != vec->crypt_error && !(vec->novrfy && err == -EBADMSG))) {
		if (vec->novrfy && vec->crypt_error)
			snprintf(expected_error, sizeof(expected_error), "-EBADMSG or %d", vec->crypt_error);
		else if (vec->novrfy)
			snprintf(expected_error, sizeof(expected_error), "-EBADMSG");
		else
			snprintf(expected_error, sizeof(expected_error), "%d", vec->crypt_error);
		if (err) {
			pr_err("alg: aead: %s %s failed on test vector %s; expected_error=%s, actual_error=%d, cfg=\"%s\"\n",
			       driver, op, vec_name, expected_error, err, cfg->name);
			return err;
		}
		pr_err("alg: aead: %s %s unexpectedly succeeded on test vector %s; expected_error=%s, cfg=\"%s\"\n",
		       driver, op, vec_name, expected_error, cfg->name);
		return -EINVAL;
	}
	if (err)
		return 0;

	err = verify_correct_output(&tsgls->dst, (const u8 *)(enc ? vec->ctext : vec->ptext), outlen, vec->alen,
				    enc || cfg->inplace_mode == OUT_OF_PLACE);
	if (err == -EOVERFLOW) {
		pr_err("alg: aead: %s %s overran dst buffer on test vector %s, cfg=\"%s\"\n", driver, op, vec_name,
		       cfg->name);
		return err;
	}
	if (err) {
		pr_err("alg: aead: %s %s test failed (wrong result) on test vector %s, cfg=\"%s\"\n", driver, op,
		       vec_name, cfg->name);
		return err;
	}
	return 0;
}

static int test_aead(int enc, const struct aead_test_suite *suite, struct aead_request *req,
		     struct cipher_test_sglists *tsgls)
{
	for (unsigned int i = 0; i < suite->count; i++) {
		char vec_name[16];

		if (enc && suite->vecs[i].novrfy)
			continue;
		snprintf(vec_name, sizeof(vec_name), "%u", i);
		for (const struct testvec_config &cfg : default_cipher_testvec_configs) {
			int err = test_aead_vec_cfg(enc, &suite->vecs[i], vec_name, &cfg, req, tsgls);

			if (err)
				return err;
		}
		cond_resched();
	}
	return 0;
}

int alg_test_aead(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	const struct aead_test_suite *suite = &desc->suite.aead;
	struct crypto_aead *tfm;
	struct aead_request *req = nullptr;
	struct cipher_test_sglists *tsgls = nullptr;
	int err;

	if (suite->count <= 0) {
		pr_err("alg: aead: empty test suite for %s\n", driver);
		return -EINVAL;
	}
	tfm = crypto_alloc_aead(driver, type, mask);
	if (IS_ERR(tfm)) {
		pr_err("alg: aead: failed to allocate transform for %s: %ld\n", driver, PTR_ERR(tfm));
		return PTR_ERR(tfm);
	}
	req = (struct aead_request *)kzalloc(sizeof(*req) + crypto_aead_reqsize(tfm), GFP_KERNEL);
	if (!req) {
		pr_err("alg: aead: failed to allocate request for %s\n", driver);
		err = -ENOMEM;
		goto out;
	}
	aead_request_set_tfm(req, tfm);
	tsgls = alloc_cipher_test_sglists();
	if (!tsgls)
		goto no_buffers;

	/* In FIPS mode GCM is tested by decryption only. */
	err = 0;
	if (!(fips_enabled && strstr(desc->alg, "gcm(aes)")))
		err = test_aead(ENCRYPT, suite, req, tsgls);
	if (!err)
		err = test_aead(DECRYPT, suite, req, tsgls);
	goto out;
no_buffers:
	pr_err("alg: aead: failed to allocate test buffers for %s\n", driver);
	err = -ENOMEM;
out:
	free_cipher_test_sglists(tsgls);
	kfree_sensitive(req);
	crypto_free_aead(tfm);
	return err;
}

static int test_cipher(struct crypto_cipher *tfm, int enc, const struct cipher_testvec *template_,
		       unsigned int tcount)
{
	const char *algo = crypto_tfm_alg_driver_name(crypto_cipher_tfm(tfm));
	unsigned int i, j, k;
	char *q;
	const char *e;
	const char *input, *result;
	void *data;
	char *xbuf[XBUFSIZE];
	int ret = -ENOMEM;

	for (i = 0; i < XBUFSIZE; i++) {
		xbuf[i] = (char *)__get_free_pages(GFP_KERNEL, 0);
		if (!xbuf[i]) {
			while (i-- > 0)
				free_pages((unsigned long)xbuf[i], 0);
			return ret;
		}
	}
	e = enc == ENCRYPT ? "encryption" : "decryption";

	j = 0;
	for (i = 0; i < tcount; i++) {
		if (fips_enabled && template_[i].fips_skip)
			continue;
		input = enc ? template_[i].ptext : template_[i].ctext;
		result = enc ? template_[i].ctext : template_[i].ptext;
		j++;

		ret = -EINVAL;
		if (WARN_ON(template_[i].len > PAGE_SIZE))
			goto out;
		data = xbuf[0];
		memcpy(data, input, template_[i].len);

		crypto_tfm_clear_flags(crypto_cipher_tfm(tfm), ~0u);
		if (template_[i].wk)
			crypto_tfm_set_flags(crypto_cipher_tfm(tfm), CRT_F_REQ_FORBID_WEAK_KEYS);

		ret = crypto_cipher_setkey(tfm, (const u8 *)template_[i].key, template_[i].klen);
		if (ret) {
			if (ret == template_[i].setkey_error)
				continue;
			pr_err("alg: cipher: %s setkey failed on test vector %u; expected_error=%d, actual_error=%d, flags=%#x\n",
			       algo, j, template_[i].setkey_error, ret, crypto_tfm_get_flags(crypto_cipher_tfm(tfm)));
			goto out;
		}
		if (template_[i].setkey_error) {
			pr_err("alg: cipher: %s setkey unexpectedly succeeded on test vector %u; expected_error=%d\n", algo,
			       j, template_[i].setkey_error);
			ret = -EINVAL;
			goto out;
		}

		for (k = 0; k < template_[i].len; k += crypto_cipher_blocksize(tfm)) {
			if (enc)
				crypto_cipher_encrypt_one(tfm, (u8 *)data + k, (u8 *)data + k);
			else
				crypto_cipher_decrypt_one(tfm, (u8 *)data + k, (u8 *)data + k);
		}

		q = (char *)data;
		if (memcmp(q, result, template_[i].len)) {
			pr_err("alg: cipher: Test %d failed on %s for %s\n", j, e, algo);
			ret = -EINVAL;
			goto out;
		}
	}
	ret = 0;
out:
	for (i = 0; i < XBUFSIZE; i++)
		free_pages((unsigned long)xbuf[i], 0);
	return ret;
}

int alg_test_cipher(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	const struct cipher_test_suite *suite = &desc->suite.cipher;
	struct crypto_cipher *tfm;
	int err;

	tfm = crypto_alloc_cipher(driver, type, mask);
	if (IS_ERR(tfm)) {
		pr_err("alg: cipher: Failed to load transform for %s: %ld\n", driver, PTR_ERR(tfm));
		return PTR_ERR(tfm);
	}
	err = test_cipher(tfm, ENCRYPT, suite->vecs, suite->count);
	if (!err)
		err = test_cipher(tfm, DECRYPT, suite->vecs, suite->count);
	crypto_free_cipher(tfm);
	return err;
}
