/*
 * The self-test table and its engines: one sorted row per tested
 * algorithm, with the row's known-answer vectors and the function of its
 * family that runs them under several buffer layouts.
 */
#ifndef _CRYPTO_TESTMGR_H
#define _CRYPTO_TESTMGR_H

#include <vatok/types.h>

struct hash_testvec {
	const char *key;
	const char *plaintext;
	const char *digest;
	unsigned int psize;
	unsigned short ksize;
	int setkey_error;
	int digest_error;
	bool fips_skip;
};

struct hash_test_suite {
	const struct hash_testvec *vecs;
	unsigned int count;
};

struct cipher_testvec {
	const char *key;
	const char *iv;
	const char *iv_out;
	const char *ptext;
	const char *ctext;
	unsigned char wk;
	unsigned short klen;
	unsigned int len;
	bool fips_skip;
	bool generates_iv;
	int setkey_error;
	int crypt_error;
};

struct cipher_test_suite {
	const struct cipher_testvec *vecs;
	unsigned int count;
};

struct aead_testvec {
	const char *key;
	const char *iv;
	const char *ptext;
	const char *assoc;
	const char *ctext;
	unsigned char novrfy;
	unsigned char wk;
	unsigned char klen;
	unsigned int plen;
	unsigned int clen;
	unsigned int alen;
	int setkey_error;
	int setauthsize_error;
	int crypt_error;
};

struct aead_test_suite {
	const struct aead_testvec *vecs;
	unsigned int count;
	unsigned int einval_allowed : 1;
	unsigned int aad_iv : 1;
};

#define COMP_BUF_SIZE 512

struct comp_testvec {
	int inlen, outlen;
	char input[COMP_BUF_SIZE];
	char output[COMP_BUF_SIZE];
};

struct comp_test_suite {
	struct {
		const struct comp_testvec *vecs;
		unsigned int count;
	} comp, decomp;
};

struct akcipher_testvec {
	const unsigned char *key;
	const unsigned char *params;
	const unsigned char *m;
	const unsigned char *c;
	unsigned int key_len;
	unsigned int param_len;
	unsigned int m_size;
	unsigned int c_size;
	bool public_key_vec;
	bool siggen_sigver_test;
	int algo; /* enum OID of the hash or curve */
};

struct akcipher_test_suite {
	const struct akcipher_testvec *vecs;
	unsigned int count;
};

struct kpp_testvec {
	const unsigned char *secret;
	const unsigned char *b_secret;
	const unsigned char *b_public;
	const unsigned char *expected_a_public;
	const unsigned char *expected_ss;
	unsigned short secret_size;
	unsigned short b_secret_size;
	unsigned short b_public_size;
	unsigned short expected_a_public_size;
	unsigned short expected_ss_size;
	bool genkey; /* party A's secret is generated, so its public key is not fixed */
};

struct kpp_test_suite {
	const struct kpp_testvec *vecs;
	unsigned int count;
};

struct cprng_testvec {
	const char *key;
	const char *dt;
	const char *v;
	const char *result;
	unsigned char klen;
	unsigned short dtlen;
	unsigned short vlen;
	unsigned short rlen;
	unsigned short loops;
};

struct cprng_test_suite {
	const struct cprng_testvec *vecs;
	unsigned int count;
};

struct drbg_testvec {
	const unsigned char *entropy;
	size_t entropylen;
	const unsigned char *entpra;
	const unsigned char *entprb;
	size_t entprlen;
	const unsigned char *addtla;
	const unsigned char *addtlb;
	size_t addtllen;
	const unsigned char *pers;
	size_t perslen;
	const unsigned char *expected;
	size_t expectedlen;
};

struct drbg_test_suite {
	const struct drbg_testvec *vecs;
	unsigned int count;
};

struct alg_test_desc {
	const char *alg;
	const char *generic_driver;
	int (*test)(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask);
	int fips_allowed;
	union {
		struct hash_test_suite hash;
		struct cipher_test_suite cipher;
		struct aead_test_suite aead;
		struct comp_test_suite comp;
		struct akcipher_test_suite akcipher;
		struct kpp_test_suite kpp;
		struct cprng_test_suite cprng;
		struct drbg_test_suite drbg;
	} suite;
};

/* One piece of a test scatterlist layout. */
enum flush_type {
	FLUSH_TYPE_NONE = 0,
	FLUSH_TYPE_FLUSH,
	FLUSH_TYPE_REIMPORT,
};

enum finalization_type {
	FINALIZATION_TYPE_FINAL,
	FINALIZATION_TYPE_FINUP,
	FINALIZATION_TYPE_DIGEST,
};

enum inplace_mode {
	OUT_OF_PLACE,
	INPLACE_ONE_SGLIST,
	INPLACE_TWO_SGLISTS,
};

#define TEST_SG_TOTAL 10000
#define XBUFSIZE 8

struct test_sg_division {
	unsigned int proportion_of_total;
	unsigned int offset;
	bool offset_relative_to_alignmask;
	enum flush_type flush_type;
	bool nosimd;
};

struct testvec_config {
	const char *name;
	enum inplace_mode inplace_mode;
	u32 req_flags;
	struct test_sg_division src_divs[XBUFSIZE];
	struct test_sg_division dst_divs[XBUFSIZE];
	unsigned int iv_offset;
	unsigned int key_offset;
	bool iv_offset_relative_to_alignmask;
	bool key_offset_relative_to_alignmask;
	enum finalization_type finalization_type;
	bool nosimd;
};

int alg_test_null(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_hash(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_skcipher(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_aead(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_comp(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_akcipher(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_kpp(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_cprng(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_drbg(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask);
int alg_test_crc32c(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask);
bool valid_testvec_config(const struct testvec_config *cfg);

/* Start-up self-tests of a list of algorithms: every one runs and every failure is reported. */
int crypto_run_self_tests(const char *const *names, unsigned int count);
int crypto_self_test_init(void);

extern int fips_enabled;
/* The table alg_test searches (sorted by alg). */
extern const struct alg_test_desc *alg_test_table;
extern unsigned int alg_test_table_size;

#endif
