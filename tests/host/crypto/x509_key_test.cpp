/*
 * Asymmetric keys made from certificates that openssl makes at test time:
 * the parser registry and the order parsers are asked in, the key material,
 * identifiers and description the "x509" parser proposes, and the
 * certificates it refuses or takes without a signature record.
 */
#include <gtest/gtest.h>

#include <crypto/x509_parser.h>
#include <keys/asymmetric-parser.h>
#include <keys/asymmetric-subtype.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/key.h>
#include <vatok/string.h>

#include "fixtures/signature_suite.h"

#include "../codec/tool.h"

namespace {

using codec_test::bytes;

int other_calls;

int other_parse(struct key_preparsed_payload *prep)
{
	other_calls++;
	return -EBADMSG;
}

class x509_key : public signature_suite {
protected:
	void SetUp() override
	{
		if (!codec_test::have_tool("openssl"))
			GTEST_SKIP() << "openssl is not installed";
		dir = codec_test::temp_dir() + "/x509key";
		ASSERT_TRUE(codec_test::run("mkdir -p " + dir));
		other_calls = 0;
		ASSERT_EQ(register_asymmetric_key_parser(&other), 0);
		ASSERT_EQ(x509_key_init(), 0);
	}
	void TearDown() override
	{
		if (dir.empty())
			return;
		x509_key_exit();
		unregister_asymmetric_key_parser(&other);
	}
	bool sh(const std::string &cmd) { return codec_test::run("cd " + dir + " && " + cmd + " >/dev/null 2>&1"); }
	bytes cert(const std::string &name, const std::string &cmd)
	{
		EXPECT_TRUE(sh(cmd)) << cmd;
		return codec_test::read_file(dir + "/" + name + ".der");
	}
	/* A preparse of the payload, as the key service runs it. */
	int preparse(const bytes &payload, struct key_preparsed_payload *prep)
	{
		*prep = {};
		prep->data = payload.data();
		prep->datalen = payload.size();
		return asymmetric_key_preparse(prep);
	}
	struct asymmetric_key_parser other = { LIST_HEAD_INIT(other.link), nullptr, "other", other_parse };
	std::string dir;
};

std::string hex(const void *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++)
		s += std::string{ digits[((const u8 *)p)[i] >> 4], digits[((const u8 *)p)[i] & 15] };
	return s;
}

} // namespace

TEST_F(x509_key, parsers_are_asked_in_order_and_names_are_unique)
{
	struct asymmetric_key_parser again = { LIST_HEAD_INIT(again.link), nullptr, "x509", other_parse };
	EXPECT_EQ(register_asymmetric_key_parser(&again), -EEXIST);

	struct key_preparsed_payload prep;
	EXPECT_EQ(preparse(bytes(), &prep), -EINVAL);
	EXPECT_EQ(other_calls, 0);
	/* Recognised by nobody: every parser was asked. */
	EXPECT_EQ(preparse(bytes(100, 0x42), &prep), -EBADMSG);
	EXPECT_EQ(other_calls, 1);

	bytes der = cert("rsa", "openssl req -x509 -nodes -newkey rsa:2048 -keyout rsa.key -subj '/CN=Order' -days 3"
				" -outform DER -out rsa.der");
	ASSERT_EQ(preparse(der, &prep), 0);
	EXPECT_EQ(other_calls, 2);
	asymmetric_key_free_preparse(&prep);

	/* Without parsers nothing is recognised. */
	x509_key_exit();
	unregister_asymmetric_key_parser(&other);
	EXPECT_EQ(preparse(der, &prep), -EBADMSG);
	ASSERT_EQ(register_asymmetric_key_parser(&other), 0);
	ASSERT_EQ(x509_key_init(), 0);
}

