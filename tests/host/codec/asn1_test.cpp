/*
 * The BER decoder running hand-assembled grammar machines over a real X.509
 * certificate made by openssl and over crafted elements, and the OID
 * registry.
 */
#include <vatok/asn1_ber_bytecode.h>
#include <vatok/asn1_decoder.h>
#include <vatok/errno.h>
#include <vatok/oid_registry.h>

#include "tool.h"

using namespace codec_test;

namespace {

/* What the actions saw. */
struct seen {
	std::vector<std::pair<int, bytes>> calls;	/* action number, content */
	std::vector<unsigned char> tags;
};

template <int N>
int record(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	seen *s = static_cast<seen *>(context);
	const unsigned char *p = static_cast<const unsigned char *>(value);
	s->calls.push_back({ N, bytes(p, p + vlen) });
	s->tags.push_back(tag);
	return 0;
}

int refuse(void *, size_t, unsigned char, const void *, size_t)
{
	return -ENOMEM;
}

const asn1_action_t actions[] = { record<0>, record<1>, record<2>, record<3>, refuse };

int decode(const std::vector<unsigned char> &machine, const bytes &data, seen *s)
{
	struct asn1_decoder dec = { machine.data(), machine.size(), actions };
	return asn1_ber_decoder(&dec, s, data.data(), data.size());
}

/* Certificate ::= SEQUENCE { tbs ANY, sigAlg SEQUENCE { OID, ANY OPTIONAL }, sig BIT STRING } */
const std::vector<unsigned char> cert_machine = {
	ASN1_OP_MATCH, 0x30,
	ASN1_OP_MATCH_ANY_ACT, 0,			/* tbsCertificate */
	ASN1_OP_MATCH, 0x30,
	ASN1_OP_MATCH_ACT, 0x06, 1,			/* signature algorithm */
	ASN1_OP_MATCH_ANY_OR_SKIP,
	ASN1_OP_END_SEQ,
	ASN1_OP_MATCH_ACT, 0x03, 2,			/* signature */
	ASN1_OP_END_SEQ,
	ASN1_OP_COMPLETE,
};

/*
 * TBSCertificate ::= SEQUENCE { [0] { INTEGER }, serial INTEGER, ANY, ANY,
 * ANY, subject SEQUENCE OF SET OF SEQUENCE { OID, ANY }, ANY, [3] ANY OPTIONAL }
 */
const std::vector<unsigned char> tbs_machine = {
	/* 0 */ ASN1_OP_MATCH, 0x30,
	/* 2 */ ASN1_OP_MATCH_OR_SKIP, 0xa0,
	/* 4 */ ASN1_OP_MATCH, 0x02,
	/* 6 */ ASN1_OP_END_SEQ,
	/* 7 */ ASN1_OP_MATCH_ACT, 0x02, 0,		/* serial */
	/* 10 */ ASN1_OP_MATCH_ANY,
	/* 11 */ ASN1_OP_MATCH_ANY,
	/* 12 */ ASN1_OP_MATCH_ANY,
	/* 13 */ ASN1_OP_MATCH, 0x30,
	/* 15 */ ASN1_OP_MATCH, 0x31,
	/* 17 */ ASN1_OP_MATCH, 0x30,
	/* 19 */ ASN1_OP_MATCH_ACT, 0x06, 1,		/* attribute type */
	/* 22 */ ASN1_OP_MATCH_ANY_ACT, 2,		/* attribute value */
	/* 24 */ ASN1_OP_END_SEQ,
	/* 25 */ ASN1_OP_END_SET_OF, 17,
	/* 27 */ ASN1_OP_END_SEQ_OF, 15,
	/* 29 */ ASN1_OP_MATCH_ANY,
	/* 30 */ ASN1_OP_MATCH_ANY_OR_SKIP,
	/* 31 */ ASN1_OP_END_SEQ,
	/* 32 */ ASN1_OP_COMPLETE,
};

class asn1_cert : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!have_tool("openssl"))
			GTEST_SKIP() << "openssl is not installed";
		std::string dir = temp_dir();
		ASSERT_TRUE(run("cd " + dir + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout cert.key" +
				" -subj '/C=XX/O=Vatok Test/CN=vatok kernel' -days 30 -set_serial 0x1234567" +
				" -outform DER -out cert.der >/dev/null 2>&1"));
		der = read_file(dir + "/cert.der");
		ASSERT_GT(der.size(), 100u);
	}

	bytes der;
};

