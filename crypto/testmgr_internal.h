/*
 * What the test engines share: poison bytes, the test scatterlists and
 * their builder, key copies at configured offsets, and the default
 * cipher configurations.
 */
#ifndef _CRYPTO_TESTMGR_INTERNAL_H
#define _CRYPTO_TESTMGR_INTERNAL_H

#include <crypto/testmgr.h>
#include <vatok/scatterlist.h>

#define TESTMGR_POISON_BYTE 0xfe
#define TESTMGR_POISON_LEN 16
#define MAX_ALGAPI_ALIGNMASK 63

/* Eight two-page buffers and a scatterlist over pieces of them. */
struct test_sglist {
	char *bufs[XBUFSIZE];
	struct scatterlist sgl[XBUFSIZE];
	struct scatterlist sgl_saved[XBUFSIZE];
	struct scatterlist *sgl_ptr;
	unsigned int nents;
};

#define CIPHER_TESTVEC_CONFIGS 8
extern const struct testvec_config default_cipher_testvec_configs[CIPHER_TESTVEC_CONFIGS];

int init_test_sglist(struct test_sglist *tsgl);
void destroy_test_sglist(struct test_sglist *tsgl);
/* Lays total_len bytes out by the divisions; the first data_len come from data, the rest is poison. */
int build_test_sglist(struct test_sglist *tsgl, const struct test_sg_division *divs, unsigned int alignmask,
		      unsigned int total_len, const u8 *data, unsigned int data_len);
bool is_test_sglist_corrupted(const struct test_sglist *tsgl);
void testmgr_poison(void *addr, size_t len);
bool testmgr_is_poison(const void *addr, size_t len);
int prepare_keybuf(const u8 *key, unsigned int ksize, const struct testvec_config *cfg, unsigned int alignmask,
		   u8 **keybuf_ret, const u8 **keyptr_ret);
int alg_test_cipher(const struct alg_test_desc *desc, const char *driver, u32 type, u32 mask);

#endif
