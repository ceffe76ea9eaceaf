/*
 * The "pkcs1pad" template through the registry, over the registered RSA
 * algorithm: `openssl pkeyutl` signatures and ciphertext
 * (fixtures/make_pubkey_vectors.py), hand-built malformed blocks run
 * through the raw private operation so that each gives its own error,
 * source and destination lists split across entries, and a child RSA
 * transform that completes later.
 */
#include <crypto/akcipher.h>
#include <crypto/internal/rsa.h>
#include <crypto/internal/rsa-pkcs1pad.h>
#include <vatok/scatterlist.h>

#include "crypto_fixture.h"
#include "fixtures/pubkey_vectors.h"

namespace crypto_test {
namespace {

using namespace pubkey_vectors;
using bytes = std::vector<u8>;
constexpr unsigned int K = 256;

enum class Op { encrypt, decrypt, sign, verify };

/*
 * One request: the source split after its first 8 bytes (and, for verify,
 * the expected digest in an entry of its own behind the signature), the
 * destination split in two. Waits for an asynchronous answer.
 */
int run(struct crypto_akcipher *tfm, Op op, const bytes &src, bytes *dst, unsigned int *dst_len,
	const bytes &digest = {})
{
	bytes in = src;
	in.insert(in.end(), digest.begin(), digest.end());
	u8 *inbuf = (u8 *)kmalloc(in.size() + 1, GFP_KERNEL);
	memcpy(inbuf, in.data(), in.size());
	unsigned int room = dst_len ? *dst_len : 0;
	u8 *outbuf = (u8 *)kzalloc(room + 1, GFP_KERNEL);

	struct scatterlist ssg[3], dsg[2];
	unsigned int first = std::min<unsigned int>(8, (unsigned int)src.size());
	sg_init_table(ssg, digest.empty() ? 2 : 3);
	sg_set_buf(&ssg[0], inbuf, first);
	sg_set_buf(&ssg[1], inbuf + first, (unsigned int)src.size() - first);
	if (!digest.empty())
		sg_set_buf(&ssg[2], inbuf + src.size(), (unsigned int)digest.size());
	sg_init_table(dsg, 2);
	sg_set_buf(&dsg[0], outbuf, room / 2);
	sg_set_buf(&dsg[1], outbuf + room / 2, room - room / 2);

	struct akcipher_request *req = akcipher_request_alloc(tfm, GFP_KERNEL);
	DECLARE_CRYPTO_WAIT(wait);
	crypto_init_wait(&wait);
	akcipher_request_set_callback(req, CRT_F_REQ_MAY_BACKLOG, crypto_req_done, &wait);
	if (op == Op::verify)
		akcipher_request_set_crypt(req, ssg, nullptr, (unsigned int)src.size(), (unsigned int)digest.size());
	else
		akcipher_request_set_crypt(req, ssg, dsg, (unsigned int)src.size(), room);
	int ret;
	switch (op) {
	case Op::encrypt:
		ret = crypto_akcipher_encrypt(req);
		break;
	case Op::decrypt:
		ret = crypto_akcipher_decrypt(req);
		break;
	case Op::sign:
		ret = crypto_akcipher_sign(req);
		break;
	default:
		ret = crypto_akcipher_verify(req);
		break;
	}
	ret = crypto_wait_req(ret, &wait);
	if (dst_len) {
		*dst_len = req->dst_len;
		if (!ret)
			dst->assign(outbuf, outbuf + std::min(req->dst_len, room));
	}
	akcipher_request_free(req);
	kfree(outbuf);
	kfree(inbuf);
	return ret;
}

int verify(struct crypto_akcipher *tfm, const u8 *sig, size_t sig_len, const u8 *digest, size_t dlen)
{
	return run(tfm, Op::verify, bytes(sig, sig + sig_len), nullptr, nullptr, bytes(digest, digest + dlen));
}

class Pkcs1padTest : public CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		ASSERT_EQ(rsa_init(), 0);
		rsa = crypto_alloc_akcipher("rsa", 0, 0);
		ASSERT_FALSE(IS_ERR(rsa));
		ASSERT_EQ(crypto_akcipher_set_priv_key(rsa, rsa2048_priv, sizeof(rsa2048_priv)), 0);
	}
	void TearDown() override
	{
		drop();
		crypto_free_akcipher(rsa);
		/* Tests of instances made on the way may still hold them. */
		vatok_host::crypto_manager_drain();
		rsa_exit();
		EXPECT_EQ(leaked(), 0);
		CryptoTest::TearDown();
	}
	void drop()
	{
		crypto_free_akcipher(pub);
		crypto_free_akcipher(priv);
		pub = priv = nullptr;
	}
	void load(const char *hash)
	{
		drop();
		std::string name = hash ? std::string("pkcs1pad(rsa,") + hash + ")" : "pkcs1pad(rsa)";
		pub = crypto_alloc_akcipher(name.c_str(), 0, 0);
		priv = crypto_alloc_akcipher(name.c_str(), 0, 0);
		ASSERT_FALSE(IS_ERR(pub)) << PTR_ERR(pub);
		ASSERT_FALSE(IS_ERR(priv)) << PTR_ERR(priv);
		ASSERT_EQ(crypto_akcipher_set_pub_key(pub, rsa2048_pub, sizeof(rsa2048_pub)), 0);
		ASSERT_EQ(crypto_akcipher_set_priv_key(priv, rsa2048_priv, sizeof(rsa2048_priv)), 0);
	}
	/* The raw private operation on a k - 1 byte block: what a signer with any padding would send. */
	bytes raw_sign(const bytes &block)
	{
		bytes out;
		unsigned int len = K;
		EXPECT_EQ(run(rsa, Op::decrypt, block, &out, &len), 0);
		return out;
	}
	bytes raw_encrypt(const bytes &block)
	{
		bytes out;
		unsigned int len = K;
		EXPECT_EQ(run(rsa, Op::encrypt, block, &out, &len), 0);
		return out;
	}
	/* type, fill_count bytes of fill, 0x00, then the body. */
	static bytes block(u8 type, const bytes &body, u8 fill, size_t fill_count)
	{
		bytes b = { type };
		b.insert(b.end(), fill_count, fill);
		b.push_back(0);
		b.insert(b.end(), body.begin(), body.end());
		return b;
	}
	struct crypto_akcipher *rsa = nullptr, *pub = nullptr, *priv = nullptr;
};

