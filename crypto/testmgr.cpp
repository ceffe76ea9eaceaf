/*
 * The self-test manager: the sorted test table, alg_test with its FIPS
 * rules, the test configurations and test scatterlists, and the hash test
 * engine that feeds every vector through differently split, aligned and
 * page-crossing layouts on both hash interfaces. Start-up self-tests run
 * every listed algorithm and report each failure.
 */
#include <crypto/hash.h>
#include <crypto/internal.h>
#include <crypto/testmgr.h>
#include "testmgr_vectors.h"
#include "testmgr_drbg_vectors.h"
#include <vatok/bsearch.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/scatterlist.h>
#include <vatok/sched.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "testmgr_internal.h"

int alg_test_null(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	return 0;
}

/* Sorted by alg (strcmp); the algorithms' own rows come with their vectors. */
static const struct alg_test_desc alg_test_descs[] = {
	{ "authenc(hmac(sha1),ctr(aes))", nullptr, alg_test_null, 1, {} },
	{ "authenc(hmac(sha1),rfc3686(ctr(aes)))", nullptr, alg_test_null, 0, {} },
	{ "authenc(hmac(sha256),ctr(aes))", nullptr, alg_test_null, 1, {} },
	{ "authenc(hmac(sha256),rfc3686(ctr(aes)))", nullptr, alg_test_null, 0, {} },
	{ "authenc(hmac(sha384),ctr(aes))", nullptr, alg_test_null, 1, {} },
	{ "authenc(hmac(sha384),rfc3686(ctr(aes)))", nullptr, alg_test_null, 0, {} },
	{ "authenc(hmac(sha512),ctr(aes))", nullptr, alg_test_null, 1, {} },
	{ "authenc(hmac(sha512),rfc3686(ctr(aes)))", nullptr, alg_test_null, 0, {} },
	{ "cbc(aes)", nullptr, alg_test_skcipher, 1, { .cipher = { aes_cbc_tv_template, ARRAY_SIZE(aes_cbc_tv_template) } } },
	{ "cbc(paes)", nullptr, alg_test_null, 1, {} },
	{ "cbc(psm4)", nullptr, alg_test_null, 0, {} },
	{ "cbcmac(aes)", nullptr, alg_test_hash, 1, { .hash = { aes_cbcmac_tv_template, ARRAY_SIZE(aes_cbcmac_tv_template) } } },
	{ "ccm(aes)", nullptr, alg_test_aead, 1, { .aead = { aes_ccm_tv_template, ARRAY_SIZE(aes_ccm_tv_template) } } },
	{ "cfb(aes)", nullptr, alg_test_skcipher, 1, { .cipher = { aes_cfb_tv_template, ARRAY_SIZE(aes_cfb_tv_template) } } },
	{ "cmac(aes)", nullptr, alg_test_hash, 1, { .hash = { aes_cmac128_tv_template, ARRAY_SIZE(aes_cmac128_tv_template) } } },
	{ "compress_null", nullptr, alg_test_null, 0, {} },
	{ "crc32c", nullptr, alg_test_crc32c, 1, { .hash = { crc32c_tv_template, ARRAY_SIZE(crc32c_tv_template) } } },
	{ "ctr(aes)", nullptr, alg_test_skcipher, 1, { .cipher = { aes_ctr_tv_template, ARRAY_SIZE(aes_ctr_tv_template) } } },
	{ "ctr(paes)", nullptr, alg_test_null, 1, {} },
	{ "ctr(psm4)", nullptr, alg_test_null, 0, {} },
	{ "cts(cbc(aes))", nullptr, alg_test_skcipher, 1, { .cipher = { cts_mode_tv_template, ARRAY_SIZE(cts_mode_tv_template) } } },
	{ "cts(cbc(paes))", nullptr, alg_test_null, 1, {} },
	{ "deflate", nullptr, alg_test_comp, 1, { .comp = { { deflate_comp_tv_template, ARRAY_SIZE(deflate_comp_tv_template) }, { deflate_decomp_tv_template, ARRAY_SIZE(deflate_decomp_tv_template) } } } },
	{ "digest_null", nullptr, alg_test_null, 0, {} },
	{ "drbg_nopr_ctr_aes128", nullptr, alg_test_drbg, 1, { .drbg = { drbg_nopr_ctr_aes128_tv_template, ARRAY_SIZE(drbg_nopr_ctr_aes128_tv_template) } } },
	{ "drbg_nopr_ctr_aes192", nullptr, alg_test_drbg, 1, { .drbg = { drbg_nopr_ctr_aes192_tv_template, ARRAY_SIZE(drbg_nopr_ctr_aes192_tv_template) } } },
	{ "drbg_nopr_ctr_aes256", nullptr, alg_test_drbg, 1, { .drbg = { drbg_nopr_ctr_aes256_tv_template, ARRAY_SIZE(drbg_nopr_ctr_aes256_tv_template) } } },
	{ "drbg_nopr_hmac_sha1", nullptr, alg_test_drbg, 1, { .drbg = { drbg_nopr_hmac_sha1_tv_template, ARRAY_SIZE(drbg_nopr_hmac_sha1_tv_template) } } },
	{ "drbg_nopr_hmac_sha256", nullptr, alg_test_drbg, 1, { .drbg = { drbg_nopr_hmac_sha256_tv_template, ARRAY_SIZE(drbg_nopr_hmac_sha256_tv_template) } } },
	{ "drbg_nopr_hmac_sha384", nullptr, alg_test_drbg, 1, { .drbg = { drbg_nopr_hmac_sha384_tv_template, ARRAY_SIZE(drbg_nopr_hmac_sha384_tv_template) } } },
	{ "drbg_nopr_hmac_sha512", nullptr, alg_test_drbg, 1, { .drbg = { drbg_nopr_hmac_sha512_tv_template, ARRAY_SIZE(drbg_nopr_hmac_sha512_tv_template) } } },
	{ "drbg_nopr_sha1", nullptr, alg_test_drbg, 1, { .drbg = { drbg_nopr_sha1_tv_template, ARRAY_SIZE(drbg_nopr_sha1_tv_template) } } },
	{ "drbg_nopr_sha256", nullptr, alg_test_drbg, 1, { .drbg = { drbg_nopr_sha256_tv_template, ARRAY_SIZE(drbg_nopr_sha256_tv_template) } } },
	{ "drbg_nopr_sha384", nullptr, alg_test_drbg, 1, { .drbg = { drbg_nopr_sha384_tv_template, ARRAY_SIZE(drbg_nopr_sha384_tv_template) } } },
	{ "drbg_nopr_sha512", nullptr, alg_test_drbg, 1, { .drbg = { drbg_nopr_sha512_tv_template, ARRAY_SIZE(drbg_nopr_sha512_tv_template) } } },
	{ "drbg_pr_ctr_aes128", nullptr, alg_test_drbg, 1, { .drbg = { drbg_pr_ctr_aes128_tv_template, ARRAY_SIZE(drbg_pr_ctr_aes128_tv_template) } } },
	{ "drbg_pr_ctr_aes192", nullptr, alg_test_drbg, 1, { .drbg = { drbg_pr_ctr_aes192_tv_template, ARRAY_SIZE(drbg_pr_ctr_aes192_tv_template) } } },
	{ "drbg_pr_ctr_aes256", nullptr, alg_test_drbg, 1, { .drbg = { drbg_pr_ctr_aes256_tv_template, ARRAY_SIZE(drbg_pr_ctr_aes256_tv_template) } } },
	{ "drbg_pr_hmac_sha1", nullptr, alg_test_drbg, 1, { .drbg = { drbg_pr_hmac_sha1_tv_template, ARRAY_SIZE(drbg_pr_hmac_sha1_tv_template) } } },
	{ "drbg_pr_hmac_sha256", nullptr, alg_test_drbg, 1, { .drbg = { drbg_pr_hmac_sha256_tv_template, ARRAY_SIZE(drbg_pr_hmac_sha256_tv_template) } } },
	{ "drbg_pr_hmac_sha384", nullptr, alg_test_drbg, 1, { .drbg = { drbg_pr_hmac_sha384_tv_template, ARRAY_SIZE(drbg_pr_hmac_sha384_tv_template) } } },
	{ "drbg_pr_hmac_sha512", nullptr, alg_test_drbg, 1, { .drbg = { drbg_pr_hmac_sha512_tv_template, ARRAY_SIZE(drbg_pr_hmac_sha512_tv_template) } } },
	{ "drbg_pr_sha1", nullptr, alg_test_drbg, 1, { .drbg = { drbg_pr_sha1_tv_template, ARRAY_SIZE(drbg_pr_sha1_tv_template) } } },
	{ "drbg_pr_sha256", nullptr, alg_test_drbg, 1, { .drbg = { drbg_pr_sha256_tv_template, ARRAY_SIZE(drbg_pr_sha256_tv_template) } } },
	{ "drbg_pr_sha384", nullptr, alg_test_drbg, 1, { .drbg = { drbg_pr_sha384_tv_template, ARRAY_SIZE(drbg_pr_sha384_tv_template) } } },
	{ "drbg_pr_sha512", nullptr, alg_test_drbg, 1, { .drbg = { drbg_pr_sha512_tv_template, ARRAY_SIZE(drbg_pr_sha512_tv_template) } } },
	{ "ecb(aes)", nullptr, alg_test_skcipher, 1, { .cipher = { aes_tv_template, ARRAY_SIZE(aes_tv_template) } } },
	{ "ecb(cipher_null)", nullptr, alg_test_null, 1, {} },
	{ "ecb(des)", nullptr, alg_test_skcipher, 0, { .cipher = { des_tv_template, ARRAY_SIZE(des_tv_template) } } },
	{ "ecb(paes)", nullptr, alg_test_null, 1, {} },
	{ "ecdh-nist-p256", nullptr, alg_test_kpp, 1, { .kpp = { ecdh_p256_tv_template, ARRAY_SIZE(ecdh_p256_tv_template) } } },
	{ "ecdsa-nist-p256", nullptr, alg_test_akcipher, 1, { .akcipher = { ecdsa_nist_p256_tv_template, ARRAY_SIZE(ecdsa_nist_p256_tv_template) } } },
	{ "gcm(aes)", nullptr, alg_test_aead, 1, { .aead = { aes_gcm_tv_template, ARRAY_SIZE(aes_gcm_tv_template), 0, 0 } } },
	{ "hmac(sha256)", nullptr, alg_test_hash, 1, { .hash = { hmac_sha256_tv_template, ARRAY_SIZE(hmac_sha256_tv_template) } } },
	{ "hmac(sha512)", nullptr, alg_test_hash, 1, { .hash = { hmac_sha512_tv_template, ARRAY_SIZE(hmac_sha512_tv_template) } } },
	{ "jitterentropy_rng", nullptr, alg_test_null, 1, {} },
	{ "md5", nullptr, alg_test_hash, 0, { .hash = { md5_tv_template, ARRAY_SIZE(md5_tv_template) } } },
	{ "ofb(paes)", nullptr, alg_test_null, 1, {} },
	{ "pkcs1pad(rsa,sha256)", nullptr, alg_test_akcipher, 1, { .akcipher = { pkcs1pad_rsa_sha256_tv_template, ARRAY_SIZE(pkcs1pad_rsa_sha256_tv_template) } } },
	{ "rfc4106(gcm(aes))", nullptr, alg_test_aead, 1, { .aead = { aes_gcm_rfc4106_tv_template, ARRAY_SIZE(aes_gcm_rfc4106_tv_template), 0, 1 } } },
	{ "rfc4309(ccm(aes))", nullptr, alg_test_aead, 1, { .aead = { aes_ccm_rfc4309_tv_template, ARRAY_SIZE(aes_ccm_rfc4309_tv_template) } } },
	{ "rfc4543(gcm(aes))", nullptr, alg_test_aead, 1, { .aead = { aes_gcm_rfc4543_tv_template, ARRAY_SIZE(aes_gcm_rfc4543_tv_template), 0, 1 } } },
	{ "rsa", nullptr, alg_test_akcipher, 1, { .akcipher = { rsa_tv_template, ARRAY_SIZE(rsa_tv_template) } } },
	{ "sha1", nullptr, alg_test_hash, 1, { .hash = { sha1_tv_template, ARRAY_SIZE(sha1_tv_template) } } },
	{ "sha224", nullptr, alg_test_hash, 1, { .hash = { sha224_tv_template, ARRAY_SIZE(sha224_tv_template) } } },
	{ "sha256", nullptr, alg_test_hash, 1, { .hash = { sha256_tv_template, ARRAY_SIZE(sha256_tv_template) } } },
	{ "sha3-224", nullptr, alg_test_hash, 1, { .hash = { sha3_224_tv_template, ARRAY_SIZE(sha3_224_tv_template) } } },
	{ "sha3-256", nullptr, alg_test_hash, 1, { .hash = { sha3_256_tv_template, ARRAY_SIZE(sha3_256_tv_template) } } },
	{ "sha3-384", nullptr, alg_test_hash, 1, { .hash = { sha3_384_tv_template, ARRAY_SIZE(sha3_384_tv_template) } } },
	{ "sha3-512", nullptr, alg_test_hash, 1, { .hash = { sha3_512_tv_template, ARRAY_SIZE(sha3_512_tv_template) } } },
	{ "sha384", nullptr, alg_test_hash, 1, { .hash = { sha384_tv_template, ARRAY_SIZE(sha384_tv_template) } } },
	{ "sha512", nullptr, alg_test_hash, 1, { .hash = { sha512_tv_template, ARRAY_SIZE(sha512_tv_template) } } },
	{ "xts(aes)", nullptr, alg_test_skcipher, 1, { .cipher = { aes_xts_tv_template, ARRAY_SIZE(aes_xts_tv_template) } } },
	{ "xts(paes)", nullptr, alg_test_null, 1, {} },
	{ "xts4096(paes)", nullptr, alg_test_null, 1, {} },
	{ "xts512(paes)", nullptr, alg_test_null, 1, {} },
	{ "zlib-deflate", nullptr, alg_test_comp, 1, { .comp = { { zlib_deflate_comp_tv_template, ARRAY_SIZE(zlib_deflate_comp_tv_template) }, { zlib_deflate_decomp_tv_template, ARRAY_SIZE(zlib_deflate_decomp_tv_template) } } } },
};

