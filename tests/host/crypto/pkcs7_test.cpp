/*
 * PKCS#7 messages from `openssl cms -sign`: attached with signed
 * attributes, detached without, several signers, subject-key-identifier
 * signers and carried chains; then tampering and truncation.
 */
#include <gtest/gtest.h>

#include <crypto/pkcs7.h>
#include <vatok/err.h>
#include <vatok/bitops.h>
#include <vatok/errno.h>
#include <vatok/string.h>

#include "fixtures/signature_suite.h"

#include "../codec/tool.h"

namespace {

using codec_test::bytes;

bytes bytes_of(const std::string &s)
{
	return bytes(s.begin(), s.end());
}

class pkcs7 : public signature_suite {
protected:
	void SetUp() override
	{
		if (!codec_test::have_tool("openssl"))
			GTEST_SKIP() << "openssl is not installed";
		dir = codec_test::temp_dir() + "/pkcs7";
		ASSERT_TRUE(codec_test::run("mkdir -p " + dir));
		codec_test::write_file(dir + "/msg.txt", bytes(content.begin(), content.end()));
	}
	bool sh(const std::string &cmd) { return codec_test::run("cd " + (dir.empty() ? "/tmp" : dir) + " && " + cmd + " >/dev/null 2>&1"); }
	/* A self-signed signer certificate NAME.pem with key NAME.key. */
	void signer(const std::string &name, const std::string &newkey)
	{
		ASSERT_TRUE(sh("openssl req -x509 -nodes -newkey " + newkey + " -keyout " + name + ".key -sha1 -subj '/CN=" +
			       name + "' -days 30 -out " + name + ".pem"));
	}
	bytes sign(const std::string &out, const std::string &opts)
	{
		EXPECT_TRUE(sh("openssl cms -sign -md sha1 -binary -nosmimecap -in msg.txt -outform DER -out " + out + " " + opts));
		return codec_test::read_file(dir + "/" + out);
	}
	std::string dir;
	const std::string content = "hello vatok\n";
};

} // namespace

TEST_F(pkcs7, attached_with_signed_attributes)
{
	signer("ec1", "ec -pkeyopt ec_paramgen_curve:P-256");
	bytes der = sign("att.der", "-nodetach -signer ec1.pem -inkey ec1.key");
	struct pkcs7_message *msg = pkcs7_parse_message(der.data(), der.size());
	ASSERT_FALSE(IS_ERR(msg)) << PTR_ERR(msg);
	EXPECT_TRUE(msg->have_authattrs);
	EXPECT_EQ(msg->data_type, OID_data);
	const void *data;
	size_t len;
	ASSERT_EQ(pkcs7_get_content_data(msg, &data, &len, nullptr), 0);
	EXPECT_EQ(std::string((const char *)data, len), content);
	ASSERT_NE(msg->signed_infos, nullptr);
	EXPECT_EQ(msg->signed_infos->index, 1u);
	EXPECT_TRUE(test_bit(sinfo_has_signing_time, &msg->signed_infos->aa_set));
	EXPECT_EQ(pkcs7_verify(msg, VERIFYING_MODULE_SIGNATURE), -EKEYREJECTED);
	EXPECT_EQ(pkcs7_verify(msg, VERIFYING_KEY_SIGNATURE), -EINVAL);
	EXPECT_EQ(pkcs7_verify(msg, VERIFYING_KEXEC_PE_SIGNATURE), -EKEYREJECTED);
	EXPECT_EQ(pkcs7_verify(msg, VERIFYING_FIRMWARE_SIGNATURE), 0);
	EXPECT_EQ(msg->signed_infos->signer, msg->certs);
	EXPECT_EQ(msg->certs->signer, msg->certs); /* self-signed */
	EXPECT_EQ(pkcs7_supply_detached_data(msg, "x", 1), -EINVAL);
	pkcs7_free_message(msg);

	/* The content changed after signing: the messageDigest no longer matches. */
	auto at = std::search(der.begin(), der.end(), content.begin(), content.end());
	ASSERT_NE(at, der.end());
	*at ^= 1;
	msg = pkcs7_parse_message(der.data(), der.size());
	ASSERT_FALSE(IS_ERR(msg));
	EXPECT_EQ(pkcs7_verify(msg, VERIFYING_UNSPECIFIED_SIGNATURE), -EKEYREJECTED);
	pkcs7_free_message(msg);
}

