/*
 * Deterministic random bit generators after SP 800-90A: CTR_DRBG (AES with
 * the block-cipher derivation function), Hash_DRBG and HMAC_DRBG, each
 * registered with and without prediction resistance as "stdrng". Seed
 * material comes from the kernel's pool and the jitter entropy source, in
 * FIPS mode from the jitter source alone. Every operation on one generator
 * runs under its mutex, taken per generate slice.
 */
#include <crypto/drbg.h>
#include <crypto/internal.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/random.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

bool rng_is_initialized(void);

const struct drbg_core drbg_cores[11] = {
	{ DRBG_CTR | DRBG_STRENGTH128, 32, 16, "ctr_aes128", "aes" },
	{ DRBG_CTR | DRBG_STRENGTH192, 40, 16, "ctr_aes192", "aes" },
	{ DRBG_CTR | DRBG_STRENGTH256, 48, 16, "ctr_aes256", "aes" },
	{ DRBG_HASH | DRBG_STRENGTH128, 55, 20, "sha1", "sha1" },
	{ DRBG_HASH | DRBG_STRENGTH256, 111, 48, "sha384", "sha384" },
	{ DRBG_HASH | DRBG_STRENGTH256, 111, 64, "sha512", "sha512" },
	{ DRBG_HASH | DRBG_STRENGTH256, 55, 32, "sha256", "sha256" },
	{ DRBG_HMAC | DRBG_STRENGTH128, 20, 20, "hmac_sha1", "hmac(sha1)" },
	{ DRBG_HMAC | DRBG_STRENGTH256, 48, 48, "hmac_sha384", "hmac(sha384)" },
	{ DRBG_HMAC | DRBG_STRENGTH256, 32, 32, "hmac_sha256", "hmac(sha256)" },
	{ DRBG_HMAC | DRBG_STRENGTH256, 64, 64, "hmac_sha512", "hmac(sha512)" },
};

static inline unsigned short drbg_statelen(struct drbg_state *drbg)
{
	return drbg->core->statelen;
}

static inline unsigned short drbg_blocklen(struct drbg_state *drbg)
{
	return drbg->core->blocklen_bytes;
}

static inline unsigned short drbg_keylen(struct drbg_state *drbg)
{
	return drbg->core->statelen - drbg->core->blocklen_bytes;
}

static bool drbg_test_data_set(struct drbg_state *drbg)
{
	return drbg->test_data.list.next == &drbg->test_data.list;
}

/* dst (big-endian, dstlen bytes) += add (big-endian, addlen <= dstlen bytes), modulo 2^(8 dstlen). */
static void drbg_add_buf(unsigned char *dst, size_t dstlen, const unsigned char *add, size_t addlen)
{
	unsigned int carry = 0;
	size_t i;

	for (i = 1; i <= dstlen; i++) {
		unsigned int sum = dst[dstlen - i] + carry;

		if (i <= addlen)
			sum += add[addlen - i];
		dst[dstlen - i] = (unsigned char)sum;
		carry = sum >> 8;
	}
}

static void drbg_cpu_to_be64(u64 val, unsigned char *out)
{
	for (int i = 7; i >= 0; i--) {
		out[i] = (unsigned char)val;
		val >>= 8;
	}
}

static void drbg_cpu_to_be32(u32 val, unsigned char *out)
{
	out[0] = (unsigned char)(val >> 24);
	out[1] = (unsigned char)(val >> 16);
	out[2] = (unsigned char)(val >> 8);
	out[3] = (unsigned char)val;
}

static size_t drbg_list_len(struct list_head *list)
{
	struct drbg_string *s;
	size_t len = 0;

	list_for_each_entry(s, list, list)
		len += s->len;
	return len;
}

/* ---- Backends: synchronous hash (Hash, HMAC) and AES (CTR) ---- */

static int drbg_init_hash_kernel(struct drbg_state *drbg)
{
	struct crypto_shash *tfm = crypto_alloc_shash(drbg->core->backend_cra_name, 0, 0);
	struct shash_desc *desc;

	if (IS_ERR(tfm)) {
		pr_info("DRBG: could not allocate digest TFM handle: %s\n", drbg->core->backend_cra_name);
		return (int)PTR_ERR(tfm);
	}
	BUG_ON(drbg_blocklen(drbg) != crypto_shash_digestsize(tfm));
	desc = (struct shash_desc *)kzalloc(sizeof(*desc) + crypto_shash_descsize(tfm), GFP_KERNEL);
	if (!desc) {
		crypto_free_shash(tfm);
		return -ENOMEM;
	}
	desc->tfm = tfm;
	drbg->priv_data = desc;
	return (int)crypto_shash_alignmask(tfm);
}

static int drbg_fini_hash_kernel(struct drbg_state *drbg)
{
	struct shash_desc *desc = (struct shash_desc *)drbg->priv_data;

	if (desc) {
		crypto_free_shash(desc->tfm);
		kfree_sensitive(desc);
	}
	drbg->priv_data = nullptr;
	return 0;
}

static int drbg_kcapi_hmacsetkey(struct drbg_state *drbg, const unsigned char *key)
{
	struct shash_desc *desc = (struct shash_desc *)drbg->priv_data;

	return crypto_shash_setkey(desc->tfm, key, drbg_statelen(drbg));
}

static int drbg_kcapi_hash(struct drbg_state *drbg, unsigned char *outval, struct list_head *in)
{
	struct shash_desc *desc = (struct shash_desc *)drbg->priv_data;
	struct crypto_shash *tfm = desc->tfm;
	struct drbg_string *input;
	int ret;

	ret = crypto_shash_init(desc);
	if (ret)
		return ret;
	list_for_each_entry(input, in, list) {
		/* Pieces come from callers in bounded sizes; hand them on in chunks. */
		const unsigned char *p = input->buf;
		size_t left = input->len;

		while (left) {
			unsigned int n = (unsigned int)min(left, (size_t)0x10000000);

			ret = crypto_shash_update(desc, p, n);
			if (ret)
				goto out;
			p += n;
			left -= n;
		}
	}
	ret = crypto_shash_final(desc, outval);
out:
	shash_desc_zero(desc);
	desc->tfm = tfm;
	return ret;
}