/* The table alg_test searches; tests may point it elsewhere. */
const struct alg_test_desc *alg_test_table = alg_test_descs;
unsigned int alg_test_table_size = ARRAY_SIZE(alg_test_descs);
static bool onetime_done;



static const struct testvec_config default_hash_testvec_configs[] = {
	{ .name = "init+update+final aligned buffer", .src_divs = { { .proportion_of_total = 10000 } },
	  .finalization_type = FINALIZATION_TYPE_FINAL },
	{ .name = "init+finup aligned buffer", .src_divs = { { .proportion_of_total = 10000 } },
	  .finalization_type = FINALIZATION_TYPE_FINUP },
	{ .name = "digest aligned buffer", .src_divs = { { .proportion_of_total = 10000 } },
	  .finalization_type = FINALIZATION_TYPE_DIGEST },
	{ .name = "init+update+final misaligned buffer", .src_divs = { { .proportion_of_total = 10000, .offset = 1 } },
	  .key_offset = 1, .finalization_type = FINALIZATION_TYPE_FINAL },
	{ .name = "digest buffer aligned only to alignmask",
	  .src_divs = { { .proportion_of_total = 10000, .offset = 1, .offset_relative_to_alignmask = true } },
	  .key_offset = 1, .key_offset_relative_to_alignmask = true, .finalization_type = FINALIZATION_TYPE_DIGEST },
	{ .name = "init+update+update+final two even splits",
	  .src_divs = { { .proportion_of_total = 5000 },
			{ .proportion_of_total = 5000, .flush_type = FLUSH_TYPE_FLUSH } },
	  .finalization_type = FINALIZATION_TYPE_FINAL },
	{ .name = "digest uneven misaligned splits, may sleep", .req_flags = CRT_F_REQ_MAY_SLEEP,
	  .src_divs = { { .proportion_of_total = 1900, .offset = 33 },
			{ .proportion_of_total = 3300, .offset = 7 },
			{ .proportion_of_total = 4800, .offset = 18 } },
	  .finalization_type = FINALIZATION_TYPE_DIGEST },
	{ .name = "digest misaligned splits crossing pages",
	  .src_divs = { { .proportion_of_total = 7500, .offset = PAGE_SIZE - 32 },
			{ .proportion_of_total = 2500, .offset = PAGE_SIZE - 7 } },
	  .finalization_type = FINALIZATION_TYPE_DIGEST },
	{ .name = "import/export",
	  .src_divs = { { .proportion_of_total = 6500, .flush_type = FLUSH_TYPE_REIMPORT },
			{ .proportion_of_total = 3500, .flush_type = FLUSH_TYPE_REIMPORT } },
	  .finalization_type = FINALIZATION_TYPE_FINAL },
};

