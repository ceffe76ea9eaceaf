/*
 * Test engines for public-key ciphers, key agreement and seeded
 * deterministic generators: each vector of a row runs once, in one fixed
 * buffer layout.
 */
#include <crypto/akcipher.h>
#include <crypto/internal.h>
#include <crypto/kpp.h>
#include <crypto/rng.h>
#include <crypto/testmgr.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/hexdump.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/scatterlist.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include "testmgr_internal.h"

#define TESTMGR_PAGE 4096u
#define TESTMGR_XBUFS 8

static int testmgr_alloc_buf(u8 *buf[TESTMGR_XBUFS])
{
	for (int i = 0; i < TESTMGR_XBUFS; i++) {
		buf[i] = (u8 *)kmalloc(TESTMGR_PAGE, GFP_KERNEL);
		if (!buf[i]) {
			while (i-- > 0)
				kfree(buf[i]);
			return -ENOMEM;
		}
	}
	return 0;
}

static void testmgr_free_buf(u8 *buf[TESTMGR_XBUFS])
{
	for (int i = 0; i < TESTMGR_XBUFS; i++)
		kfree(buf[i]);
}

static u8 *test_pack_u32(u8 *dst, u32 val)
{
	memcpy(dst, &val, sizeof(val));
	return dst + sizeof(val);
}

