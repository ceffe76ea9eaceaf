/*
 * X.509 certificates made by openssl at test time: RSA and EC keys, with
 * and without key identifiers, UTCTime and GeneralizedTime, SHA-1 and
 * SHA-256 signed ones checked against their own key through the registry,
 * and truncated or flipped copies.
 */
#include <gtest/gtest.h>

#include <crypto/x509_parser.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "fixtures/signature_suite.h"

#include "../codec/tool.h"

namespace {

using codec_test::bytes;

class x509 : public signature_suite {
protected:
	void SetUp() override
	{
		if (!codec_test::have_tool("openssl"))
			GTEST_SKIP() << "openssl is not installed";
		dir = codec_test::temp_dir();
	}
	/* A self-signed certificate of a new key made with the given options. */
	bytes make(const std::string &name, const std::string &newkey, const std::string &opts)
	{
		std::string cmd = "cd " + dir + " && openssl req -x509 -nodes -newkey " + newkey + " -keyout " + name +
				  ".key " + opts + " -outform DER -out " + name + ".der >/dev/null 2>&1";
		EXPECT_TRUE(codec_test::run(cmd)) << cmd;
		return codec_test::read_file(dir + "/" + name + ".der");
	}
	std::string dir;
};

std::string hex(const void *p, size_t n)
{
	std::string s;
	char b[3];
	for (size_t i = 0; i < n; i++) {
		snprintf(b, sizeof(b), "%02x", ((const u8 *)p)[i]);
		s += b;
	}
	return s;
}

} // namespace

TEST_F(x509, rsa_certificate_fields)
{
	bytes der = make("rsa", "rsa:2048", "-subj '/O=Acme/CN=Build' -days 30 -set_serial 0x1234567");
	struct x509_certificate *cert = x509_cert_parse(der.data(), der.size());
	ASSERT_FALSE(IS_ERR(cert)) << PTR_ERR(cert);
	EXPECT_STREQ(cert->subject, "Acme: Build");
	EXPECT_STREQ(cert->issuer, "Acme: Build");
	EXPECT_STREQ(cert->pub->pkey_algo, "rsa");
	EXPECT_EQ(cert->pub->algo, OID_rsaEncryption);
	EXPECT_STREQ(cert->sig->hash_algo, "sha256");
	EXPECT_STREQ(cert->sig->encoding, "pkcs1");
	EXPECT_EQ(cert->sig->s_size, 256u);
	EXPECT_EQ(hex(cert->raw_serial, cert->raw_serial_size), "01234567");
	/* id = serial + issuer; the key identifiers of openssl's default extensions. */
	ASSERT_NE(cert->id, nullptr);
	EXPECT_EQ(cert->id->len, cert->raw_serial_size + cert->raw_issuer_size);
	ASSERT_NE(cert->skid, nullptr);
	EXPECT_TRUE(asymmetric_key_id_same(cert->skid, cert->sig->auth_ids[1]));
	ASSERT_NE(cert->sig->auth_ids[2], nullptr);
	EXPECT_EQ(cert->sig->auth_ids[2]->len, cert->raw_issuer_size);
	EXPECT_EQ(cert->valid_to - cert->valid_from, 30 * 86400);
	/* The TBSCertificate span starts at the second SEQUENCE. */
	EXPECT_EQ((const u8 *)cert->tbs, der.data() + 4);
	x509_free_certificate(cert);
}