static bool valid_sg_divisions(const struct test_sg_division *divs, unsigned int count, bool *any_flushes_ret)
{
	unsigned int total = 0;
	unsigned int i;

	for (i = 0; i < count && total != TEST_SG_TOTAL; i++) {
		if (divs[i].proportion_of_total <= 0 || divs[i].proportion_of_total > TEST_SG_TOTAL - total)
			return false;
		total += divs[i].proportion_of_total;
		if (divs[i].flush_type != FLUSH_TYPE_NONE)
			*any_flushes_ret = true;
	}
	return total == TEST_SG_TOTAL && memchr_inv(&divs[i], 0, (count - i) * sizeof(divs[0])) == nullptr;
}

bool valid_testvec_config(const struct testvec_config *cfg)
{
	bool any_flushes = false;

	if (cfg->name == nullptr)
		return false;
	if (!valid_sg_divisions(cfg->src_divs, ARRAY_SIZE(cfg->src_divs), &any_flushes))
		return false;
	if (cfg->dst_divs[0].proportion_of_total) {
		if (!valid_sg_divisions(cfg->dst_divs, ARRAY_SIZE(cfg->dst_divs), &any_flushes))
			return false;
	} else {
		if (memchr_inv(cfg->dst_divs, 0, sizeof(cfg->dst_divs)))
			return false;
	}
	if (cfg->iv_offset + (cfg->iv_offset_relative_to_alignmask ? MAX_ALGAPI_ALIGNMASK : 0) >
	    MAX_ALGAPI_ALIGNMASK + 1)
		return false;
	if (any_flushes && cfg->finalization_type == FINALIZATION_TYPE_DIGEST)
		return false;
	if (cfg->nosimd && (cfg->req_flags & CRT_F_REQ_MAY_SLEEP))
		return false;
	return true;
}


