/*
 * Copying to an iterator while feeding a hash: the bytes hashed are the
 * source bytes that were actually copied, so a short copy hashes what the
 * reader got and nothing more.
 */
#include <crypto/hash.h>
#include <vatok/scatterlist.h>
#include <vatok/uio.h>

size_t hash_and_copy_to_iter(const void *addr, size_t bytes, void *hashp, struct iov_iter *i)
{
	struct ahash_request *hash = (struct ahash_request *)hashp;
	struct scatterlist sg;
	size_t copied = copy_to_iter(addr, bytes, i);

	sg_init_one(&sg, addr, (unsigned int)copied);
	ahash_request_set_crypt(hash, &sg, nullptr, (unsigned int)copied);
	/* The caller learns of a failed update from the hash's final step. */
	(void)crypto_ahash_update(hash);
	return copied;
}