static struct skcipher_request *drbg_skcipher_request_alloc(struct crypto_skcipher *tfm)
{
	struct skcipher_request *req = (struct skcipher_request *)kzalloc(
		sizeof(*req) + crypto_skcipher_reqsize(tfm), GFP_KERNEL);

	if (req)
		skcipher_request_set_tfm(req, tfm);
	return req;
}

static int drbg_fini_sym_kernel(struct drbg_state *drbg)
{
	struct crypto_cipher *tfm = (struct crypto_cipher *)drbg->priv_data;

	crypto_free_cipher(tfm);
	drbg->priv_data = nullptr;
	kfree_sensitive(drbg->ctr_req);
	drbg->ctr_req = nullptr;
	if (drbg->ctr_handle)
		crypto_free_skcipher(drbg->ctr_handle);
	drbg->ctr_handle = nullptr;
	kfree(drbg->outscratchpadbuf);
	drbg->outscratchpadbuf = nullptr;
	drbg->outscratchpad = nullptr;
	return 0;
}

static int drbg_init_sym_kernel(struct drbg_state *drbg)
{
	struct crypto_cipher *tfm;
	struct crypto_skcipher *sk_tfm;
	struct skcipher_request *req;
	unsigned int alignmask;
	char ctr_name[CRYPTO_MAX_ALG_NAME];

	tfm = crypto_alloc_cipher(drbg->core->backend_cra_name, 0, 0);
	if (IS_ERR(tfm)) {
		pr_info("DRBG: could not allocate cipher TFM handle: %s\n", drbg->core->backend_cra_name);
		return (int)PTR_ERR(tfm);
	}
	BUG_ON(drbg_blocklen(drbg) != crypto_cipher_blocksize(tfm));
	drbg->priv_data = tfm;

	if (snprintf(ctr_name, CRYPTO_MAX_ALG_NAME, "ctr(%s)", drbg->core->backend_cra_name) >=
	    CRYPTO_MAX_ALG_NAME) {
		drbg_fini_sym_kernel(drbg);
		return -EINVAL;
	}
	sk_tfm = crypto_alloc_skcipher(ctr_name, 0, 0);
	if (IS_ERR(sk_tfm)) {
		pr_info("DRBG: could not allocate CTR cipher TFM handle: %s\n", ctr_name);
		drbg_fini_sym_kernel(drbg);
		return (int)PTR_ERR(sk_tfm);
	}
	drbg->ctr_handle = sk_tfm;
	crypto_init_wait(&drbg->ctr_wait);

	req = drbg_skcipher_request_alloc(sk_tfm);
	if (!req) {
		pr_info("DRBG: could not allocate request queue\n");
		drbg_fini_sym_kernel(drbg);
		return -ENOMEM;
	}
	drbg->ctr_req = req;
	skcipher_request_set_callback(req, CRT_F_REQ_MAY_BACKLOG | CRT_F_REQ_MAY_SLEEP, crypto_req_done,
				      &drbg->ctr_wait);

	alignmask = crypto_skcipher_alignmask(sk_tfm);
	drbg->outscratchpadbuf = (unsigned char *)kmalloc(DRBG_OUTSCRATCHLEN + alignmask, GFP_KERNEL);
	if (!drbg->outscratchpadbuf) {
		drbg_fini_sym_kernel(drbg);
		return -ENOMEM;
	}
	drbg->outscratchpad = PTR_ALIGN(drbg->outscratchpadbuf, alignmask + 1);
	sg_init_one(&drbg->sg_out, drbg->outscratchpad, DRBG_OUTSCRATCHLEN);
	return (int)alignmask;
}

/* Keys both the single-block cipher and the "ctr" skcipher with key (keylen bytes). */
static int drbg_kcapi_symsetkey(struct drbg_state *drbg, const unsigned char *key)
{
	struct crypto_cipher *tfm = (struct crypto_cipher *)drbg->priv_data;
	int ret;

	ret = crypto_cipher_setkey(tfm, key, drbg_keylen(drbg));
	if (ret)
		return ret;
	return crypto_skcipher_setkey(drbg->ctr_handle, key, drbg_keylen(drbg));
}

static void drbg_kcapi_sym(struct drbg_state *drbg, unsigned char *outval, const unsigned char *in)
{
	crypto_cipher_encrypt_one((struct crypto_cipher *)drbg->priv_data, outval, in);
}

/* ---- CTR_DRBG ---- */

/* Chaining state of BCC: the block so far and how many bytes of it are filled. */
struct drbg_bcc {
	unsigned char chain[16];
	unsigned int fill;
};

static void drbg_bcc_feed(struct drbg_state *drbg, struct drbg_bcc *bcc, const unsigned char *data, size_t len)
{
	unsigned short blocklen = drbg_blocklen(drbg);

	while (len) {
		bcc->chain[bcc->fill++] ^= *data++;
		len--;
		if (bcc->fill == blocklen) {
			drbg_kcapi_sym(drbg, bcc->chain, bcc->chain);
			bcc->fill = 0;
		}
	}
}

/*
 * Block_Cipher_df over the input list into df_data (statelen bytes).
 * temp needs statelen + blocklen bytes.
 */