int init_test_sglist(struct test_sglist *tsgl)
{
	for (int i = 0; i < XBUFSIZE; i++) {
		tsgl->bufs[i] = (char *)__get_free_pages(GFP_KERNEL, 1);
		if (!tsgl->bufs[i]) {
			while (--i >= 0)
				free_pages((unsigned long)tsgl->bufs[i], 1);
			return -ENOMEM;
		}
	}
	return 0;
}

void destroy_test_sglist(struct test_sglist *tsgl)
{
	for (int i = 0; i < XBUFSIZE; i++)
		free_pages((unsigned long)tsgl->bufs[i], 1);
}

static unsigned int count_test_sg_divisions(const struct test_sg_division *divs)
{
	unsigned int remaining = TEST_SG_TOTAL;
	unsigned int ndivs = 0;

	do {
		remaining -= divs[ndivs++].proportion_of_total;
	} while (remaining);
	return ndivs;
}

int build_test_sglist(struct test_sglist *tsgl, const struct test_sg_division *divs,
			     unsigned int alignmask, unsigned int total_len, const u8 *data,
			     unsigned int data_len)
{
	struct {
		const struct test_sg_division *div;
		size_t length;
	} partitions[XBUFSIZE];
	const unsigned int ndivs = count_test_sg_divisions(divs);
	unsigned int len_remaining = total_len;
	unsigned int i;

	if (WARN_ON(ndivs > ARRAY_SIZE(partitions)))
		return -EINVAL;

	/* The division lengths, dropping empty ones. */
	tsgl->nents = 0;
	for (i = 0; i < ndivs; i++) {
		unsigned int len_this_sg = min(len_remaining, (total_len * divs[i].proportion_of_total +
							       TEST_SG_TOTAL / 2) / TEST_SG_TOTAL);

		if (len_this_sg != 0) {
			partitions[tsgl->nents].div = &divs[i];
			partitions[tsgl->nents].length = len_this_sg;
			tsgl->nents++;
			len_remaining -= len_this_sg;
		}
	}
	if (tsgl->nents == 0) {
		partitions[tsgl->nents].div = &divs[0];
		partitions[tsgl->nents].length = 0;
		tsgl->nents++;
	}
	partitions[tsgl->nents - 1].length += len_remaining;

	sg_init_table(tsgl->sgl, tsgl->nents);
	for (i = 0; i < tsgl->nents; i++) {
		unsigned int offset = partitions[i].div->offset;
		void *addr;

		if (partitions[i].div->offset_relative_to_alignmask)
			offset += alignmask;
		while (offset + partitions[i].length + TESTMGR_POISON_LEN > 2 * PAGE_SIZE) {
			if (WARN_ON(offset <= 0))
				return -EINVAL;
			offset /= 2;
		}
		addr = &tsgl->bufs[i][offset];
		sg_set_buf(&tsgl->sgl[i], addr, partitions[i].length);

		if (data) {
			/* In place, the list may be longer than the input: poison the rest. */
			unsigned int copy = min((unsigned int)partitions[i].length, data_len);

			memcpy(addr, data, copy);
			data += copy;
			data_len -= copy;
			memset((u8 *)addr + copy, TESTMGR_POISON_BYTE, partitions[i].length - copy + TESTMGR_POISON_LEN);
		} else {
			memset(addr, TESTMGR_POISON_BYTE, partitions[i].length + TESTMGR_POISON_LEN);
		}
	}
	sg_mark_end(&tsgl->sgl[tsgl->nents - 1]);
	tsgl->sgl_ptr = tsgl->sgl;
	memcpy(tsgl->sgl_saved, tsgl->sgl, tsgl->nents * sizeof(tsgl->sgl[0]));
	return 0;
}

/* Whether the implementation changed the list it was given. */
bool is_test_sglist_corrupted(const struct test_sglist *tsgl)
{
	for (unsigned int i = 0; i < tsgl->nents; i++) {
		if (tsgl->sgl[i].page_link != tsgl->sgl_saved[i].page_link ||
		    tsgl->sgl[i].offset != tsgl->sgl_saved[i].offset ||
		    tsgl->sgl[i].length != tsgl->sgl_saved[i].length)
			return true;
	}
	return false;
}

void testmgr_poison(void *addr, size_t len)
{
	memset(addr, TESTMGR_POISON_BYTE, len);
}

bool testmgr_is_poison(const void *addr, size_t len)
{
	return memchr_inv(addr, TESTMGR_POISON_BYTE, len) == nullptr;
}

static int check_hash_result(const char *type, const u8 *result, unsigned int digestsize,
			     const struct hash_testvec *vec, const char *vec_name, const char *driver,
			     const struct testvec_config *cfg)
{
	if (memcmp(result, vec->digest, digestsize) != 0) {
		pr_err("alg: %s: %s test failed (wrong result) on test vector %s, cfg=\"%s\"\n", type, driver,
		       vec_name, cfg->name);
		return -EINVAL;
	}
	if (!testmgr_is_poison(&result[digestsize], TESTMGR_POISON_LEN)) {
		pr_err("alg: %s: %s overran result buffer on test vector %s, cfg=\"%s\"\n", type, driver, vec_name,
		       cfg->name);
		return -EOVERFLOW;
	}
	return 0;
}

