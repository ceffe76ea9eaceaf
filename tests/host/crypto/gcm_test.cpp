/*
 * "gcm", "gcm_base" and "rfc4106" through the AEAD interface: the GCM
 * paper's test cases in and out of place over split scatter lists, tag
 * lengths, forged tags, the ESP form, and the FIPS service indicator,
 * which must follow the caller that handed over the request.
 */
#include <crypto/aead.h>
#include <crypto/fips_algs.h>
#include <crypto/testmgr.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/scatterlist.h>

#include <string>

#include "crypto_fixture.h"
#include "vectors.h"

int crypto_null_mod_init(void);
void crypto_null_mod_fini(void);

using namespace cryptotest;

namespace {

class Gcm : public crypto_test::CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		ASSERT_EQ(aes_init(), 0);
		ASSERT_EQ(ghash_mod_init(), 0);
		ASSERT_EQ(crypto_null_mod_init(), 0);
		ASSERT_EQ(crypto_ctr_module_init(), 0);
		ASSERT_EQ(crypto_gcm_module_init(), 0);
		vatok_host::take_log();
	}
	void TearDown() override
	{
		fips_enabled = 0;
		/* Tests of instances made on the way may still hold them. */
		vatok_host::crypto_manager_drain();
		crypto_gcm_module_exit();
		crypto_ctr_module_exit();
		crypto_null_mod_fini();
		ghash_mod_exit();
		aes_fini();
		CryptoTest::TearDown();
	}
};

/*
 * One request: `assoc` then `text` in `piece`-byte scatterlist entries at an
 * odd address; with `empties`, an empty entry before every one and at the
 * end (empty entries are legal anywhere).
 */
struct AeadRun {
	std::vector<u8> srcbuf, dstbuf;
	std::vector<struct scatterlist> src, dst;
	std::vector<u64> reqbuf;
	struct aead_request *req;
	size_t total;

	AeadRun(struct crypto_aead *tfm, const std::vector<u8> &in, size_t outlen, unsigned int assoclen,
		unsigned int cryptlen, u8 *iv, bool inplace, unsigned int piece = 0, bool empties = false)
	{
		total = std::max(in.size(), outlen);
		srcbuf.assign(total + 2, 0);
		dstbuf.assign(total + 2, 0);
		std::copy(in.begin(), in.end(), srcbuf.begin() + 1);
		unsigned int p = piece ? piece : (unsigned int)std::max<size_t>(total, 1);
		unsigned int pieces = (unsigned int)std::max<size_t>((total + p - 1) / p, 1);
		unsigned int nents = empties ? 2 * pieces + 1 : pieces;
		src.resize(nents);
		dst.resize(nents);
		sg_init_table(src.data(), nents);
		sg_init_table(dst.data(), nents);
		for (unsigned int i = 0, e = 0; i < pieces; i++) {
			unsigned int len = (unsigned int)std::min<size_t>(p, total - std::min<size_t>(total, (size_t)i * p));
			if (empties) {
				sg_set_buf(&src[e], srcbuf.data(), 0);
				sg_set_buf(&dst[e], dstbuf.data(), 0);
				e++;
			}
			sg_set_buf(&src[e], srcbuf.data() + 1 + (size_t)i * p, len);
			sg_set_buf(&dst[e], dstbuf.data() + 1 + (size_t)i * p, len);
			e++;
		}
		if (empties) {
			sg_set_buf(&src[nents - 1], srcbuf.data(), 0);
			sg_set_buf(&dst[nents - 1], dstbuf.data(), 0);
		}
		reqbuf.assign((sizeof(struct aead_request) + crypto_aead_reqsize(tfm)) / 8 + 1, 0);
		req = reinterpret_cast<struct aead_request *>(reqbuf.data());
		aead_request_set_tfm(req, tfm);
		aead_request_set_callback(req, 0, nullptr, nullptr);
		aead_request_set_crypt(req, src.data(), inplace ? src.data() : dst.data(), cryptlen, iv);
		aead_request_set_ad(req, assoclen);
		if (inplace)
			dstbuf = srcbuf;
	}
	std::string out(bool inplace, size_t from, size_t len) const
	{
		const std::vector<u8> &b = inplace ? srcbuf : dstbuf;
		return hex(b.data() + 1 + from, len);
	}
};

