/*
 * Public-key material from outside, through the registry: a DER RSA
 * public or private key given to "rsa" and "pkcs1pad(rsa,sha256)", an
 * ECDSA key and DER signature given to the P-256 verifier, and a
 * signature given to the PKCS#1 verifier. Every buffer is a heap block of
 * exactly its size. A refused key must leave the transform without one,
 * and nothing may verify except what the input really signs (the inputs
 * here carry no matching digest unless the fuzzer finds a signature,
 * which it cannot): a verification that reports success is a failure.
 */
#include <crypto/akcipher.h>
#include <vatok/err.h>
#include <vatok/scatterlist.h>

#include "signature_fuzz.h"

namespace {

std::unique_ptr<u8[]> heap_copy(const std::vector<u8> &v)
{
	std::unique_ptr<u8[]> p(new u8[v.size() ? v.size() : 1]);
	std::copy(v.begin(), v.end(), p.get());
	return p;
}

/* Verifies sig over digest; the digest travels behind the signature. */
int verify(struct crypto_akcipher *tfm, const std::vector<u8> &sig, const std::vector<u8> &digest)
{
	std::vector<u8> in = sig;
	in.insert(in.end(), digest.begin(), digest.end());
	auto buf = heap_copy(in);
	struct scatterlist sg;
	sg_init_one(&sg, buf.get(), (unsigned int)in.size());
	struct akcipher_request *req = akcipher_request_alloc(tfm, GFP_KERNEL);
	if (!req)
		fuzz::fail("pubkey: no request");
	akcipher_request_set_crypt(req, &sg, nullptr, (unsigned int)sig.size(), (unsigned int)digest.size());
	int ret = crypto_akcipher_verify(req);
	akcipher_request_free(req);
	return ret;
}

void one(const char *name, bool priv, const std::vector<u8> &key, const std::vector<u8> &sig,
	 const std::vector<u8> &digest)
{
	struct crypto_akcipher *tfm = crypto_alloc_akcipher(name, 0, 0);
	if (IS_ERR(tfm))
		fuzz::fail("pubkey: no transform", name);
	auto k = heap_copy(key);
	int ret = priv ? crypto_akcipher_set_priv_key(tfm, k.get(), (unsigned int)key.size())
		       : crypto_akcipher_set_pub_key(tfm, k.get(), (unsigned int)key.size());
	if (ret > 0)
		fuzz::fail("pubkey: positive set-key result", name);
	if (ret == 0 && !digest.empty() && verify(tfm, sig, digest) == 0)
		fuzz::fail("pubkey: a fuzzed signature verified", name);
	crypto_free_akcipher(tfm);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > 4096)
		return 0;
	FuzzedDataProvider p(data, size);
	int which = p.ConsumeIntegralInRange<int>(0, 3);
	std::vector<u8> key = p.ConsumeBytes<u8>(p.ConsumeIntegralInRange<size_t>(0, 2048));
	std::vector<u8> sig = p.ConsumeBytes<u8>(p.ConsumeIntegralInRange<size_t>(0, 1024));
	/* A digest no signature in the corpus was made over. */
	std::vector<u8> digest(32, 0xd1);

	switch (which) {
	case 0:
		one("rsa", false, key, sig, {});
		one("pkcs1pad(rsa,sha256)", false, key, sig, digest);
		break;
	case 1:
		one("rsa", true, key, sig, {});
		one("pkcs1pad(rsa,sha256)", true, key, sig, digest);
		break;
	case 2:
		one("ecdsa-nist-p256", false, key, sig, digest);
		break;
	default:
		one("ecdsa-nist-p384", false, key, sig, digest);
		break;
	}
	return 0;
}