static int drbg_ctr_df(struct drbg_state *drbg, unsigned char *df_data, unsigned char *temp, struct list_head *seedlist)
{
	static const unsigned char df_key[32] = { 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
						  0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
						  0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f };
	unsigned short blocklen = drbg_blocklen(drbg);
	unsigned short statelen = drbg_statelen(drbg);
	unsigned short keylen = drbg_keylen(drbg);
	size_t inputlen = drbg_list_len(seedlist);
	unsigned char LN[8];
	unsigned char iv[16];
	static const unsigned char pad80 = 0x80;
	static const unsigned char zeros[16] = {};
	struct drbg_string *seed;
	unsigned int generated;
	u32 i;
	int ret;

	/* The input length must fit the 32-bit length field. */
	if (inputlen > 0xffffffffu)
		return -EINVAL;
	drbg_cpu_to_be32((u32)inputlen, LN);
	drbg_cpu_to_be32(statelen, LN + 4);
	/* S = L || N || input || 0x80, padded with zeros to whole blocks. */
	size_t slen = 8 + inputlen + 1;
	size_t padlen = (blocklen - slen % blocklen) % blocklen;

	ret = drbg_kcapi_symsetkey(drbg, df_key);
	if (ret)
		return ret;
	for (i = 0, generated = 0; generated < statelen; i++, generated += blocklen) {
		struct drbg_bcc bcc = {};

		memset(iv, 0, sizeof(iv));
		drbg_cpu_to_be32(i, iv);
		drbg_bcc_feed(drbg, &bcc, iv, blocklen);
		drbg_bcc_feed(drbg, &bcc, LN, sizeof(LN));
		list_for_each_entry(seed, seedlist, list)
			drbg_bcc_feed(drbg, &bcc, seed->buf, seed->len);
		drbg_bcc_feed(drbg, &bcc, &pad80, 1);
		drbg_bcc_feed(drbg, &bcc, zeros, padlen);
		memcpy(temp + generated, bcc.chain, blocklen);
		memzero_explicit(&bcc, sizeof(bcc));
	}

	/* K = leftmost keylen bytes, X = the next block; then encrypt X repeatedly. */
	ret = drbg_kcapi_symsetkey(drbg, temp);
	if (ret)
		return ret;
	unsigned char *X = temp + keylen;
	for (generated = 0; generated < statelen; generated += blocklen) {
		drbg_kcapi_sym(drbg, X, X);
		memcpy(df_data + generated, X, min((unsigned int)blocklen, (unsigned int)(statelen - generated)));
	}
	memzero_explicit(iv, sizeof(iv));
	return 0;
}

/*
 * CTR_DRBG update with the derived seed list (zeros when the list is empty).
 * V lives in V (one block), the key in C.
 */
static int drbg_ctr_update(struct drbg_state *drbg, struct list_head *seed, int reseed)
{
	unsigned short blocklen = drbg_blocklen(drbg);
	unsigned short statelen = drbg_statelen(drbg);
	unsigned short keylen = drbg_keylen(drbg);
	/* scratchpad: temp (statelen + blocklen), df_data (statelen), df temp (statelen + blocklen). */
	unsigned char *temp = drbg->scratchpad;
	unsigned char *df_data = drbg->scratchpad + statelen + blocklen;
	unsigned char *df_temp = df_data + statelen;
	unsigned int len;
	int ret;

	memset(df_data, 0, statelen);
	if (!list_empty(seed)) {
		ret = drbg_ctr_df(drbg, df_data, df_temp, seed);
		if (ret)
			goto out;
	}
	ret = drbg_kcapi_symsetkey(drbg, drbg->C);
	if (ret)
		goto out;
	for (len = 0; len < statelen; len += blocklen) {
		crypto_inc(drbg->V, blocklen);
		drbg_kcapi_sym(drbg, temp + len, drbg->V);
	}
	crypto_xor(temp, df_data, statelen);
	memcpy(drbg->C, temp, keylen);
	ret = drbg_kcapi_symsetkey(drbg, drbg->C);
	if (ret)
		goto out;
	memcpy(drbg->V, temp + keylen, blocklen);
	ret = 0;
out:
	memzero_explicit(temp, statelen + blocklen);
	memzero_explicit(df_data, statelen);
	memzero_explicit(df_temp, statelen + blocklen);
	return ret;
}

/* Keystream of the counter mode after V into out, through the "ctr" skcipher; V advances by the blocks used. */
static int drbg_kcapi_sym_ctr(struct drbg_state *drbg, unsigned char *outbuf, unsigned int outlen)
{
	unsigned short blocklen = drbg_blocklen(drbg);
	unsigned char iv[16];
	int ret = 0;

	while (outlen) {
		unsigned int cryptlen = min(outlen, (unsigned int)DRBG_OUTSCRATCHLEN);
		unsigned int blocks = (cryptlen + blocklen - 1) / blocklen;

		memset(drbg->outscratchpad, 0, DRBG_OUTSCRATCHLEN);
		memcpy(iv, drbg->V, blocklen);
		crypto_inc(iv, blocklen);
		sg_init_one(&drbg->sg_in, drbg->outscratchpad, cryptlen);
		sg_init_one(&drbg->sg_out, drbg->outscratchpad, cryptlen);
		skcipher_request_set_crypt(drbg->ctr_req, &drbg->sg_in, &drbg->sg_out, cryptlen, iv);
		ret = crypto_wait_req(crypto_skcipher_encrypt(drbg->ctr_req), &drbg->ctr_wait);
		if (ret)
			break;
		crypto_init_wait(&drbg->ctr_wait);
		memcpy(outbuf, drbg->outscratchpad, cryptlen);
		memzero_explicit(drbg->outscratchpad, cryptlen);
		/* The counter of the last block used becomes V. */
		while (blocks--)
			crypto_inc(drbg->V, blocklen);
		outbuf += cryptlen;
		outlen -= cryptlen;
	}
	memzero_explicit(iv, sizeof(iv));
	return ret;
}

