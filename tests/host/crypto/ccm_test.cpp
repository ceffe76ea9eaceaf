/*
 * CCM, its IPsec ESP form and the raw CBC-MAC: published examples in and
 * out of place over split scatterlists, the length-field and
 * associated-data encodings at their limits, tag checks and refusals.
 */
#include <crypto/aead.h>
#include <crypto/fips_algs.h>
#include <crypto/hash.h>
#include <vatok/errno.h>
#include <vatok/fips.h>
#include <vatok/scatterlist.h>

#include "crypto_fixture.h"
#include "vectors.h"

using namespace cryptotest;

namespace {

class Ccm : public crypto_test::CryptoTest {
protected:
	void SetUp() override
	{
		CryptoTest::SetUp();
		ASSERT_EQ(aes_init(), 0);
		ASSERT_EQ(crypto_ctr_module_init(), 0);
		ASSERT_EQ(crypto_cbc_module_init(), 0);
		ASSERT_EQ(crypto_ccm_module_init(), 0);
	}
	void TearDown() override
	{
		/* Tests of instances made on the way may still hold them. */
		vatok_host::crypto_manager_drain();
		crypto_ccm_module_exit();
		crypto_cbc_module_exit();
		crypto_ctr_module_exit();
		aes_fini();
		CryptoTest::TearDown();
	}
};

/* Scatterlist over buf cut at the given offsets. */
struct Sgl {
	struct scatterlist sg[8];
	Sgl(std::vector<u8> &buf, std::vector<size_t> cuts)
	{
		cuts.push_back(buf.size());
		sg_init_table(sg, (unsigned int)cuts.size());
		size_t at = 0;
		for (size_t i = 0; i < cuts.size(); i++) {
			sg_set_buf(&sg[i], buf.data() + at, (unsigned int)(cuts[i] - at));
			at = cuts[i];
		}
	}
};

struct Result {
	int err;
	std::string out; /* the destination after the associated data */
	std::string iv;
};

/* One request over assoc || text; the destination is a separate buffer when out_of_place. */
Result crypt(struct crypto_aead *tfm, bool enc, const std::vector<u8> &iv_in, const std::vector<u8> &assoc,
	     const std::vector<u8> &text, bool out_of_place, std::vector<size_t> cuts = {})
{
	unsigned int as = crypto_aead_authsize(tfm);
	std::vector<u8> src(assoc);
	src.insert(src.end(), text.begin(), text.end());
	src.resize(assoc.size() + text.size() + (enc ? as : 0));
	std::vector<u8> dst(src.size(), 0xaa);
	std::vector<u8> iv(iv_in);
	iv.resize(16);
	Sgl s(src, cuts), d(dst, cuts);

	auto *req = (struct aead_request *)kzalloc(sizeof(struct aead_request) + crypto_aead_reqsize(tfm), GFP_KERNEL);
	aead_request_set_tfm(req, tfm);
	aead_request_set_callback(req, 0, nullptr, nullptr);
	aead_request_set_crypt(req, s.sg, out_of_place ? d.sg : s.sg, (unsigned int)text.size(), iv.data());
	aead_request_set_ad(req, (unsigned int)assoc.size());
	int err = enc ? crypto_aead_encrypt(req) : crypto_aead_decrypt(req);
	kfree(req);

	const std::vector<u8> &out = out_of_place ? dst : src;
	size_t n = text.size() + (enc ? as : 0) - (enc ? 0 : as);
	if (!out_of_place)
		EXPECT_TRUE(std::equal(assoc.begin(), assoc.end(), out.begin()));
	return { err, hex(out.data() + assoc.size(), n), hex(iv.data(), iv_in.size()) };
}

struct crypto_aead *keyed(const char *name, const std::vector<u8> &key, unsigned int authsize)
{
	struct crypto_aead *tfm = crypto_alloc_aead(name, 0, 0);
	EXPECT_FALSE(IS_ERR(tfm)) << name;
	if (IS_ERR(tfm))
		return nullptr;
	EXPECT_EQ(crypto_aead_setkey(tfm, key.data(), (unsigned int)key.size()), 0);
	EXPECT_EQ(crypto_aead_setauthsize(tfm, authsize), 0);
	return tfm;
}

std::vector<u8> ccm_iv(const char *nonce)
{
	std::vector<u8> n = unhex(nonce);
	std::vector<u8> iv{ (u8)(14 - n.size()) };
	iv.insert(iv.end(), n.begin(), n.end());
	iv.resize(16);
	return iv;
}

std::vector<u8> range(int from, int to)
{
	std::vector<u8> v;
	for (int i = from; i < to; i++)
		v.push_back((u8)i);
	return v;
}

TEST_F(Ccm, PublishedExamplesInAndOutOfPlaceOverSplits)
{
	struct {
		std::vector<u8> key;
		const char *nonce;
		std::vector<u8> assoc, ptext;
		unsigned int tag;
		const char *ctext;
	} cases[] = {
		{ range(0x40, 0x50), "10111213141516", range(0, 8), range(0x20, 0x24), 4, "7162015b4dac255d" },
		{ range(0x40, 0x50), "1011121314151617", range(0, 16), range(0x20, 0x30), 6,
		  "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd" },
		{ range(0x40, 0x50), "101112131415161718191a1b", range(0, 20), range(0x20, 0x38), 8,
		  "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951" },
		{ range(0xc0, 0xd0), "00000003020100a0a1a2a3a4a5", range(0, 8), range(8, 0x1f), 8,
		  "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0" },
	};
	for (auto &c : cases) {
		struct crypto_aead *tfm = keyed("ccm(aes)", c.key, c.tag);
		ASSERT_NE(tfm, nullptr);
		EXPECT_STREQ(crypto_tfm_alg_driver_name(crypto_aead_tfm(tfm)),
			     "ccm_base(ctr(aes-generic),cbcmac(aes-generic))");
		size_t total = c.assoc.size() + c.ptext.size();
		/* The last layout has empty entries: first, inside, at the text's start and at its end. */
		std::vector<std::vector<size_t>> layouts = { {}, { 1 }, { 3, c.assoc.size() + 1, total },
							    { 0, 3, 3, c.assoc.size(), c.assoc.size(), total } };
		for (bool oop : { false, true }) {
			for (auto &cuts : layouts) {
				Result r = crypt(tfm, true, ccm_iv(c.nonce), c.assoc, c.ptext, oop, cuts);
				EXPECT_EQ(r.err, 0);
				EXPECT_EQ(r.out, c.ctext) << c.nonce << " oop=" << oop << " cuts=" << cuts.size();
				r = crypt(tfm, false, ccm_iv(c.nonce), c.assoc, unhex(c.ctext), oop, cuts);
				EXPECT_EQ(r.err, 0);
				EXPECT_EQ(r.out, hex(c.ptext)) << c.nonce << " oop=" << oop;
			}
		}
		crypto_free_aead(tfm);
	}
}

TEST_F(Ccm, TamperedMessageGivesBadMessage)
{
	struct crypto_aead *tfm = keyed("ccm(aes)", range(0xc0, 0xd0), 8);
	ASSERT_NE(tfm, nullptr);
	auto ct = unhex("588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0");
	/* Refused text is wiped from the destination, in place or not. */
	const std::string wiped(2 * (ct.size() - 8), '0');
	for (size_t at : { (size_t)0, ct.size() - 1 }) {
		for (bool oop : { false, true }) {
			auto bad = ct;
			bad[at] ^= 0x80;
			Result r = crypt(tfm, false, ccm_iv("00000003020100a0a1a2a3a4a5"), range(0, 8), bad, oop, { 11 });
			EXPECT_EQ(r.err, -EBADMSG);
			EXPECT_EQ(r.out, wiped) << "at " << at << " oop " << oop;
		}
	}
	auto assoc = range(0, 8);
	assoc[7] ^= 1;
	EXPECT_EQ(crypt(tfm, false, ccm_iv("00000003020100a0a1a2a3a4a5"), assoc, ct, true).err, -EBADMSG);
	crypto_free_aead(tfm);
}

TEST_F(Ccm, LengthFieldAndAssociatedDataEncodingLimits)
{
	struct crypto_aead *tfm = keyed("ccm(aes)", range(0x40, 0x50), 16);
	ASSERT_NE(tfm, nullptr);
	/* L = 2: 65535 bytes fit, 65536 do not. */
	std::vector<u8> p(65535);
	for (size_t i = 0; i < p.size(); i++)
		p[i] = (u8)i;
	const char *nonce13 = "101112131415161718191a1b1c";
	Result r = crypt(tfm, true, ccm_iv(nonce13), {}, p, false);
	EXPECT_EQ(r.err, 0);
	EXPECT_EQ(r.out.substr(r.out.size() - 32), "299f586026e8e1b7ac7f13e876c0767d");
	EXPECT_EQ(crypt(tfm, false, ccm_iv(nonce13), {}, unhex(r.out), true).err, 0);
	p.push_back(0);
	EXPECT_EQ(crypt(tfm, true, ccm_iv(nonce13), {}, p, false).err, -EOVERFLOW);

	/* The associated-data length switches to its 6-byte form at 65280. */
	ASSERT_EQ(crypto_aead_setauthsize(tfm, 8), 0);
	EXPECT_EQ(crypt(tfm, true, ccm_iv("10111213141516"), std::vector<u8>(65279), std::vector<u8>(4), false).out,
		  "514323783f68a7015bd5106e");
	EXPECT_EQ(crypt(tfm, true, ccm_iv("10111213141516"), std::vector<u8>(65280), std::vector<u8>(4), false).out,
		  "514323785e7cc6a3efa8d3fa");
	crypto_free_aead(tfm);
}

TEST_F(Ccm, RefusedParameters)
{
	struct crypto_aead *tfm = keyed("ccm(aes)", range(0x40, 0x50), 8);
	ASSERT_NE(tfm, nullptr);
	for (unsigned int t = 0; t <= 17; t++)
		EXPECT_EQ(crypto_aead_setauthsize(tfm, t), t >= 4 && t <= 16 && t % 2 == 0 ? 0 : -EINVAL) << t;
	/* L' outside 1..7 */
	for (u8 lp : { 0, 8, 0xff }) {
		std::vector<u8> iv(16, 0x11);
		iv[0] = lp;
		EXPECT_EQ(crypt(tfm, true, iv, {}, range(0, 4), false).err, -EINVAL);
		EXPECT_EQ(crypt(tfm, false, iv, {}, range(0, 20), false).err, -EINVAL);
	}
	crypto_free_aead(tfm);

	tfm = crypto_alloc_aead("ccm(aes)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	auto *req = (struct aead_request *)kzalloc(sizeof(struct aead_request) + crypto_aead_reqsize(tfm), GFP_KERNEL);
	aead_request_set_tfm(req, tfm);
	EXPECT_EQ(crypto_aead_encrypt(req), -ENOKEY);
	kfree(req);
	crypto_free_aead(tfm);
}

TEST_F(Ccm, InstanceChecks)
{
	struct crypto_aead *tfm = crypto_alloc_aead("ccm_base(ctr(aes-generic),cbcmac(aes-generic))", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_STREQ(crypto_tfm_alg_name(crypto_aead_tfm(tfm)), "ccm(aes)");
	EXPECT_EQ(crypto_aead_ivsize(tfm), 16u);
	EXPECT_EQ(crypto_aead_maxauthsize(tfm), 16u);
	EXPECT_EQ(crypto_aead_blocksize(tfm), 1u);
	crypto_free_aead(tfm);

	for (const char *bad : { "ccm_base(cbc(aes),cbcmac(aes))", "ccm_base(ctr(aes),cmac(aes))",
				 "ccm_base(ctr(aes),ctr(aes))", "ccm(des)" })
		EXPECT_TRUE(IS_ERR(crypto_alloc_aead(bad, 0, 0))) << bad;
	std::string longname = "ccm(" + std::string(130, 'a') + ")";
	EXPECT_TRUE(IS_ERR(crypto_alloc_aead(longname.c_str(), 0, 0)));
}

TEST_F(Ccm, EspFormMatchesPlainCcmWithSaltedNonce)
{
	/* Key = AES key || salt; nonce = salt || packet IV; the packet IV is not authenticated. */
	auto key = unhex("d7828d13b2b0bdc325a76236df93cc6ba0a1a2");
	auto esp = unhex("0000a5f800000001"), piv = unhex("0001020304050607");
	auto assoc = esp;
	assoc.insert(assoc.end(), piv.begin(), piv.end());
	auto p = range(0x20, 0x40);

	struct crypto_aead *esp_tfm = keyed("rfc4309(ccm(aes))", key, 16);
	struct crypto_aead *plain = keyed("ccm(aes)", std::vector<u8>(key.begin(), key.begin() + 16), 16);
	ASSERT_NE(esp_tfm, nullptr);
	ASSERT_NE(plain, nullptr);
	EXPECT_EQ(crypto_aead_ivsize(esp_tfm), 8u);
	Result want = crypt(plain, true, ccm_iv("a0a1a20001020304050607"), esp, p, false);
	for (bool oop : { false, true }) {
		Result r = crypt(esp_tfm, true, piv, assoc, p, oop, { 5, 17 });
		EXPECT_EQ(r.err, 0);
		EXPECT_EQ(r.out, want.out);
		EXPECT_EQ(r.iv, hex(piv)) << "the caller's IV is left alone";
		r = crypt(esp_tfm, false, piv, assoc, unhex(want.out), oop, { 9 });
		EXPECT_EQ(r.err, 0);
		EXPECT_EQ(r.out, hex(p));
		auto forged = unhex(want.out);
		forged.back() ^= 1;
		r = crypt(esp_tfm, false, piv, assoc, forged, oop, { 9 });
		EXPECT_EQ(r.err, -EBADMSG);
		EXPECT_EQ(r.out, std::string(2 * p.size(), '0')) << "decrypted text left behind";
	}

	/* Refusals: associated data other than 16 or 20 bytes, short keys, odd tags. */
	EXPECT_EQ(crypt(esp_tfm, true, piv, std::vector<u8>(12), p, false).err, -EINVAL);
	EXPECT_EQ(crypt(esp_tfm, false, piv, std::vector<u8>(24), unhex(want.out), false).err, -EINVAL);
	EXPECT_EQ(crypto_aead_setkey(esp_tfm, key.data(), 2), -EINVAL);
	for (unsigned int t : { 4u, 6u, 10u, 14u })
		EXPECT_EQ(crypto_aead_setauthsize(esp_tfm, t), -EINVAL) << t;
	crypto_free_aead(plain);
	crypto_free_aead(esp_tfm);

	EXPECT_TRUE(IS_ERR(crypto_alloc_aead("rfc4309(rfc4309(ccm(aes)))", 0, 0)));
}

TEST_F(Ccm, CbcMacAnyPiecesAndPartialBlockPadding)
{
	struct crypto_shash *tfm = crypto_alloc_shash("cbcmac(aes)", 0, 0);
	ASSERT_FALSE(IS_ERR(tfm));
	EXPECT_STREQ(crypto_shash_driver_name(tfm), "cbcmac(aes-generic)");
	EXPECT_EQ(crypto_shash_digestsize(tfm), 16u);
	SHASH_DESC_ON_STACK(desc, tfm);
	desc->tfm = tfm;
	EXPECT_EQ(crypto_shash_init(desc), -ENOKEY);
	auto key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
	ASSERT_EQ(crypto_shash_setkey(tfm, key.data(), 16), 0);
	auto m = unhex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411");
	auto padded = m;
	padded.resize(48);
	for (size_t step : { 1, 7, 16, 40 }) {
		u8 a[16], b[16];
		ASSERT_EQ(crypto_shash_init(desc), 0);
		for (size_t off = 0; off < m.size(); off += step)
			crypto_shash_update(desc, m.data() + off, (unsigned int)std::min(step, m.size() - off));
		ASSERT_EQ(crypto_shash_final(desc, a), 0);
		ASSERT_EQ(crypto_shash_digest(desc, padded.data(), 48, b), 0);
		EXPECT_EQ(hex(a, 16), "07d192e3e6f099edcc39fde6d09c762d") << step;
		EXPECT_EQ(hex(b, 16), hex(a, 16));
	}
	crypto_free_shash(tfm);
}

TEST_F(Ccm, FipsServiceNotices)
{
	vatok_host::take_log();
	fips_enabled = 1;
	struct crypto_aead *tfm = crypto_alloc_aead("rfc4309(ccm(aes))", 0, 0);
	fips_enabled = 0;
	ASSERT_FALSE(IS_ERR(tfm));
	std::string log = vatok_host::take_log();
	for (const char *line :
	     { "alg: cbcmac(aes-generic) (cbcmac(aes)) outside of ccm is registered as a non-approved service",
	       "alg: ccm_base(ctr(aes-generic),cbcmac(aes-generic)) (ccm(aes)) is registered as an approved service",
	       "alg: rfc4309(ccm_base(ctr(aes-generic),cbcmac(aes-generic))) (rfc4309(ccm(aes))) is registered as a "
	       "non-approved service" })
		EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
	crypto_free_aead(tfm);
}

} // namespace
