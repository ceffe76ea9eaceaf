/*
 * PKCS#1 v1.5 padding over the raw RSA primitive. Signing pads
 * 0x01 FF.. 00 DigestInfo digest and runs the private operation;
 * verification runs the public one and checks the block; encryption pads
 * with non-zero random bytes. The leading 0x00 octet of each encoding is
 * implicit in the integer, so encoded blocks are k - 1 bytes long.
 */
#include <crypto/algapi.h>
#include <crypto/internal/rsa-pkcs1pad.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/random.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

/* DigestInfo DER prefixes: SEQUENCE { AlgorithmIdentifier, OCTET STRING header }. */
const u8 digest_info_md5[] = { 0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
			       0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10 };
const u8 digest_info_sha1[] = { 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
				0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14 };
const u8 digest_info_rmd160[] = { 0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x24,
				  0x03, 0x02, 0x01, 0x05, 0x00, 0x04, 0x14 };
const u8 digest_info_sha224[] = { 0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				  0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c };
const u8 digest_info_sha256[] = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };
const u8 digest_info_sha384[] = { 0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				  0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30 };
const u8 digest_info_sha512[] = { 0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
				  0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40 };

#define _(X) { #X, digest_info_##X, sizeof(digest_info_##X) }
const struct rsa_asn1_template rsa_asn1_templates[] = {
	_(md5), _(sha1), _(rmd160), _(sha256), _(sha384), _(sha512), _(sha224),
};
#undef _

constexpr unsigned int PKCS1PAD_MAX_KEY = 4096;

/* Runs the public or private operation into a k-byte buffer. */
int pkcs1pad_child(const struct pkcs1pad_ctx *ctx, bool priv, const u8 *src, unsigned int src_len, u8 *out)
{
	if (priv)
		return rsa_ctx_dec(&ctx->child, src, src_len, out, ctx->key_size);
	return rsa_ctx_enc(&ctx->child, src, src_len, out, ctx->key_size);
}

int pkcs1pad_set_key(struct pkcs1pad_ctx *ctx, int ret)
{
	if (ret)
		return ret;
	unsigned int size = rsa_ctx_max_size(&ctx->child);
	if (size > PKCS1PAD_MAX_KEY)
		return -ENOTSUPP;
	ctx->key_size = size;
	return 0;
}

/*
 * The decoded block behind its implicit leading zero: out holds k bytes
 * right-aligned, so the block starts at out + 1. A number of k bytes
 * without that zero, or one shorter than k - 1 bytes, is no block.
 */
int pkcs1pad_block(const struct pkcs1pad_ctx *ctx, const u8 *out, const u8 **block, unsigned int *len)
{
	if (out[0] != 0x00 || out[1] == 0x00)
		return -EINVAL;
	*block = out + 1;
	*len = ctx->key_size - 1;
	return 0;
}

} // namespace

const struct rsa_asn1_template *rsa_lookup_asn1(const char *name)
{
	for (const auto &t : rsa_asn1_templates)
		if (!strcmp(name, t.name))
			return &t;
	return nullptr;
}

int pkcs1pad_ctx_init(struct pkcs1pad_ctx *ctx, const char *hash_name)
{
	memset(ctx, 0, sizeof(*ctx));
	if (hash_name) {
		ctx->digest_info = rsa_lookup_asn1(hash_name);
		if (!ctx->digest_info)
			return -EINVAL;
	}
	return 0;
}

void pkcs1pad_ctx_exit(struct pkcs1pad_ctx *ctx)
{
	rsa_ctx_free(&ctx->child);
	ctx->key_size = 0;
}

int pkcs1pad_ctx_set_pub_key(struct pkcs1pad_ctx *ctx, const void *key, unsigned int keylen)
{
	ctx->key_size = 0;
	return pkcs1pad_set_key(ctx, rsa_ctx_set_pub_key(&ctx->child, key, keylen));
}

int pkcs1pad_ctx_set_priv_key(struct pkcs1pad_ctx *ctx, const void *key, unsigned int keylen)
{
	ctx->key_size = 0;
	return pkcs1pad_set_key(ctx, rsa_ctx_set_priv_key(&ctx->child, key, keylen));
}