TEST_F(asn1_cert, decodes_a_real_certificate)
{
	seen s;
	ASSERT_EQ(decode(cert_machine, der, &s), 0);
	ASSERT_EQ(s.calls.size(), 3u);
	EXPECT_EQ(look_up_OID(s.calls[1].second.data(), s.calls[1].second.size()), OID_sha256WithRSAEncryption);
	EXPECT_EQ(s.calls[2].second.size(), 257u);	/* unused-bits byte + 2048-bit signature */

	/* The tbsCertificate element itself, header included, for the second grammar. */
	bytes tbs(der.begin() + 4, der.begin() + 4 + 4 + s.calls[0].second.size());
	seen t;
	ASSERT_EQ(decode(tbs_machine, tbs, &t), 0);
	ASSERT_GE(t.calls.size(), 7u);
	EXPECT_TRUE(t.calls[0].second == (bytes{ 0x01, 0x23, 0x45, 0x67 }));

	std::vector<std::pair<enum OID, std::string>> attrs;
	for (size_t i = 1; i + 1 < t.calls.size(); i += 2) {
		ASSERT_EQ(t.calls[i].first, 1);
		ASSERT_EQ(t.calls[i + 1].first, 2);
		attrs.push_back({ look_up_OID(t.calls[i].second.data(), t.calls[i].second.size()),
				  std::string(t.calls[i + 1].second.begin(), t.calls[i + 1].second.end()) });
	}
	ASSERT_EQ(attrs.size(), 3u);
	EXPECT_EQ(attrs[0], std::make_pair(OID_countryName, std::string("XX")));
	EXPECT_EQ(attrs[1], std::make_pair(OID_organizationName, std::string("Vatok Test")));
	EXPECT_EQ(attrs[2], std::make_pair(OID_commonName, std::string("vatok kernel")));
}

TEST_F(asn1_cert, damaged_certificates_are_refused)
{
	seen s;
	bytes cut(der.begin(), der.end() - 1);
	EXPECT_EQ(decode(cert_machine, cut, &s), -EBADMSG);

	bytes wrong = der;
	wrong[0] = 0x31;	/* SET where a SEQUENCE belongs */
	EXPECT_EQ(decode(cert_machine, wrong, &s), -EBADMSG);

	/* Every prefix fails cleanly, never reading past its end. */
	for (size_t n = 0; n < der.size(); n += 7) {
		bytes prefix(der.begin(), der.begin() + n);
		EXPECT_EQ(decode(cert_machine, prefix, &s), -EBADMSG) << n;
	}

	/* An action's own error ends decoding and comes back unchanged. */
	const std::vector<unsigned char> refusing = { ASN1_OP_MATCH_ANY_ACT, 4, ASN1_OP_COMPLETE };
	EXPECT_EQ(decode(refusing, der, &s), -ENOMEM);
}

TEST(asn1_decoder, lengths_and_sizes)
{
	seen s;
	const std::vector<unsigned char> one_octets = { ASN1_OP_MATCH_ACT, 0x04, 0, ASN1_OP_COMPLETE };

	bytes huge(65536, 0);
	EXPECT_EQ(decode(one_octets, huge, &s), -EMSGSIZE);

	bytes two_len = { 0x04, 0x82, 0x01, 0x00 };
	two_len.resize(4 + 256, 0xab);
	EXPECT_EQ(decode(one_octets, two_len, &s), 0);
	EXPECT_EQ(s.calls.back().second.size(), 256u);

	bytes three_len = { 0x04, 0x83, 0x00, 0x01, 0x00 };
	three_len.resize(5 + 256, 0xab);
	EXPECT_EQ(decode(one_octets, three_len, &s), -EBADMSG);

	/* A length beyond the data. */
	EXPECT_EQ(decode(one_octets, bytes{ 0x04, 0x05, 1, 2 }, &s), -EBADMSG);
	/* Indefinite length on a primitive element. */
	EXPECT_EQ(decode(one_octets, bytes{ 0x04, 0x80, 0, 0 }, &s), -EBADMSG);
	/* Long tags are not supported. */
	EXPECT_EQ(decode({ ASN1_OP_MATCH_ANY, ASN1_OP_COMPLETE }, bytes{ 0x1f, 0x81, 0x01, 0x00 }, &s), -EBADMSG);
}