const char *const k3 = "feffe9928665731c6d6a8f9467308308";
const char *const iv3 = "cafebabefacedbaddecaf888";
const char *const p3 = "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
		       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
const char *const c3 = "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
		       "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985";

TEST_F(Gcm, PaperTestCasesEveryLayout)
{
	struct {
		const char *key, *iv, *pt, *aad, *ct, *tag;
	} cases[] = {
		{ "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
		  "58e2fccefa7e3061367f1d57a4e7455a" },
		{ "00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000", "",
		  "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf" },
		{ k3, iv3, p3, "", c3, "4d5c2af327cd64a62cf35abd2ba6fab4" },
		/* 20 bytes of associated data and 60 of text: both padded for GHASH. */
		{ k3, iv3, std::string(p3, 120).c_str(), "feedfacedeadbeeffeedfacedeadbeefabaddad2",
		  std::string(c3, 120).c_str(), "5bc94fbc3221a5db94fae95ae7121a47" },
	};
	std::string keep_p4(p3, 120), keep_c4(c3, 120);
	cases[3].pt = keep_p4.c_str();
	cases[3].ct = keep_c4.c_str();

	struct crypto_aead *tfm = crypto_alloc_aead("gcm(aes)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_aead_tfm(tfm)), "gcm_base(ctr(aes-generic),ghash-generic)");
	EXPECT_EQ(crypto_aead_ivsize(tfm), 12u);
	for (auto &c : cases) {
		auto key = unhex(c.key), pt = unhex(c.pt), aad = unhex(c.aad);
		ASSERT_EQ(crypto_aead_setkey(tfm, key.data(), (unsigned int)key.size()), 0);
		std::vector<u8> in = aad;
		in.insert(in.end(), pt.begin(), pt.end());
		std::string expect = hex(aad) + c.ct + c.tag;
		for (bool inplace : { false, true }) {
			for (unsigned int piece : { 0u, 1u, 7u, 16u, 21u }) {
				for (bool empties : { false, true }) {
					SCOPED_TRACE(testing::Message() << c.pt << " inplace " << inplace << " piece " << piece
									<< " empties " << empties);
					auto iv = unhex(c.iv);
					AeadRun e(tfm, in, in.size() + 16, (unsigned int)aad.size(), (unsigned int)pt.size(), iv.data(),
						  inplace, piece, empties);
					ASSERT_EQ(crypto_aead_encrypt(e.req), 0);
					EXPECT_EQ(e.out(inplace, aad.size(), pt.size() + 16), std::string(c.ct) + c.tag);

					auto ct = unhex(expect);
					AeadRun d(tfm, ct, ct.size(), (unsigned int)aad.size(), (unsigned int)pt.size() + 16,
						  iv.data(), inplace, piece, empties);
					ASSERT_EQ(crypto_aead_decrypt(d.req), 0);
					EXPECT_EQ(d.out(inplace, aad.size(), pt.size()), c.pt);

					/* A forged tag: -EBADMSG, and none of the decrypted text is left behind. */
					ct[ct.size() - 1 - piece % 16] ^= 0x20;
					AeadRun f(tfm, ct, ct.size(), (unsigned int)aad.size(), (unsigned int)pt.size() + 16,
						  iv.data(), inplace, piece, empties);
					EXPECT_EQ(crypto_aead_decrypt(f.req), -EBADMSG);
					EXPECT_EQ(f.out(inplace, aad.size(), pt.size()), std::string(2 * pt.size(), '0'));
				}
			}
		}
	}
	crypto_free_aead(tfm);
}

/* Tag lengths, a shortened tag, and the ghash key dependency. */
TEST_F(Gcm, TagLengthsAndKeys)
{
	struct crypto_aead *tfm = crypto_alloc_aead("gcm_base(ctr(aes-generic),ghash-generic)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	for (unsigned int n = 0; n <= 17; n++) {
		bool ok = n == 4 || n == 8 || (n >= 12 && n <= 16);
		EXPECT_EQ(crypto_aead_setauthsize(tfm, n), ok ? 0 : -EINVAL) << n;
	}
	ASSERT_EQ(crypto_aead_setauthsize(tfm, 13), 0);
	std::vector<u8> iv = unhex(iv3), in = unhex(p3);
	AeadRun nokey(tfm, in, in.size() + 13, 0, (unsigned int)in.size(), iv.data(), true);
	EXPECT_EQ(crypto_aead_encrypt(nokey.req), -ENOKEY);
	auto key = unhex(k3);
	EXPECT_EQ(crypto_aead_setkey(tfm, key.data(), 15), -EINVAL);
	ASSERT_EQ(crypto_aead_setkey(tfm, key.data(), 16), 0);
	AeadRun e(tfm, in, in.size() + 13, 0, (unsigned int)in.size(), iv.data(), false, 9);
	ASSERT_EQ(crypto_aead_encrypt(e.req), 0);
	EXPECT_EQ(e.out(false, 0, in.size() + 13), std::string(c3) + "4d5c2af327cd64a62cf35abd2b");
	crypto_free_aead(tfm);

	EXPECT_TRUE(IS_ERR(crypto_alloc_aead("gcm_base(cbc(aes-generic),ghash-generic)", 0, 0)));
	EXPECT_TRUE(IS_ERR(crypto_alloc_aead("gcm_base(ctr(aes-generic),sha256-generic)", 0, 0)));
}

/* Key and salt, 8-byte IV, ESP header plus IV as associated data. */
TEST_F(Gcm, Rfc4106)
{
	struct crypto_aead *tfm = crypto_alloc_aead("rfc4106(gcm(aes))", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_EQ(crypto_aead_ivsize(tfm), 8u);
	u8 short_key[3] = {};
	EXPECT_EQ(crypto_aead_setkey(tfm, short_key, 3), -EINVAL);
	auto key = unhex(std::string(k3) + "cafebabe");
	ASSERT_EQ(crypto_aead_setkey(tfm, key.data(), 20), 0);
	for (unsigned int n : { 4u, 13u, 15u })
		EXPECT_EQ(crypto_aead_setauthsize(tfm, n), -EINVAL) << n;
	for (unsigned int n : { 8u, 12u })
		EXPECT_EQ(crypto_aead_setauthsize(tfm, n), 0) << n;
	ASSERT_EQ(crypto_aead_setauthsize(tfm, 16), 0);

	std::string pt(p3, 120);
	struct {
		const char *hdr, *tag;
	} cases[] = {
		{ "0000a5f80000000a", "1b5e143200ca73272e80bdbcced86a52" },
		{ "0000a5f8000000000000000a", "f13f58dd23c5d1b7c522e0a75eee7d22" },
	};
	for (auto &c : cases) {
		std::string aad = std::string(c.hdr) + "facedbaddecaf888";
		auto in = unhex(aad + pt);
		unsigned int alen = (unsigned int)aad.size() / 2;
		for (bool inplace : { false, true }) {
			for (unsigned int piece : { 0u, 3u, 16u }) {
				auto iv = unhex("facedbaddecaf888");
				AeadRun e(tfm, in, in.size() + 16, alen, 60, iv.data(), inplace, piece);
				ASSERT_EQ(crypto_aead_encrypt(e.req), 0);
				std::string ct = std::string(c3, 120) + c.tag;
				EXPECT_EQ(e.out(inplace, alen, 76), ct) << c.hdr << " inplace " << inplace << " piece " << piece;
				if (inplace)
					EXPECT_EQ(e.out(inplace, 0, alen), aad) << "the header and IV stay in place";

				auto cin = unhex(aad + ct);
				AeadRun d(tfm, cin, cin.size(), alen, 76, iv.data(), inplace, piece);
				ASSERT_EQ(crypto_aead_decrypt(d.req), 0);
				EXPECT_EQ(d.out(inplace, alen, 60), pt);
				cin[2] ^= 1; /* the SPI is authenticated */
				AeadRun f(tfm, cin, cin.size(), alen, 76, iv.data(), inplace, piece);
				EXPECT_EQ(crypto_aead_decrypt(f.req), -EBADMSG);
				EXPECT_EQ(f.out(inplace, alen, 60), std::string(120, '0')) << "decrypted text left behind";
			}
		}
	}
	/* Associated data other than 16 or 20 bytes is refused both ways. */
	auto iv = unhex("facedbaddecaf888");
	std::vector<u8> in = pattern(24 + 60 + 16);
	for (unsigned int alen : { 8u, 12u, 24u }) {
		AeadRun e(tfm, in, in.size(), alen, 60, iv.data(), true);
		EXPECT_EQ(crypto_aead_encrypt(e.req), -EINVAL) << alen;
		AeadRun d(tfm, in, in.size(), alen, 76, iv.data(), true);
		EXPECT_EQ(crypto_aead_decrypt(d.req), -EINVAL) << alen;
	}
	crypto_free_aead(tfm);
}

/* GMAC over the whole packet: nothing is encrypted, out of place the packet is copied first. */
TEST_F(Gcm, Rfc4543)
{
	struct crypto_aead *tfm = crypto_alloc_aead("rfc4543(gcm(aes))", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm)) << PTR_ERR(tfm);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_aead_tfm(tfm)), "rfc4543(gcm_base(ctr(aes-generic),ghash-generic))");
	auto key = unhex(std::string(k3) + "cafebabe");
	ASSERT_EQ(crypto_aead_setkey(tfm, key.data(), 20), 0);
	EXPECT_EQ(crypto_aead_setauthsize(tfm, 12), -EINVAL);
	EXPECT_EQ(crypto_aead_setauthsize(tfm, 16), 0);

	std::string packet = std::string("0000a5f80000000a") + "facedbaddecaf888" + std::string(p3, 120);
	const std::string tag = "ae0d3ea9f869bc3ba9701c43e96c3878";
	auto in = unhex(packet);
	for (bool inplace : { false, true }) {
		for (unsigned int piece : { 0u, 5u, 16u }) {
			auto iv = unhex("facedbaddecaf888");
			AeadRun e(tfm, in, in.size() + 16, 16, 60, iv.data(), inplace, piece);
			ASSERT_EQ(crypto_aead_encrypt(e.req), 0);
			EXPECT_EQ(e.out(inplace, 0, in.size() + 16), packet + tag) << inplace << " piece " << piece;

			auto cin = unhex(packet + tag);
			AeadRun d(tfm, cin, cin.size(), 16, 76, iv.data(), inplace, piece);
			ASSERT_EQ(crypto_aead_decrypt(d.req), 0);
			EXPECT_EQ(d.out(inplace, 0, in.size()), packet);
			cin[40] ^= 0x80; /* the payload is authenticated */
			AeadRun f(tfm, cin, cin.size(), 16, 76, iv.data(), inplace, piece);
			EXPECT_EQ(crypto_aead_decrypt(f.req), -EBADMSG);
		}
	}
	auto iv = unhex("facedbaddecaf888");
	AeadRun bad(tfm, in, in.size() + 16, 24, 52, iv.data(), true);
	EXPECT_EQ(crypto_aead_encrypt(bad.req), -EINVAL);
	AeadRun badd(tfm, in, in.size() + 16, 24, 68, iv.data(), true);
	EXPECT_EQ(crypto_aead_decrypt(badd.req), -EINVAL);
	crypto_free_aead(tfm);
}

