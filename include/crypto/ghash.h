/* GHASH: the keyed hash of GCM, its transform and descriptor records. */
#ifndef _CRYPTO_GHASH_H
#define _CRYPTO_GHASH_H

#include <crypto/gf128mul.h>
#include <vatok/types.h>

#define GHASH_BLOCK_SIZE 16
#define GHASH_DIGEST_SIZE 16

/* The 4 KiB multiplication table of the hash key H. */
struct ghash_ctx {
	struct gf128mul_4k *gf128;
};

/* buffer: the running value with pending input XORed in; bytes: still missing of a partial block. */
struct ghash_desc_ctx {
	u8 buffer[GHASH_BLOCK_SIZE];
	u32 bytes;
};

#endif