static int drbg_ctr_generate(struct drbg_state *drbg, unsigned char *buf, unsigned int buflen,
			     struct list_head *addtl)
{
	LIST_HEAD(empty);
	struct list_head *input = (addtl && !list_empty(addtl)) ? addtl : &empty;
	int ret;

	if (input != &empty) {
		ret = drbg_ctr_update(drbg, input, 1);
		if (ret)
			return ret;
	}
	ret = drbg_kcapi_sym_ctr(drbg, buf, buflen);
	if (ret)
		return ret;
	ret = drbg_ctr_update(drbg, input, 1);
	if (ret)
		return ret;
	return (int)buflen;
}

static const struct drbg_state_ops drbg_ctr_ops = {
	.update = drbg_ctr_update,
	.generate = drbg_ctr_generate,
	.crypto_init = drbg_init_sym_kernel,
	.crypto_fini = drbg_fini_sym_kernel,
};

/* ---- HMAC_DRBG: the key in C, V in V ---- */

static int drbg_hmac_update(struct drbg_state *drbg, struct list_head *seed, int reseed)
{
	static const unsigned char prefixes[2] = { 0x00, 0x01 };
	unsigned short statelen = drbg_statelen(drbg);
	struct drbg_string seed1, seed2, vdata;
	LIST_HEAD(seedlist);
	LIST_HEAD(vdatalist);
	int ret;

	if (!reseed) {
		/* C was cleared by the caller; V starts as all 0x01 bytes. */
		memset(drbg->V, 1, statelen);
		ret = drbg_kcapi_hmacsetkey(drbg, drbg->C);
		if (ret)
			return ret;
	}

	/* Without provided data the update stops after its first round. */
	bool empty = !seed || !drbg_list_len(seed);

	drbg_string_fill(&seed1, drbg->V, statelen);
	list_add_tail(&seed1.list, &seedlist);
	/* Each round's prefix byte comes after V. */
	drbg_string_fill(&seed2, nullptr, 1);
	list_add_tail(&seed2.list, &seedlist);
	if (seed)
		list_splice_tail_init(seed, &seedlist);

	drbg_string_fill(&vdata, drbg->V, statelen);
	list_add_tail(&vdata.list, &vdatalist);

	for (int i = 0; i < 2; i++) {
		seed2.buf = &prefixes[i];
		/* K = HMAC(K, V || prefix || seed) */
		ret = drbg_kcapi_hash(drbg, drbg->C, &seedlist);
		if (ret)
			break;
		ret = drbg_kcapi_hmacsetkey(drbg, drbg->C);
		if (ret)
			break;
		/* V = HMAC(K, V) */
		ret = drbg_kcapi_hash(drbg, drbg->V, &vdatalist);
		if (ret || empty)
			break;
	}
	/* Give the caller's pieces back their own list. */
	if (seed) {
		list_del(&seed1.list);
		list_del(&seed2.list);
		list_splice_init(&seedlist, seed);
	}
	return ret;
}

static int drbg_hmac_generate(struct drbg_state *drbg, unsigned char *buf, unsigned int buflen,
			      struct list_head *addtl)
{
	unsigned short blocklen = drbg_blocklen(drbg);
	struct drbg_string data;
	LIST_HEAD(datalist);
	unsigned int len = 0;
	int ret;

	if (addtl && !list_empty(addtl)) {
		ret = drbg_hmac_update(drbg, addtl, 1);
		if (ret)
			return ret;
	}
	drbg_string_fill(&data, drbg->V, drbg_statelen(drbg));
	list_add_tail(&data.list, &datalist);
	while (len < buflen) {
		unsigned int outlen;

		ret = drbg_kcapi_hash(drbg, drbg->V, &datalist);
		if (ret)
			return ret;
		outlen = min((unsigned int)blocklen, buflen - len);
		memcpy(buf + len, drbg->V, outlen);
		len += outlen;
	}
	ret = drbg_hmac_update(drbg, addtl, 1);
	return ret ? ret : (int)len;
}

static const struct drbg_state_ops drbg_hmac_ops = {
	.update = drbg_hmac_update,
	.generate = drbg_hmac_generate,
	.crypto_init = drbg_init_hash_kernel,
	.crypto_fini = drbg_fini_hash_kernel,
};

/* ---- Hash_DRBG ---- */

/* Hash_df of the input list into outval (statelen bytes); tmp needs statelen + blocklen bytes. */
static int drbg_hash_df(struct drbg_state *drbg, unsigned char *outval, unsigned char *tmp, struct list_head *entropylist)
{
	unsigned short statelen = drbg_statelen(drbg);
	unsigned short blocklen = drbg_blocklen(drbg);
	unsigned char input[5];
	struct drbg_string data;
	unsigned int len = 0;
	int ret = 0;

	input[0] = 1;
	drbg_cpu_to_be32((u32)statelen * 8, &input[1]);
	drbg_string_fill(&data, input, 5);
	list_add(&data.list, entropylist);
	while (len < statelen) {
		ret = drbg_kcapi_hash(drbg, tmp + len, entropylist);
		if (ret)
			break;
		input[0]++;
		len += blocklen;
	}
	list_del(&data.list);
	if (!ret)
		memcpy(outval, tmp, statelen);
	memzero_explicit(tmp, statelen + blocklen);
	memzero_explicit(input, sizeof(input));
	return ret;
}