TEST_F(pkcs7, detached_several_signers_and_skid)
{
	signer("rsa1", "rsa:2048");
	signer("ec2", "ec -pkeyopt ec_paramgen_curve:P-384");
	bytes der = sign("det.der", "-noattr -signer rsa1.pem -inkey rsa1.key -signer ec2.pem -inkey ec2.key");
	struct pkcs7_message *msg = pkcs7_parse_message(der.data(), der.size());
	ASSERT_FALSE(IS_ERR(msg)) << PTR_ERR(msg);
	const void *data;
	size_t len;
	EXPECT_EQ(pkcs7_get_content_data(msg, &data, &len, nullptr), -ENODATA);
	ASSERT_NE(msg->signed_infos, nullptr);
	ASSERT_NE(msg->signed_infos->next, nullptr);
	EXPECT_EQ(msg->signed_infos->next->index, 2u);

	std::string wrong = "hello vatoj\n";
	ASSERT_EQ(pkcs7_supply_detached_data(msg, wrong.data(), wrong.size()), 0);
	EXPECT_NE(pkcs7_verify(msg, VERIFYING_MODULE_SIGNATURE), 0);
	pkcs7_free_message(msg);

	msg = pkcs7_parse_message(der.data(), der.size());
	ASSERT_FALSE(IS_ERR(msg));
	ASSERT_EQ(pkcs7_supply_detached_data(msg, content.data(), content.size()), 0);
	EXPECT_EQ(pkcs7_verify(msg, VERIFYING_MODULE_SIGNATURE), 0);
	for (auto *s = msg->signed_infos; s; s = s->next)
		EXPECT_NE(s->signer, nullptr) << s->index;
	pkcs7_free_message(msg);

	/* Signers named by subject key identifier: version 3, auth_ids[0] is the skid. */
	der = sign("skid.der", "-noattr -keyid -signer ec2.pem -inkey ec2.key");
	msg = pkcs7_parse_message(der.data(), der.size());
	ASSERT_FALSE(IS_ERR(msg)) << PTR_ERR(msg);
	EXPECT_EQ(msg->version, 3);
	ASSERT_NE(msg->certs->skid, nullptr);
	EXPECT_TRUE(asymmetric_key_id_same(msg->signed_infos->sig->auth_ids[0], msg->certs->skid));
	ASSERT_EQ(pkcs7_supply_detached_data(msg, content.data(), content.size()), 0);
	EXPECT_EQ(pkcs7_verify(msg, VERIFYING_UNSPECIFIED_SIGNATURE), 0);
	pkcs7_free_message(msg);
}

