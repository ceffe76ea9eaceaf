/*
 * The "seqiv" IV generator over the ESP form of CCM: IV = sequence number
 * XOR a per-transform salt, written into the packet and authenticated;
 * misaligned IV pointers, out-of-place copies and refusals.
 */
#include <crypto/aead.h>
#include <crypto/fips_algs.h>
#include <crypto/rng.h>
#include <crypto/scatterwalk.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/scatterlist.h>

#include "crypto_fixture.h"
#include "vectors.h"

int crypto_null_mod_init(void);
void crypto_null_mod_fini(void);

using namespace cryptotest;

namespace {

/* A stand-in default generator: every call gives fresh, different bytes. */
unsigned int rng_calls;

int count_generate(struct crypto_rng *tfm, const u8 *src, unsigned int slen, u8 *dst, unsigned int dlen)
{
	rng_calls++;
	for (unsigned int i = 0; i < dlen; i++)
		dst[i] = (u8)(rng_calls * 37 + i * 11);
	return 0;
}

int count_seed(struct crypto_rng *tfm, const u8 *seed, unsigned int slen)
{
	return 0;
}

class Seqiv : public crypto_test::CryptoTest {
protected:
	struct rng_alg rng = {};

	void SetUp() override
	{
		CryptoTest::SetUp();
		rng.generate = count_generate;
		rng.seed = count_seed;
		rng.seedsize = 0;
		strcpy(rng.base.cra_name, "stdrng");
		strcpy(rng.base.cra_driver_name, "stdrng-counting");
		rng.base.cra_priority = 100;
		ASSERT_EQ(crypto_register_rng(&rng), 0);
		ASSERT_EQ(aes_init(), 0);
		ASSERT_EQ(crypto_null_mod_init(), 0);
		ASSERT_EQ(crypto_ctr_module_init(), 0);
		ASSERT_EQ(crypto_ccm_module_init(), 0);
		ASSERT_EQ(seqiv_module_init(), 0);
	}
	void TearDown() override
	{
		/* Tests of instances made on the way may still hold them. */
		vatok_host::crypto_manager_drain();
		seqiv_module_exit();
		crypto_ccm_module_exit();
		crypto_ctr_module_exit();
		EXPECT_EQ(crypto_del_default_rng(), 0);
		crypto_null_mod_fini();
		aes_fini();
		crypto_unregister_rng(&rng);
		CryptoTest::TearDown();
	}
};

const char *const kName = "seqiv(rfc4309(ccm(aes)))";
const std::vector<u8> kKey = unhex("d7828d13b2b0bdc325a76236df93cc6ba0a1a2");
const std::vector<u8> kEsp = unhex("0000a5f800000001");

struct crypto_aead *keyed(const char *name)
{
	struct crypto_aead *tfm = crypto_alloc_aead(name, 0, 0);
	EXPECT_FALSE(IS_ERR(tfm)) << name << " " << PTR_ERR(tfm);
	if (IS_ERR(tfm))
		return nullptr;
	EXPECT_EQ(crypto_aead_setkey(tfm, kKey.data(), (unsigned int)kKey.size()), 0);
	EXPECT_EQ(crypto_aead_setauthsize(tfm, 16), 0);
	return tfm;
}

struct Packet {
	int err;
	std::vector<u8> dst; /* the whole destination: ESP header, IV, text */
	std::vector<u8> iv;  /* the request's IV after the call */
};

/* Runs tfm over src (ESP header, IV field, text) with the IV at iv_offset in a buffer. */
Packet run(struct crypto_aead *tfm, bool enc, std::vector<u8> src, unsigned int assoclen, const std::vector<u8> &iv,
	   bool out_of_place, size_t iv_offset = 0)
{
	unsigned int as = crypto_aead_authsize(tfm);
	std::vector<u8> dst(src.size() + (enc ? as : 0), 0xcc);
	if (enc)
		src.resize(dst.size());
	std::vector<u8> ivbuf(32);
	u8 *ivp = ivbuf.data() + iv_offset;
	memcpy(ivp, iv.data(), 8);
	struct scatterlist s, d;
	sg_init_one(&s, src.data(), (unsigned int)src.size());
	sg_init_one(&d, dst.data(), (unsigned int)dst.size());

	auto *req = (struct aead_request *)kzalloc(sizeof(struct aead_request) + crypto_aead_reqsize(tfm), GFP_KERNEL);
	aead_request_set_tfm(req, tfm);
	aead_request_set_callback(req, CRT_F_REQ_MAY_SLEEP, nullptr, nullptr);
	unsigned int cryptlen = (unsigned int)(src.size() - assoclen - (enc ? as : 0));
	aead_request_set_crypt(req, &s, out_of_place ? &d : &s, cryptlen, ivp);
	aead_request_set_ad(req, assoclen);
	int err = enc ? crypto_aead_encrypt(req) : crypto_aead_decrypt(req);
	kfree(req);
	return { err, out_of_place ? dst : src, std::vector<u8>(ivp, ivp + 8) };
}

std::vector<u8> packet(const std::vector<u8> &text)
{
	std::vector<u8> p(kEsp);
	p.resize(16, 0); /* IV placeholder */
	p.insert(p.end(), text.begin(), text.end());
	return p;
}

std::vector<u8> seq(u64 n)
{
	std::vector<u8> v(8);
	for (int i = 0; i < 8; i++)
		v[i] = (u8)(n >> (56 - 8 * i));
	return v;
}

TEST_F(Seqiv, IvIsSequenceXorSaltAndTheInnerAeadAgrees)
{
	struct crypto_aead *a = keyed(kName), *b = keyed(kName), *inner = keyed("rfc4309(ccm(aes))");
	ASSERT_TRUE(a && b && inner);
	EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_aead_tfm(a)),
		     "seqiv(rfc4309(ccm_base(ctr(aes-generic),cbcmac(aes-generic))))");
	EXPECT_EQ(crypto_aead_ivsize(a), 8u);
	auto text = pattern(37);
	Packet a1 = run(a, true, packet(text), 8, seq(1), false);
	Packet a2 = run(a, true, packet(text), 8, seq(2), false);
	Packet b1 = run(b, true, packet(text), 8, seq(1), false);
	ASSERT_EQ(a1.err, 0);
	ASSERT_EQ(a2.err, 0);
	ASSERT_EQ(b1.err, 0);

	/* The generated IV is in the packet and in the request. */
	EXPECT_EQ(hex(a1.iv), hex(std::vector<u8>(a1.dst.begin() + 8, a1.dst.begin() + 16)));
	EXPECT_NE(hex(a1.iv), hex(seq(1)));
	EXPECT_NE(hex(a1.iv), hex(a2.iv)) << "distinct sequence numbers, distinct IVs";
	EXPECT_NE(hex(a1.iv), hex(b1.iv)) << "independent salts";
	/* Same salt: the IVs differ exactly as the sequence numbers do. */
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(a1.iv[i] ^ a2.iv[i], seq(1)[i] ^ seq(2)[i]);

	/* The inner AEAD, given that IV, sees ESP header || IV as associated data. */
	auto in = kEsp;
	in.insert(in.end(), a1.iv.begin(), a1.iv.end());
	in.insert(in.end(), text.begin(), text.end());
	Packet want = run(inner, true, in, 16, a1.iv, false);
	ASSERT_EQ(want.err, 0);
	EXPECT_EQ(hex(a1.dst), hex(want.dst));

	/* Decryption takes the IV from the packet. */
	for (bool oop : { false, true }) {
		Packet p = run(a, false, a1.dst, 8, seq(0), oop);
		EXPECT_EQ(p.err, 0);
		EXPECT_EQ(hex(p.iv), hex(a1.iv));
		EXPECT_EQ(hex(std::vector<u8>(p.dst.begin() + 16, p.dst.begin() + 16 + text.size())), hex(text));
	}
	auto bad = a1.dst;
	bad[9] ^= 1; /* the IV is authenticated */
	EXPECT_EQ(run(a, false, bad, 8, seq(0), false).err, -EBADMSG);

	crypto_free_aead(inner);
	crypto_free_aead(b);
	crypto_free_aead(a);
}