static int drbg_hash_update(struct drbg_state *drbg, struct list_head *seed, int reseed)
{
	unsigned short statelen = drbg_statelen(drbg);
	unsigned char prefix;
	struct drbg_string data1, data2;
	LIST_HEAD(datalist);
	LIST_HEAD(datalist2);
	int ret;

	/* The df copies its result out only after it has read all input, so V may be both. */
	if (reseed) {
		/* seed = Hash_df(0x01 || V || seed material) */
		prefix = 0x01;
		drbg_string_fill(&data1, &prefix, 1);
		list_add_tail(&data1.list, &datalist);
		drbg_string_fill(&data2, drbg->V, statelen);
		list_add_tail(&data2.list, &datalist);
	}
	list_splice_tail_init(seed, &datalist);
	ret = drbg_hash_df(drbg, drbg->V, drbg->scratchpad, &datalist);
	if (reseed) {
		list_del(&data1.list);
		list_del(&data2.list);
	}
	list_splice_init(&datalist, seed);
	if (ret)
		return ret;

	/* C = Hash_df(0x00 || V) */
	prefix = 0x00;
	drbg_string_fill(&data1, &prefix, 1);
	list_add_tail(&data1.list, &datalist2);
	drbg_string_fill(&data2, drbg->V, statelen);
	list_add_tail(&data2.list, &datalist2);
	return drbg_hash_df(drbg, drbg->C, drbg->scratchpad, &datalist2);
}

static int drbg_hash_process_addtl(struct drbg_state *drbg, struct list_head *addtl)
{
	unsigned short statelen = drbg_statelen(drbg);
	unsigned short blocklen = drbg_blocklen(drbg);
	unsigned char prefix = 0x02;
	struct drbg_string data1, data2;
	LIST_HEAD(datalist);
	int ret;

	if (!addtl || list_empty(addtl))
		return 0;
	/* w = Hash(0x02 || V || additional input); V = V + w */
	drbg_string_fill(&data1, &prefix, 1);
	list_add_tail(&data1.list, &datalist);
	drbg_string_fill(&data2, drbg->V, statelen);
	list_add_tail(&data2.list, &datalist);
	list_splice_tail_init(addtl, &datalist);
	ret = drbg_kcapi_hash(drbg, drbg->scratchpad, &datalist);
	list_del(&data1.list);
	list_del(&data2.list);
	list_splice_init(&datalist, addtl);
	if (!ret)
		drbg_add_buf(drbg->V, statelen, drbg->scratchpad, blocklen);
	memzero_explicit(drbg->scratchpad, blocklen);
	return ret;
}

static int drbg_hash_hashgen(struct drbg_state *drbg, unsigned char *buf, unsigned int buflen)
{
	unsigned short statelen = drbg_statelen(drbg);
	unsigned short blocklen = drbg_blocklen(drbg);
	unsigned char *src = drbg->scratchpad;
	unsigned char *dst = drbg->scratchpad + statelen;
	static const unsigned char one = 1;
	struct drbg_string data;
	LIST_HEAD(datalist);
	unsigned int len = 0;
	int ret = 0;

	memcpy(src, drbg->V, statelen);
	drbg_string_fill(&data, src, statelen);
	list_add_tail(&data.list, &datalist);
	while (len < buflen) {
		unsigned int outlen;

		ret = drbg_kcapi_hash(drbg, dst, &datalist);
		if (ret)
			break;
		outlen = min((unsigned int)blocklen, buflen - len);
		memcpy(buf + len, dst, outlen);
		len += outlen;
		if (len < buflen)
			drbg_add_buf(src, statelen, &one, 1);
	}
	memzero_explicit(drbg->scratchpad, statelen + blocklen);
	return ret ? ret : (int)len;
}

static int drbg_hash_generate(struct drbg_state *drbg, unsigned char *buf, unsigned int buflen,
			      struct list_head *addtl)
{
	unsigned short statelen = drbg_statelen(drbg);
	unsigned short blocklen = drbg_blocklen(drbg);
	unsigned char prefix = 0x03;
	unsigned char ctr[8];
	struct drbg_string data1, data2;
	LIST_HEAD(datalist);
	int len, ret;

	ret = drbg_hash_process_addtl(drbg, addtl);
	if (ret)
		return ret;
	len = drbg_hash_hashgen(drbg, buf, buflen);
	if (len < 0)
		return len;

	/* H = Hash(0x03 || V); V = V + H + C + reseed counter */
	drbg_string_fill(&data1, &prefix, 1);
	list_add_tail(&data1.list, &datalist);
	drbg_string_fill(&data2, drbg->V, statelen);
	list_add_tail(&data2.list, &datalist);
	ret = drbg_kcapi_hash(drbg, drbg->scratchpad, &datalist);
	if (ret)
		goto out;
	drbg_add_buf(drbg->V, statelen, drbg->scratchpad, blocklen);
	drbg_add_buf(drbg->V, statelen, drbg->C, statelen);
	drbg_cpu_to_be64(drbg->reseed_ctr, ctr);
	drbg_add_buf(drbg->V, statelen, ctr, sizeof(ctr));
	ret = len;
out:
	memzero_explicit(drbg->scratchpad, blocklen);
	return ret;
}

static const struct drbg_state_ops drbg_hash_ops = {
	.update = drbg_hash_update,
	.generate = drbg_hash_generate,
	.crypto_init = drbg_init_hash_kernel,
	.crypto_fini = drbg_fini_hash_kernel,
};

/* ---- Seeding ---- */

static int drbg_jent_read(struct drbg_state *drbg, unsigned char *buf, unsigned int len)
{
	return crypto_rng_get_bytes(drbg->jent, buf, len);
}

static void __drbg_seed_done(struct drbg_state *drbg, enum drbg_seed_state new_state)
{
	drbg->seeded = new_state;
	drbg->last_seed_time = jiffies;
	drbg->reseed_ctr = 1;
	drbg->reseed_threshold =
		new_state == DRBG_SEED_STATE_FULL ? DRBG_MAX_REQUESTS : DRBG_PARTIAL_RESEED_THRESHOLD;
}

static int __drbg_seed(struct drbg_state *drbg, struct list_head *seed, int reseed,
		       enum drbg_seed_state new_state)
{
	int ret = drbg->d_ops->update(drbg, seed, reseed);