static int test_akcipher_one(struct crypto_akcipher *tfm, const struct akcipher_testvec *vecs)
{
	u8 *xbuf[TESTMGR_XBUFS];
	struct akcipher_request *req;
	void *outbuf_enc = nullptr, *outbuf_dec = nullptr;
	DECLARE_CRYPTO_WAIT(wait);
	unsigned int out_len_max, out_len = 0;
	int err = -ENOMEM;
	struct scatterlist src, dst, src_tab[3];
	const char *m, *c;
	unsigned int m_size, c_size;
	const char *op;
	u8 *key, *ptr;

	if (testmgr_alloc_buf(xbuf))
		return err;

	req = akcipher_request_alloc(tfm, GFP_KERNEL);
	if (!req)
		goto free_xbuf;

	crypto_init_wait(&wait);

	key = (u8 *)kmalloc(vecs->key_len + sizeof(u32) * 2 + vecs->param_len, GFP_KERNEL);
	if (!key)
		goto free_req;
	memcpy(key, vecs->key, vecs->key_len);
	ptr = key + vecs->key_len;
	ptr = test_pack_u32(ptr, (u32)vecs->algo);
	ptr = test_pack_u32(ptr, vecs->param_len);
	if (vecs->param_len)
		memcpy(ptr, vecs->params, vecs->param_len);

	if (vecs->public_key_vec)
		err = crypto_akcipher_set_pub_key(tfm, key, vecs->key_len);
	else
		err = crypto_akcipher_set_priv_key(tfm, key, vecs->key_len);
	if (err)
		goto free_key;

	err = -ENOMEM;
	out_len_max = crypto_akcipher_maxsize(tfm);
	outbuf_enc = kzalloc(out_len_max, GFP_KERNEL);
	if (!outbuf_enc)
		goto free_key;

	if (!vecs->siggen_sigver_test) {
		m = (const char *)vecs->m;
		m_size = vecs->m_size;
		c = (const char *)vecs->c;
		c_size = vecs->c_size;
		op = "encrypt";
	} else {
		/* Swapped so that the first operation checks a signature. */
		m = (const char *)vecs->c;
		m_size = vecs->c_size;
		c = (const char *)vecs->m;
		c_size = vecs->m_size;
		op = "verify";
	}

	err = -EINVAL;
	if (m_size < 8) /* the source is split after its first 8 bytes */
		goto free_all;
	err = -E2BIG;
	if (WARN_ON(m_size > TESTMGR_PAGE))
		goto free_all;
	memcpy(xbuf[0], m, m_size);

	sg_init_table(src_tab, 3);
	sg_set_buf(&src_tab[0], xbuf[0], 8);
	sg_set_buf(&src_tab[1], xbuf[0] + 8, m_size - 8);
	if (vecs->siggen_sigver_test) {
		if (WARN_ON(c_size > TESTMGR_PAGE))
			goto free_all;
		memcpy(xbuf[1], c, c_size);
		sg_set_buf(&src_tab[2], xbuf[1], c_size);
		akcipher_request_set_crypt(req, src_tab, nullptr, m_size, c_size);
	} else {
		sg_init_one(&dst, outbuf_enc, out_len_max);
		akcipher_request_set_crypt(req, src_tab, &dst, m_size, out_len_max);
	}
	akcipher_request_set_callback(req, CRT_F_REQ_MAY_BACKLOG, crypto_req_done, &wait);

	err = crypto_wait_req(vecs->siggen_sigver_test ? crypto_akcipher_verify(req) : crypto_akcipher_encrypt(req),
			      &wait);
	if (err) {
		pr_err("alg: akcipher: %s test failed. err %d\n", op, err);
		goto free_all;
	}
	if (!vecs->siggen_sigver_test && c) {
		if (req->dst_len != c_size) {
			pr_err("alg: akcipher: %s test failed. Invalid output len\n", op);
			err = -EINVAL;
			goto free_all;
		}
		if (memcmp(c, outbuf_enc, c_size) != 0) {
			pr_err("alg: akcipher: %s test failed. Invalid output\n", op);
			print_hex_dump(KERN_ERR, "", DUMP_PREFIX_OFFSET, 16, 1, outbuf_enc, c_size, false);
			err = -EINVAL;
			goto free_all;
		}
	}

	/* Public keys can neither sign nor decrypt. */
	if (vecs->public_key_vec) {
		err = 0;
		goto free_all;
	}

	op = vecs->siggen_sigver_test ? "sign" : "decrypt";
	if (!c) {
		c = (const char *)outbuf_enc;
		c_size = req->dst_len;
	}

	err = -E2BIG;
	if (WARN_ON(c_size > TESTMGR_PAGE))
		goto free_all;
	err = -ENOMEM;
	outbuf_dec = kzalloc(out_len_max, GFP_KERNEL);
	if (!outbuf_dec)
		goto free_all;

	memcpy(xbuf[0], c, c_size);
	sg_init_one(&src, xbuf[0], c_size);
	sg_init_one(&dst, outbuf_dec, out_len_max);
	crypto_init_wait(&wait);
	akcipher_request_set_crypt(req, &src, &dst, c_size, out_len_max);

	err = crypto_wait_req(vecs->siggen_sigver_test ? crypto_akcipher_sign(req) : crypto_akcipher_decrypt(req),
			      &wait);
	if (err) {
		pr_err("alg: akcipher: %s test failed. err %d\n", op, err);
		goto free_all;
	}
	out_len = req->dst_len;
	if (out_len < m_size) {
		pr_err("alg: akcipher: %s test failed. Invalid output len %u\n", op, out_len);
		err = -EINVAL;
		goto free_all;
	}
	/* Leading zeroes of a decrypted number may be dropped or kept. */
	if (memchr_inv(outbuf_dec, 0, out_len - m_size) || memcmp(m, (u8 *)outbuf_dec + out_len - m_size, m_size)) {
		pr_err("alg: akcipher: %s test failed. Invalid output\n", op);
		print_hex_dump(KERN_ERR, "", DUMP_PREFIX_OFFSET, 16, 1, outbuf_dec, out_len, false);
		err = -EINVAL;
	}
free_all:
	kfree(outbuf_dec);
	kfree(outbuf_enc);
free_key:
	kfree(key);
free_req:
	akcipher_request_free(req);
free_xbuf:
	testmgr_free_buf(xbuf);
	return err;
}