TEST_F(Seqiv, MisalignedIvPointerAndOutOfPlace)
{
	struct crypto_aead *a = keyed(kName);
	ASSERT_NE(a, nullptr);
	auto text = pattern(37);
	Packet base = run(a, true, packet(text), 8, seq(7), false);
	ASSERT_EQ(base.err, 0);
	for (size_t off : { 1, 3, 5 }) {
		Packet p = run(a, true, packet(text), 8, seq(7), false, off);
		EXPECT_EQ(p.err, 0);
		EXPECT_EQ(hex(p.iv), hex(base.iv)) << off;
		EXPECT_EQ(hex(p.dst), hex(base.dst)) << off;
	}
	/* Out of place: the ESP header reaches the destination too. */
	Packet o = run(a, true, packet(text), 8, seq(7), true);
	EXPECT_EQ(o.err, 0);
	EXPECT_EQ(hex(o.dst), hex(base.dst));
	crypto_free_aead(a);
}

/* A stand-in AEAD that needs 8-byte aligned IVs; its "tag" is the IV it was given. */
int ivtag_encrypt(struct aead_request *req)
{
	EXPECT_EQ((unsigned long)req->iv & 7, 0u);
	scatterwalk_map_and_copy(req->iv, req->dst, req->assoclen + req->cryptlen, 8, 1);
	return 0;
}