int count(const std::string &log, const std::string &what)
{
	int n = 0;
	for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
		n++;
	return n;
}

/* Named as the sequence-number IV generator's entry, the approved way into "rfc4106". */
int seqiv_aead_encrypt(struct aead_request *req)
{
	return crypto_aead_encrypt(req);
}

/*
 * The indicator names the function that handed over the request, however
 * the compiler arranged the calls: a direct caller is told per request,
 * "rfc4106" is an approved caller of "gcm", and the IV generator an
 * approved caller of "rfc4106".
 */
TEST_F(Gcm, FipsIndicatorFollowsTheCaller)
{
	const std::string notice = "Encryption with external IV is not approved in FIPS mode";
	struct crypto_aead *gcm = crypto_alloc_aead("gcm(aes)", 0, 0);
	struct crypto_aead *esp = crypto_alloc_aead("rfc4106(gcm(aes))", 0, 0);
	ASSERT_FALSE(IS_ERR(gcm));
	ASSERT_FALSE(IS_ERR(esp));
	auto key = unhex(std::string(k3) + "cafebabe");
	ASSERT_EQ(crypto_aead_setkey(gcm, key.data(), 16), 0);
	ASSERT_EQ(crypto_aead_setkey(esp, key.data(), 20), 0);
	fips_enabled = 1;
	vatok_host::take_log();

	auto iv = unhex(iv3);
	std::vector<u8> in = pattern(16 + 32);
	for (int i = 0; i < 2; i++) {
		AeadRun e(gcm, in, in.size() + 16, 16, 32, iv.data(), true);
		ASSERT_EQ(crypto_aead_encrypt(e.req), 0);
	}
	std::string log = vatok_host::take_log();
	EXPECT_EQ(count(log, notice), 2) << log;
	EXPECT_NE(log.find("alg: (gcm_base(ctr(aes-generic),ghash-generic)) (gcm(aes)) Encryption"), std::string::npos);

	/* Through a function pointer nobody is named: not approved either. */
	int (*enc)(struct aead_request *) = crypto_aead_encrypt;
	AeadRun p(gcm, in, in.size() + 16, 16, 32, iv.data(), true);
	ASSERT_EQ(enc(p.req), 0);
	EXPECT_EQ(count(vatok_host::take_log(), notice), 1);

	AeadRun direct(esp, in, in.size() + 16, 16, 32, iv.data(), true);
	ASSERT_EQ(crypto_aead_encrypt(direct.req), 0);
	log = vatok_host::take_log();
	EXPECT_EQ(count(log, notice), 1) << "only rfc4106 complains, gcm sees its approved caller:\n" << log;
	EXPECT_NE(log.find("(rfc4106(gcm_base(ctr(aes-generic),ghash-generic))) (rfc4106(gcm(aes)))"),
		  std::string::npos)
		<< log;

	AeadRun viaseqiv(esp, in, in.size() + 16, 16, 32, iv.data(), true);
	ASSERT_EQ(seqiv_aead_encrypt(viaseqiv.req), 0);
	EXPECT_EQ(count(vatok_host::take_log(), notice), 0);

	/* Decryption carries no indicator; outside FIPS mode nothing is said. */
	AeadRun d(gcm, in, in.size(), 16, 32, iv.data(), true);
	EXPECT_EQ(crypto_aead_decrypt(d.req), -EBADMSG);
	fips_enabled = 0;
	AeadRun quiet(gcm, in, in.size() + 16, 16, 32, iv.data(), true);
	ASSERT_EQ(crypto_aead_encrypt(quiet.req), 0);
	EXPECT_EQ(count(vatok_host::take_log(), notice), 0);
	crypto_free_aead(esp);
	crypto_free_aead(gcm);
}

} // namespace