	if (ret)
		return ret;
	__drbg_seed_done(drbg, new_state);
	return 0;
}

/* Reseeds from the kernel's pool alone (FIPS mode off). */
static int drbg_seed_from_random(struct drbg_state *drbg)
{
	unsigned char entropy[32];
	struct drbg_string data;
	LIST_HEAD(seedlist);
	size_t entropylen = drbg_sec_strength(drbg->core->flags);
	int ret;

	get_random_bytes(entropy, entropylen);
	drbg_string_fill(&data, entropy, entropylen);
	list_add_tail(&data.list, &seedlist);
	ret = __drbg_seed(drbg, &seedlist, 1, DRBG_SEED_STATE_FULL);
	memzero_explicit(entropy, sizeof(entropy));
	return ret;
}

static int drbg_seed(struct drbg_state *drbg, struct drbg_string *pers, bool reseed)
{
	/* Twice the entropy length of a first seeding at the largest strength. */
	unsigned char entropy[((32 + 1) / 2) * 3 * 2];
	unsigned int entropylen = (unsigned int)drbg_sec_strength(drbg->core->flags);
	struct drbg_string data1;
	LIST_HEAD(seedlist);
	enum drbg_seed_state new_seed_state = DRBG_SEED_STATE_FULL;
	int ret;

	if (pers && pers->len > DRBG_MAX_ADDTL)
		return -EINVAL;

	if (drbg_test_data_set(drbg)) {
		drbg_string_fill(&data1, drbg->test_data.buf, drbg->test_data.len);
	} else {
		/* A first seeding takes entropy and nonce: 1.5 times the strength. */
		if (!reseed)
			entropylen = ((entropylen + 1) / 2) * 3;
		BUG_ON(entropylen * 2 > sizeof(entropy));

		if (fips_enabled) {
			int retries = 3;

			if (!drbg->jent) {
				ret = -ENOENT;
				goto out;
			}

			for (;;) {
				ret = drbg_jent_read(drbg, entropy, entropylen * 2);
				if (!ret)
					break;
				pr_err("DRBG: jent failed with %d\n", ret);
				if (ret != -EAGAIN || !retries) {
					pr_err("DRBG: jent reseed failure,err = %d\n", ret);
					goto out;
				}
				pr_err("DRBG: retrying, retry_count = %d\n", retries);
				retries--;
			}
		} else {
			if (!rng_is_initialized())
				new_seed_state = DRBG_SEED_STATE_PARTIAL;
			memset(entropy, 0, entropylen * 2);
			get_random_bytes(entropy, entropylen);
			if (drbg->jent) {
				ret = drbg_jent_read(drbg, entropy + entropylen, entropylen);
				if (ret) {
					pr_debug("DRBG: jent failed with %d\n", ret);
					if (!reseed || ret != -EAGAIN)
						goto out;
				}
			}
		}
		drbg_string_fill(&data1, entropy, entropylen * 2);
	}
	list_add_tail(&data1.list, &seedlist);

	if (pers && pers->buf && pers->len) {
		list_add_tail(&pers->list, &seedlist);
	}

	if (!reseed) {
		memset(drbg->V, 0, drbg_statelen(drbg));
		memset(drbg->C, 0, drbg_statelen(drbg));
	}

	ret = __drbg_seed(drbg, &seedlist, reseed, new_seed_state);
	if (pers && pers->buf && pers->len)
		list_del_init(&pers->list);
out:
	memzero_explicit(entropy, sizeof(entropy));
	return ret;
}

static void drbg_dealloc_state(struct drbg_state *drbg)
{
	kfree_sensitive(drbg->Vbuf);
	drbg->Vbuf = drbg->V = nullptr;
	kfree_sensitive(drbg->Cbuf);
	drbg->Cbuf = drbg->C = nullptr;
	kfree_sensitive(drbg->scratchpadbuf);
	drbg->scratchpadbuf = drbg->scratchpad = nullptr;
	drbg->reseed_ctr = 0;
	drbg->d_ops = nullptr;
	drbg->core = nullptr;
	kfree_sensitive(drbg->prev);
	drbg->prev = nullptr;
	drbg->fips_primed = false;
}

static int drbg_alloc_state(struct drbg_state *drbg)
{
	unsigned short statelen = drbg_statelen(drbg);
	unsigned short blocklen = drbg_blocklen(drbg);
	size_t sb_size = 0;
	int ret;

	switch (drbg->core->flags & DRBG_TYPE_MASK) {
	case DRBG_HMAC:
		drbg->d_ops = &drbg_hmac_ops;
		break;
	case DRBG_HASH:
		drbg->d_ops = &drbg_hash_ops;
		break;
	case DRBG_CTR:
		drbg->d_ops = &drbg_ctr_ops;
		break;
	default:
		ret = -EOPNOTSUPP;
		goto err;
	}

	ret = drbg->d_ops->crypto_init(drbg);
	if (ret < 0)
		goto err;

	{
		unsigned int mask = (unsigned int)ret;

		drbg->Vbuf = (unsigned char *)kmalloc(statelen + mask, GFP_KERNEL);
		drbg->Cbuf = (unsigned char *)kmalloc(statelen + mask, GFP_KERNEL);
		if (!drbg->Vbuf || !drbg->Cbuf) {
			ret = -ENOMEM;
			goto fini;
		}
		drbg->V = PTR_ALIGN(drbg->Vbuf, mask + 1);
		drbg->C = PTR_ALIGN(drbg->Cbuf, mask + 1);
		/* CTR: update temp, derived data and the df's own room; Hash: a value and one digest. */
		if ((drbg->core->flags & DRBG_TYPE_MASK) == DRBG_CTR)
			sb_size = statelen + blocklen + statelen + statelen + blocklen;
		else if ((drbg->core->flags & DRBG_TYPE_MASK) == DRBG_HASH)
			sb_size = statelen + blocklen;
		if (sb_size) {
			drbg->scratchpadbuf = (unsigned char *)kzalloc(sb_size + mask, GFP_KERNEL);
			if (!drbg->scratchpadbuf) {
				ret = -ENOMEM;
				goto fini;
			}
			drbg->scratchpad = PTR_ALIGN(drbg->scratchpadbuf, mask + 1);
		}
	}
	drbg->prev = (unsigned char *)kzalloc(drbg_sec_strength(drbg->core->flags), GFP_KERNEL);
	if (!drbg->prev) {
		ret = -ENOMEM;
		goto fini;
	}
	drbg->fips_primed = false;
	return 0;

fini:
	drbg->d_ops->crypto_fini(drbg);
err:
	drbg_dealloc_state(drbg);
	return ret;
}

