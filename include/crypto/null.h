/* Null algorithms and the shared "ecb(cipher_null)" used as a copy engine. */
#ifndef _CRYPTO_NULL_H
#define _CRYPTO_NULL_H

#define NULL_KEY_SIZE 0
#define NULL_BLOCK_SIZE 1
#define NULL_DIGEST_SIZE 0
#define NULL_IV_SIZE 0

struct crypto_sync_skcipher;

/* The shared transform with one more reference, or an error pointer; may sleep. */
struct crypto_sync_skcipher *crypto_get_default_null_skcipher(void);
void crypto_put_default_null_skcipher(void);

#endif
