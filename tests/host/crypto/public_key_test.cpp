/*
 * Signature verification through public-key records and key queries, with
 * the algorithms looked up through the registry: the real RSA, PKCS#1
 * padding and ECDSA, and a recording stand-in that checks the key blob and
 * request layout and answers later from another thread.
 */
#include <crypto/akcipher.h>
#include <crypto/internal/ecdsa.h>
#include <crypto/internal/rsa.h>
#include <crypto/public_key.h>
#include <vatok/scatterlist.h>

#include <thread>

#include "crypto_fixture.h"
#include "fixtures/pubkey_vectors.h"

namespace {

using namespace pubkey_vectors;

struct public_key make_key(const void *key, size_t len, const char *algo, bool priv = false)
{
	struct public_key pk = {};
	pk.key = const_cast<void *>(key);
	pk.keylen = (u32)len;
	pk.pkey_algo = algo;
	pk.key_is_private = priv;
	pk.id_type = "X509";
	return pk;
}

struct public_key_signature make_sig(const u8 *s, size_t slen, const u8 *d, size_t dlen, const char *algo,
				     const char *hash, const char *enc)
{
	struct public_key_signature sig = {};
	sig.s = const_cast<u8 *>(s);
	sig.s_size = (u32)slen;
	sig.digest = const_cast<u8 *>(d);
	sig.digest_size = (u32)dlen;
	sig.pkey_algo = algo;
	sig.hash_algo = hash;
	sig.encoding = enc;
	return sig;
}

std::vector<u8> p256_point()
{
	std::vector<u8> k(65);
	k[0] = 4;
	memcpy(&k[1], p256_pub, 64);
	return k;
}

class PublicKeyTest : public crypto_test::CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		ASSERT_EQ(rsa_init(), 0);
		ASSERT_EQ(ecdsa_init(), 0);
	}
	void TearDown() override
	{
		/* Tests of instances made on the way may still hold them. */
		vatok_host::crypto_manager_drain();
		ecdsa_exit();
		rsa_exit();
		EXPECT_EQ(leaked(), 0);
		CryptoTest::TearDown();
	}
};

} // namespace

TEST_F(PublicKeyTest, verifies_rsa_and_ecdsa)
{
	auto rsa = make_key(rsa2048_pub, sizeof(rsa2048_pub), "rsa");
	auto sig = make_sig(pkcs1_sha256_sig, 256, pkcs1_sha256_digest, 32, "rsa", "sha256", "pkcs1");
	EXPECT_EQ(public_key_verify_signature(&rsa, &sig), 0);
	sig.hash_algo = "sha512";
	EXPECT_EQ(public_key_verify_signature(&rsa, &sig), -EBADMSG);
	sig.hash_algo = "sha256";
	sig.pkey_algo = nullptr; /* no algorithm named: no comparison */
	EXPECT_EQ(public_key_verify_signature(&rsa, &sig), 0);

	auto point = p256_point();
	auto ec = make_key(point.data(), point.size(), "ecdsa-nist-p256");
	auto esig = make_sig(p256_sha256_sig, sizeof(p256_sha256_sig), p256_sha256_digest, 32, "ecdsa", "sha256",
			     "x962");
	EXPECT_EQ(public_key_verify_signature(&ec, &esig), 0);
	esig.pkey_algo = "rsa";
	EXPECT_EQ(public_key_verify_signature(&ec, &esig), -EKEYREJECTED);
	esig.pkey_algo = "ecdsa";
	esig.hash_algo = "md5";
	EXPECT_EQ(public_key_verify_signature(&ec, &esig), -EINVAL);
}

