/*
 * The X.509 certificate parser: a compiled Certificate grammar with hooks
 * that record the key, the signature and its algorithm, the names, the
 * validity, the serial number and the key identifiers, then a second
 * grammar for the authority key identifier extension. Nothing outlives a
 * failed parse.
 */
#include <crypto/x509_parser.h>
#include <vatok/asn1.h>
#include <vatok/asn1_ber_bytecode.h>
#include <vatok/asn1_decoder.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/oid_registry.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "X.509: " fmt

namespace {

struct x509_parse_context {
	struct x509_certificate *cert;
	const u8 *data;
	const void *key;
	size_t key_size;
	const void *params;
	size_t params_size;
	enum OID key_algo;
	enum OID last_oid;
	enum OID sig_algo;
	u8 o_size;
	u8 cn_size;
	u8 email_size;
	u16 o_offset;
	u16 cn_offset;
	u16 email_offset;
	unsigned raw_akid_size;
	const void *raw_akid;
	const void *akid_raw_issuer;
	unsigned akid_raw_issuer_size;
};

int x509_note_OID(void *, size_t, unsigned char, const void *, size_t);
int x509_note_tbs_certificate(void *, size_t, unsigned char, const void *, size_t);
int x509_note_signature(void *, size_t, unsigned char, const void *, size_t);
int x509_note_serial(void *, size_t, unsigned char, const void *, size_t);
int x509_note_sig_algo(void *, size_t, unsigned char, const void *, size_t);
int x509_note_issuer(void *, size_t, unsigned char, const void *, size_t);
int x509_note_subject(void *, size_t, unsigned char, const void *, size_t);
int x509_note_params(void *, size_t, unsigned char, const void *, size_t);
int x509_extract_name_segment(void *, size_t, unsigned char, const void *, size_t);
int x509_note_not_before(void *, size_t, unsigned char, const void *, size_t);
int x509_note_not_after(void *, size_t, unsigned char, const void *, size_t);
int x509_extract_key_data(void *, size_t, unsigned char, const void *, size_t);
int x509_process_extension(void *, size_t, unsigned char, const void *, size_t);
int x509_akid_note_kid(void *, size_t, unsigned char, const void *, size_t);
int x509_akid_note_name(void *, size_t, unsigned char, const void *, size_t);
int x509_akid_note_serial(void *, size_t, unsigned char, const void *, size_t);
int x509_akid_other_name(void *, size_t, unsigned char, const void *, size_t);

enum x509_actions {
	ACT_x509_extract_key_data,
	ACT_x509_extract_name_segment,
	ACT_x509_note_OID,
	ACT_x509_note_issuer,
	ACT_x509_note_not_after,
	ACT_x509_note_not_before,
	ACT_x509_note_params,
	ACT_x509_note_serial,
	ACT_x509_note_sig_algo,
	ACT_x509_note_signature,
	ACT_x509_note_subject,
	ACT_x509_note_tbs_certificate,
	ACT_x509_process_extension,
	NR__x509_actions
};

const asn1_action_t x509_action_table[NR__x509_actions] = {
	[ACT_x509_extract_key_data] = x509_extract_key_data,
	[ACT_x509_extract_name_segment] = x509_extract_name_segment,
	[ACT_x509_note_OID] = x509_note_OID,
	[ACT_x509_note_issuer] = x509_note_issuer,
	[ACT_x509_note_not_after] = x509_note_not_after,
	[ACT_x509_note_not_before] = x509_note_not_before,
	[ACT_x509_note_params] = x509_note_params,
	[ACT_x509_note_serial] = x509_note_serial,
	[ACT_x509_note_sig_algo] = x509_note_sig_algo,
	[ACT_x509_note_signature] = x509_note_signature,
	[ACT_x509_note_subject] = x509_note_subject,
	[ACT_x509_note_tbs_certificate] = x509_note_tbs_certificate,
	[ACT_x509_process_extension] = x509_process_extension,
};

/*
 * Certificate ::= SEQUENCE { TBSCertificate, AlgorithmIdentifier, BIT STRING }
 * with Name, Validity, SubjectPublicKeyInfo and Extensions as subroutines
 * (made with scripts/asn1-assemble.py).
 */
const unsigned char x509_machine[] = {
	/*   0 */ ASN1_OP_MATCH, 0x30,
	/*   2 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(15),
	/*   5 */ ASN1_OP_ACT, _action(ACT_x509_note_tbs_certificate),
	/*   7 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(55),
	/*  10 */ ASN1_OP_MATCH_ACT, 0x03, _action(ACT_x509_note_signature),
	/*  13 */ ASN1_OP_END_SEQ,
	/*  14 */ ASN1_OP_COMPLETE,
	/*  15 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa0, _jump_target(51),
	/*  18 */ ASN1_OP_MATCH_ACT, 0x02, _action(ACT_x509_note_serial),
	/*  21 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(55),
	/*  24 */ ASN1_OP_ACT, _action(ACT_x509_note_sig_algo),
	/*  26 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(62),
	/*  29 */ ASN1_OP_ACT, _action(ACT_x509_note_issuer),
	/*  31 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(81),
	/*  34 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(62),
	/*  37 */ ASN1_OP_ACT, _action(ACT_x509_note_subject),
	/*  39 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(87),
	/*  42 */ ASN1_OP_MATCH_OR_SKIP, 0x81,
	/*  44 */ ASN1_OP_MATCH_OR_SKIP, 0x82,
	/*  46 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa3, _jump_target(95),
	/*  49 */ ASN1_OP_END_SEQ,
	/*  50 */ ASN1_OP_RETURN,
	/*  51 */ ASN1_OP_MATCH, 0x02,
	/*  53 */ ASN1_OP_END_SEQ,
	/*  54 */ ASN1_OP_RETURN,
	/*  55 */ ASN1_OP_MATCH_ACT, 0x06, _action(ACT_x509_note_OID),
	/*  58 */ ASN1_OP_MATCH_ANY_ACT_OR_SKIP, _action(ACT_x509_note_params),
	/*  60 */ ASN1_OP_END_SEQ,
	/*  61 */ ASN1_OP_RETURN,
	/*  62 */ ASN1_OP_MATCH_JUMP, 0x31, _jump_target(68),
	/*  65 */ ASN1_OP_END_SEQ_OF, _jump_target(62),
	/*  67 */ ASN1_OP_RETURN,
	/*  68 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(74),
	/*  71 */ ASN1_OP_END_SET_OF, _jump_target(68),
	/*  73 */ ASN1_OP_RETURN,
	/*  74 */ ASN1_OP_MATCH_ACT, 0x06, _action(ACT_x509_note_OID),
	/*  77 */ ASN1_OP_MATCH_ANY_ACT, _action(ACT_x509_extract_name_segment),
	/*  79 */ ASN1_OP_END_SEQ,
	/*  80 */ ASN1_OP_RETURN,
	/*  81 */ ASN1_OP_MATCH_ANY_ACT, _action(ACT_x509_note_not_before),
	/*  83 */ ASN1_OP_MATCH_ANY_ACT, _action(ACT_x509_note_not_after),
	/*  85 */ ASN1_OP_END_SEQ,
	/*  86 */ ASN1_OP_RETURN,
	/*  87 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(55),
	/*  90 */ ASN1_OP_MATCH_ACT, 0x03, _action(ACT_x509_extract_key_data),
	/*  93 */ ASN1_OP_END_SEQ,
	/*  94 */ ASN1_OP_RETURN,
	/*  95 */ ASN1_OP_MATCH, 0x30,
	/*  97 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(104),
	/* 100 */ ASN1_OP_END_SEQ_OF, _jump_target(97),
	/* 102 */ ASN1_OP_END_SEQ,
	/* 103 */ ASN1_OP_RETURN,
	/* 104 */ ASN1_OP_MATCH_ACT, 0x06, _action(ACT_x509_note_OID),
	/* 107 */ ASN1_OP_MATCH_OR_SKIP, 0x01,
	/* 109 */ ASN1_OP_MATCH_ACT, 0x04, _action(ACT_x509_process_extension),
	/* 112 */ ASN1_OP_END_SEQ,
	/* 113 */ ASN1_OP_RETURN,
};

const struct asn1_decoder x509_decoder = {
	.machine = x509_machine,
	.machlen = sizeof(x509_machine),
	.actions = x509_action_table,
};

enum x509_akid_actions {
	ACT_x509_akid_note_kid,
	ACT_x509_akid_note_name,
	ACT_x509_akid_note_serial,
	ACT_x509_akid_other_name,
	ACT_x509_akid_extract_name_segment,
	ACT_x509_akid_note_OID,
	NR__x509_akid_actions
};

const asn1_action_t x509_akid_action_table[NR__x509_akid_actions] = {
	[ACT_x509_akid_note_kid] = x509_akid_note_kid,
	[ACT_x509_akid_note_name] = x509_akid_note_name,
	[ACT_x509_akid_note_serial] = x509_akid_note_serial,
	[ACT_x509_akid_other_name] = x509_akid_other_name,
	[ACT_x509_akid_extract_name_segment] = x509_extract_name_segment,
	[ACT_x509_akid_note_OID] = x509_note_OID,
};

/*
 * AuthorityKeyIdentifier ::= SEQUENCE { [0] keyIdentifier OPTIONAL,
 * [1] GeneralNames OPTIONAL, [2] serialNumber OPTIONAL }; only the
 * directoryName form of a GeneralName is used.
 */
const unsigned char x509_akid_machine[] = {
	/*   0 */ ASN1_OP_MATCH, 0x30,
	/*   2 */ ASN1_OP_MATCH_ACT_OR_SKIP, 0x80, _action(ACT_x509_akid_note_kid),
	/*   5 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa1, _jump_target(13),
	/*   8 */ ASN1_OP_MATCH_ACT_OR_SKIP, 0x82, _action(ACT_x509_akid_note_serial),
	/*  11 */ ASN1_OP_END_SEQ,
	/*  12 */ ASN1_OP_COMPLETE,
	/*  13 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa4, _jump_target(21),
	/*  16 */ ASN1_OP_COND_MATCH_ANY_ACT, _action(ACT_x509_akid_other_name),
	/*  18 */ ASN1_OP_END_SEQ_OF, _jump_target(13),
	/*  20 */ ASN1_OP_RETURN,
	/*  21 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(28),
	/*  24 */ ASN1_OP_ACT, _action(ACT_x509_akid_note_name),
	/*  26 */ ASN1_OP_END_SEQ,
	/*  27 */ ASN1_OP_RETURN,
	/*  28 */ ASN1_OP_MATCH_JUMP, 0x31, _jump_target(34),
	/*  31 */ ASN1_OP_END_SEQ_OF, _jump_target(28),
	/*  33 */ ASN1_OP_RETURN,
	/*  34 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(40),
	/*  37 */ ASN1_OP_END_SET_OF, _jump_target(34),
	/*  39 */ ASN1_OP_RETURN,
	/*  40 */ ASN1_OP_MATCH_ACT, 0x06, _action(ACT_x509_akid_note_OID),
	/*  43 */ ASN1_OP_MATCH_ANY_ACT, _action(ACT_x509_akid_extract_name_segment),
	/*  45 */ ASN1_OP_END_SEQ,
	/*  46 */ ASN1_OP_RETURN,
};

const struct asn1_decoder x509_akid_decoder = {
	.machine = x509_akid_machine,
	.machlen = sizeof(x509_akid_machine),
	.actions = x509_akid_action_table,
};

struct sig_algo_entry {
	enum OID oid;
	const char *hash, *pkey, *encoding;
};

const struct sig_algo_entry sig_algos[] = {
	/* 1.2.840.113549.1.1.3 is MD4 with RSA; 1.1.4 (MD5) is not accepted. */
	{ OID_md3WithRSAEncryption, "md4", "rsa", "pkcs1" },
	{ OID_sha1WithRSAEncryption, "sha1", "rsa", "pkcs1" },
	{ OID_sha256WithRSAEncryption, "sha256", "rsa", "pkcs1" },
	{ OID_sha384WithRSAEncryption, "sha384", "rsa", "pkcs1" },
	{ OID_sha512WithRSAEncryption, "sha512", "rsa", "pkcs1" },
	{ OID_sha224WithRSAEncryption, "sha224", "rsa", "pkcs1" },
	{ OID_id_ecdsa_with_sha1, "sha1", "ecdsa", "x962" },
	{ OID_id_ecdsa_with_sha224, "sha224", "ecdsa", "x962" },
	{ OID_id_ecdsa_with_sha256, "sha256", "ecdsa", "x962" },
	{ OID_id_ecdsa_with_sha384, "sha384", "ecdsa", "x962" },
	{ OID_id_ecdsa_with_sha512, "sha512", "ecdsa", "x962" },
	{ OID_gost2012Signature256, "streebog256", "ecrdsa", "raw" },
	{ OID_gost2012Signature512, "streebog512", "ecrdsa", "raw" },
	{ OID_SM2_with_SM3, "sm3", "sm2", "raw" },
};

int x509_note_OID(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;

	ctx->last_oid = look_up_OID(value, vlen);
	if (ctx->last_oid == OID__NR) {
		char buffer[50];
		if (sprint_oid(value, vlen, buffer, sizeof(buffer)) >= 0)
			pr_debug("Unknown OID: [%lu] %s\n", (unsigned long)((const u8 *)value - ctx->data), buffer);
	}
	return 0;
}

/* The whole TBSCertificate element: what the signature covers. */
int x509_note_tbs_certificate(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;

	ctx->cert->tbs = (const u8 *)value - hdrlen;
	ctx->cert->tbs_size = (unsigned)(vlen + hdrlen);
	return 0;
}

int x509_note_sig_algo(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;
	struct public_key_signature *sig = ctx->cert->sig;

	for (const auto &e : sig_algos) {
		if (e.oid != ctx->last_oid)
			continue;
		sig->hash_algo = e.hash;
		sig->pkey_algo = e.pkey;
		sig->encoding = e.encoding;
		ctx->sig_algo = ctx->last_oid;
		return 0;
	}
	return -ENOPKG;
}

int x509_note_signature(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;
	const char *algo = ctx->cert->sig->pkey_algo;

	if (ctx->last_oid != ctx->sig_algo) {
		pr_warn("signatureAlgorithm (%u) differs from tbsCertificate.signature (%u)\n", ctx->last_oid,
			ctx->sig_algo);
		return -EINVAL;
	}
	if (algo && (!strcmp(algo, "rsa") || !strcmp(algo, "ecrdsa") || !strcmp(algo, "sm2") ||
		     !strcmp(algo, "ecdsa"))) {
		/* Discard the BIT STRING metadata */
		if (vlen < 1 || *(const u8 *)value != 0)
			return -EBADMSG;
		value = (const u8 *)value + 1;
		vlen--;
	}
	ctx->cert->raw_sig = value;
	ctx->cert->raw_sig_size = (unsigned)vlen;
	return 0;
}

int x509_note_serial(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;

	ctx->cert->raw_serial = value;
	ctx->cert->raw_serial_size = (unsigned)vlen;
	return 0;
}

int x509_extract_name_segment(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;
	u16 offset = (u16)((const u8 *)value - ctx->data);

	switch (ctx->last_oid) {
	case OID_commonName:
		ctx->cn_size = (u8)vlen;
		ctx->cn_offset = offset;
		break;
	case OID_organizationName:
		ctx->o_size = (u8)vlen;
		ctx->o_offset = offset;
		break;
	case OID_email_address:
		ctx->email_size = (u8)vlen;
		ctx->email_offset = offset;
		break;
	default:
		break;
	}
	return 0;
}

/* A printable name from the CN, O and email values seen since the last one. */
int x509_fabricate_name(struct x509_parse_context *ctx, char **_name)
{
	const char *name = (const char *)ctx->data, *data = (const char *)ctx->data;
	size_t namesize;
	char *buffer;

	if (*_name)
		return -EINVAL;

	if (!ctx->cn_size && !ctx->o_size && !ctx->email_size) {
		buffer = (char *)kmalloc(1, GFP_KERNEL);
		if (!buffer)
			return -ENOMEM;
		buffer[0] = 0;
		goto done;
	}

	if (ctx->cn_size && ctx->o_size) {
		/* Both: the CN alone when it already says who the O is. */
		namesize = ctx->cn_size;
		name = data + ctx->cn_offset;
		if (ctx->o_size <= ctx->cn_size && memcmp(data + ctx->cn_offset, data + ctx->o_offset,
							  ctx->o_size) == 0)
			goto single_component;
		if (ctx->o_size >= 7 && ctx->cn_size >= 7 &&
		    memcmp(data + ctx->cn_offset, data + ctx->o_offset, 7) == 0)
			goto single_component;

		buffer = (char *)kmalloc((size_t)ctx->o_size + 2 + ctx->cn_size + 1, GFP_KERNEL);
		if (!buffer)
			return -ENOMEM;
		memcpy(buffer, data + ctx->o_offset, ctx->o_size);
		buffer[ctx->o_size + 0] = ':';
		buffer[ctx->o_size + 1] = ' ';
		memcpy(buffer + ctx->o_size + 2, data + ctx->cn_offset, ctx->cn_size);
		buffer[ctx->o_size + 2 + ctx->cn_size] = 0;
		goto done;
	} else if (ctx->cn_size) {
		namesize = ctx->cn_size;
		name = data + ctx->cn_offset;
	} else if (ctx->o_size) {
		namesize = ctx->o_size;
		name = data + ctx->o_offset;
	} else {
		namesize = ctx->email_size;
		name = data + ctx->email_offset;
	}

single_component:
	buffer = (char *)kmalloc(namesize + 1, GFP_KERNEL);
	if (!buffer)
		return -ENOMEM;
	memcpy(buffer, name, namesize);
	buffer[namesize] = 0;

done:
	*_name = buffer;
	ctx->cn_size = 0;
	ctx->o_size = 0;
	ctx->email_size = 0;
	return 0;
}

int x509_note_issuer(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;
	struct public_key_signature *sig = ctx->cert->sig;

	ctx->cert->raw_issuer = value;
	ctx->cert->raw_issuer_size = (unsigned)vlen;
	if (!sig->auth_ids[2]) {
		struct asymmetric_key_id *kid = asymmetric_key_generate_id(value, vlen, "", 0);
		if (IS_ERR(kid))
			return PTR_ERR(kid);
		sig->auth_ids[2] = kid;
	}
	return x509_fabricate_name(ctx, &ctx->cert->issuer);
}

int x509_note_subject(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;

	ctx->cert->raw_subject = value;
	ctx->cert->raw_subject_size = (unsigned)vlen;
	return x509_fabricate_name(ctx, &ctx->cert->subject);
}

/* Only the parameters of the subject's key algorithm are kept. */
int x509_note_params(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;

	if (!ctx->cert->raw_subject || ctx->key)
		return 0;
	ctx->params = (const u8 *)value - hdrlen;
	ctx->params_size = vlen + hdrlen;
	return 0;
}

int x509_extract_key_data(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;
	struct public_key *pub = ctx->cert->pub;

	ctx->key_algo = ctx->last_oid;
	switch (ctx->last_oid) {
	case OID_rsaEncryption:
		pub->pkey_algo = "rsa";
		break;
	case OID_gost2012PKey256:
	case OID_gost2012PKey512:
		pub->pkey_algo = "ecrdsa";
		break;
	case OID_sm2:
		pub->pkey_algo = "sm2";
		break;
	case OID_id_ecPublicKey: {
		const u8 *p = (const u8 *)ctx->params;
		/* The parameters must be the curve's OBJECT IDENTIFIER. */
		if (!p || ctx->params_size < 2 || p[0] != ASN1_OID || p[1] != ctx->params_size - 2)
			return -EBADMSG;
		switch (look_up_OID(p + 2, p[1])) {
		case OID_sm2:
			pub->pkey_algo = "sm2";
			break;
		case OID_id_prime192v1:
			pub->pkey_algo = "ecdsa-nist-p192";
			break;
		case OID_id_prime256v1:
			pub->pkey_algo = "ecdsa-nist-p256";
			break;
		case OID_id_ansip384r1:
			pub->pkey_algo = "ecdsa-nist-p384";
			break;
		default:
			return -ENOPKG;
		}
		break;
	}
	default:
		return -ENOPKG;
	}

	/* Discard the BIT STRING metadata */
	if (vlen < 1 || *(const u8 *)value != 0)
		return -EBADMSG;
	ctx->key = (const u8 *)value + 1;
	ctx->key_size = vlen - 1;
	return 0;
}

int x509_process_extension(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;
	const unsigned char *v = (const unsigned char *)value;

	if (ctx->last_oid == OID_subjectKeyIdentifier) {
		/* Get hold of the key fingerprint */
		if (ctx->cert->skid || vlen < 3)
			return -EBADMSG;
		if (v[0] != ASN1_OTS || v[1] != vlen - 2)
			return -EBADMSG;
		v += 2;
		vlen -= 2;
		ctx->cert->raw_skid_size = (unsigned)vlen;
		ctx->cert->raw_skid = v;
		struct asymmetric_key_id *kid = asymmetric_key_generate_id(v, vlen, "", 0);
		if (IS_ERR(kid))
			return PTR_ERR(kid);
		ctx->cert->skid = kid;
		return 0;
	}
	if (ctx->last_oid == OID_authorityKeyIdentifier) {
		/* Get hold of the CA key fingerprint */
		ctx->raw_akid = v;
		ctx->raw_akid_size = (unsigned)vlen;
		return 0;
	}
	return 0;
}

int x509_note_time(s64 *t, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	return x509_decode_time(t, hdrlen, tag, (const unsigned char *)value, vlen);
}

int x509_note_not_before(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;

	return x509_note_time(&ctx->cert->valid_from, hdrlen, tag, value, vlen);
}

int x509_note_not_after(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;

	return x509_note_time(&ctx->cert->valid_to, hdrlen, tag, value, vlen);
}

int x509_akid_note_kid(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;
	struct public_key_signature *sig = ctx->cert->sig;

	if (sig->auth_ids[1])
		return 0;
	struct asymmetric_key_id *kid = asymmetric_key_generate_id(value, vlen, "", 0);
	if (IS_ERR(kid))
		return PTR_ERR(kid);
	sig->auth_ids[1] = kid;
	return 0;
}

int x509_akid_note_name(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;

	ctx->akid_raw_issuer = value;
	ctx->akid_raw_issuer_size = (unsigned)vlen;
	return 0;
}

int x509_akid_note_serial(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct x509_parse_context *)context;
	struct public_key_signature *sig = ctx->cert->sig;

