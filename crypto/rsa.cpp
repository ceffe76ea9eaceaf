/*
 * The raw RSA primitive: keys loaded from PKCS#1 DER into multi-precision
 * integers, the public operation m^e mod n and the private operation by
 * the Chinese remainder theorem. Sign and verify belong to the padding
 * template, which calls these two.
 */
#include <crypto/akcipher.h>
#include <crypto/internal/rsa-pkcs1pad.h>
#include <crypto/internal/rsa.h>
#include <crypto/testmgr.h>
#include <vatok/printk.h>
#include <vatok/scatterlist.h>
#include <vatok/slab.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/string.h>

namespace {

/* Modulus sizes accepted, in bits rounded up to whole 64-bit words. */
bool rsa_key_size_ok(unsigned int bits)
{
	switch (bits) {
	case 512:
	case 1024:
	case 1536:
	case 2048:
	case 3072:
	case 4096:
		return true;
	default:
		return false;
	}
}

int rsa_check_key_length(const struct rsa_mpi_key *key)
{
	return rsa_key_size_ok(mpi_get_nlimbs(key->n) * 64) ? 0 : -EINVAL;
}

/* Reads src as a big-endian number m with 0 <= m < n. */
int rsa_read_input(const struct rsa_mpi_key *key, const u8 *src, unsigned int src_len, MPI *out)
{
	MPI m = mpi_read_raw_data(src, src_len);

	if (!m)
		return -ENOMEM;
	if (mpi_cmp_ui(m, 0) < 0 || mpi_cmp(m, key->n) >= 0) {
		mpi_free(m);
		return -EINVAL;
	}
	*out = m;
	return 0;
}

/*
 * Writes r right-aligned behind zero bytes, filling dst_len bytes. The room
 * needed is r's own byte length: a modulus need not be a whole number of
 * 64-bit words (2040 or 2000 bits), and its results must fit its length.
 */
int rsa_write_output(MPI r, u8 *dst, unsigned int dst_len)
{
	unsigned int len = (mpi_get_nbits(r) + 7) / 8;
	int sign = 0;

	if (dst_len < len)
		return -EOVERFLOW;
	if (!len) {
		memset(dst, 0, dst_len);
		return 0;
	}
	u8 *p = (u8 *)mpi_get_buffer(r, &len, &sign);
	if (!p)
		return -ENOMEM;
	memset(dst, 0, dst_len - len);
	memcpy(dst + dst_len - len, p, len);
	kfree_sensitive(p);
	return sign < 0 ? -EBADMSG : 0;
}

} // namespace

void rsa_ctx_free(struct rsa_mpi_key *key)
{
	mpi_free(key->d);
	mpi_free(key->e);
	mpi_free(key->n);
	mpi_free(key->p);
	mpi_free(key->q);
	mpi_free(key->dp);
	mpi_free(key->dq);
	mpi_free(key->qinv);
	memset(key, 0, sizeof(*key));
}

int rsa_ctx_set_pub_key(struct rsa_mpi_key *mpi_key, const void *key, unsigned int keylen)
{
	struct rsa_key raw_key = {};

	/* Free the old key, if any. */
	rsa_ctx_free(mpi_key);
	int ret = rsa_parse_pub_key(&raw_key, key, keylen);
	if (ret)
		return ret;
	mpi_key->e = mpi_read_raw_data(raw_key.e, raw_key.e_sz);
	if (!mpi_key->e)
		goto err;
	mpi_key->n = mpi_read_raw_data(raw_key.n, raw_key.n_sz);
	if (!mpi_key->n)
		goto err;
	if (rsa_check_key_length(mpi_key)) {
		rsa_ctx_free(mpi_key);
		return -EINVAL;
	}
	return 0;

err:
	rsa_ctx_free(mpi_key);
	return -ENOMEM;
}

