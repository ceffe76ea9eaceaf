/*
 * Crypto benchmark: MB/s of the generic hashes and block-cipher modes on
 * 16 KiB buffers through the crypto API, each beside the host openssl's
 * figure for the same algorithm with processor extensions switched off
 * (OPENSSL_ia32cap=0), measured in the same run.
 */
#include <crypto/aead.h>
#include <crypto/drbg.h>
#include <crypto/fips_algs.h>
#include <crypto/hash.h>
#include <crypto/internal.h>
#include <crypto/skcipher.h>
#include <vatok/panic.h>
#include <vatok/scatterlist.h>
#include <vatok_host/crypto.h>

#include "bench.h"

using clk = std::chrono::steady_clock;

namespace {

constexpr unsigned int buf_size = 16384;
constexpr double min_seconds = 0.5;

/* openssl's rate in MB/s for one 16 KiB block size, or a negative value when unavailable. */
double openssl_rate(const char *evp)
{
	std::string cmd = "OPENSSL_ia32cap=0 openssl speed -bytes " + std::to_string(buf_size) +
			  " -seconds 1 -evp " + evp + " 2>/dev/null | tail -1";
	FILE *p = popen(cmd.c_str(), "r");
	if (!p)
		return -1;
	char line[512] = {};
	bool got = fgets(line, sizeof(line), p) != nullptr;
	pclose(p);
	if (!got)
		return -1;
	/* "<name>   123456.78k": thousands of bytes per second. */
	char *k = strrchr(line, 'k');
	if (!k)
		return -1;
	*k = 0;
	char *num = strrchr(line, ' ');
	return num ? atof(num + 1) / 1000.0 : -1;
}

void report(const char *name, double mbps, const char *evp)
{
	double ref = evp ? openssl_rate(evp) : -1;
	if (mbps < 0)
		printf("%-12s  vatok: not built          openssl generic: ", name);
	else
		printf("%-12s  vatok: %8.1f MB/s       openssl generic: ", name, mbps);
	if (mbps >= 0)
		bench::record(std::string("crypto ") + name, mbps, "MB/s", "higher");
	if (ref < 0)
		printf("n/a\n");
	else
		printf("%8.1f MB/s\n", ref);
}

template <typename F> double rate(F &&one_buffer)
{
	unsigned long n = 0;
	auto t0 = clk::now();
	double secs;
	do {
		one_buffer();
		n++;
		secs = std::chrono::duration<double>(clk::now() - t0).count();
	} while (secs < min_seconds);
	return n * (double)buf_size / secs / 1e6;
}

double hash_rate(const char *alg, std::vector<u8> &buf)
{
	struct crypto_shash *tfm = crypto_alloc_shash(alg, 0, 0);
	if (IS_ERR(tfm))
		return -1;
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	u8 out[HASH_MAX_DIGESTSIZE];
	double r = rate([&] { (void)crypto_shash_digest(desc, buf.data(), buf_size, out); });
	crypto_free_shash(tfm);
	return r;
}

double skcipher_rate(const char *alg, unsigned int keylen, std::vector<u8> &buf)
{
	struct crypto_skcipher *tfm = crypto_alloc_skcipher(alg, 0, 0);
	if (IS_ERR(tfm))
		return -1;
	std::vector<u8> key(keylen, 0x42), iv(16, 0);
	if (crypto_skcipher_setkey(tfm, key.data(), keylen)) {
		crypto_free_skcipher(tfm);
		return -1;
	}
	struct scatterlist sg;
	sg_init_one(&sg, buf.data(), buf_size);
	std::vector<u64> reqbuf((sizeof(struct skcipher_request) + tfm->reqsize) / 8 + 1);
	auto *req = reinterpret_cast<struct skcipher_request *>(reqbuf.data());
	skcipher_request_set_tfm(req, tfm);
	skcipher_request_set_callback(req, 0, nullptr, nullptr);
	skcipher_request_set_crypt(req, &sg, &sg, buf_size, iv.data());
	double r = rate([&] { (void)crypto_skcipher_encrypt(req); });
	crypto_free_skcipher(tfm);
	return r;
}

/* Encryption of the buffer with no associated data; the tag goes to a spare block behind it. */
double aead_rate(const char *alg, unsigned int keylen, std::vector<u8> &buf)
{
	struct crypto_aead *tfm = crypto_alloc_aead(alg, 0, 0);
	if (IS_ERR(tfm))
		return -1;
	std::vector<u8> key(keylen, 0x42), iv(16, 0), tag(16);
	if (crypto_aead_setkey(tfm, key.data(), keylen)) {
		crypto_free_aead(tfm);
		return -1;
	}
	struct scatterlist sg[2];
	sg_init_table(sg, 2);
	sg_set_buf(&sg[0], buf.data(), buf_size);
	sg_set_buf(&sg[1], tag.data(), 16);
	std::vector<u64> reqbuf((sizeof(struct aead_request) + crypto_aead_reqsize(tfm)) / 8 + 1);
	auto *req = reinterpret_cast<struct aead_request *>(reqbuf.data());
	aead_request_set_tfm(req, tfm);
	aead_request_set_callback(req, 0, nullptr, nullptr);
	aead_request_set_crypt(req, sg, sg, buf_size, iv.data());
	aead_request_set_ad(req, 0);
	double r = rate([&] { (void)crypto_aead_encrypt(req); });
	crypto_free_aead(tfm);
	return r;
}

/* Output of a DRBG in MB/s, 16 KiB per request, seeded once. */
double drbg_rate(const char *driver, std::vector<u8> &buf)
{
	struct crypto_rng *rng = crypto_alloc_rng(driver, 0, 0);
	if (IS_ERR(rng))
		return -1;
	if (crypto_rng_reset(rng, nullptr, 0)) {
		crypto_free_rng(rng);
		return -1;
	}
	double r = rate([&] { (void)crypto_rng_get_bytes(rng, buf.data(), buf_size); });
	crypto_free_rng(rng);
	return r;
}

double hmac_rate(const char *alg, std::vector<u8> &buf)
{
	struct crypto_shash *tfm = crypto_alloc_shash(alg, 0, 0);
	if (IS_ERR(tfm))
		return -1;
	std::vector<u8> key(32, 0x42);
	if (crypto_shash_setkey(tfm, key.data(), key.size())) {
		crypto_free_shash(tfm);
		return -1;
	}
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	u8 out[HASH_MAX_DIGESTSIZE];
	double r = rate([&] { (void)crypto_shash_digest(desc, buf.data(), buf_size, out); });
	crypto_free_shash(tfm);
	return r;
}

/* A generator's output beside its primitive over as many bytes, with the ratio (above 1: the generator is faster). */
void report_drbg(const char *name, double drbg, const char *peer, double prim)
{
	printf("%-22s %8.1f MB/s   %-16s %8.1f MB/s   ratio %.2f\n", name, drbg, peer, prim,
	       prim > 0 ? drbg / prim : 0.0);
	if (drbg >= 0 && prim > 0) {
		bench::record(std::string("crypto ") + name, drbg, "MB/s", "higher");
		bench::record(std::string("crypto ") + name + " vs " + peer, drbg / prim, "ratio", "higher");
	}
}

} // namespace