/* The key at the configuration's offset, in a fresh buffer. */
int prepare_keybuf(const u8 *key, unsigned int ksize, const struct testvec_config *cfg,
			  unsigned int alignmask, u8 **keybuf_ret, const u8 **keyptr_ret)
{
	unsigned int key_offset = cfg->key_offset;
	u8 *keybuf;

	if (cfg->key_offset_relative_to_alignmask)
		key_offset += alignmask;
	keybuf = (u8 *)kmalloc(key_offset + ksize, GFP_KERNEL);
	if (!keybuf)
		return -ENOMEM;
	memcpy(keybuf + key_offset, key, ksize);
	*keybuf_ret = keybuf;
	*keyptr_ret = keybuf + key_offset;
	return 0;
}

template <typename Setkey>
static int do_setkey(Setkey setkey, const struct hash_testvec *vec, const struct testvec_config *cfg,
		     unsigned int alignmask, const char *type, const char *driver, const char *vec_name,
		     u32 flags_of_tfm)
{
	u8 *keybuf;
	const u8 *key;
	int err = prepare_keybuf((const u8 *)vec->key, vec->ksize, cfg, alignmask, &keybuf, &key);

	if (err)
		return err;
	err = setkey(key, vec->ksize);
	kfree(keybuf);
	if (err != vec->setkey_error) {
		if (!err) {
			pr_err("alg: %s: %s setkey unexpectedly succeeded on test vector %s; expected_error=%d\n", type,
			       driver, vec_name, vec->setkey_error);
			return -EINVAL;
		}
		pr_err("alg: %s: %s setkey failed on test vector %s; expected_error=%d, actual_error=%d, flags=%#x\n",
		       type, driver, vec_name, vec->setkey_error, err, flags_of_tfm);
		return err;
	}
	return 0;
}

/* The division each entry of a built list came from (empty divisions make no entry). */
static void map_divisions(const struct testvec_config *cfg, unsigned int psize, unsigned int nents,
			  const struct test_sg_division **divs)
{
	unsigned int d, e = 0, total = psize;

	for (d = 0; d < count_test_sg_divisions(cfg->src_divs) && e < nents; d++) {
		unsigned int len = min(total, (psize * cfg->src_divs[d].proportion_of_total + TEST_SG_TOTAL / 2) /
						      TEST_SG_TOTAL);

		if (len || (!psize && d == 0)) {
			divs[e++] = &cfg->src_divs[d];
			total -= len;
		}
	}
	while (e < nents)
		divs[e++] = &cfg->src_divs[0];
}

static int check_shash_op(const char *op, int err, const char *driver, const char *vec_name,
			  const struct testvec_config *cfg)
{
	if (err)
		pr_err("alg: shash: %s %s() failed with err %d on test vector %s, cfg=\"%s\"\n", driver, op, err,
		       vec_name, cfg->name);
	return err;
}

static int test_shash_vec_cfg(const struct hash_testvec *vec, const char *vec_name,
			      const struct testvec_config *cfg, struct shash_desc *desc, struct test_sglist *tsgl,
			      u8 *hashstate)
{
	struct crypto_shash *tfm = desc->tfm;
	const unsigned int alignmask = crypto_shash_alignmask(tfm);
	const unsigned int digestsize = crypto_shash_digestsize(tfm);
	const unsigned int statesize = crypto_shash_statesize(tfm);
	const char *driver = crypto_shash_driver_name(tfm);
	const struct test_sg_division *divs[XBUFSIZE];
	unsigned int i;
	u8 result[HASH_MAX_DIGESTSIZE + TESTMGR_POISON_LEN];
	int err;

	if (vec->ksize) {
		err = do_setkey([&](const u8 *key, unsigned int len) { return crypto_shash_setkey(tfm, key, len); },
				vec, cfg, alignmask, "shash", driver, vec_name, crypto_shash_get_flags(tfm));
		if (err)
			return err;
		if (vec->setkey_error)
			return 0;
	}

	err = build_test_sglist(tsgl, cfg->src_divs, alignmask, vec->psize, (const u8 *)vec->plaintext, vec->psize);
	if (err) {
		pr_err("alg: shash: %s: error preparing scatterlist for test vector %s, cfg=\"%s\"\n", driver,
		       vec_name, cfg->name);
		return err;
	}
	map_divisions(cfg, vec->psize, tsgl->nents, divs);

	testmgr_poison(desc->__ctx, crypto_shash_descsize(tfm));
	testmgr_poison(result, digestsize + TESTMGR_POISON_LEN);

	if (cfg->finalization_type == FINALIZATION_TYPE_DIGEST || vec->digest_error) {
		if (tsgl->nents != 1)
			return 0;
		err = crypto_shash_digest(desc, (const u8 *)sg_virt(&tsgl->sgl[0]), tsgl->sgl[0].length, result);
		if (err) {
			if (err == vec->digest_error)
				return 0;
			pr_err("alg: shash: %s digest() failed on test vector %s; expected_error=%d, actual_error=%d, cfg=\"%s\"\n",
			       driver, vec_name, vec->digest_error, err, cfg->name);
			return err;
		}
		if (vec->digest_error) {
			pr_err("alg: shash: %s digest() unexpectedly succeeded on test vector %s; expected_error=%d, cfg=\"%s\"\n",
			       driver, vec_name, vec->digest_error, cfg->name);
			return -EINVAL;
		}
		goto result_ready;
	}

	err = check_shash_op("init", crypto_shash_init(desc), driver, vec_name, cfg);
	if (err)
		return err;
	for (i = 0; i < tsgl->nents; i++) {
		if (i + 1 == tsgl->nents && cfg->finalization_type == FINALIZATION_TYPE_FINUP) {
			err = check_shash_op("finup",
					     crypto_shash_finup(desc, (const u8 *)sg_virt(&tsgl->sgl[i]),
								tsgl->sgl[i].length, result),
					     driver, vec_name, cfg);
			if (err)
				return err;
			goto result_ready;
		}
		err = check_shash_op("update",
				     crypto_shash_update(desc, (const u8 *)sg_virt(&tsgl->sgl[i]), tsgl->sgl[i].length),
				     driver, vec_name, cfg);
		if (err)
			return err;
		if (divs[i]->flush_type == FLUSH_TYPE_REIMPORT) {
			testmgr_poison(hashstate + statesize, TESTMGR_POISON_LEN);
			err = check_shash_op("export", crypto_shash_export(desc, hashstate), driver, vec_name, cfg);
			if (err)
				return err;
			if (!testmgr_is_poison(hashstate + statesize, TESTMGR_POISON_LEN)) {
				pr_err("alg: shash: %s export() overran state buffer on test vector %s, cfg=\"%s\"\n",
				       driver, vec_name, cfg->name);
				return -EOVERFLOW;
			}
			testmgr_poison(desc->__ctx, crypto_shash_descsize(tfm));
			err = check_shash_op("import", crypto_shash_import(desc, hashstate), driver, vec_name, cfg);
			if (err)
				return err;
		}
	}
	err = check_shash_op("final", crypto_shash_final(desc, result), driver, vec_name, cfg);
	if (err)
		return err;
result_ready:
	return check_hash_result("shash", result, digestsize, vec, vec_name, driver, cfg);
}