int rsa_ctx_set_priv_key(struct rsa_mpi_key *mpi_key, const void *key, unsigned int keylen)
{
	struct rsa_key raw_key = {};

	rsa_ctx_free(mpi_key);
	int ret = rsa_parse_priv_key(&raw_key, key, keylen);
	if (ret)
		return ret;
	const struct {
		MPI *dst;
		const u8 *src;
		size_t len;
	} parts[] = {
		{ &mpi_key->d, raw_key.d, raw_key.d_sz },	{ &mpi_key->e, raw_key.e, raw_key.e_sz },
		{ &mpi_key->n, raw_key.n, raw_key.n_sz },	{ &mpi_key->p, raw_key.p, raw_key.p_sz },
		{ &mpi_key->q, raw_key.q, raw_key.q_sz },	{ &mpi_key->dp, raw_key.dp, raw_key.dp_sz },
		{ &mpi_key->dq, raw_key.dq, raw_key.dq_sz },	{ &mpi_key->qinv, raw_key.qinv, raw_key.qinv_sz },
	};
	for (const auto &part : parts) {
		*part.dst = mpi_read_raw_data(part.src, part.len);
		if (!*part.dst) {
			rsa_ctx_free(mpi_key);
			return -ENOMEM;
		}
	}
	if (rsa_check_key_length(mpi_key)) {
		rsa_ctx_free(mpi_key);
		return -EINVAL;
	}
	return 0;
}

/* The modulus's length in bytes: results and signatures are exactly this long. */
unsigned int rsa_ctx_max_size(const struct rsa_mpi_key *mpi_key)
{
	return (mpi_get_nbits(mpi_key->n) + 7) / 8;
}

int rsa_ctx_enc(const struct rsa_mpi_key *key, const u8 *src, unsigned int src_len, u8 *dst, unsigned int dst_len)
{
	MPI m = nullptr;
	int ret;

	if (!key->n || !key->e)
		return -EINVAL;
	MPI c = mpi_alloc(0);
	if (!c)
		return -ENOMEM;
	ret = rsa_read_input(key, src, src_len, &m);
	if (ret)
		goto out;
	ret = mpi_powm(c, m, key->e, key->n);
	if (!ret)
		ret = rsa_write_output(c, dst, dst_len);
	mpi_free(m);
out:
	mpi_free(c);
	return ret;
}

int rsa_ctx_dec(const struct rsa_mpi_key *key, const u8 *src, unsigned int src_len, u8 *dst, unsigned int dst_len)
{
	MPI c = nullptr, m2 = nullptr, m12_or_qh = nullptr;
	int ret;

	if (!key->n || !key->d || !key->p || !key->q || !key->dp || !key->dq || !key->qinv)
		return -EINVAL;
	MPI m = mpi_alloc(0);
	if (!m)
		return -ENOMEM;
	ret = rsa_read_input(key, src, src_len, &c);
	if (ret)
		goto out_m;
	m2 = mpi_alloc(0);
	m12_or_qh = mpi_alloc(0);
	if (!m2 || !m12_or_qh) {
		ret = -ENOMEM;
		goto out;
	}
	/* m1 = c^dp mod p, m2 = c^dq mod q */
	ret = mpi_powm(m, c, key->dp, key->p);
	if (!ret)
		ret = mpi_powm(m2, c, key->dq, key->q);
	if (ret)
		goto out;
	/* h = (m1 - m2) * qinv mod p; m = m2 + q * h (below n already, reduced anyway) */
	ret = mpi_sub(m12_or_qh, m, m2);
	if (!ret)
		ret = mpi_mulm(m, m12_or_qh, key->qinv, key->p);
	if (!ret)
		ret = mpi_mul(m12_or_qh, key->q, m);
	if (!ret)
		ret = mpi_addm(m, m2, m12_or_qh, key->n);
	if (!ret)
		ret = rsa_write_output(m, dst, dst_len);
out:
	mpi_free(m12_or_qh);
	mpi_free(m2);
	mpi_free(c);
out_m:
	mpi_free(m);
	return ret;
}

