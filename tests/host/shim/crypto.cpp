/*
 * Host helpers around the crypto API core: a stand-in crypto manager
 * whose test and probe threads are host threads, and a few synchronous
 * hashes (the CRCs over the library's own generic code, and SHA-1) that
 * tests register and unregister.
 */
#include <crypto/hash.h>
#include <crypto/cryptomgr.h>
#include <crypto/internal.h>
#include <vatok/ctype.h>
#include <vatok/module.h>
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

/* A registered shim algorithm: the record plus which generic code it runs. */
struct shim_alg {
	struct shash_alg shash;
	const alg *a;
};

std::mutex lock;
std::vector<shim_alg *> registered;
std::atomic<int> live;
std::atomic<int> threads;
std::function<int(const char *, const char *, u32)> test_fn;
int next_priority = 100;

const alg *alg_of(struct shash_desc *desc)
{
	return container_of(crypto_shash_alg(desc->tfm), shim_alg, shash)->a;
}

int shim_init(struct shash_desc *desc)
{
	alg_of(desc)->init(shash_desc_ctx(desc));
	return 0;
}

int shim_update(struct shash_desc *desc, const u8 *data, unsigned int len)
{
	alg_of(desc)->update(shash_desc_ctx(desc), data, len);
	return 0;
}

int shim_final(struct shash_desc *desc, u8 *out)
{
	alg_of(desc)->final(shash_desc_ctx(desc), out);
	return 0;
}

int shim_init_tfm(struct crypto_shash *tfm)
{
	live++;
	return 0;
}

void shim_exit_tfm(struct crypto_shash *tfm)
{
	live--;
}

struct test_param {
	char driver[CRYPTO_MAX_ALG_NAME];
	char alg[CRYPTO_MAX_ALG_NAME];
	u32 type;
};

void run_test(test_param p)
{
	int err = 0;

	if (!(p.type & CRA_F_TESTED)) {
		std::function<int(const char *, const char *, u32)> fn;
		{
			std::lock_guard<std::mutex> g(lock);
			fn = test_fn;
		}
		err = fn ? fn(p.driver, p.alg, p.type) : alg_test(p.driver, p.alg, p.type, CRA_F_TESTED);
	}
	crypto_alg_tested(p.driver, err);
	threads--;
}

void run_probe(struct cryptomgr_param *param)
{
	struct crypto_template *tmpl = crypto_lookup_template(param->template_);

	if (tmpl) {
		int err;
		do {
			err = tmpl->create(tmpl, param->tb);
		} while (err == -EAGAIN);
		module_put(tmpl->module);
	}
	complete_all(&param->larval->completion);
	crypto_alg_put(&param->larval->alg);
	delete param;
	threads--;
}

/* The kernel's own parser builds the template's parameter table. */
int probe(struct crypto_larval *larval)
{
	struct cryptomgr_param *param = new cryptomgr_param{};

	if (!cryptomgr_parse_request(param, larval)) {
		delete param;
		return NOTIFY_OK;
	}
	param->larval = larval;
	crypto_alg_get(&larval->alg);
	threads++;
	std::thread(run_probe, param).detach();
	return NOTIFY_STOP;
}

int manager_notify(struct notifier_block *nb, unsigned long msg, void *data)
{
	switch (msg) {
	case CRA_MSG_REQUEST:
		return probe((struct crypto_larval *)data);
	case CRA_MSG_REGISTER: {
		struct crypto_alg *alg = (struct crypto_alg *)data;
		test_param p = {};
		memcpy(p.driver, alg->cra_driver_name, CRYPTO_MAX_ALG_NAME);
		memcpy(p.alg, alg->cra_name, CRYPTO_MAX_ALG_NAME);
		p.type = alg->cra_flags;
		if (alg->cra_flags & CRA_F_INTERNAL)
			p.type |= CRA_F_TESTED;
		threads++;
		std::thread(run_test, p).detach();
		return NOTIFY_STOP;
	}
	}
	return NOTIFY_DONE;
}

struct notifier_block manager_nb = { manager_notify, nullptr, 0 };
std::once_flag installed;

} // namespace

namespace vatok_host {

void crypto_manager_install()
{
	std::call_once(installed, [] { crypto_register_notifier(&manager_nb); });
}

void crypto_set_test(std::function<int(const char *, const char *, u32)> test)
{
	std::lock_guard<std::mutex> g(lock);
	test_fn = std::move(test);
}

void crypto_manager_drain()
{
	while (threads.load())
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void crypto_make_available(const std::string &name, const std::string &driver)
{
	crypto_manager_install();
	/* As after start-up: registration tests at once. */
	if (!__atomic_load_n(&crypto_boot_test_finished, __ATOMIC_ACQUIRE))
		crypto_start_tests();
	for (const alg &a : algs) {
		if (a.name != name)
			continue;
		shim_alg *s = new shim_alg{};
		s->a = &a;
		s->shash.init = shim_init;
		s->shash.update = shim_update;
		s->shash.final = shim_final;
		s->shash.init_tfm = shim_init_tfm;
		s->shash.exit_tfm = shim_exit_tfm;
		s->shash.descsize = a.descsize;
		s->shash.digestsize = a.digestsize;
		s->shash.base.cra_blocksize = 1;
		name.copy(s->shash.base.cra_name, CRYPTO_MAX_ALG_NAME - 1);
		driver.copy(s->shash.base.cra_driver_name, CRYPTO_MAX_ALG_NAME - 1);
		s->shash.base.cra_flags = CRA_F_OPTIONAL_KEY;
		{
			std::lock_guard<std::mutex> g(lock);
			s->shash.base.cra_priority = next_priority++;
		}
		if (crypto_register_shash(&s->shash)) {
			delete s;
			return;
		}
		std::lock_guard<std::mutex> g(lock);
		registered.push_back(s);
		return;
	}
}

void crypto_make_unavailable(const std::string &name)
{
	std::vector<shim_alg *> gone;
	{
		std::lock_guard<std::mutex> g(lock);
		for (auto it = registered.begin(); it != registered.end();) {
			if ((*it)->a->name == name) {
				gone.push_back(*it);
				it = registered.erase(it);
			} else {
				++it;
			}
		}
	}
	for (shim_alg *s : gone) {
		crypto_unregister_shash(&s->shash);
		/* A record still referenced stays allocated (its holders use it). */
		if (refcount_read(&s->shash.base.cra_refcnt) == 1)
			delete s;
	}
}

void crypto_announce_loaded(const std::string &name)
{
	struct crypto_larval larval = {};
	name.copy(larval.alg.cra_name, CRYPTO_MAX_ALG_NAME - 1);
	blocking_notifier_call_chain(&crypto_chain, CRA_MSG_LOADED, &larval);
}

int crypto_live_transforms()
{
	return live;
}

} // namespace vatok_host