static int drbg_uninstantiate(struct drbg_state *drbg)
{
	if (!IS_ERR_OR_NULL(drbg->jent))
		crypto_free_rng(drbg->jent);
	drbg->jent = nullptr;
	if (drbg->d_ops)
		drbg->d_ops->crypto_fini(drbg);
	drbg_dealloc_state(drbg);
	return 0;
}

static int drbg_prepare_hrng(struct drbg_state *drbg)
{
	/* Test entropy replaces every outside source. */
	if (drbg_test_data_set(drbg))
		return 0;
	drbg->jent = crypto_alloc_rng("jitterentropy_rng", 0, 0);
	if (IS_ERR(drbg->jent)) {
		int err = (int)PTR_ERR(drbg->jent);

		drbg->jent = nullptr;
		if (fips_enabled)
			return err;
		pr_info("DRBG: Continuing without Jitter RNG\n");
	}
	return 0;
}

static int drbg_instantiate(struct drbg_state *drbg, struct drbg_string *pers, int coreref, bool pr)
{
	int ret;

	drbg->core = &drbg_cores[coreref];
	drbg->pr = pr;
	drbg->seeded = DRBG_SEED_STATE_UNSEEDED;
	drbg->last_seed_time = 0;
	drbg->reseed_threshold = DRBG_MAX_REQUESTS;

	ret = drbg_alloc_state(drbg);
	if (ret)
		return ret;
	ret = drbg_prepare_hrng(drbg);
	if (ret)
		goto free_everything;
	ret = drbg_seed(drbg, pers, false);
	if (ret)
		goto free_everything;
	return 0;

free_everything:
	drbg_uninstantiate(drbg);
	return ret;
}

/* One slice (at most DRBG_MAX_REQUEST_BYTES) under the mutex held by the caller. */
static int drbg_generate(struct drbg_state *drbg, unsigned char *buf, unsigned int buflen,
			 struct drbg_string *addtl)
{
	LIST_HEAD(addtllist);
	int len, ret;

	if (!drbg->core)
		return -EINVAL;
	if (!buflen || !buf)
		return -EINVAL;
	if (addtl && !addtl->buf && addtl->len)
		return -EINVAL;
	if (addtl && addtl->len > DRBG_MAX_ADDTL)
		return -EINVAL;

	if (drbg->reseed_ctr > drbg->reseed_threshold)
		drbg->seeded = DRBG_SEED_STATE_UNSEEDED;

	if (drbg->pr || drbg->seeded == DRBG_SEED_STATE_UNSEEDED) {
		ret = drbg_seed(drbg, addtl, true);
		if (ret)
			return ret;
		/* The additional input went into the reseed. */
		addtl = nullptr;
	} else if ((rng_is_initialized() && drbg->seeded == DRBG_SEED_STATE_PARTIAL) ||
		   (!drbg_test_data_set(drbg) &&
		    time_after(jiffies, drbg->last_seed_time + DRBG_RESEED_INTERVAL_SECS * HZ))) {
		/* In FIPS mode the pool plays no part: the jitter source reseeds. */
		ret = fips_enabled ? drbg_seed(drbg, nullptr, true) : drbg_seed_from_random(drbg);
		if (ret)
			return ret;
	}

	if (addtl && addtl->buf && addtl->len)
		list_add_tail(&addtl->list, &addtllist);
	len = drbg->d_ops->generate(drbg, buf, buflen, &addtllist);
	if (!list_empty(&addtllist))
		list_del_init(&addtl->list);
	drbg->reseed_ctr++;
	if (len < 0)
		return len;
	return 0;
}

static int drbg_generate_long(struct drbg_state *drbg, unsigned char *buf, unsigned int buflen,
			      struct drbg_string *addtl)
{
	unsigned int len = 0;

	do {
		unsigned int slice = min(buflen - len, (unsigned int)DRBG_MAX_REQUEST_BYTES);
		int err;

		mutex_lock(drbg->drbg_mutex);
		err = drbg_generate(drbg, buf ? buf + len : nullptr, slice, addtl);
		mutex_unlock(drbg->drbg_mutex);
		if (err < 0)
			return err;
		len += slice;
	} while (len < buflen);
	return 0;
}

/* ---- The crypto API's face ---- */

static bool drbg_convert_tfm_core(const char *cra_driver_name, int *coreref, bool *pr)
{
	size_t start = 0;

	*pr = true;
	if (!memcmp(cra_driver_name, "drbg_nopr_", 10)) {
		start = 10;
		*pr = false;
	} else if (!memcmp(cra_driver_name, "drbg_pr_", 8)) {
		start = 8;
	} else {
		return false;
	}
	size_t len = strlen(cra_driver_name) - start;
	for (int i = 0; i < (int)ARRAY_SIZE(drbg_cores); i++) {
		if (!memcmp(cra_driver_name + start, drbg_cores[i].cra_name, len)) {
			*coreref = i;
			return true;
		}
	}
	return false;
}