TEST_F(PublicKeyTest, algorithm_names)
{
	char name[CRYPTO_MAX_ALG_NAME_PK];
	auto rsa = make_key(nullptr, 0, "rsa");
	auto ec = make_key(nullptr, 0, "ecdsa-nist-p384");
	auto other = make_key(nullptr, 0, "dsa");
	struct {
		const struct public_key *key;
		const char *enc, *hash;
		int ret;
		const char *name;
	} cases[] = {
		{ &rsa, "pkcs1", "sha512", 0, "pkcs1pad(rsa,sha512)" },
		{ &rsa, "pkcs1", nullptr, 0, "pkcs1pad(rsa)" },
		{ &rsa, "raw", nullptr, 0, "rsa" },
		{ &rsa, "raw", "sha256", -EINVAL, nullptr },
		{ &rsa, nullptr, "sha256", -EINVAL, nullptr },
		{ &ec, "x962", "sha384", 0, "ecdsa-nist-p384" },
		{ &ec, "x962", "md5", -EINVAL, nullptr },
		{ &ec, "pkcs1", "sha256", -EINVAL, nullptr },
		{ &other, "raw", "sha256", -ENOPKG, nullptr },
		{ &other, nullptr, "sha256", -EINVAL, nullptr },
	};
	for (const auto &c : cases) {
		EXPECT_EQ(software_key_determine_akcipher(c.key, c.enc, c.hash, name), c.ret);
		if (c.name)
			EXPECT_STREQ(name, c.name);
	}
	std::string long_hash(130, 'h');
	EXPECT_EQ(software_key_determine_akcipher(&rsa, "pkcs1", long_hash.c_str(), name), -EINVAL);
}

TEST_F(PublicKeyTest, queries)
{
	struct kernel_pkey_query q = {};
	auto priv = make_key(rsa2048_priv, sizeof(rsa2048_priv), "rsa", true);
	ASSERT_EQ(public_key_query(&priv, "pkcs1", "sha256", &q), 0);
	EXPECT_EQ(q.key_size, 2048u);
	EXPECT_EQ(q.max_data_size, 256);
	EXPECT_EQ(q.max_sig_size, 256);
	EXPECT_EQ(q.max_enc_size, 256);
	EXPECT_EQ(q.supported_ops, 0xfu);

	auto point = p256_point();
	auto ec = make_key(point.data(), point.size(), "ecdsa-nist-p256");
	ASSERT_EQ(public_key_query(&ec, "x962", "sha256", &q), 0);
	EXPECT_EQ(q.max_data_size, 64);
	EXPECT_EQ(q.max_sig_size, 72);
	EXPECT_EQ(q.supported_ops, 0x9u);

	public_key_free(nullptr);
	public_key_signature_free(nullptr);
}

TEST_F(PublicKeyTest, registry_errors_are_passed_back)
{
	/* A name the registry has no implementation for. */
	auto sm2 = make_key(p256_pub, sizeof(p256_pub), "sm2");
	auto sig = make_sig(p256_sha256_sig, sizeof(p256_sha256_sig), p256_sha256_digest, 32, "sm2", "sm3", "raw");
	EXPECT_EQ(public_key_verify_signature(&sm2, &sig), -ENOENT);
	struct kernel_pkey_query q = {};
	EXPECT_EQ(public_key_query(&sm2, "raw", "sm3", &q), -ENOENT);
	/* The key is refused by the algorithm's set-key. */
	auto bad = make_key(rsa2048_pub, 7, "rsa");
	auto rsig = make_sig(pkcs1_sha256_sig, 256, pkcs1_sha256_digest, 32, "rsa", "sha256", "pkcs1");
	EXPECT_LT(public_key_verify_signature(&bad, &rsig), 0);
	/* The same verification through the raw primitive, which does not verify. */
	rsig.encoding = "raw";
	rsig.hash_algo = nullptr;
	auto rsa = make_key(rsa2048_pub, sizeof(rsa2048_pub), "rsa");
	EXPECT_EQ(public_key_verify_signature(&rsa, &rsig), -ENOSYS);
}

namespace {

/* What the recording stand-in saw, and what it answers. */
struct recorded {
	std::vector<u8> key_blob;
	unsigned int keylen = 0;
	bool priv = false;
	std::vector<u8> src;
	unsigned int src_len = 0, dst_len = 0, nents = 0;
	bool dst = true;
	u32 flags = 0;
	int answer = 0;
	std::thread completer;
} rec;

int rec_set_key(const void *key, unsigned int keylen, bool priv)
{
	/* The blob behind the key: algorithm and parameter length, then the parameters. */
	const u8 *p = (const u8 *)key;
	u32 algo, paramlen;
	memcpy(&algo, p + keylen, 4);
	memcpy(&paramlen, p + keylen + 4, 4);
	rec.key_blob.assign(p, p + keylen + 8 + paramlen);
	rec.keylen = keylen;
	rec.priv = priv;
	return 0;
}

int rec_verify(struct akcipher_request *req)
{
	rec.src_len = req->src_len;
	rec.dst_len = req->dst_len;
	rec.dst = req->dst != nullptr;
	rec.flags = req->base.flags;
	rec.nents = (unsigned int)sg_nents(req->src);
	rec.src.resize(req->src_len + req->dst_len);
	EXPECT_EQ(sg_copy_to_buffer(req->src, 1, rec.src.data(), rec.src.size()), rec.src.size());
	/* Answer from another thread, after the caller has gone to sleep. */
	rec.completer = std::thread([req] {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		req->base.complete(&req->base, rec.answer);
	});
	return -EINPROGRESS;
}

} // namespace