static int check_nonfinal_ahash_op(const char *op, int err, u8 *result, unsigned int digestsize,
				   const char *driver, const char *vec_name, const struct testvec_config *cfg)
{
	if (err) {
		pr_err("alg: ahash: %s %s() failed with err %d on test vector %s, cfg=\"%s\"\n", driver, op, err,
		       vec_name, cfg->name);
		return err;
	}
	if (!testmgr_is_poison(result, digestsize)) {
		pr_err("alg: ahash: %s %s() used result buffer on test vector %s, cfg=\"%s\"\n", driver, op,
		       vec_name, cfg->name);
		return -EINVAL;
	}
	return 0;
}

static int test_ahash_vec_cfg(const struct hash_testvec *vec, const char *vec_name,
			      const struct testvec_config *cfg, struct ahash_request *req, struct test_sglist *tsgl,
			      u8 *hashstate)
{
	struct crypto_ahash *tfm = crypto_ahash_reqtfm(req);
	const unsigned int alignmask = crypto_ahash_alignmask(tfm);
	const unsigned int digestsize = crypto_ahash_digestsize(tfm);
	const unsigned int statesize = crypto_ahash_statesize(tfm);
	const char *driver = crypto_ahash_driver_name(tfm);
	const u32 req_flags = CRT_F_REQ_MAY_BACKLOG | cfg->req_flags;
	const struct test_sg_division *divs[XBUFSIZE];
	DECLARE_CRYPTO_WAIT(wait);
	unsigned int i;
	struct scatterlist *pending_sgl;
	unsigned int pending_len;
	u8 result[HASH_MAX_DIGESTSIZE + TESTMGR_POISON_LEN];
	int err;

	crypto_init_wait(&wait);
	if (vec->ksize) {
		err = do_setkey([&](const u8 *key, unsigned int len) { return crypto_ahash_setkey(tfm, key, len); },
				vec, cfg, alignmask, "ahash", driver, vec_name, crypto_ahash_get_flags(tfm));
		if (err)
			return err;
		if (vec->setkey_error)
			return 0;
	}

	err = build_test_sglist(tsgl, cfg->src_divs, alignmask, vec->psize, (const u8 *)vec->plaintext, vec->psize);
	if (err) {
		pr_err("alg: ahash: %s: error preparing scatterlist for test vector %s, cfg=\"%s\"\n", driver,
		       vec_name, cfg->name);
		return err;
	}
	map_divisions(cfg, vec->psize, tsgl->nents, divs);

	testmgr_poison(req->__ctx, crypto_ahash_reqsize(tfm));
	testmgr_poison(result, digestsize + TESTMGR_POISON_LEN);

	if (cfg->finalization_type == FINALIZATION_TYPE_DIGEST || vec->digest_error) {
		ahash_request_set_callback(req, req_flags, crypto_req_done, &wait);
		ahash_request_set_crypt(req, tsgl->sgl, result, vec->psize);
		err = crypto_wait_req(crypto_ahash_digest(req), &wait);
		if (err) {
			if (err == vec->digest_error)
				return 0;
			pr_err("alg: ahash: %s digest() failed on test vector %s; expected_error=%d, actual_error=%d, cfg=\"%s\"\n",
			       driver, vec_name, vec->digest_error, err, cfg->name);
			return err;
		}
		if (vec->digest_error) {
			pr_err("alg: ahash: %s digest() unexpectedly succeeded on test vector %s; expected_error=%d, cfg=\"%s\"\n",
			       driver, vec_name, vec->digest_error, cfg->name);
			return -EINVAL;
		}
		goto result_ready;
	}

	ahash_request_set_callback(req, req_flags, crypto_req_done, &wait);
	ahash_request_set_crypt(req, nullptr, result, 0);
	err = crypto_wait_req(crypto_ahash_init(req), &wait);
	err = check_nonfinal_ahash_op("init", err, result, digestsize, driver, vec_name, cfg);
	if (err)
		return err;

	pending_sgl = nullptr;
	pending_len = 0;
	for (i = 0; i < tsgl->nents; i++) {
		if (divs[i]->flush_type != FLUSH_TYPE_NONE && pending_sgl != nullptr) {
			/* Hand the entries since the last flush to one update. */
			ahash_request_set_callback(req, req_flags, crypto_req_done, &wait);
			ahash_request_set_crypt(req, pending_sgl, result, pending_len);
			err = crypto_wait_req(crypto_ahash_update(req), &wait);
			err = check_nonfinal_ahash_op("update", err, result, digestsize, driver, vec_name, cfg);
			if (err)
				return err;
			pending_sgl = nullptr;
			pending_len = 0;
		}
		if (divs[i]->flush_type == FLUSH_TYPE_REIMPORT && i > 0) {
			testmgr_poison(hashstate + statesize, TESTMGR_POISON_LEN);
			err = crypto_ahash_export(req, hashstate);
			err = check_nonfinal_ahash_op("export", err, result, digestsize, driver, vec_name, cfg);
			if (err)
				return err;
			if (!testmgr_is_poison(hashstate + statesize, TESTMGR_POISON_LEN)) {
				pr_err("alg: ahash: %s export() overran state buffer on test vector %s, cfg=\"%s\"\n",
				       driver, vec_name, cfg->name);
				return -EOVERFLOW;
			}
			testmgr_poison(req->__ctx, crypto_ahash_reqsize(tfm));
			err = crypto_ahash_import(req, hashstate);
			err = check_nonfinal_ahash_op("import", err, result, digestsize, driver, vec_name, cfg);
			if (err)
				return err;
		}
		if (pending_sgl == nullptr)
			pending_sgl = &tsgl->sgl[i];
		pending_len += tsgl->sgl[i].length;
	}

	ahash_request_set_callback(req, req_flags, crypto_req_done, &wait);
	ahash_request_set_crypt(req, pending_sgl, result, pending_len);
	if (cfg->finalization_type == FINALIZATION_TYPE_FINAL) {
		err = crypto_wait_req(crypto_ahash_update(req), &wait);
		err = check_nonfinal_ahash_op("update", err, result, digestsize, driver, vec_name, cfg);
		if (err)
			return err;
		err = crypto_wait_req(crypto_ahash_final(req), &wait);
		if (err) {
			pr_err("alg: ahash: %s final() failed with err %d on test vector %s, cfg=\"%s\"\n", driver, err,
			       vec_name, cfg->name);
			return err;
		}
	} else {
		err = crypto_wait_req(crypto_ahash_finup(req), &wait);
		if (err) {
			pr_err("alg: ahash: %s finup() failed with err %d on test vector %s, cfg=\"%s\"\n", driver, err,
			       vec_name, cfg->name);
			return err;
		}
	}

result_ready:
	if (is_test_sglist_corrupted(tsgl)) {
		pr_err("alg: ahash: %s changed the scatterlist on test vector %s, cfg=\"%s\"\n", driver, vec_name,
		       cfg->name);
		return -EINVAL;
	}
	return check_hash_result("ahash", result, digestsize, vec, vec_name, driver, cfg);
}