TEST_F(x509_key, key_material_identifiers_and_description)
{
	bytes der = cert("ec", "openssl req -x509 -nodes -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout ec.key"
			       " -subj '/O=Acme/CN=Signing key' -days 3 -set_serial 0x5a5a -outform DER -out ec.der");
	struct x509_certificate *c = x509_cert_parse(der.data(), der.size());
	ASSERT_FALSE(IS_ERR(c));
	ASSERT_NE(c->skid, nullptr);
	std::string skid = hex(c->raw_skid, c->raw_skid_size);

	struct key_preparsed_payload prep;
	ASSERT_EQ(preparse(der, &prep), 0);
	EXPECT_EQ(std::string(prep.description), "Acme: Signing key: " + skid);
	EXPECT_EQ(prep.quotalen, 100u);
	EXPECT_EQ(prep.payload.data[asym_subtype], &public_key_subtype);
	auto *pub = (struct public_key *)prep.payload.data[asym_crypto];
	ASSERT_NE(pub, nullptr);
	EXPECT_STREQ(pub->id_type, "X509");
	EXPECT_STREQ(pub->pkey_algo, "ecdsa-nist-p256");
	EXPECT_NE(prep.payload.data[asym_auth], nullptr);
	auto *kids = (struct asymmetric_key_ids *)prep.payload.data[asym_key_ids];
	ASSERT_NE(kids, nullptr);
	EXPECT_TRUE(asymmetric_key_id_same((struct asymmetric_key_id *)kids->id[0], c->id));
	EXPECT_TRUE(asymmetric_key_id_same((struct asymmetric_key_id *)kids->id[1], c->skid));
	auto *name = (struct asymmetric_key_id *)kids->id[2];
	ASSERT_NE(name, nullptr);
	EXPECT_EQ(bytes(name->data, name->data + name->len),
		  bytes((const u8 *)c->raw_subject, (const u8 *)c->raw_subject + c->raw_subject_size));
	/* The key's own signature record verifies the certificate it came from. */
	EXPECT_EQ(public_key_verify_signature(pub, (struct public_key_signature *)prep.payload.data[asym_auth]), 0);
	asymmetric_key_free_preparse(&prep);
	x509_free_certificate(c);

	/* Without a subject key identifier the serial number ends the description. */
	ASSERT_TRUE(sh("openssl req -new -nodes -newkey rsa:2048 -keyout v1.key -subj '/CN=v1' -out v1.csr"));
	der = cert("v1", "openssl x509 -req -in v1.csr -signkey v1.key -days 1 -set_serial 0x0102ab"
			 " -outform DER -out v1.der");
	ASSERT_EQ(preparse(der, &prep), 0);
	EXPECT_EQ(std::string(prep.description), "v1: 0102ab");
	kids = (struct asymmetric_key_ids *)prep.payload.data[asym_key_ids];
	EXPECT_EQ(kids->id[1], nullptr);
	asymmetric_key_free_preparse(&prep);
}

TEST_F(x509_key, refused_certificates_and_unchecked_signatures)
{
	/* A certificate that claims to sign itself and does not cannot make a key. */
	bytes der = cert("self", "openssl req -x509 -nodes -newkey rsa:2048 -keyout self.key -subj '/CN=self'"
				 " -days 2 -outform DER -out self.der");
	der[der.size() - 7] ^= 0x01;
	struct key_preparsed_payload prep;
	int ret = preparse(der, &prep);
	EXPECT_TRUE(ret == -EKEYREJECTED || ret == -EBADMSG || ret == -EINVAL) << ret;
	EXPECT_EQ(prep.payload.data[asym_subtype], nullptr);

	/* Signed with a hash the registry cannot serve: a key, with no signature record. */
	der = cert("s512", "openssl req -x509 -nodes -newkey rsa:2048 -sha512 -keyout s512.key -subj '/CN=s512'"
			   " -days 2 -outform DER -out s512.der");
	ASSERT_EQ(preparse(der, &prep), 0);
	EXPECT_NE(prep.payload.data[asym_crypto], nullptr);
	EXPECT_EQ(prep.payload.data[asym_auth], nullptr);
	asymmetric_key_free_preparse(&prep);

	/* Truncated certificates are never taken. */
	der = cert("t", "openssl req -x509 -nodes -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout t.key"
			" -subj '/CN=t' -days 2 -outform DER -out t.der");
	for (size_t n = 1; n < der.size(); n += 7) {
		bytes cut(der.begin(), der.begin() + n);
		EXPECT_NE(preparse(cut, &prep), 0) << n;
	}
}