int alg_test_akcipher(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	struct crypto_akcipher *tfm = crypto_alloc_akcipher(driver, type, mask);

	if (IS_ERR(tfm)) {
		pr_err("alg: akcipher: Failed to load tfm for %s: %ld\n", driver, PTR_ERR(tfm));
		return (int)PTR_ERR(tfm);
	}
	int err = 0;
	for (unsigned int i = 0; i < desc->suite.akcipher.count; i++) {
		err = test_akcipher_one(tfm, &desc->suite.akcipher.vecs[i]);
		if (err) {
			pr_err("alg: akcipher: test %d failed for %s, err=%d\n", i + 1, driver, err);
			break;
		}
	}
	crypto_free_akcipher(tfm);
	return err;
}

static int do_test_kpp(struct crypto_kpp *tfm, const struct kpp_testvec *vec, const char *alg)
{
	struct kpp_request *req;
	void *input_buf = nullptr, *output_buf = nullptr, *a_public = nullptr, *a_ss = nullptr, *shared_secret = nullptr;
	DECLARE_CRYPTO_WAIT(wait);
	unsigned int out_len_max;
	int err = -ENOMEM;
	struct scatterlist src, dst;

	req = kpp_request_alloc(tfm, GFP_KERNEL);
	if (!req)
		return err;

	crypto_init_wait(&wait);

	err = crypto_kpp_set_secret(tfm, vec->secret, vec->secret_size);
	if (err < 0)
		goto free_req;

	err = -ENOMEM;
	out_len_max = crypto_kpp_maxsize(tfm);
	output_buf = kzalloc(out_len_max, GFP_KERNEL);
	if (!output_buf)
		goto free_req;

	/* Party A's public key. */
	sg_init_one(&dst, output_buf, out_len_max);
	kpp_request_set_input(req, nullptr, 0);
	kpp_request_set_output(req, &dst, out_len_max);
	kpp_request_set_callback(req, CRT_F_REQ_MAY_BACKLOG, crypto_req_done, &wait);
	err = crypto_wait_req(crypto_kpp_generate_public_key(req), &wait);
	if (err) {
		pr_err("alg: %s: Party A: generate public key test failed. err %d\n", alg, err);
		goto free_output;
	}
	if (fips_enabled)
		pr_info("alg: %s: Party A: generate public key test passed.", alg);

	if (vec->genkey) {
		/* The generated key cannot be compared; keep it for party B. */
		a_public = kmemdup(sg_virt(req->dst), out_len_max, GFP_KERNEL);
		if (!a_public) {
			err = -ENOMEM;
			goto free_output;
		}
	} else {
		if (req->dst_len != vec->expected_a_public_size ||
		    memcmp(vec->expected_a_public, sg_virt(req->dst), vec->expected_a_public_size)) {
			pr_err("alg: %s: Party A: generate public key test failed. Invalid output\n", alg);
			err = -EINVAL;
			goto free_output;
		}
		if (fips_enabled)
			pr_info("alg: %s: Party A: verify public key test passed.", alg);
	}

	/* Party A's shared secret from B's public key. */
	input_buf = kmemdup(vec->b_public, vec->b_public_size, GFP_KERNEL);
	if (!input_buf) {
		err = -ENOMEM;
		goto free_output;
	}
	sg_init_one(&src, input_buf, vec->b_public_size);
	sg_init_one(&dst, output_buf, out_len_max);
	kpp_request_set_input(req, &src, vec->b_public_size);
	kpp_request_set_output(req, &dst, out_len_max);
	crypto_init_wait(&wait);
	err = crypto_wait_req(crypto_kpp_compute_shared_secret(req), &wait);
	if (err) {
		pr_err("alg: %s: Party A: compute shared secret test failed. err %d\n", alg, err);
		goto free_all;
	}

	if (vec->genkey) {
		a_ss = kmemdup(sg_virt(req->dst), vec->expected_ss_size, GFP_KERNEL);
		if (!a_ss) {
			err = -ENOMEM;
			goto free_all;
		}
		/* Party B's shared secret from A's public key must agree. */
		err = crypto_kpp_set_secret(tfm, vec->b_secret, vec->b_secret_size);
		if (err < 0)
			goto free_all;
		sg_init_one(&src, a_public, vec->expected_a_public_size);
		sg_init_one(&dst, output_buf, out_len_max);
		kpp_request_set_input(req, &src, vec->expected_a_public_size);
		kpp_request_set_output(req, &dst, out_len_max);
		crypto_init_wait(&wait);
		err = crypto_wait_req(crypto_kpp_compute_shared_secret(req), &wait);
		if (err) {
			pr_err("alg: %s: Party B: compute shared secret failed. err %d\n", alg, err);
			goto free_all;
		}
		shared_secret = a_ss;
	} else {
		shared_secret = (void *)vec->expected_ss;
	}

	if (memcmp(shared_secret, sg_virt(req->dst), vec->expected_ss_size)) {
		pr_err("alg: %s: compute shared secret test failed. Invalid output\n", alg);
		err = -EINVAL;
	}

free_all:
	kfree(a_ss);
	kfree(input_buf);
free_output:
	kfree(a_public);
	kfree(output_buf);
free_req:
	kpp_request_free(req);
	return err;
}