TEST_F(PublicKeyTest, request_layout_and_waiting_for_the_answer)
{
	struct akcipher_alg alg = {};
	alg.verify = rec_verify;
	alg.set_pub_key = [](struct crypto_akcipher *, const void *key, unsigned int len) {
		return rec_set_key(key, len, false);
	};
	alg.set_priv_key = [](struct crypto_akcipher *, const void *key, unsigned int len) {
		return rec_set_key(key, len, true);
	};
	alg.max_size = [](struct crypto_akcipher *) { return 32u; };
	alg.base.cra_priority = 1000;
	strcpy(alg.base.cra_name, "ecdsa-nist-p256");
	strcpy(alg.base.cra_driver_name, "ecdsa-nist-p256-recorder");
	ASSERT_EQ(crypto_register_akcipher(&alg), 0);

	auto point = p256_point();
	auto ec = make_key(point.data(), point.size(), "ecdsa-nist-p256");
	const u8 params[] = { 0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07 };
	ec.algo = OID_id_ecPublicKey;
	ec.params = const_cast<u8 *>(params);
	ec.paramlen = sizeof(params);
	auto esig = make_sig(p256_sha256_sig, sizeof(p256_sha256_sig), p256_sha256_digest, 32, "ecdsa", "sha256",
			     "x962");
	for (int answer : { 0, -EKEYREJECTED, -EBADMSG }) {
		rec.answer = answer;
		EXPECT_EQ(public_key_verify_signature(&ec, &esig), answer);
		rec.completer.join();
		/* The key bytes, then its algorithm and parameter length in host order, then the parameters. */
		std::vector<u8> blob(point.begin(), point.end());
		u32 algo = OID_id_ecPublicKey, plen = sizeof(params);
		blob.insert(blob.end(), (u8 *)&algo, (u8 *)&algo + 4);
		blob.insert(blob.end(), (u8 *)&plen, (u8 *)&plen + 4);
		blob.insert(blob.end(), params, params + sizeof(params));
		EXPECT_EQ(rec.key_blob, blob);
		EXPECT_EQ(rec.keylen, point.size());
		EXPECT_FALSE(rec.priv);
		/* The signature and, behind it, the digest, in one entry; no destination. */
		std::vector<u8> src(p256_sha256_sig, p256_sha256_sig + sizeof(p256_sha256_sig));
		src.insert(src.end(), p256_sha256_digest, p256_sha256_digest + 32);
		EXPECT_EQ(rec.src, src);
		EXPECT_EQ(rec.nents, 1u);
		EXPECT_EQ(rec.src_len, sizeof(p256_sha256_sig));
		EXPECT_EQ(rec.dst_len, 32u);
		EXPECT_FALSE(rec.dst);
		EXPECT_EQ(rec.flags, (u32)(CRT_F_REQ_MAY_BACKLOG | CRT_F_REQ_MAY_SLEEP));
	}
	/* A private key goes to set-private-key. */
	ec.key_is_private = true;
	rec.answer = 0;
	EXPECT_EQ(public_key_verify_signature(&ec, &esig), 0);
	rec.completer.join();
	EXPECT_TRUE(rec.priv);
	/* A positive answer is the algorithm's mistake: a warning and -EINVAL. */
	rec.answer = 1;
	vatok_host::reset_warnings();
	EXPECT_EQ(public_key_verify_signature(&ec, &esig), -EINVAL);
	rec.completer.join();
	EXPECT_GE(vatok_host::warning_count(), 1);
	vatok_host::reset_warnings();
	crypto_unregister_akcipher(&alg);
}