TEST_F(pkcs7, carried_chain_and_unavailable_hash)
{
	signer("ca", "rsa:2048");
	codec_test::write_file(dir + "/ext.cnf", bytes({ 'a', 'u', 't', 'h', 'o', 'r', 'i', 't', 'y', 'K', 'e', 'y', 'I',
							 'd', 'e', 'n', 't', 'i', 'f', 'i', 'e', 'r', '=', 'k', 'e', 'y',
							 'i', 'd', ',', 'i', 's', 's', 'u', 'e', 'r', ':', 'a', 'l', 'w',
							 'a', 'y', 's', '\n' }));
	ASSERT_TRUE(sh("openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout leaf.key"
		       " -subj '/CN=leaf' -out leaf.csr && openssl x509 -req -sha1 -in leaf.csr -CA ca.pem -CAkey ca.key"
		       " -extfile ext.cnf -set_serial 9 -days 10 -out leaf.pem"));
	bytes der = sign("chain.der", "-nodetach -signer leaf.pem -inkey leaf.key -certfile ca.pem");
	struct pkcs7_message *msg = pkcs7_parse_message(der.data(), der.size());
	ASSERT_FALSE(IS_ERR(msg)) << PTR_ERR(msg);
	ASSERT_EQ(pkcs7_verify(msg, VERIFYING_UNSPECIFIED_SIGNATURE), 0);
	struct x509_certificate *leaf = msg->signed_infos->signer;
	ASSERT_NE(leaf, nullptr);
	EXPECT_STREQ(leaf->subject, "leaf");
	ASSERT_NE(leaf->signer, nullptr);
	EXPECT_STREQ(leaf->signer->subject, "ca");
	EXPECT_EQ(leaf->signer->signer, leaf->signer);
	pkcs7_free_message(msg);

	/* A SHA-256 signature verifies; a SHA-512 one cannot be checked: the only signer is unsupported. */
	for (const char *md : { "sha256", "sha512" }) {
		SCOPED_TRACE(md);
		std::string out = std::string("s_") + md + ".der";
		ASSERT_TRUE(sh(std::string("openssl cms -sign -md ") + md +
			       " -binary -nosmimecap -nodetach -in msg.txt -outform DER -out " + out +
			       " -signer leaf.pem -inkey leaf.key"));
		der = codec_test::read_file(dir + "/" + out);
		msg = pkcs7_parse_message(der.data(), der.size());
		ASSERT_FALSE(IS_ERR(msg)) << PTR_ERR(msg);
		bool sha512 = !strcmp(md, "sha512");
		EXPECT_EQ(pkcs7_verify(msg, VERIFYING_UNSPECIFIED_SIGNATURE), sha512 ? -ENOPKG : 0);
		EXPECT_EQ(msg->signed_infos->unsupported_crypto, sha512);
		pkcs7_free_message(msg);
	}
}

TEST_F(pkcs7, malformed_messages_fail_cleanly)
{
	signer("ec3", "ec -pkeyopt ec_paramgen_curve:P-256");
	bytes der = sign("t.der", "-nodetach -signer ec3.pem -inkey ec3.key");
	for (size_t n = 0; n < der.size(); n++)
		EXPECT_TRUE(IS_ERR(pkcs7_parse_message(der.data(), n))) << n;
	for (size_t i = 0; i < der.size(); i++) {
		bytes flip = der;
		flip[i] ^= 0x04;
		struct pkcs7_message *msg = pkcs7_parse_message(flip.data(), flip.size());
		if (IS_ERR(msg))
			continue;
		(void)pkcs7_verify(msg, VERIFYING_UNSPECIFIED_SIGNATURE);
		pkcs7_free_message(msg);
	}
	/* S/MIME capabilities belong to Authenticode only. */
	ASSERT_TRUE(sh("openssl cms -sign -md sha1 -binary -nodetach -in msg.txt -outform DER -out caps.der"
		       " -signer ec3.pem -inkey ec3.key"));
	bytes caps = codec_test::read_file(dir + "/caps.der");
	EXPECT_EQ(PTR_ERR(pkcs7_parse_message(caps.data(), caps.size())), -EKEYREJECTED);
	/* A ContentInfo of plain data is refused. */
	const u8 data_only[] = { 0x30, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01 };
	EXPECT_EQ(PTR_ERR(pkcs7_parse_message(data_only, sizeof(data_only))), -EINVAL);
	/* signedData without content: no signer. */
	const u8 no_content[] = { 0x30, 0x0b, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02 };
	EXPECT_EQ(PTR_ERR(pkcs7_parse_message(no_content, sizeof(no_content))), -EINVAL);
}

/*
 * A signing time outside the signer's validity is refused, before it and
 * after it; without a signing time the clock is never consulted.
 */