int pkcs1pad_ctx_encrypt(struct pkcs1pad_ctx *ctx, const u8 *src, unsigned int src_len, u8 *dst,
			 unsigned int *dst_len)
{
	unsigned int k = ctx->key_size;

	if (!k)
		return -EINVAL;
	if (src_len > k - 11)
		return -EOVERFLOW;
	if (*dst_len < k) {
		*dst_len = k;
		return -EOVERFLOW;
	}
	u8 *in = (u8 *)kmalloc(k - 1, GFP_KERNEL);
	if (!in)
		return -ENOMEM;
	unsigned int ps_end = k - src_len - 2;
	in[0] = 0x02;
	for (unsigned int i = 1; i < ps_end; i++)
		in[i] = 1 + get_random_u32_below(255);
	in[ps_end] = 0x00;
	memcpy(in + ps_end + 1, src, src_len);

	int ret = pkcs1pad_child(ctx, false, in, k - 1, dst);
	kfree_sensitive(in);
	if (!ret)
		*dst_len = k;
	return ret;
}

int pkcs1pad_ctx_sign(struct pkcs1pad_ctx *ctx, const u8 *digest, unsigned int digest_len, u8 *dst,
		      unsigned int *dst_len)
{
	unsigned int k = ctx->key_size;
	unsigned int d = ctx->digest_info ? (unsigned int)ctx->digest_info->size : 0;

	if (!k)
		return -EINVAL;
	if (digest_len > k - 11 || digest_len + d > k - 11)
		return -EOVERFLOW;
	if (*dst_len < k) {
		*dst_len = k;
		return -EOVERFLOW;
	}
	u8 *in = (u8 *)kmalloc(k - 1, GFP_KERNEL);
	if (!in)
		return -ENOMEM;
	unsigned int ps_end = k - d - digest_len - 2;
	in[0] = 0x01;
	memset(in + 1, 0xff, ps_end - 1);
	in[ps_end] = 0x00;
	if (d)
		memcpy(in + ps_end + 1, ctx->digest_info->data, d);
	memcpy(in + ps_end + 1 + d, digest, digest_len);

	int ret = pkcs1pad_child(ctx, true, in, k - 1, dst);
	kfree_sensitive(in);
	if (!ret)
		*dst_len = k;
	return ret;
}

int pkcs1pad_ctx_decrypt(struct pkcs1pad_ctx *ctx, const u8 *src, unsigned int src_len, u8 *dst,
			 unsigned int *dst_len)
{
	unsigned int k = ctx->key_size;
	const u8 *block;
	unsigned int len, pos;
	int ret;

	if (!k || src_len != k)
		return -EINVAL;
	u8 *out = (u8 *)kmalloc(k, GFP_KERNEL);
	if (!out)
		return -ENOMEM;
	ret = pkcs1pad_child(ctx, true, src, src_len, out);
	if (ret)
		goto done;
	ret = pkcs1pad_block(ctx, out, &block, &len);
	if (ret)
		goto done;
	ret = -EINVAL;
	if (block[0] != 0x02)
		goto done;
	for (pos = 1; pos < len; pos++)
		if (block[pos] == 0x00)
			break;
	/* At least eight padding bytes, and a separator present. */
	if (pos < 9 || pos == len)
		goto done;
	pos++;
	ret = 0;
	if (*dst_len < len - pos)
		ret = -EOVERFLOW;
	else
		memcpy(dst, block + pos, len - pos);
	*dst_len = len - pos;
done:
	kfree_sensitive(out);
	return ret;
}

int pkcs1pad_ctx_verify(struct pkcs1pad_ctx *ctx, const u8 *sig, unsigned int sig_len, const u8 *digest,
			unsigned int digest_len)
{
	unsigned int k = ctx->key_size;
	const u8 *block;
	unsigned int len, pos;
	int ret;

	if (WARN_ON(!digest || !digest_len))
		return -EINVAL;
	if (!k || sig_len != k)
		return -EINVAL;
	u8 *out = (u8 *)kmalloc(k, GFP_KERNEL);
	if (!out)
		return -ENOMEM;
	ret = pkcs1pad_child(ctx, false, sig, sig_len, out);
	if (ret)
		goto done;
	ret = pkcs1pad_block(ctx, out, &block, &len);
	if (ret)
		goto done;
	ret = -EBADMSG;
	if (block[0] != 0x01)
		goto done;
	for (pos = 1; pos < len; pos++)
		if (block[pos] != 0xff)
			break;
	if (pos < 9 || pos == len || block[pos] != 0x00)
		goto done;
	pos++;
	if (ctx->digest_info) {
		size_t d = ctx->digest_info->size;
		if (len - pos < d || crypto_memneq(block + pos, ctx->digest_info->data, d))
			goto done;
		pos += (unsigned int)d;
	}
	if (len - pos != digest_len) {
		ret = -EKEYREJECTED;
		goto done;
	}
	ret = memcmp(block + pos, digest, digest_len) ? -EKEYREJECTED : 0;
done:
	kfree_sensitive(out);
	return ret;
}