/*
 * The akcipher algorithm "rsa": the raw operations over the request's
 * scatterlists. It neither signs nor verifies (the type answers those).
 */
namespace {

struct rsa_mpi_key *rsa_tfm_ctx(struct crypto_akcipher *tfm)
{
	return (struct rsa_mpi_key *)crypto_tfm_ctx(crypto_akcipher_tfm(tfm));
}

/* Runs one operation from the source list into the destination list. */
int rsa_sg_op(struct akcipher_request *req, bool priv)
{
	struct rsa_mpi_key *key = rsa_tfm_ctx(crypto_akcipher_reqtfm(req));
	u8 *in = (u8 *)kmalloc(req->src_len ? req->src_len : 1, GFP_KERNEL);
	u8 *out = (u8 *)kmalloc(req->dst_len ? req->dst_len : 1, GFP_KERNEL);
	int ret = -ENOMEM;

	if (!in || !out)
		goto out;
	ret = -EINVAL;
	{
		int nents = sg_nents_for_len(req->src, req->src_len);
		if (nents < 0 || sg_pcopy_to_buffer(req->src, nents, in, req->src_len, 0) != req->src_len)
			goto out;
	}
	ret = priv ? rsa_ctx_dec(key, in, req->src_len, out, req->dst_len)
		   : rsa_ctx_enc(key, in, req->src_len, out, req->dst_len);
	if (!ret) {
		int nents = sg_nents_for_len(req->dst, req->dst_len);
		if (nents < 0 || sg_pcopy_from_buffer(req->dst, nents, out, req->dst_len, 0) != req->dst_len)
			ret = -EINVAL;
	}
out:
	kfree_sensitive(in);
	kfree_sensitive(out);
	return ret;
}

int rsa_enc(struct akcipher_request *req)
{
	return rsa_sg_op(req, false);
}

int rsa_dec(struct akcipher_request *req)
{
	return rsa_sg_op(req, true);
}

int rsa_set_pub_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	return rsa_ctx_set_pub_key(rsa_tfm_ctx(tfm), key, keylen);
}

int rsa_set_priv_key(struct crypto_akcipher *tfm, const void *key, unsigned int keylen)
{
	return rsa_ctx_set_priv_key(rsa_tfm_ctx(tfm), key, keylen);
}

unsigned int rsa_max_size(struct crypto_akcipher *tfm)
{
	return rsa_ctx_max_size(rsa_tfm_ctx(tfm));
}

void rsa_exit_tfm(struct crypto_akcipher *tfm)
{
	rsa_ctx_free(rsa_tfm_ctx(tfm));
}

struct akcipher_alg rsa = {
	.encrypt = rsa_enc,
	.decrypt = rsa_dec,
	.set_pub_key = rsa_set_pub_key,
	.set_priv_key = rsa_set_priv_key,
	.max_size = rsa_max_size,
	.exit = rsa_exit_tfm,
	.base = {
		.cra_ctxsize = sizeof(struct rsa_mpi_key),
		.cra_priority = 100,
		.cra_name = "rsa",
		.cra_driver_name = "rsa-generic",
	},
};

} // namespace

int rsa_init(void)
{
	int err = crypto_register_akcipher(&rsa);

	if (err)
		return err;
	err = crypto_register_template(&rsa_pkcs1pad_tmpl);
	if (err) {
		crypto_unregister_akcipher(&rsa);
		return err;
	}
	if (fips_enabled)
		pr_notice("alg: %s (%s) is registered as an approved service\n", rsa.base.cra_driver_name,
			  rsa.base.cra_name);
	return 0;
}

void rsa_exit(void)
{
	crypto_unregister_template(&rsa_pkcs1pad_tmpl);
	crypto_unregister_akcipher(&rsa);
}