TEST_F(pkcs7, signing_time_outside_the_signers_validity)
{
	codec_test::write_file(dir + "/ca.cnf", bytes_of("[ca]\ndefault_ca = d\n[d]\ndatabase = db/index.txt\n"
							 "new_certs_dir = db\nserial = db/serial\ndefault_md = sha256\n"
							 "policy = p\n[p]\ncommonName = supplied\n"));
	struct {
		const char *name, *start, *end;
	} const windows[] = {
		{ "later", "20400101000000Z", "20410101000000Z" },
		{ "earlier", "20000101000000Z", "20010101000000Z" },
	};
	for (const auto &w : windows) {
		SCOPED_TRACE(w.name);
		std::string n = w.name;
		ASSERT_TRUE(sh("rm -rf db && mkdir db && touch db/index.txt && echo 01 > db/serial && "
			       "openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:P-256 -keyout " + n +
			       ".key -subj /CN=" + n + " -out " + n + ".csr && openssl ca -batch -config ca.cnf -selfsign"
			       " -keyfile " + n + ".key -in " + n + ".csr -startdate " + w.start + " -enddate " + w.end +
			       " -out " + n + ".pem"));
		bytes der = sign(n + ".der", "-nodetach -signer " + n + ".pem -inkey " + n + ".key");
		struct pkcs7_message *msg = pkcs7_parse_message(der.data(), der.size());
		ASSERT_FALSE(IS_ERR(msg)) << PTR_ERR(msg);
		ASSERT_TRUE(test_bit(sinfo_has_signing_time, &msg->signed_infos->aa_set));
		EXPECT_EQ(pkcs7_verify(msg, VERIFYING_UNSPECIFIED_SIGNATURE), -EKEYREJECTED);
		pkcs7_free_message(msg);

		der = sign(n + "-noattr.der", "-noattr -nodetach -signer " + n + ".pem -inkey " + n + ".key");
		msg = pkcs7_parse_message(der.data(), der.size());
		ASSERT_FALSE(IS_ERR(msg)) << PTR_ERR(msg);
		EXPECT_EQ(pkcs7_verify(msg, VERIFYING_UNSPECIFIED_SIGNATURE), 0);
		pkcs7_free_message(msg);
	}
}

/* The only signer's digest: over the content without attributes, over the attribute SET with them. */
TEST_F(pkcs7, digest_of_the_only_signer)
{
	signer("dg", "ec -pkeyopt ec_paramgen_curve:P-256");
	ASSERT_TRUE(sh("openssl dgst -sha256 -binary -out msg.sha256 msg.txt"));
	bytes want = codec_test::read_file(dir + "/msg.sha256");
	ASSERT_EQ(want.size(), 32u);

	ASSERT_TRUE(sh("openssl cms -sign -md sha256 -binary -noattr -nodetach -in msg.txt -outform DER -out dg.der"
		       " -signer dg.pem -inkey dg.key"));
	bytes der = codec_test::read_file(dir + "/dg.der");
	struct pkcs7_message *msg = pkcs7_parse_message(der.data(), der.size());
	ASSERT_FALSE(IS_ERR(msg)) << PTR_ERR(msg);
	const u8 *digest = nullptr;
	u32 len = 0;
	enum hash_algo algo = HASH_ALGO__LAST;
	ASSERT_EQ(pkcs7_get_digest(msg, &digest, &len, &algo), 0);
	EXPECT_EQ(bytes(digest, digest + len), want);
	EXPECT_EQ(algo, HASH_ALGO_SHA256);
	/* Computed once: verification uses the same digest. */
	EXPECT_EQ(pkcs7_verify(msg, VERIFYING_UNSPECIFIED_SIGNATURE), 0);
	EXPECT_EQ(msg->signed_infos->sig->digest, digest);
	pkcs7_free_message(msg);

	/* With attributes the digest is over them, not the content; it still verifies. */
	der = sign("dga.der", "-nodetach -signer dg.pem -inkey dg.key");
	msg = pkcs7_parse_message(der.data(), der.size());
	ASSERT_FALSE(IS_ERR(msg));
	algo = HASH_ALGO__LAST;
	ASSERT_EQ(pkcs7_get_digest(msg, &digest, &len, &algo), 0);
	EXPECT_EQ(len, 20u);
	EXPECT_EQ(algo, HASH_ALGO_SHA1);
	EXPECT_EQ(pkcs7_verify(msg, VERIFYING_UNSPECIFIED_SIGNATURE), 0);
	pkcs7_free_message(msg);

	/* Two signers: no single digest. */
	signer("dg2", "ec -pkeyopt ec_paramgen_curve:P-256");
	der = sign("dg2.der", "-nodetach -signer dg.pem -inkey dg.key -signer dg2.pem -inkey dg2.key");
	msg = pkcs7_parse_message(der.data(), der.size());
	ASSERT_FALSE(IS_ERR(msg));
	EXPECT_EQ(pkcs7_get_digest(msg, &digest, &len, &algo), -EBADMSG);
	pkcs7_free_message(msg);
}