const u8 sha256_prefix[] = { 0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
			     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20 };

TEST_F(Pkcs1padTest, SignaturesMatchOpenssl)
{
	struct {
		const char *hash;
		const u8 *digest, *sig;
		size_t dlen;
	} cases[] = {
		{ "sha1", pkcs1_sha1_digest, pkcs1_sha1_sig, sizeof(pkcs1_sha1_digest) },
		{ "sha256", pkcs1_sha256_digest, pkcs1_sha256_sig, sizeof(pkcs1_sha256_digest) },
		{ "sha512", pkcs1_sha512_digest, pkcs1_sha512_sig, sizeof(pkcs1_sha512_digest) },
		{ nullptr, pkcs1_sha512_digest, pkcs1_nohash_sig, sizeof(pkcs1_sha512_digest) },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.hash ? c.hash : "none");
		load(c.hash);
		EXPECT_EQ(crypto_akcipher_maxsize(pub), K);
		EXPECT_EQ(verify(pub, c.sig, K, c.digest, c.dlen), 0);
		EXPECT_EQ(verify(priv, c.sig, K, c.digest, c.dlen), 0);

		/* Signing gives openssl's bytes; a destination larger than k still gets them in its first k bytes. */
		for (unsigned int room : { K, K + 19 }) {
			bytes sig;
			unsigned int len = room;
			ASSERT_EQ(run(priv, Op::sign, bytes(c.digest, c.digest + c.dlen), &sig, &len), 0);
			EXPECT_EQ(len, K);
			EXPECT_EQ(sig, bytes(c.sig, c.sig + K));
		}

		bytes d(c.digest, c.digest + c.dlen);
		d.back() ^= 1;
		EXPECT_EQ(verify(pub, c.sig, K, d.data(), d.size()), -EKEYREJECTED);
		EXPECT_EQ(verify(pub, c.sig, K, d.data(), d.size() - 1), -EKEYREJECTED);
		EXPECT_EQ(verify(pub, c.sig, K - 1, c.digest, c.dlen), -EINVAL);
	}
}

