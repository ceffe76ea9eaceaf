/*
 * A stand-in for the crypto API's synchronous hashes, for host tests: a few
 * algorithms (the CRCs over the library's own generic code, and SHA-1), a
 * notifier chain, and switches that make algorithms appear and disappear.
 */
#include <crypto/hash.h>
#include <vatok/crc-t10dif.h>
#include <vatok/crc32.h>
#include <vatok/crc64.h>
#include <vatok/crypto.h>
#include <vatok/err.h>
#include <vatok/errno.h>

#include <vatok_host/crypto.h>

namespace {

struct sha1_ctx {
	u32 h[5];
	u64 count;
	u8 block[64];
};

u32 rol32(u32 x, int n)
{
	return (x << n) | (x >> (32 - n));
}

void sha1_block(sha1_ctx *c, const u8 *p)
{
	u32 w[80];
	for (int i = 0; i < 16; i++)
		w[i] = (u32)p[4 * i] << 24 | (u32)p[4 * i + 1] << 16 | (u32)p[4 * i + 2] << 8 | p[4 * i + 3];
	for (int i = 16; i < 80; i++)
		w[i] = rol32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
	u32 a = c->h[0], b = c->h[1], cc = c->h[2], d = c->h[3], e = c->h[4];
	for (int i = 0; i < 80; i++) {
		u32 f, k;
		if (i < 20) {
			f = (b & cc) | (~b & d);
			k = 0x5a827999;
		} else if (i < 40) {
			f = b ^ cc ^ d;
			k = 0x6ed9eba1;
		} else if (i < 60) {
			f = (b & cc) | (b & d) | (cc & d);
			k = 0x8f1bbcdc;
		} else {
			f = b ^ cc ^ d;
			k = 0xca62c1d6;
		}
		u32 t = rol32(a, 5) + f + e + k + w[i];
		e = d;
		d = cc;
		cc = rol32(b, 30);
		b = a;
		a = t;
	}
	c->h[0] += a;
	c->h[1] += b;
	c->h[2] += cc;
	c->h[3] += d;
	c->h[4] += e;
}

void sha1_update(sha1_ctx *c, const u8 *p, size_t len)
{
	while (len--) {
		c->block[c->count++ % 64] = *p++;
		if (c->count % 64 == 0)
			sha1_block(c, c->block);
	}
}

struct alg {
	std::string name;
	unsigned int descsize;
	unsigned int digestsize;
	void (*init)(void *ctx);
	void (*update)(void *ctx, const u8 *p, size_t len);
	void (*final)(void *ctx, u8 *out);
};

const alg algs[] = {
	{ "crc32c", 4, 4, [](void *c) { *(u32 *)c = ~0u; },
	  [](void *c, const u8 *p, size_t n) { *(u32 *)c = __crc32c_le(*(u32 *)c, p, n); },
	  [](void *c, u8 *o) { u32 v = ~*(u32 *)c; std::copy_n((u8 *)&v, 4, o); } },
	{ "crct10dif", 2, 2, [](void *c) { *(u16 *)c = 0; },
	  [](void *c, const u8 *p, size_t n) { *(u16 *)c = crc_t10dif_generic(*(u16 *)c, p, n); },
	  [](void *c, u8 *o) { std::copy_n((u8 *)c, 2, o); } },
	{ "crc64-rocksoft", 8, 8, [](void *c) { *(u64 *)c = 0; },
	  [](void *c, const u8 *p, size_t n) { *(u64 *)c = crc64_rocksoft_generic(*(u64 *)c, p, n); },
	  [](void *c, u8 *o) { std::copy_n((u8 *)c, 8, o); } },
	{ "sha1", sizeof(sha1_ctx), 20,
	  [](void *c) {
		  *(sha1_ctx *)c = { { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0 }, 0, {} };
	  },
	  [](void *c, const u8 *p, size_t n) { sha1_update((sha1_ctx *)c, p, n); },
	  [](void *c, u8 *o) {
		  sha1_ctx *s = (sha1_ctx *)c;
		  u64 bits = s->count * 8;
		  u8 pad = 0x80, zero = 0;
		  sha1_update(s, &pad, 1);
		  while (s->count % 64 != 56)
			  sha1_update(s, &zero, 1);
		  for (int i = 7; i >= 0; i--) {
			  u8 b = (u8)(bits >> (8 * i));
			  sha1_update(s, &b, 1);
		  }
		  for (int i = 0; i < 20; i++)
			  o[i] = (u8)(s->h[i / 4] >> (24 - 8 * (i % 4)));
	  } },
};

struct shim_tfm {
	const alg *a;
	std::string driver;
};

std::mutex lock;
std::map<std::string, std::string> available;	/* name -> driver name */
std::vector<notifier_block *> chain;
int live;

} // namespace

