/* Legacy compressors: the calls pass straight to the algorithm. */
#include <vatok/crypto.h>

int crypto_comp_compress(struct crypto_comp *comp, const u8 *src, unsigned int slen, u8 *dst, unsigned int *dlen)
{
	struct crypto_tfm *tfm = crypto_comp_tfm(comp);

	return tfm->__crt_alg->cra_u.compress.coa_compress(tfm, src, slen, dst, dlen);
}

int crypto_comp_decompress(struct crypto_comp *comp, const u8 *src, unsigned int slen, u8 *dst,
			   unsigned int *dlen)
{
	struct crypto_tfm *tfm = crypto_comp_tfm(comp);

	return tfm->__crt_alg->cra_u.compress.coa_decompress(tfm, src, slen, dst, dlen);
}