TEST(asn1_decoder, tag_forms)
{
	seen s;
	const std::vector<unsigned char> seq = { ASN1_OP_MATCH, 0x30, ASN1_OP_END_SEQ, ASN1_OP_COMPLETE };
	EXPECT_EQ(decode(seq, bytes{ 0x30, 0x00 }, &s), 0);
	EXPECT_EQ(decode(seq, bytes{ 0x10, 0x00 }, &s), 0);

	const std::vector<unsigned char> ots = { ASN1_OP_MATCH, 0x04, ASN1_OP_COMPLETE };
	EXPECT_EQ(decode(ots, bytes{ 0x04, 0x00 }, &s), 0);
	EXPECT_EQ(decode(ots, bytes{ 0x24, 0x00 }, &s), -EBADMSG);

	/* An optional element that is absent is skipped. */
	const std::vector<unsigned char> opt = { ASN1_OP_MATCH_ACT_OR_SKIP, 0x02, 0, ASN1_OP_MATCH_ACT, 0x04, 1,
						 ASN1_OP_COMPLETE };
	s = {};
	EXPECT_EQ(decode(opt, bytes{ 0x04, 0x01, 0x55 }, &s), 0);
	ASSERT_EQ(s.calls.size(), 1u);
	EXPECT_EQ(s.calls[0].first, 1);
}

TEST(asn1_decoder, stacks_and_indefinite_lengths)
{
	seen s;
	/* Eleven nested constructed elements overflow the 10-level stack. */
	std::vector<unsigned char> deep;
	bytes data;
	for (int i = 0; i < 11; i++) {
		deep.insert(deep.end(), { ASN1_OP_MATCH, 0x30 });
		data.insert(data.end(), { 0x30, 0x80 });
	}
	for (int i = 0; i < 11; i++) {
		deep.push_back(ASN1_OP_END_SEQ);
		data.insert(data.end(), { 0x00, 0x00 });
	}
	deep.push_back(ASN1_OP_COMPLETE);
	EXPECT_EQ(decode(deep, data, &s), -EBADMSG);
	/* Ten levels are fine. */
	std::vector<unsigned char> ten(deep.begin() + 2, deep.end() - 2);
	ten.push_back(ASN1_OP_COMPLETE);
	bytes ten_data(data.begin() + 2, data.end() - 2);
	EXPECT_EQ(decode(ten, ten_data, &s), 0);

	/* An indefinite-length SEQUENCE OF three integers loops three times and closes. */
	const std::vector<unsigned char> seq_of = {
		ASN1_OP_MATCH, 0x30,
		ASN1_OP_MATCH_ACT, 0x02, 0,
		ASN1_OP_END_SEQ_OF_ACT, 2, 1,
		ASN1_OP_COMPLETE,
	};
	s = {};
	bytes items = { 0x30, 0x80, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02, 0x02, 0x01, 0x03, 0x00, 0x00 };
	EXPECT_EQ(decode(seq_of, items, &s), 0);
	ASSERT_EQ(s.calls.size(), 4u);
	EXPECT_TRUE(s.calls[2].second == bytes{ 0x03 });
	EXPECT_EQ(s.calls[3].first, 1);
	EXPECT_EQ(s.calls[3].second.size(), 9u);	/* the items, without the EOC */

	/* A missing EOC, and a bad one. */
	EXPECT_EQ(decode(seq_of, bytes(items.begin(), items.end() - 2), &s), -EBADMSG);
	bytes bad_eoc = items;
	bad_eoc.back() = 0x01;
	EXPECT_EQ(decode(seq_of, bad_eoc, &s), -EBADMSG);

	/*
	 * An indefinite-length element matched by ANY is passed over whole:
	 * the integer after it is the next element, not its first child.
	 */
	const std::vector<unsigned char> any_then_int = {
		ASN1_OP_MATCH, 0x30,
		ASN1_OP_MATCH_ANY_ACT, 0,
		ASN1_OP_MATCH_ACT, 0x02, 1,
		ASN1_OP_END_SEQ,
		ASN1_OP_COMPLETE,
	};
	s = {};
	bytes nested = { 0x30, 0x0a, 0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00, 0x02, 0x01, 0x07 };
	EXPECT_EQ(decode(any_then_int, nested, &s), 0);
	ASSERT_EQ(s.calls.size(), 2u);
	EXPECT_TRUE(s.calls[1].second == bytes{ 0x07 });
}