TEST_F(x509, self_signatures_verify)
{
	struct {
		const char *name, *newkey, *algo, *md;
	} cases[] = {
		{ "s_rsa", "rsa:2048", "rsa", "-sha1" },
		{ "s_rsa256", "rsa:3072", "rsa", "-sha256" },
		/* Moduli that are not a whole number of 64-bit words. */
		{ "s_rsa2040", "rsa:2040", "rsa", "-sha256" },
		{ "s_rsa2000", "rsa:2000", "rsa", "-sha256" },
		{ "s_p256", "ec -pkeyopt ec_paramgen_curve:P-256", "ecdsa-nist-p256", "-sha1" },
		{ "s_p384", "ec -pkeyopt ec_paramgen_curve:P-384", "ecdsa-nist-p384", "-sha256" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		bytes der = make(c.name, c.newkey, std::string(c.md) + " -subj '/CN=self' -days 2");
		struct x509_certificate *cert = x509_cert_parse(der.data(), der.size());
		ASSERT_FALSE(IS_ERR(cert)) << PTR_ERR(cert);
		EXPECT_STREQ(cert->pub->pkey_algo, c.algo);
		EXPECT_FALSE(cert->unsupported_sig);
		EXPECT_TRUE(cert->self_signed);
		x509_free_certificate(cert);

		/* A self-signed certificate whose signature does not hold is refused. */
		bytes bad = der;
		bad[bad.size() - 5] ^= 0x10;
		cert = x509_cert_parse(bad.data(), bad.size());
		ASSERT_TRUE(IS_ERR(cert));
		EXPECT_TRUE(PTR_ERR(cert) == -EKEYREJECTED || PTR_ERR(cert) == -EBADMSG || PTR_ERR(cert) == -EINVAL)
			<< PTR_ERR(cert);
	}
}

TEST_F(x509, versions_times_and_algorithms)
{
	/* A v1 certificate: no extensions, no key identifiers. */
	make("v1base", "rsa:2048", "-subj '/CN=base' -days 1");
	ASSERT_TRUE(codec_test::run("cd " + dir + " && openssl req -new -key v1base.key -subj '/CN=v1' -out v1.csr" +
				    " 2>/dev/null && openssl x509 -req -in v1.csr -signkey v1base.key -days 1" +
				    " -outform DER -out v1.der >/dev/null 2>&1"));
	bytes v1 = codec_test::read_file(dir + "/v1.der");
	struct x509_certificate *cert = x509_cert_parse(v1.data(), v1.size());
	ASSERT_FALSE(IS_ERR(cert)) << PTR_ERR(cert);
	EXPECT_EQ(cert->skid, nullptr);
	EXPECT_EQ(cert->sig->auth_ids[0], nullptr);
	EXPECT_EQ(cert->sig->auth_ids[1], nullptr);
	EXPECT_NE(cert->sig->auth_ids[2], nullptr);
	x509_free_certificate(cert);

	/* Beyond 2049 the end of validity is a GeneralizedTime. */
	bytes gen = make("gen", "ec -pkeyopt ec_paramgen_curve:P-256", "-subj '/O=Example Corp/CN=Example Corp signing key' -days 40000");
	cert = x509_cert_parse(gen.data(), gen.size());
	ASSERT_FALSE(IS_ERR(cert)) << PTR_ERR(cert);
	EXPECT_GT(cert->valid_to, (s64)2524608000); /* 2050-01-01 */
	EXPECT_STREQ(cert->subject, "Example Corp signing key");
	EXPECT_STREQ(cert->sig->pkey_algo, "ecdsa");
	x509_free_certificate(cert);

	/* MD5 signatures are not supported. */
	ASSERT_TRUE(codec_test::run("cd " + dir + " && openssl req -x509 -key v1base.key -md5 -subj '/CN=m' -days 1" +
				    " -outform DER -out md5.der >/dev/null 2>&1"));
	bytes md5 = codec_test::read_file(dir + "/md5.der");
	EXPECT_EQ(PTR_ERR(x509_cert_parse(md5.data(), md5.size())), -ENOPKG);
}

TEST_F(x509, truncated_and_flipped_certificates_fail_cleanly)
{
	bytes der = make("cut", "ec -pkeyopt ec_paramgen_curve:P-256", "-sha1 -subj '/CN=cut' -days 2");
	for (size_t n = 0; n < der.size(); n++) {
		struct x509_certificate *cert = x509_cert_parse(der.data(), n);
		EXPECT_TRUE(IS_ERR(cert)) << n;
	}
	for (size_t i = 0; i < der.size(); i++) {
		bytes flip = der;
		flip[i] ^= 0x01;
		struct x509_certificate *cert = x509_cert_parse(flip.data(), flip.size());
		if (!IS_ERR(cert))
			x509_free_certificate(cert);
	}
}

TEST(x509_time, decoding)
{
	struct {
		unsigned char tag;
		const char *text;
		int ret;
		s64 t;
	} cases[] = {
		{ 0x17, "491231235959Z", 0, 2524607999 },
		{ 0x17, "500101000000Z", -EBADMSG, 0 },
		{ 0x17, "700101000000Z", 0, 0 },
		{ 0x18, "20300101000000Z", -EBADMSG, 0 },
		{ 0x18, "20500101000000Z", 0, 2524608000 },
		{ 0x17, "300101240000Z", 0, 1893542400 },
		{ 0x18, "21000229000000Z", -EBADMSG, 0 },
		{ 0x18, "20960229000000Z", 0, 3981312000 },
		{ 0x17, "000229120000Z", 0, 951825600 },
		{ 0x17, "300101000061Z", -EBADMSG, 0 },
		{ 0x17, "300101000060Z", 0, 1893456060 },
		{ 0x17, "3001010000Z", -EBADMSG, 0 },
		{ 0x17, "30010100000aZ", -EBADMSG, 0 },
		{ 0x17, "300101000000+", -EBADMSG, 0 },
		{ 0x18, "300101000000Z", -EBADMSG, 0 },
		{ 0x04, "300101000000Z", -EBADMSG, 0 },
		{ 0x17, "301301000000Z", -EBADMSG, 0 },
	};
	for (const auto &c : cases) {
		s64 t = -1;
		EXPECT_EQ(x509_decode_time(&t, 2, c.tag, (const unsigned char *)c.text, strlen(c.text)), c.ret)
			<< c.text;
		if (!c.ret)
			EXPECT_EQ(t, c.t) << c.text;
	}
}
