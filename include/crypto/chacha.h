/*
 * The ChaCha block function and HChaCha over a 16-word state laid out by
 * the caller: four constant words, eight key words, the block counter in
 * word 12 and the nonce in words 13-15.
 */
#ifndef _CRYPTO_CHACHA_H
#define _CRYPTO_CHACHA_H

#include <vatok/types.h>

#define CHACHA_KEY_SIZE 32
#define CHACHA_BLOCK_SIZE 64
#define CHACHA_STATE_WORDS (CHACHA_BLOCK_SIZE / sizeof(u32))
#define HCHACHA_OUT_WORDS 8

/* Writes 64 bytes of keystream (any alignment); word 12 advances by one. */
void chacha_block_generic(u32 *state, u8 *stream, int nrounds);
/* Writes words 0-3 and 12-15 of the permuted state; state is unchanged. */
void hchacha_block_generic(const u32 *state, u32 *out, int nrounds);

#endif