TEST(asn1_decoder, malformed_grammars)
{
	seen s;
	EXPECT_EQ(decode({ ASN1_OP_MATCH }, bytes{ 0x04, 0x00 }, &s), -EBADMSG);	/* operand missing */
	EXPECT_EQ(decode({ 6, 0x04, 0 }, bytes{ 0x04, 0x00 }, &s), -EBADMSG);	/* reserved opcode */
	EXPECT_EQ(decode({ 200 }, bytes{ 0x04, 0x00 }, &s), -EBADMSG);
	EXPECT_EQ(decode({ ASN1_OP_END_SEQ, ASN1_OP_COMPLETE }, bytes{}, &s), -EBADMSG);
	EXPECT_EQ(decode({ ASN1_OP_RETURN }, bytes{}, &s), -EBADMSG);
	/* Stacks left open at completion. */
	EXPECT_EQ(decode({ ASN1_OP_MATCH, 0x30, ASN1_OP_COMPLETE }, bytes{ 0x30, 0x00 }, &s), -EBADMSG);
}

/* Content octets of a dotted OID, for checking the registry both ways. */
bytes encode(const std::string &dotted)
{
	std::vector<unsigned long> arcs;
	size_t pos = 0;
	while (pos <= dotted.size()) {
		size_t dot = dotted.find('.', pos);
		if (dot == std::string::npos)
			dot = dotted.size();
		arcs.push_back(std::stoul(dotted.substr(pos, dot - pos)));
		pos = dot + 1;
	}
	bytes out = { (unsigned char)(arcs[0] * 40 + arcs[1]) };
	for (size_t i = 2; i < arcs.size(); i++) {
		bytes groups;
		unsigned long a = arcs[i];
		do {
			groups.insert(groups.begin(), (unsigned char)((a & 0x7f) | (groups.empty() ? 0 : 0x80)));
			a >>= 7;
		} while (a);
		out.insert(out.end(), groups.begin(), groups.end());
	}
	return out;
}

TEST(oid_registry, every_oid_round_trips)
{
	for (int i = 0; i < OID__NR; i++) {
		char buf[64];
		int n = sprint_OID((enum OID)i, buf, sizeof(buf));
		ASSERT_GT(n, 0) << i;
		bytes enc = encode(buf);
		EXPECT_EQ(look_up_OID(enc.data(), enc.size()), (enum OID)i) << buf;
	}
	char buf[64];
	sprint_OID(OID_sm3WithRSAEncryption, buf, sizeof(buf));
	EXPECT_STREQ(buf, "1.2.156.10197.1.504");
	sprint_OID(OID_id_dsa_with_sha1, buf, sizeof(buf));
	EXPECT_STREQ(buf, "1.2.840.10030.4.3");
}

TEST(oid_registry, parse_look_up_and_print)
{
	enum OID oid = OID__NR;
	const unsigned char cn[] = { 0x06, 0x03, 0x55, 0x04, 0x03 };
	EXPECT_EQ(parse_OID(cn, sizeof(cn), &oid), 0);
	EXPECT_EQ(oid, OID_commonName);
	const unsigned char long_form[] = { 0x06, 0x81, 0x03, 0x55, 0x04, 0x03 };
	EXPECT_EQ(parse_OID(long_form, sizeof(long_form), &oid), -EBADMSG);
	EXPECT_EQ(parse_OID(cn, 2, &oid), -EBADMSG);

	const unsigned char unknown[] = { 0x2a, 0x03, 0x04 };
	EXPECT_EQ(look_up_OID(unknown, sizeof(unknown)), OID__NR);
	/* One byte off at the tail of a known OID. */
	bytes near = encode("2.5.4.99");
	EXPECT_EQ(look_up_OID(near.data(), near.size()), OID__NR);

	const unsigned char rsa256[] = { 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x0b };
	char buf[64];
	EXPECT_EQ(sprint_oid(rsa256, sizeof(rsa256), buf, sizeof(buf)), 21);
	EXPECT_STREQ(buf, "1.2.840.113549.1.1.11");
	EXPECT_EQ(sprint_oid(rsa256, sizeof(rsa256), buf, 5), -ENOBUFS);

	const unsigned char cut[] = { 0x2a, 0x86, 0x48, 0x86 };
	EXPECT_EQ(sprint_oid(cut, sizeof(cut), buf, sizeof(buf)), -EBADMSG);
	EXPECT_STREQ(buf + 7, "(bad)");
	EXPECT_EQ(sprint_oid(cut, 0, buf, sizeof(buf)), -EBADMSG);
	EXPECT_STREQ(buf, "(bad)");
}

} // namespace