TEST_F(Pkcs1padTest, MalformedSignatureBlocks)
{
	load("sha256");
	bytes body(sha256_prefix, sha256_prefix + sizeof(sha256_prefix));
	body.insert(body.end(), pkcs1_sha256_digest, pkcs1_sha256_digest + 32);
	size_t ff = K - 1 - 2 - body.size();
	const u8 *dg = pkcs1_sha256_digest;

	auto good = block(0x01, body, 0xff, ff);
	auto bad_fill = good;
	bad_fill[5] = 0xfe;
	auto bad_prefix = good;
	bad_prefix[ff + 2 + 3] ^= 1;
	/* A longer digest than expected: the length it has is reported back. */
	auto long_body = body;
	long_body.push_back(0x77);
	struct {
		const char *what;
		bytes block;
		int ret;
	} rows[] = {
		{ "good", good, 0 },
		{ "type 2", block(0x02, body, 0xff, ff), -EBADMSG },
		{ "fill not 0xff", bad_fill, -EBADMSG },
		{ "prefix differs", bad_prefix, -EBADMSG },
		{ "digest one byte longer", block(0x01, long_body, 0xff, ff - 1), -EKEYREJECTED },
	};
	for (const auto &r : rows)
		EXPECT_EQ(verify(pub, raw_sign(r.block).data(), K, dg, 32), r.ret) << r.what;

	/* Seven 0xFF bytes are too few, eight are enough (no DigestInfo). */
	load(nullptr);
	bytes d7(K - 1 - 2 - 7, 0x5a), d8(K - 1 - 2 - 8, 0x5a);
	EXPECT_EQ(verify(pub, raw_sign(block(0x01, d7, 0xff, 7)).data(), K, d7.data(), d7.size()), -EBADMSG);
	EXPECT_EQ(verify(pub, raw_sign(block(0x01, d8, 0xff, 8)).data(), K, d8.data(), d8.size()), 0);
	/* A separator at the very end leaves no digest: malformed. */
	bytes all_ff(K - 2, 0xff);
	all_ff.insert(all_ff.begin(), 0x01);
	all_ff.back() = 0x00;
	EXPECT_EQ(verify(pub, raw_sign(all_ff).data(), K, d8.data(), 1), -EBADMSG);
	/* A number that needs all k bytes has no leading zero: no block at all. */
	bytes full(K, 0x11);
	full[0] = 0x01;
	EXPECT_EQ(verify(pub, raw_sign(full).data(), K, d8.data(), d8.size()), -EINVAL);
}

TEST_F(Pkcs1padTest, EncryptionRoundTripsAndDecryptsOpenssl)
{
	load(nullptr);
	bytes out;
	unsigned int len = K;
	ASSERT_EQ(run(priv, Op::decrypt, bytes(pkcs1_ct, pkcs1_ct + K), &out, &len), 0);
	EXPECT_EQ(out, bytes(pkcs1_msg, pkcs1_msg + sizeof(pkcs1_msg)));

	/* One byte short: -EOVERFLOW and the needed length. */
	len = sizeof(pkcs1_msg) - 1;
	EXPECT_EQ(run(priv, Op::decrypt, bytes(pkcs1_ct, pkcs1_ct + K), &out, &len), -EOVERFLOW);
	EXPECT_EQ(len, sizeof(pkcs1_msg));

	/* The longest message; two encryptions differ (random padding) and both decrypt. */
	bytes msg(K - 11, 0x42), ct1, ct2, back;
	len = K;
	ASSERT_EQ(run(pub, Op::encrypt, msg, &ct1, &len), 0);
	EXPECT_EQ(len, K);
	len = K + 5;
	ASSERT_EQ(run(pub, Op::encrypt, msg, &ct2, &len), 0);
	EXPECT_EQ(len, K);
	ct2.resize(K);
	EXPECT_NE(ct1, ct2);
	for (const bytes &ct : { ct1, ct2 }) {
		len = K;
		ASSERT_EQ(run(priv, Op::decrypt, ct, &back, &len), 0);
		EXPECT_EQ(back, msg);
	}
	bytes ignored;
	len = K;
	EXPECT_EQ(run(pub, Op::encrypt, bytes(K - 10, 0x42), &ignored, &len), -EOVERFLOW);
	len = K - 1;
	EXPECT_EQ(run(pub, Op::encrypt, bytes(5, 1), &ignored, &len), -EOVERFLOW);
	EXPECT_EQ(len, K);
	len = K;
	EXPECT_EQ(run(priv, Op::decrypt, bytes(K - 1, 1), &ignored, &len), -EINVAL);
	/* Signing a digest too long for the key. */
	len = K;
	EXPECT_EQ(run(priv, Op::sign, bytes(K - 10, 1), &ignored, &len), -EOVERFLOW);
}