static int __alg_test_hash(const struct hash_testvec *vecs, unsigned int num_vecs, const char *driver, u32 type,
			   u32 mask)
{
	struct test_sglist *tsgl = nullptr;
	struct crypto_ahash *atfm;
	struct ahash_request *req = nullptr;
	struct crypto_shash *stfm = nullptr;
	struct shash_desc *desc = nullptr;
	u8 *hashstate = nullptr;
	unsigned int statesize;
	unsigned int i;
	int err;

	atfm = crypto_alloc_ahash(driver, type, mask);
	if (IS_ERR(atfm)) {
		pr_err("alg: hash: failed to allocate transform for %s: %ld\n", driver, PTR_ERR(atfm));
		return PTR_ERR(atfm);
	}
	req = (struct ahash_request *)kzalloc(sizeof(*req) + crypto_ahash_reqsize(atfm), GFP_KERNEL);
	if (!req) {
		pr_err("alg: hash: failed to allocate request for %s\n", driver);
		err = -ENOMEM;
		goto out;
	}
	ahash_request_set_tfm(req, atfm);

	stfm = crypto_alloc_shash(driver, type, mask);
	if (IS_ERR(stfm)) {
		err = PTR_ERR(stfm);
		stfm = nullptr;
		if (err != -ENOENT) {
			pr_err("alg: hash: failed to allocate shash transform for %s: %d\n", driver, err);
			goto out;
		}
	}
	if (stfm) {
		desc = (struct shash_desc *)kmalloc(sizeof(*desc) + crypto_shash_descsize(stfm), GFP_KERNEL);
		if (!desc) {
			err = -ENOMEM;
			goto out;
		}
		desc->tfm = stfm;
	}

	tsgl = (struct test_sglist *)kmalloc(sizeof(*tsgl), GFP_KERNEL);
	if (!tsgl || init_test_sglist(tsgl) != 0) {
		pr_err("alg: hash: failed to allocate test buffers for %s\n", driver);
		kfree(tsgl);
		tsgl = nullptr;
		err = -ENOMEM;
		goto out;
	}

	statesize = crypto_ahash_statesize(atfm);
	if (stfm)
		statesize = max(statesize, crypto_shash_statesize(stfm));
	hashstate = (u8 *)kmalloc(statesize + TESTMGR_POISON_LEN, GFP_KERNEL);
	if (!hashstate) {
		pr_err("alg: hash: failed to allocate hash state buffer for %s\n", driver);
		err = -ENOMEM;
		goto out;
	}

	err = 0;
	for (i = 0; i < num_vecs && !err; i++) {
		char vec_name[16];

		if (fips_enabled && vecs[i].fips_skip)
			continue;
		snprintf(vec_name, sizeof(vec_name), "%u", i);
		for (const struct testvec_config &cfg : default_hash_testvec_configs) {
			if (desc) {
				err = test_shash_vec_cfg(&vecs[i], vec_name, &cfg, desc, tsgl, hashstate);
				if (err)
					break;
			}
			err = test_ahash_vec_cfg(&vecs[i], vec_name, &cfg, req, tsgl, hashstate);
			if (err)
				break;
		}
		cond_resched();
	}
out:
	kfree(hashstate);
	if (tsgl) {
		destroy_test_sglist(tsgl);
		kfree(tsgl);
	}
	kfree(desc);
	crypto_free_shash(stfm);
	kfree_sensitive(req);
	crypto_free_ahash(atfm);
	return err;
}

int alg_test_hash(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	const struct hash_testvec *template_ = desc->suite.hash.vecs;
	unsigned int tcount = desc->suite.hash.count;
	unsigned int nr_unkeyed, nr_keyed;
	int err;

	for (nr_unkeyed = 0; nr_unkeyed < tcount; nr_unkeyed++) {
		if (template_[nr_unkeyed].ksize)
			break;
	}
	for (nr_keyed = 0; nr_unkeyed + nr_keyed < tcount; nr_keyed++) {
		if (!template_[nr_unkeyed + nr_keyed].ksize) {
			pr_err("alg: hash: test vectors for %s out of order, unkeyed ones must come first\n",
			       desc->alg);
			return -EINVAL;
		}
	}

	err = 0;
	if (nr_unkeyed)
		err = __alg_test_hash(template_, nr_unkeyed, driver, type, mask);
	if (!err && nr_keyed)
		err = __alg_test_hash(&template_[nr_unkeyed], nr_keyed, driver, type, mask);
	return err;
}

