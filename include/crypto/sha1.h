/*
 * SHA-1: the block function the library exports and the state record of
 * the generic hash.
 */
#ifndef _CRYPTO_SHA1_H
#define _CRYPTO_SHA1_H

#include <vatok/types.h>

#define SHA1_DIGEST_SIZE 20
#define SHA1_BLOCK_SIZE 64

#define SHA1_H0 0x67452301UL
#define SHA1_H1 0xefcdab89UL
#define SHA1_H2 0x98badcfeUL
#define SHA1_H3 0x10325476UL
#define SHA1_H4 0xc3d2e1f0UL

/* Words of the caller's workspace for sha1_transform. */
#define SHA1_WORKSPACE_WORDS 16

extern const u8 sha1_zero_message_hash[SHA1_DIGEST_SIZE];

struct sha1_state {
	u32 state[SHA1_DIGEST_SIZE / 4];
	u64 count;
	u8 buffer[SHA1_BLOCK_SIZE];
};

/* The five initial values. */
void sha1_init(u32 *digest);

/*
 * Compress one 64-byte block into digest. array is the caller's 16-word
 * workspace, which the caller clears after its last block.
 */
void sha1_transform(u32 *digest, const u8 *data, u32 *array);

struct shash_desc;
int crypto_sha1_update(struct shash_desc *desc, const u8 *data, unsigned int len);
int crypto_sha1_finup(struct shash_desc *desc, const u8 *data, unsigned int len, u8 *hash);

#endif
