/*
 * The BER decoder running grammar machines over fuzzed data in a heap
 * block of exactly its size (seeded with real certificates made by
 * openssl): every value an action is handed lies inside the data, and the
 * object identifiers it meets go through the OID registry's readers and
 * printers into buffers of exactly the size given.
 */
#include <vatok/asn1_ber_bytecode.h>
#include <vatok/asn1_decoder.h>
#include <vatok/errno.h>
#include <vatok/oid_registry.h>
#include <vatok/string.h>

#include "fuzz_common.h"

namespace {

struct context {
	const unsigned char *lo, *hi;
	size_t print_size;
	int calls;
};

void check_oid(const context *c, const void *value, size_t vlen)
{
	(void)look_up_OID(value, vlen);
	enum OID oid;
	(void)parse_OID(value, vlen, &oid);
	std::unique_ptr<char[]> buf(new char[c->print_size ? c->print_size : 1]);
	int n = sprint_oid(value, vlen, buf.get(), c->print_size);
	if (c->print_size && n >= 0)
		FUZZ_CHECK(strnlen(buf.get(), c->print_size) < c->print_size, "printed OID not terminated");
	/* Only registered identifiers may be printed by number. */
	oid = look_up_OID(value, vlen);
	if (oid != OID__NR) {
		n = sprint_OID(oid, buf.get(), c->print_size);
		if (c->print_size && n >= 0)
			FUZZ_CHECK(strnlen(buf.get(), c->print_size) < c->print_size, "printed OID not terminated");
	}
}

int act(void *ctx, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	context *c = static_cast<context *>(ctx);
	const unsigned char *v = static_cast<const unsigned char *>(value);
	FUZZ_CHECK(v >= c->lo && v <= c->hi && vlen <= (size_t)(c->hi - v), "value outside the data");
	FUZZ_CHECK(hdrlen >= 2 && hdrlen <= (size_t)(v - c->lo), "header length");
	if (vlen)
		(void)*(volatile const unsigned char *)(v + vlen - 1);
	if (tag == 0x06)
		check_oid(c, value, vlen);
	c->calls++;
	if (getenv("FUZZ_VERBOSE"))
		fprintf(stderr, "action: tag %#x, %zu bytes at %zd\n", tag, vlen, v - c->lo);
	return 0;
}

int act_refuse_late(void *ctx, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	context *c = static_cast<context *>(ctx);
	act(ctx, hdrlen, tag, value, vlen);
	return c->calls > 40 ? -EBADMSG : 0;
}

const asn1_action_t actions[] = { act, act, act, act, act_refuse_late };

/* Certificate ::= SEQUENCE { tbs ANY, sigAlg AlgorithmIdentifier, signature BIT STRING } */
const unsigned char cert_machine[] = {
	/* 0 */ ASN1_OP_MATCH, 0x30,
	/* 2 */ ASN1_OP_MATCH_ANY_ACT, 0,
	/* 4 */ ASN1_OP_MATCH_JUMP, 0x30, 12,
	/* 7 */ ASN1_OP_MATCH_ACT, 0x03, 2,
	/* 10 */ ASN1_OP_END_SEQ,
	/* 11 */ ASN1_OP_COMPLETE,
	/* 12: AlgorithmIdentifier ::= SEQUENCE { OID, parameters ANY OPTIONAL } */
	/* 12 */ ASN1_OP_MATCH_ACT, 0x06, 1,
	/* 15 */ ASN1_OP_MATCH_ANY_OR_SKIP,
	/* 16 */ ASN1_OP_END_SEQ,
	/* 17 */ ASN1_OP_RETURN,
};

/*
 * TBSCertificate ::= SEQUENCE { [0] EXPLICIT INTEGER OPTIONAL, serial INTEGER,
 * AlgorithmIdentifier, issuer Name, validity ANY, subject Name, spki ANY,
 * [1] ANY OPTIONAL, [2] ANY OPTIONAL, [3] EXPLICIT Extensions OPTIONAL }
 * Name ::= SEQUENCE OF SET OF SEQUENCE { OID, ANY }
 * Extensions ::= SEQUENCE OF SEQUENCE { OID, BOOLEAN OPTIONAL, OCTET STRING }
 */
const unsigned char tbs_machine[] = {
	/* 0 */ ASN1_OP_MATCH, 0x30,
	/* 2 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa0, 32,
	/* 5 */ ASN1_OP_MATCH_ACT, 0x02, 0,
	/* 8 */ ASN1_OP_MATCH_JUMP, 0x30, 37,
	/* 11 */ ASN1_OP_MATCH_JUMP, 0x30, 43,		/* issuer */
	/* 14 */ ASN1_OP_MATCH_ANY_ACT, 3,		/* validity */
	/* 16 */ ASN1_OP_MATCH_JUMP, 0x30, 43,		/* subject */
	/* 19 */ ASN1_OP_MATCH_ANY_ACT, 2,		/* subjectPublicKeyInfo */
	/* 21 */ ASN1_OP_MATCH_ACT_OR_SKIP, 0x81, 3,
	/* 24 */ ASN1_OP_MATCH_ACT_OR_SKIP, 0x82, 3,
	/* 27 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa3, 59,
	/* 30 */ ASN1_OP_END_SEQ,
	/* 31 */ ASN1_OP_COMPLETE,
	/* 32: version */
	/* 32 */ ASN1_OP_MATCH_ACT, 0x02, 0,
	/* 35 */ ASN1_OP_END_SEQ,
	/* 36 */ ASN1_OP_RETURN,
	/* 37: AlgorithmIdentifier */
	/* 37 */ ASN1_OP_MATCH_ACT, 0x06, 1,
	/* 40 */ ASN1_OP_MATCH_ANY_OR_SKIP,
	/* 41 */ ASN1_OP_END_SEQ,
	/* 42 */ ASN1_OP_RETURN,
	/* 43: Name */
	/* 43 */ ASN1_OP_MATCH, 0x31,
	/* 45 */ ASN1_OP_MATCH, 0x30,
	/* 47 */ ASN1_OP_MATCH_ACT, 0x06, 1,
	/* 50 */ ASN1_OP_MATCH_ANY_ACT, 2,
	/* 52 */ ASN1_OP_END_SEQ,
	/* 53 */ ASN1_OP_END_SET_OF_ACT, 45, 3,
	/* 56 */ ASN1_OP_END_SEQ_OF, 43,
	/* 58 */ ASN1_OP_RETURN,
	/* 59: Extensions, inside [3] */
	/* 59 */ ASN1_OP_MATCH, 0x30,
	/* 61 */ ASN1_OP_MATCH, 0x30,
	/* 63 */ ASN1_OP_MATCH_ACT, 0x06, 1,
	/* 66 */ ASN1_OP_MATCH_ACT_OR_SKIP, 0x01, 4,
	/* 69 */ ASN1_OP_MATCH_ACT, 0x04, 2,
	/* 72 */ ASN1_OP_END_SEQ,
	/* 73 */ ASN1_OP_END_SEQ_OF, 61,
	/* 75 */ ASN1_OP_END_SEQ,
	/* 76 */ ASN1_OP_RETURN,
};

/* Anything: one element of any tag, its content handed to an action (definite or indefinite length). */
const unsigned char any_machine[] = {
	ASN1_OP_MATCH_ANY_ACT, 4,
	ASN1_OP_COMPLETE,
};

/* Alternatives: a SEQUENCE of OIDs, INTEGERs or octet strings in any order, or a SET. */
const unsigned char choice_machine[] = {
	/* 0 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0x30, 8,
	/* 3 */ ASN1_OP_COND_MATCH_JUMP_OR_SKIP, 0x31, 8,
	/* 6 */ ASN1_OP_COND_FAIL,
	/* 7 */ ASN1_OP_COMPLETE,
	/* 8 */ ASN1_OP_MATCH_ACT_OR_SKIP, 0x06, 1,
	/* 11 */ ASN1_OP_COND_MATCH_ACT_OR_SKIP, 0x02, 0,
	/* 14 */ ASN1_OP_COND_MATCH_ANY_ACT_OR_SKIP, 2,
	/* 16 */ ASN1_OP_MAYBE_ACT, 3,
	/* 18 */ ASN1_OP_END_SEQ_OF_ACT, 8, 3,
	/* 21 */ ASN1_OP_RETURN,
};

struct machine {
	const unsigned char *code;
	size_t len;
};

const machine machines[] = {
	{ cert_machine, sizeof(cert_machine) },
	{ tbs_machine, sizeof(tbs_machine) },
	{ any_machine, sizeof(any_machine) },
	{ choice_machine, sizeof(choice_machine) },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	const machine &m = machines[fdp.ConsumeIntegralInRange<size_t>(0, std::size(machines) - 1)];
	size_t print_size = fdp.ConsumeIntegralInRange<size_t>(0, 64);
	std::vector<uint8_t> der = fdp.ConsumeRemainingBytes<uint8_t>();
	std::unique_ptr<uint8_t[]> buf(new uint8_t[der.size() ? der.size() : 1]);
	std::copy(der.begin(), der.end(), buf.get());

	context c = { buf.get(), buf.get() + der.size(), print_size, 0 };
	struct asn1_decoder dec = { m.code, m.len, actions };
	int ret = asn1_ber_decoder(&dec, &c, buf.get(), der.size());
	if (getenv("FUZZ_VERBOSE"))
		fprintf(stderr, "decoder: %d after %d actions\n", ret, c.calls);
	FUZZ_CHECK(ret == 0 || ret == -EBADMSG || ret == -EMSGSIZE || ret == -EINVAL, "unexpected error");

	/* The whole input as an object identifier. */
	check_oid(&c, buf.get(), der.size());
	return 0;
}