int alg_test_crc32c(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask)
{
	struct crypto_shash *tfm;
	__le32 val;
	int err;

	err = alg_test_hash(desc, driver, type, mask);
	if (err)
		return err;

	tfm = crypto_alloc_shash(driver, type, mask);
	if (IS_ERR(tfm)) {
		if (PTR_ERR(tfm) == -ENOENT)
			return 0;
		pr_err("alg: crc32c: Failed to load transform for %s: %ld\n", driver, PTR_ERR(tfm));
		return PTR_ERR(tfm);
	}
	{
		SHASH_DESC_ON_STACK(shash, tfm);
		u32 *ctx = (u32 *)shash_desc_ctx(shash);

		shash->tfm = tfm;
		*ctx = 420553207;
		err = crypto_shash_final(shash, (u8 *)&val);
		if (err) {
			pr_err("alg: crc32c: Operation failed for %s: %d\n", driver, err);
		} else if (val != ~420553207u) {
			pr_err("alg: crc32c: Test failed for %s: %u\n", driver, val);
			err = -EINVAL;
		}
	}
	crypto_free_shash(tfm);
	return err;
}

static void testmgr_onetime_init(void)
{
	for (unsigned int i = 1; i < alg_test_table_size; i++) {
		int diff = strcmp(alg_test_table[i - 1].alg, alg_test_table[i].alg);

		if (WARN_ON(diff > 0))
			pr_warn("testmgr: alg_test_descs entries in wrong order: '%s' before '%s'\n",
				alg_test_table[i - 1].alg, alg_test_table[i].alg);
		if (WARN_ON(diff == 0))
			pr_warn("testmgr: duplicate alg_test_descs entry: '%s'\n", alg_test_table[i].alg);
	}
	for (const struct testvec_config &cfg : default_cipher_testvec_configs)
		WARN_ON(!valid_testvec_config(&cfg));
	for (const struct testvec_config &cfg : default_hash_testvec_configs)
		WARN_ON(!valid_testvec_config(&cfg));
	__atomic_store_n(&onetime_done, true, __ATOMIC_RELEASE);
}

static int alg_find_test(const char *alg)
{
	int start = 0;
	int end = alg_test_table_size;

	while (start < end) {
		int i = (start + end) / 2;
		int diff = strcmp(alg_test_table[i].alg, alg);

		if (diff > 0) {
			end = i;
			continue;
		}
		if (diff < 0) {
			start = i + 1;
			continue;
		}
		return i;
	}
	return -1;
}

int alg_test(const char *driver, const char *alg, u32 type, u32 mask)
{
	int i, j, rc;

	if (!__atomic_load_n(&onetime_done, __ATOMIC_ACQUIRE))
		testmgr_onetime_init();

	if ((type & CRA_TYPE_MASK) == CRA_TYPE_CIPHER) {
		char nalg[CRYPTO_MAX_ALG_NAME];

		if (snprintf(nalg, sizeof(nalg), "ecb(%s)", alg) >= (int)sizeof(nalg))
			return -ENAMETOOLONG;
		i = alg_find_test(nalg);
		if (i < 0)
			goto notest;
		if (fips_enabled && !alg_test_table[i].fips_allowed)
			goto non_fips_alg;
		rc = alg_test_cipher(alg_test_table + i, driver, type, mask);
		goto test_done;
	}

	i = alg_find_test(alg);
	j = alg_find_test(driver);
	if (i < 0 && j < 0)
		goto notest;
	if (fips_enabled) {
		if (j >= 0 && !alg_test_table[j].fips_allowed)
			return -EINVAL;
		if (i >= 0 && !alg_test_table[i].fips_allowed)
			goto non_fips_alg;
	}

	rc = 0;
	if (i >= 0)
		rc |= alg_test_table[i].test(alg_test_table + i, driver, type, mask);
	if (j >= 0 && j != i)
		rc |= alg_test_table[j].test(alg_test_table + j, driver, type, mask);

test_done:
	if (rc) {
		if (fips_enabled) {
			fips_fail_notify();
			panic("alg: self-tests for %s (%s) failed in fips mode!\n", driver, alg);
		}
		pr_warn("alg: self-tests for %s using %s failed (rc=%d)", alg, driver, rc);
		WARN(rc != -ENOENT, "alg: self-tests for %s using %s failed (rc=%d)", alg, driver, rc);
	} else if (fips_enabled) {
		pr_info("alg: self-tests for %s (%s) passed\n", driver, alg);
	}
	return rc;

notest:
	pr_info("alg: No test for %s (%s)\n", alg, driver);
	if (type & CRA_F_FIPS_INTERNAL)
		goto non_fips_alg;
	return 0;
non_fips_alg:
	pr_info("alg: %s (%s) is disabled due to FIPS\n", alg, driver);
	return -ECANCELED;
}

/* Algorithms the start-up pass tests by name (instances are built on demand). */
static const char *const alg_self_test_tbl[] = {
	"cts(cbc(aes))", "gcm(aes)", "rfc4106(gcm(aes))", "ccm(aes)", "cfb(aes)", "cmac(aes)",
	"ecb(aes)", "hmac(sha224)", "hmac(sha3-224)", "hmac(sha3-256)", "hmac(sha3-384)", "hmac(sha3-512)",
	"pkcs1pad(rsa,sha1)", "pkcs1pad(rsa,sha224)", "pkcs1pad(rsa,sha256)", "pkcs1pad(rsa,sha384)", "xts(aes)",
};

/*
 * Every listed algorithm is tested, also after a failure, and each
 * failure is logged: stopping at the first one would leave the rest
 * untested without a word. The first failure is returned.
 */
int crypto_run_self_tests(const char *const *names, unsigned int count)
{
	int first = 0;

	for (unsigned int i = 0; i < count; i++) {
		int err = alg_test(names[i], names[i], 0, 0);

		if (err) {
			pr_err("crypto_self_test failed for %s %s \n", names[i], names[i]);
			if (!first)
				first = err;
		}
	}
	return first;
}

int crypto_self_test_init(void)
{
	if (!fips_enabled)
		return -EAGAIN;
	return crypto_run_self_tests(alg_self_test_tbl, ARRAY_SIZE(alg_self_test_tbl));
}