static struct mutex *drbg_mutex_alloc(void)
{
	struct mutex *m = (struct mutex *)kzalloc(sizeof(*m), GFP_KERNEL);

	if (m)
		mutex_init(m);
	return m;
}

static int drbg_kcapi_init(struct crypto_tfm *tfm)
{
	struct drbg_state *drbg = (struct drbg_state *)crypto_tfm_ctx(tfm);

	drbg->drbg_mutex = drbg_mutex_alloc();
	return drbg->drbg_mutex ? 0 : -ENOMEM;
}

static void drbg_kcapi_cleanup(struct crypto_tfm *tfm)
{
	struct drbg_state *drbg = (struct drbg_state *)crypto_tfm_ctx(tfm);

	drbg_uninstantiate(drbg);
	kfree(drbg->drbg_mutex);
	drbg->drbg_mutex = nullptr;
}

static void drbg_kcapi_set_entropy(struct crypto_rng *tfm, const u8 *data, unsigned int len)
{
	struct drbg_state *drbg = (struct drbg_state *)crypto_tfm_ctx(crypto_rng_tfm(tfm));

	mutex_lock(drbg->drbg_mutex);
	drbg_string_fill(&drbg->test_data, data, len);
	mutex_unlock(drbg->drbg_mutex);
}

static int drbg_kcapi_seed(struct crypto_rng *tfm, const u8 *seed, unsigned int slen)
{
	struct crypto_tfm *tfm_base = crypto_rng_tfm(tfm);
	struct drbg_state *drbg = (struct drbg_state *)crypto_tfm_ctx(tfm_base);
	struct drbg_string string;
	struct drbg_string *seed_string = nullptr;
	int coreref = 0;
	bool pr = false;
	int ret;

	if (!drbg_convert_tfm_core(crypto_tfm_alg_driver_name(tfm_base), &coreref, &pr))
		return -EINVAL;
	if (slen) {
		drbg_string_fill(&string, seed, slen);
		seed_string = &string;
	}
	mutex_lock(drbg->drbg_mutex);
	if (drbg->core)
		ret = drbg_seed(drbg, seed_string, true);
	else
		ret = drbg_instantiate(drbg, seed_string, coreref, pr);
	mutex_unlock(drbg->drbg_mutex);
	return ret;
}

static int drbg_kcapi_random(struct crypto_rng *tfm, const u8 *src, unsigned int slen, u8 *dst,
			     unsigned int dlen)
{
	struct drbg_state *drbg = (struct drbg_state *)crypto_tfm_ctx(crypto_rng_tfm(tfm));
	struct drbg_string string;
	struct drbg_string *addtl = nullptr;

	if (slen) {
		drbg_string_fill(&string, src, slen);
		addtl = &string;
	}
	return drbg_generate_long(drbg, dst, dlen, addtl);
}

static struct rng_alg drbg_algs[22];

static void drbg_fill_array(struct rng_alg *alg, const struct drbg_core *core, int pr, int priority)
{
	const char *prefix = pr ? "drbg_pr_" : "drbg_nopr_";

	memcpy(alg->base.cra_name, "stdrng", 7);
	snprintf(alg->base.cra_driver_name, CRYPTO_MAX_ALG_NAME, "%s%s", prefix, core->cra_name);
	alg->base.cra_priority = priority;
	if (fips_enabled)
		alg->base.cra_priority += 200;
	alg->base.cra_ctxsize = sizeof(struct drbg_state);
	alg->base.cra_init = drbg_kcapi_init;
	alg->base.cra_exit = drbg_kcapi_cleanup;
	alg->generate = drbg_kcapi_random;
	alg->seed = drbg_kcapi_seed;
	alg->set_ent = drbg_kcapi_set_entropy;
	alg->seedsize = 0;
}

/* Seeding with an over-long personalization string must fail before anything is touched. */
static int drbg_healthcheck_sanity(void)
{
	struct drbg_state *drbg = (struct drbg_state *)kzalloc(sizeof(*drbg), GFP_KERNEL);
	struct drbg_string pers;
	int ret;

	if (!drbg)
		return -ENOMEM;
	drbg->drbg_mutex = drbg_mutex_alloc();
	if (!drbg->drbg_mutex) {
		kfree(drbg);
		return -ENOMEM;
	}
	drbg->core = &drbg_cores[0];
	drbg->reseed_threshold = DRBG_MAX_REQUESTS;
	drbg_string_fill(&pers, nullptr, DRBG_MAX_ADDTL + 1);
	mutex_lock(drbg->drbg_mutex);
	ret = drbg_seed(drbg, &pers, false);
	mutex_unlock(drbg->drbg_mutex);
	BUG_ON(!ret);
	kfree(drbg->drbg_mutex);
	kfree(drbg);
	return 0;
}

int drbg_init(void)
{
	unsigned int i, j = 0;
	int ret;

	if (fips_enabled) {
		ret = drbg_healthcheck_sanity();
		if (ret)
			return ret;
	}
	for (i = 0; i < ARRAY_SIZE(drbg_cores); i++, j++)
		drbg_fill_array(&drbg_algs[j], &drbg_cores[i], 1, 200 + (int)j);
	for (i = 0; i < ARRAY_SIZE(drbg_cores); i++, j++)
		drbg_fill_array(&drbg_algs[j], &drbg_cores[i], 0, 200 + (int)j);
	ret = crypto_register_rngs(drbg_algs, (int)ARRAY_SIZE(drbg_algs));
	if (!ret && fips_enabled) {
		for (i = 0; i < ARRAY_SIZE(drbg_algs); i++)
			pr_notice("alg: %s (%s) is registered as an approved service\n",
				  drbg_algs[i].base.cra_driver_name, "stdrng");
	}
	return ret;
}

void drbg_exit(void)
{
	crypto_unregister_rngs(drbg_algs, (int)ARRAY_SIZE(drbg_algs));
}