/* Decrypted blocks with 7 padding bytes, no separator or a wrong type are refused. */
TEST_F(Pkcs1padTest, MalformedEncryptionBlocks)
{
	load(nullptr);
	bytes m8(K - 1 - 2 - 8, 7), m7(K - 1 - 2 - 7, 7), nosep(K - 1, 0x33);
	nosep[0] = 2;
	struct {
		const char *what;
		bytes block;
		int ret;
		unsigned int len;
	} rows[] = {
		{ "eight padding bytes", block(0x02, m8, 0x33, 8), 0, K - 11 },
		{ "seven padding bytes", block(0x02, m7, 0x33, 7), -EINVAL, 0 },
		{ "type 1", block(0x01, m8, 0x33, 8), -EINVAL, 0 },
		{ "no separator", nosep, -EINVAL, 0 },
		{ "empty message", block(0x02, {}, 0x33, K - 3), 0, 0 },
	};
	for (const auto &r : rows) {
		bytes out;
		unsigned int len = K;
		EXPECT_EQ(run(priv, Op::decrypt, raw_encrypt(r.block), &out, &len), r.ret) << r.what;
		if (!r.ret)
			EXPECT_EQ(len, r.len) << r.what;
	}
}

TEST_F(Pkcs1padTest, NoKeyAndBadInstances)
{
	struct crypto_akcipher *tfm = crypto_alloc_akcipher("pkcs1pad(rsa,sha256)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_STREQ(crypto_akcipher_tfm(tfm)->__crt_alg->cra_driver_name, "pkcs1pad(rsa-generic,sha256)");
	EXPECT_EQ(crypto_akcipher_maxsize(tfm), 0u);
	bytes out;
	unsigned int len = K;
	EXPECT_EQ(run(tfm, Op::sign, bytes(32, 1), &out, &len), -EINVAL);
	EXPECT_EQ(verify(tfm, pkcs1_sha256_sig, K, pkcs1_sha256_digest, 32), -EINVAL);
	/* A refused key leaves no key behind. */
	EXPECT_NE(crypto_akcipher_set_pub_key(tfm, rsa2048_pub, 10), 0);
	EXPECT_EQ(crypto_akcipher_maxsize(tfm), 0u);
	crypto_free_akcipher(tfm);

	for (const char *name : { "pkcs1pad(rsa,sha3-256)", "pkcs1pad(nope)" }) {
		tfm = crypto_alloc_akcipher(name, 0, 0);
		EXPECT_TRUE(IS_ERR(tfm)) << name;
	}
	for (const char *h : { "md5", "sha1", "rmd160", "sha224", "sha256", "sha384", "sha512" })
		EXPECT_NE(rsa_lookup_asn1(h), nullptr) << h;
}

/*
 * A child RSA that answers -EINPROGRESS and completes when the test says
 * so (first with the -EINPROGRESS notice, then with the result), and can
 * claim a modulus too large for the template.
 */
struct deferred_ctx {
	struct crypto_akcipher *inner;
};

struct pending {
	struct akcipher_request *req;
	int result;
};

std::vector<pending> queue;
unsigned int claimed_size;

struct crypto_akcipher *inner_of(struct crypto_akcipher *tfm)
{
	return ((struct deferred_ctx *)akcipher_tfm_ctx(tfm))->inner;
}

int deferred_op(struct akcipher_request *req, bool priv)
{
	struct crypto_akcipher *inner = inner_of(crypto_akcipher_reqtfm(req));
	struct akcipher_request *sub = akcipher_request_alloc(inner, GFP_KERNEL);
	akcipher_request_set_crypt(sub, req->src, req->dst, req->src_len, req->dst_len);
	int ret = priv ? crypto_akcipher_decrypt(sub) : crypto_akcipher_encrypt(sub);
	akcipher_request_free(sub);
	queue.push_back({ req, ret });
	return -EINPROGRESS;
}

struct akcipher_alg deferred_rsa()
{
	struct akcipher_alg alg = {};
	alg.encrypt = [](struct akcipher_request *req) { return deferred_op(req, false); };
	alg.decrypt = [](struct akcipher_request *req) { return deferred_op(req, true); };
	alg.set_pub_key = [](struct crypto_akcipher *tfm, const void *key, unsigned int len) {
		return crypto_akcipher_set_pub_key(inner_of(tfm), key, len);
	};
	alg.set_priv_key = [](struct crypto_akcipher *tfm, const void *key, unsigned int len) {
		return crypto_akcipher_set_priv_key(inner_of(tfm), key, len);
	};
	alg.max_size = [](struct crypto_akcipher *tfm) {
		return claimed_size ? claimed_size : crypto_akcipher_maxsize(inner_of(tfm));
	};
	alg.init = [](struct crypto_akcipher *tfm) {
		struct crypto_akcipher *inner = crypto_alloc_akcipher("rsa-generic", 0, 0);
		if (IS_ERR(inner))
			return (int)PTR_ERR(inner);
		((struct deferred_ctx *)akcipher_tfm_ctx(tfm))->inner = inner;
		return 0;
	};
	alg.exit = [](struct crypto_akcipher *tfm) { crypto_free_akcipher(inner_of(tfm)); };
	alg.base.cra_ctxsize = sizeof(struct deferred_ctx);
	alg.base.cra_priority = 50;
	strcpy(alg.base.cra_name, "rsa");
	strcpy(alg.base.cra_driver_name, "rsa-deferred");
	return alg;
}

std::vector<int> seen;

void note(struct crypto_async_request *req, int err)
{
	seen.push_back(err);
}

TEST_F(Pkcs1padTest, ChildCompletingLaterIsFollowedThrough)
{
	struct akcipher_alg alg = deferred_rsa();
	ASSERT_EQ(crypto_register_akcipher(&alg), 0);
	struct crypto_akcipher *tfm = crypto_alloc_akcipher("pkcs1pad(rsa-deferred,sha256)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	ASSERT_EQ(crypto_akcipher_set_priv_key(tfm, rsa2048_priv, sizeof(rsa2048_priv)), 0);

	/* Verify: the caller hears -EINPROGRESS, then the notice passed on, then the verdict. */
	for (int flip : { 0, 1 }) {
		bytes in(pkcs1_sha256_sig, pkcs1_sha256_sig + K);
		in.insert(in.end(), pkcs1_sha256_digest, pkcs1_sha256_digest + 32);
		in.back() ^= flip;
		struct scatterlist sg;
		sg_init_one(&sg, in.data(), (unsigned int)in.size());
		struct akcipher_request *req = akcipher_request_alloc(tfm, GFP_KERNEL);
		akcipher_request_set_callback(req, CRT_F_REQ_MAY_BACKLOG, note, nullptr);
		akcipher_request_set_crypt(req, &sg, nullptr, K, 32);
		seen.clear();
		ASSERT_EQ(crypto_akcipher_verify(req), -EINPROGRESS);
		ASSERT_EQ(queue.size(), 1u);
		EXPECT_TRUE(seen.empty());
		pending p = queue.back();
		queue.clear();
		p.req->base.complete(&p.req->base, -EINPROGRESS);
		p.req->base.complete(&p.req->base, p.result);
		EXPECT_EQ(seen, (std::vector<int>{ -EINPROGRESS, flip ? -EKEYREJECTED : 0 }));
		akcipher_request_free(req);
	}

	/* Sign: the result lands in the caller's destination when the child completes. */
	u8 sig[K] = {};
	bytes digest(pkcs1_sha256_digest, pkcs1_sha256_digest + 32);
	struct scatterlist src, dst;
	sg_init_one(&src, digest.data(), 32);
	sg_init_one(&dst, sig, K);
	struct akcipher_request *req = akcipher_request_alloc(tfm, GFP_KERNEL);
	akcipher_request_set_callback(req, 0, note, nullptr);
	akcipher_request_set_crypt(req, &src, &dst, 32, K);
	seen.clear();
	ASSERT_EQ(crypto_akcipher_sign(req), -EINPROGRESS);
	ASSERT_EQ(queue.size(), 1u);
	queue.back().req->base.complete(&queue.back().req->base, queue.back().result);
	queue.clear();
	EXPECT_EQ(seen, (std::vector<int>{ 0 }));
	EXPECT_EQ(req->dst_len, K);
	EXPECT_EQ(memcmp(sig, pkcs1_sha256_sig, K), 0);
	akcipher_request_free(req);

	/* A modulus the work buffers are not sized for is refused, leaving no key. */
	claimed_size = 4097;
	EXPECT_EQ(crypto_akcipher_set_pub_key(tfm, rsa2048_pub, sizeof(rsa2048_pub)), -ENOTSUPP);
	EXPECT_EQ(crypto_akcipher_maxsize(tfm), 0u);
	claimed_size = 4096;
	EXPECT_EQ(crypto_akcipher_set_pub_key(tfm, rsa2048_pub, sizeof(rsa2048_pub)), 0);
	EXPECT_EQ(crypto_akcipher_maxsize(tfm), 4096u);
	claimed_size = 0;

	crypto_free_akcipher(tfm);
	crypto_unregister_akcipher(&alg);
}

} // namespace
} // namespace crypto_test