int ivtag_setkey(struct crypto_aead *tfm, const u8 *key, unsigned int keylen)
{
	return 0;
}

TEST_F(Seqiv, IvDuplicatedForAChildThatNeedsAlignment)
{
	struct aead_alg ivtag = {};
	ivtag.setkey = ivtag_setkey;
	ivtag.encrypt = ivtag_encrypt;
	ivtag.decrypt = ivtag_encrypt;
	ivtag.ivsize = 8;
	ivtag.maxauthsize = 8;
	ivtag.base.cra_blocksize = 1;
	ivtag.base.cra_alignmask = 7;
	strcpy(ivtag.base.cra_name, "ivtag");
	strcpy(ivtag.base.cra_driver_name, "ivtag-test");
	ASSERT_EQ(crypto_register_aead(&ivtag), 0);

	struct crypto_aead *a = crypto_alloc_aead("seqiv(ivtag)", 0, 0);
	ASSERT_FALSE(IS_ERR(a));
	ASSERT_EQ(crypto_aead_setkey(a, nullptr, 0), 0);
	Packet aligned = run(a, true, packet({}), 8, seq(9), false, 0);
	EXPECT_EQ(aligned.err, 0);
	for (size_t off : { 1, 4 }) {
		Packet p = run(a, true, packet({}), 8, seq(9), false, off);
		EXPECT_EQ(p.err, 0);
		EXPECT_EQ(hex(p.iv), hex(aligned.iv)) << off;
		/* IV field and the child's view of the IV agree. */
		EXPECT_EQ(hex(p.dst.data() + 8, 8), hex(p.iv));
		EXPECT_EQ(hex(p.dst.data() + 16, 8), hex(p.iv));
	}
	crypto_free_aead(a);
	crypto_unregister_aead(&ivtag);
}

TEST_F(Seqiv, Refusals)
{
	struct crypto_aead *a = keyed(kName);
	ASSERT_NE(a, nullptr);
	/* cryptlen 7: no room for the IV. */
	EXPECT_EQ(run(a, true, std::vector<u8>(15), 8, seq(1), false).err, -EINVAL);
	/* Decryption needs IV and tag. */
	EXPECT_EQ(run(a, false, std::vector<u8>(8 + 8 + 15), 8, seq(1), false).err, -EINVAL);
	EXPECT_EQ(crypto_aead_setauthsize(a, 10), -EINVAL) << "passed to the child";
	crypto_free_aead(a);

	/* A 16-byte IV is not a sequence number. */
	EXPECT_TRUE(IS_ERR(crypto_alloc_aead("seqiv(ccm(aes))", 0, 0)));
}

TEST_F(Seqiv, FipsNotice)
{
	vatok_host::take_log();
	fips_enabled = 1;
	struct crypto_aead *a = crypto_alloc_aead(kName, 0, 0);
	fips_enabled = 0;
	ASSERT_FALSE(IS_ERR(a));
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("alg: seqiv(rfc4309(ccm_base(ctr(aes-generic),cbcmac(aes-generic)))) "
			   "(seqiv(rfc4309(ccm(aes)))) internal IV generator is registered as an approved service"),
		  std::string::npos)
		<< log;
	crypto_free_aead(a);
}

} // namespace