/* The self-test manager's fatal path; nothing in a benchmark run should reach it. */
void panic(const char *fmt, ...)
{
	fprintf(stderr, "crypto_bench: panic: %s\n", fmt);
	abort();
}

int main()
{
	vatok_host::crypto_manager_install();
	__atomic_store_n(&crypto_boot_test_finished, true, __ATOMIC_RELEASE);
	if (sha256_generic_mod_init() || sha512_generic_mod_init() || sha3_generic_mod_init() || aes_init() ||
	    crypto_cbc_module_init() || crypto_ctr_module_init() || crypto_ecb_module_init() || xts_module_init() ||
	    ghash_mod_init() || crypto_gcm_module_init() || sha1_generic_mod_init() || hmac_module_init() ||
	    drbg_init()) {
		fprintf(stderr, "crypto_bench: registration failed\n");
		return 1;
	}

	std::vector<u8> buf(buf_size, 0x5a);
	printf("crypto, %u-byte buffers:\n", buf_size);
	report("SHA-256", hash_rate("sha256", buf), "sha256");
	report("SHA-512", hash_rate("sha512", buf), "sha512");
	report("SHA3-256", hash_rate("sha3-256", buf), "sha3-256");
	report("AES-128-CBC", skcipher_rate("cbc(aes)", 16, buf), "aes-128-cbc");
	report("AES-128-CTR", skcipher_rate("ctr(aes)", 16, buf), "aes-128-ctr");
	report("AES-256-XTS", skcipher_rate("xts(aes)", 64, buf), "aes-256-xts");
	report("AES-128-GCM", aead_rate("gcm(aes)", 16, buf), "aes-128-gcm");
	report_drbg("drbg_nopr_ctr_aes256", drbg_rate("drbg_nopr_ctr_aes256", buf), "AES-256-CTR",
		    skcipher_rate("ctr(aes)", 32, buf));
	report_drbg("drbg_nopr_hmac_sha256", drbg_rate("drbg_nopr_hmac_sha256", buf), "HMAC-SHA256",
		    hmac_rate("hmac(sha256)", buf));
	vatok_host::crypto_manager_drain();
	return 0;
}