	if (!ctx->akid_raw_issuer || sig->auth_ids[0])
		return 0;
	struct asymmetric_key_id *kid =
		asymmetric_key_generate_id(value, vlen, ctx->akid_raw_issuer, ctx->akid_raw_issuer_size);
	if (IS_ERR(kid))
		return PTR_ERR(kid);
	sig->auth_ids[0] = kid;
	return 0;
}

/* The GeneralName forms other than directoryName: [0] to [8], skipped. */
int x509_akid_other_name(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	if ((tag & ASN1_CLASS_BITS) != (ASN1_CONT << 6) || (tag & 0x1f) > 8)
		return -EBADMSG;
	return 0;
}

/* Days since 1970-01-01 of a proleptic Gregorian date. */
s64 days_from_civil(s64 y, unsigned m, unsigned d)
{
	y -= m <= 2;
	s64 era = (y >= 0 ? y : y - 399) / 400;
	unsigned yoe = (unsigned)(y - era * 400);
	unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + (s64)doe - 719468;
}

} // namespace

int x509_decode_time(s64 *_t, size_t hdrlen, unsigned char tag, const unsigned char *value, size_t vlen)
{
	static const unsigned char month_lengths[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
	const unsigned char *p = value;
	unsigned year, mon, day, hour, min, sec, mon_len;

	auto dec2bin = [&p](unsigned &out) {
		if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9')
			return false;
		out = (unsigned)(p[0] - '0') * 10 + (unsigned)(p[1] - '0');
		p += 2;
		return true;
	};
	unsigned hi, lo;

	if (tag == ASN1_UNITIM) {
		/* UTCTime: YYMMDDHHMMSSZ */
		if (vlen != 13)
			goto unsupported_time;
		if (!dec2bin(year))
			goto invalid_time;
		year += year >= 50 ? 1900 : 2000;
	} else if (tag == ASN1_GENTIM) {
		/* GenTime: YYYYMMDDHHMMSSZ */
		if (vlen != 15)
			goto unsupported_time;
		if (!dec2bin(hi) || !dec2bin(lo))
			goto invalid_time;
		year = hi * 100 + lo;
		if (year >= 1950 && year <= 2049)
			goto invalid_time;
	} else {
		goto unsupported_time;
	}

	if (!dec2bin(mon) || !dec2bin(day) || !dec2bin(hour) || !dec2bin(min) || !dec2bin(sec))
		goto invalid_time;
	if (*p != 'Z')
		goto unsupported_time;

	if (year < 1970 || mon < 1 || mon > 12)
		goto invalid_time;
	mon_len = month_lengths[mon - 1];
	if (mon == 2) {
		if (year % 4 == 0) {
			mon_len = 29;
			if (year % 100 == 0) {
				year /= 100;
				if (year % 4 != 0)
					mon_len = 28;
				year *= 100;
			}
		}
	}
	if (day < 1 || day > mon_len || hour > 24 || min > 59 || sec > 60)
		goto invalid_time;

	*_t = days_from_civil(year, mon, day) * 86400 + (s64)hour * 3600 + min * 60 + sec;
	return 0;

unsupported_time:
	pr_debug("Got unsupported time [tag %02x]: '%*phN'\n", tag, (int)vlen, value);
	return -EBADMSG;
invalid_time:
	pr_debug("Got invalid time [tag %02x]: '%*phN'\n", tag, (int)vlen, value);
	return -EBADMSG;
}

void x509_free_certificate(struct x509_certificate *cert)
{
	if (!cert)
		return;
	public_key_free(cert->pub);
	public_key_signature_free(cert->sig);
	kfree(cert->issuer);
	kfree(cert->subject);
	kfree(cert->id);
	kfree(cert->skid);
	kfree(cert);
}

struct x509_certificate *x509_cert_parse(const void *data, size_t datalen)
{
	struct x509_parse_context *ctx;
	struct asymmetric_key_id *kid;
	long ret = -ENOMEM;

	auto *cert = (struct x509_certificate *)kzalloc(sizeof(struct x509_certificate), GFP_KERNEL);
	if (!cert)
		return (struct x509_certificate *)ERR_PTR(-ENOMEM);
	cert->pub = (struct public_key *)kzalloc(sizeof(struct public_key), GFP_KERNEL);
	if (!cert->pub)
		goto error_no_ctx;
	cert->sig = (struct public_key_signature *)kzalloc(sizeof(struct public_key_signature), GFP_KERNEL);
	if (!cert->sig)
		goto error_no_ctx;
	ctx = (struct x509_parse_context *)kzalloc(sizeof(struct x509_parse_context), GFP_KERNEL);
	if (!ctx)
		goto error_no_ctx;

	ctx->cert = cert;
	ctx->data = (const u8 *)data;
	ctx->last_oid = OID__NR;
	ctx->sig_algo = OID__NR;

	/* Attempt to decode the certificate */
	ret = asn1_ber_decoder(&x509_decoder, ctx, (const unsigned char *)data, datalen);
	if (ret < 0)
		goto error_decode;

	/* Decode the AuthorityKeyIdentifier */
	if (ctx->raw_akid) {
		ret = asn1_ber_decoder(&x509_akid_decoder, ctx, (const unsigned char *)ctx->raw_akid,
				       ctx->raw_akid_size);
		if (ret < 0) {
			pr_warn("Couldn't decode AuthKeyIdentifier\n");
			goto error_decode;
		}
	}

	ret = -ENOMEM;
	cert->pub->key = kmemdup(ctx->key, ctx->key_size, GFP_KERNEL);
	if (!cert->pub->key)
		goto error_decode;
	cert->pub->keylen = (u32)ctx->key_size;
	if (ctx->params_size) {
		cert->pub->params = kmemdup(ctx->params, ctx->params_size, GFP_KERNEL);
		if (!cert->pub->params)
			goto error_decode;
		cert->pub->paramlen = (u32)ctx->params_size;
	}
	cert->pub->algo = ctx->key_algo;

	/* Grab the signature bits */
	ret = x509_get_sig_params(cert);
	if (ret < 0)
		goto error_decode;

	/* Generate cert issuer + serial number key ID */
	kid = asymmetric_key_generate_id(cert->raw_serial, cert->raw_serial_size, cert->raw_issuer,
					 cert->raw_issuer_size);
	if (IS_ERR(kid)) {
		ret = PTR_ERR(kid);
		goto error_decode;
	}
	cert->id = kid;

	/* Detect self-signed certificates */
	ret = x509_check_for_self_signed(cert);
	if (ret < 0)
		goto error_decode;

	kfree(ctx);
	return cert;

error_decode:
	kfree(ctx);
error_no_ctx:
	x509_free_certificate(cert);
	return (struct x509_certificate *)ERR_PTR(ret);
}