int alg_test_kpp(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	struct crypto_kpp *tfm = crypto_alloc_kpp(driver, type, mask);

	if (IS_ERR(tfm)) {
		pr_err("alg: kpp: Failed to load tfm for %s: %ld\n", driver, PTR_ERR(tfm));
		return (int)PTR_ERR(tfm);
	}
	int err = 0;
	for (unsigned int i = 0; i < desc->suite.kpp.count; i++) {
		err = do_test_kpp(tfm, &desc->suite.kpp.vecs[i], desc->alg);
		if (err) {
			pr_err("alg: %s: test failed on vector %d, err=%d\n", desc->alg, i + 1, err);
			break;
		}
	}
	crypto_free_kpp(tfm);
	return err;
}

int alg_test_cprng(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	struct crypto_rng *rng = crypto_alloc_rng(driver, type, mask);
	u8 result[32];
	int err = 0;

	if (IS_ERR(rng)) {
		pr_err("alg: cprng: Failed to load transform for %s: %ld\n", driver, PTR_ERR(rng));
		return (int)PTR_ERR(rng);
	}
	unsigned int seedsize = crypto_rng_seedsize(rng);
	u8 *seed = (u8 *)kmalloc(seedsize ? seedsize : 1, GFP_KERNEL);
	if (!seed) {
		pr_err("alg: cprng: Failed to allocate seed space for %s\n", driver);
		crypto_free_rng(rng);
		return -ENOMEM;
	}

	for (unsigned int i = 0; i < desc->suite.cprng.count; i++) {
		const struct cprng_testvec *t = &desc->suite.cprng.vecs[i];
		unsigned int rlen = t->rlen;

		/* The seed is V, then the key, then DT back to back; it must fit the RNG's seed size. */
		if ((unsigned int)t->vlen + t->klen + t->dtlen > seedsize || rlen > sizeof(result)) {
			err = -EINVAL;
			pr_err("alg: cprng: Test %d failed for %s\n", i + 1, driver);
			break;
		}
		memcpy(seed, t->v, t->vlen);
		memcpy(seed + t->vlen, t->key, t->klen);
		memcpy(seed + t->vlen + t->klen, t->dt, t->dtlen);
		memset(result, 0, sizeof(result));

		err = crypto_rng_reset(rng, seed, seedsize);
		if (err) {
			pr_err("alg: cprng: Failed to reset rng for %s\n", driver);
			break;
		}
		for (unsigned int j = 0; j < t->loops; j++) {
			err = crypto_rng_get_bytes(rng, result, rlen);
			if (err < 0) {
				pr_err("alg: cprng: Failed to obtain the correct amount of random data for %s (requested %d)\n",
				       driver, rlen);
				break;
			}
		}
		if (err < 0)
			break;
		err = memcmp(result, t->result, rlen) ? -EINVAL : 0;
		if (err) {
			pr_err("alg: cprng: Test %d failed for %s\n", i + 1, driver);
			print_hex_dump(KERN_ERR, "", DUMP_PREFIX_OFFSET, 16, 1, result, rlen, false);
			break;
		}
	}

	kfree(seed);
	crypto_free_rng(rng);
	return err;
}