struct crypto_shash : shim_tfm {};

struct crypto_shash *crypto_alloc_shash(const char *alg_name, u32 type, u32 mask)
{
	std::lock_guard<std::mutex> g(lock);
	auto it = available.find(alg_name);
	if (it == available.end())
		return static_cast<struct crypto_shash *>(ERR_PTR(-ENOENT));
	for (const alg &a : algs) {
		if (a.name == alg_name) {
			live++;
			return new crypto_shash{ { &a, it->second } };
		}
	}
	return static_cast<struct crypto_shash *>(ERR_PTR(-ENOENT));
}

struct crypto_tfm *crypto_shash_tfm(struct crypto_shash *tfm)
{
	return reinterpret_cast<struct crypto_tfm *>(tfm);
}

void crypto_destroy_tfm(void *mem, struct crypto_tfm *tfm)
{
	std::lock_guard<std::mutex> g(lock);
	live--;
	delete static_cast<struct crypto_shash *>(mem);
}

unsigned int crypto_shash_descsize(struct crypto_shash *tfm)
{
	return tfm->a->descsize;
}

unsigned int crypto_shash_digestsize(struct crypto_shash *tfm)
{
	return tfm->a->digestsize;
}

const char *crypto_shash_driver_name(struct crypto_shash *tfm)
{
	return tfm->driver.c_str();
}

int crypto_shash_init(struct shash_desc *desc)
{
	desc->tfm->a->init(shash_desc_ctx(desc));
	return 0;
}

int crypto_shash_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	desc->tfm->a->update(shash_desc_ctx(desc), data, len);
	return 0;
}

int crypto_shash_final(struct shash_desc *desc, u8 *out)
{
	desc->tfm->a->final(shash_desc_ctx(desc), out);
	return 0;
}

int crypto_register_notifier(struct notifier_block *nb)
{
	std::lock_guard<std::mutex> g(lock);
	chain.push_back(nb);
	return 0;
}

int crypto_unregister_notifier(struct notifier_block *nb)
{
	std::lock_guard<std::mutex> g(lock);
	chain.erase(std::remove(chain.begin(), chain.end(), nb), chain.end());
	return 0;
}

namespace vatok_host {

void crypto_make_available(const std::string &alg, const std::string &driver)
{
	std::lock_guard<std::mutex> g(lock);
	available[alg] = driver;
}

void crypto_make_unavailable(const std::string &alg)
{
	std::lock_guard<std::mutex> g(lock);
	available.erase(alg);
}

void crypto_announce_loaded(const std::string &alg)
{
	struct crypto_alg a = {};
	std::vector<notifier_block *> nbs;
	{
		std::lock_guard<std::mutex> g(lock);
		nbs = chain;
		auto it = available.find(alg);
		std::string driver = it == available.end() ? alg : it->second;
		alg.copy(a.cra_name, sizeof(a.cra_name) - 1);
		driver.copy(a.cra_driver_name, sizeof(a.cra_driver_name) - 1);
	}
	for (notifier_block *nb : nbs)
		nb->notifier_call(nb, CRYPTO_MSG_ALG_LOADED, &a);
}

int crypto_live_transforms()
{
	std::lock_guard<std::mutex> g(lock);
	return live;
}

} // namespace vatok_host
