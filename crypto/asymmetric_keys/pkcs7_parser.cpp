/*
 * The PKCS#7 signed-data parser: a compiled ContentInfo / SignedData /
 * SignerInfo grammar whose hooks collect the carried certificates, the
 * signers and their authenticated attributes, and locate the content.
 * Only signed data over plain data or Authenticode indirect data is taken.
 */
#include <crypto/pkcs7.h>
#include <vatok/asn1.h>
#include <vatok/asn1_ber_bytecode.h>
#include <vatok/asn1_decoder.h>
#include <vatok/bitops.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "PKCS7: " fmt

namespace {

struct pkcs7_parse_context {
	struct pkcs7_message *msg;
	struct pkcs7_signed_info *sinfo;
	struct pkcs7_signed_info **ppsinfo;
	struct x509_certificate *certs;
	struct x509_certificate **ppcerts;
	const u8 *data;
	enum OID last_oid;
	unsigned x509_index;
	unsigned sinfo_index;
	const void *raw_serial;
	unsigned raw_serial_size;
	unsigned raw_issuer_size;
	const void *raw_issuer;
	const void *raw_skid;
	unsigned raw_skid_size;
	bool expect_skid;
};

#define HOOK(name) int name(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
HOOK(pkcs7_note_OID);
HOOK(pkcs7_check_content_type);
HOOK(pkcs7_note_signeddata_version);
HOOK(pkcs7_note_content);
HOOK(pkcs7_note_data);
HOOK(pkcs7_extract_cert);
HOOK(pkcs7_note_certificate_list);
HOOK(pkcs7_note_signerinfo_version);
HOOK(pkcs7_sig_note_issuer);
HOOK(pkcs7_sig_note_serial);
HOOK(pkcs7_sig_note_skid);
HOOK(pkcs7_sig_note_digest_algo);
HOOK(pkcs7_sig_note_set_of_authattrs);
HOOK(pkcs7_sig_note_authenticated_attr);
HOOK(pkcs7_sig_note_pkey_algo);
HOOK(pkcs7_sig_note_signature);
HOOK(pkcs7_note_signed_info);

enum pkcs7_actions {
	ACT_pkcs7_note_OID,
	ACT_pkcs7_check_content_type,
	ACT_pkcs7_note_signeddata_version,
	ACT_pkcs7_note_content,
	ACT_pkcs7_note_data,
	ACT_pkcs7_extract_cert,
	ACT_pkcs7_note_certificate_list,
	ACT_pkcs7_note_signerinfo_version,
	ACT_pkcs7_sig_note_issuer,
	ACT_pkcs7_sig_note_serial,
	ACT_pkcs7_sig_note_skid,
	ACT_pkcs7_sig_note_digest_algo,
	ACT_pkcs7_sig_note_set_of_authattrs,
	ACT_pkcs7_sig_note_authenticated_attr,
	ACT_pkcs7_sig_note_pkey_algo,
	ACT_pkcs7_sig_note_signature,
	ACT_pkcs7_note_signed_info,
	NR__pkcs7_actions
};

const asn1_action_t pkcs7_action_table[NR__pkcs7_actions] = {
	[ACT_pkcs7_note_OID] = pkcs7_note_OID,
	[ACT_pkcs7_check_content_type] = pkcs7_check_content_type,
	[ACT_pkcs7_note_signeddata_version] = pkcs7_note_signeddata_version,
	[ACT_pkcs7_note_content] = pkcs7_note_content,
	[ACT_pkcs7_note_data] = pkcs7_note_data,
	[ACT_pkcs7_extract_cert] = pkcs7_extract_cert,
	[ACT_pkcs7_note_certificate_list] = pkcs7_note_certificate_list,
	[ACT_pkcs7_note_signerinfo_version] = pkcs7_note_signerinfo_version,
	[ACT_pkcs7_sig_note_issuer] = pkcs7_sig_note_issuer,
	[ACT_pkcs7_sig_note_serial] = pkcs7_sig_note_serial,
	[ACT_pkcs7_sig_note_skid] = pkcs7_sig_note_skid,
	[ACT_pkcs7_sig_note_digest_algo] = pkcs7_sig_note_digest_algo,
	[ACT_pkcs7_sig_note_set_of_authattrs] = pkcs7_sig_note_set_of_authattrs,
	[ACT_pkcs7_sig_note_authenticated_attr] = pkcs7_sig_note_authenticated_attr,
	[ACT_pkcs7_sig_note_pkey_algo] = pkcs7_sig_note_pkey_algo,
	[ACT_pkcs7_sig_note_signature] = pkcs7_sig_note_signature,
	[ACT_pkcs7_note_signed_info] = pkcs7_note_signed_info,
};

/* ContentInfo holding SignedData (made with scripts/asn1-assemble.py). */
const unsigned char pkcs7_machine[] = {
	/*   0 */ ASN1_OP_MATCH, 0x30,
	/*   2 */ ASN1_OP_MATCH_ACT, 0x06, _action(ACT_pkcs7_note_OID),
	/*   5 */ ASN1_OP_ACT, _action(ACT_pkcs7_check_content_type),
	/*   7 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa0, _jump_target(12),
	/*  10 */ ASN1_OP_END_SEQ,
	/*  11 */ ASN1_OP_COMPLETE,
	/*  12 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(17),
	/*  15 */ ASN1_OP_END_SEQ,
	/*  16 */ ASN1_OP_RETURN,
	/*  17 */ ASN1_OP_MATCH_ACT, 0x02, _action(ACT_pkcs7_note_signeddata_version),
	/*  20 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0x31, _jump_target(55),
	/*  23 */ ASN1_OP_COND_MATCH_JUMP_OR_SKIP, 0x30, _jump_target(55),
	/*  26 */ ASN1_OP_COND_FAIL,
	/*  27 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(67),
	/*  30 */ ASN1_OP_ACT, _action(ACT_pkcs7_note_content),
	/*  32 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa0, _jump_target(79),
	/*  35 */ ASN1_OP_COND_MATCH_JUMP_OR_SKIP, 0xa2, _jump_target(79),
	/*  38 */ ASN1_OP_ACT, _action(ACT_pkcs7_note_certificate_list),
	/*  40 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa1, _jump_target(84),
	/*  43 */ ASN1_OP_COND_MATCH_JUMP_OR_SKIP, 0xa3, _jump_target(84),
	/*  46 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0x31, _jump_target(95),
	/*  49 */ ASN1_OP_COND_MATCH_JUMP_OR_SKIP, 0x30, _jump_target(95),
	/*  52 */ ASN1_OP_COND_FAIL,
	/*  53 */ ASN1_OP_END_SEQ,
	/*  54 */ ASN1_OP_RETURN,
	/*  55 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(61),
	/*  58 */ ASN1_OP_END_SEQ_OF, _jump_target(55),
	/*  60 */ ASN1_OP_RETURN,
	/*  61 */ ASN1_OP_MATCH_ACT, 0x06, _action(ACT_pkcs7_note_OID),
	/*  64 */ ASN1_OP_MATCH_ANY_OR_SKIP,
	/*  65 */ ASN1_OP_END_SEQ,
	/*  66 */ ASN1_OP_RETURN,
	/*  67 */ ASN1_OP_MATCH_ACT, 0x06, _action(ACT_pkcs7_note_OID),
	/*  70 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa0, _jump_target(75),
	/*  73 */ ASN1_OP_END_SEQ,
	/*  74 */ ASN1_OP_RETURN,
	/*  75 */ ASN1_OP_MATCH_ANY_ACT, _action(ACT_pkcs7_note_data),
	/*  77 */ ASN1_OP_END_SEQ,
	/*  78 */ ASN1_OP_RETURN,
	/*  79 */ ASN1_OP_MATCH_ANY_ACT, _action(ACT_pkcs7_extract_cert),
	/*  81 */ ASN1_OP_END_SEQ_OF, _jump_target(79),
	/*  83 */ ASN1_OP_RETURN,
	/*  84 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(90),
	/*  87 */ ASN1_OP_END_SEQ_OF, _jump_target(84),
	/*  89 */ ASN1_OP_RETURN,
	/*  90 */ ASN1_OP_MATCH_ANY_ACT, _action(ACT_pkcs7_extract_cert),
	/*  92 */ ASN1_OP_END_SEQ_OF, _jump_target(90),
	/*  94 */ ASN1_OP_RETURN,
	/*  95 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(101),
	/*  98 */ ASN1_OP_END_SEQ_OF, _jump_target(95),
	/* 100 */ ASN1_OP_RETURN,
	/* 101 */ ASN1_OP_MATCH_ACT, 0x02, _action(ACT_pkcs7_note_signerinfo_version),
	/* 104 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0x30, _jump_target(141),
	/* 107 */ ASN1_OP_COND_MATCH_ACT_OR_SKIP, 0x80, _action(ACT_pkcs7_sig_note_skid),
	/* 110 */ ASN1_OP_COND_FAIL,
	/* 111 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(61),
	/* 114 */ ASN1_OP_ACT, _action(ACT_pkcs7_sig_note_digest_algo),
	/* 116 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa0, _jump_target(169),
	/* 119 */ ASN1_OP_MAYBE_ACT, _action(ACT_pkcs7_sig_note_set_of_authattrs),
	/* 121 */ ASN1_OP_COND_MATCH_JUMP_OR_SKIP, 0xa2, _jump_target(175),
	/* 124 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(61),
	/* 127 */ ASN1_OP_ACT, _action(ACT_pkcs7_sig_note_pkey_algo),
	/* 129 */ ASN1_OP_MATCH_ACT, 0x04, _action(ACT_pkcs7_sig_note_signature),
	/* 132 */ ASN1_OP_MATCH_JUMP_OR_SKIP, 0xa1, _jump_target(195),
	/* 135 */ ASN1_OP_COND_MATCH_JUMP_OR_SKIP, 0xa3, _jump_target(195),
	/* 138 */ ASN1_OP_END_SEQ_ACT, _action(ACT_pkcs7_note_signed_info),
	/* 140 */ ASN1_OP_RETURN,
	/* 141 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(151),
	/* 144 */ ASN1_OP_ACT, _action(ACT_pkcs7_sig_note_issuer),
	/* 146 */ ASN1_OP_MATCH_ACT, 0x02, _action(ACT_pkcs7_sig_note_serial),
	/* 149 */ ASN1_OP_END_SEQ,
	/* 150 */ ASN1_OP_RETURN,
	/* 151 */ ASN1_OP_MATCH_JUMP, 0x31, _jump_target(157),
	/* 154 */ ASN1_OP_END_SEQ_OF, _jump_target(151),
	/* 156 */ ASN1_OP_RETURN,
	/* 157 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(163),
	/* 160 */ ASN1_OP_END_SET_OF, _jump_target(157),
	/* 162 */ ASN1_OP_RETURN,
	/* 163 */ ASN1_OP_MATCH_ACT, 0x06, _action(ACT_pkcs7_note_OID),
	/* 166 */ ASN1_OP_MATCH_ANY,
	/* 167 */ ASN1_OP_END_SEQ,
	/* 168 */ ASN1_OP_RETURN,
	/* 169 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(184),
	/* 172 */ ASN1_OP_END_SET_OF, _jump_target(169),
	/* 174 */ ASN1_OP_RETURN,
	/* 175 */ ASN1_OP_MATCH, 0x30,
	/* 177 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(184),
	/* 180 */ ASN1_OP_END_SEQ_OF, _jump_target(177),
	/* 182 */ ASN1_OP_END_SEQ,
	/* 183 */ ASN1_OP_RETURN,
	/* 184 */ ASN1_OP_MATCH_ACT, 0x06, _action(ACT_pkcs7_note_OID),
	/* 187 */ ASN1_OP_MATCH, 0x31,
	/* 189 */ ASN1_OP_MATCH_ANY_ACT, _action(ACT_pkcs7_sig_note_authenticated_attr),
	/* 191 */ ASN1_OP_END_SET_OF, _jump_target(189),
	/* 193 */ ASN1_OP_END_SEQ,
	/* 194 */ ASN1_OP_RETURN,
	/* 195 */ ASN1_OP_MATCH_JUMP, 0x30, _jump_target(201),
	/* 198 */ ASN1_OP_END_SEQ_OF, _jump_target(195),
	/* 200 */ ASN1_OP_RETURN,
	/* 201 */ ASN1_OP_MATCH, 0x06,
	/* 203 */ ASN1_OP_MATCH, 0x31,
	/* 205 */ ASN1_OP_MATCH_ANY,
	/* 206 */ ASN1_OP_END_SET_OF, _jump_target(205),
	/* 208 */ ASN1_OP_END_SEQ,
	/* 209 */ ASN1_OP_RETURN,
};

const struct asn1_decoder pkcs7_decoder = {
	.machine = pkcs7_machine,
	.machlen = sizeof(pkcs7_machine),
	.actions = pkcs7_action_table,
};

void pkcs7_free_signed_info(struct pkcs7_signed_info *sinfo)
{
	if (sinfo) {
		public_key_signature_free(sinfo->sig);
		kfree(sinfo);
	}
}

void free_cert_list(struct x509_certificate *cert)
{
	while (cert) {
		struct x509_certificate *next = cert->next;
		x509_free_certificate(cert);
		cert = next;
	}
}

struct pkcs7_signed_info *pkcs7_alloc_signed_info(void)
{
	auto *sinfo = (struct pkcs7_signed_info *)kzalloc(sizeof(struct pkcs7_signed_info), GFP_KERNEL);
	if (!sinfo)
		return nullptr;
	sinfo->sig = (struct public_key_signature *)kzalloc(sizeof(struct public_key_signature), GFP_KERNEL);
	if (!sinfo->sig) {
		kfree(sinfo);
		return nullptr;
	}
	return sinfo;
}

/* Every signer or none has authenticated attributes, and there is one. */
int pkcs7_check_authattrs(struct pkcs7_message *msg)
{
	struct pkcs7_signed_info *sinfo = msg->signed_infos;
	bool want = false;

	if (!sinfo)
		goto inconsistent;
	if (sinfo->authattrs) {
		want = true;
		msg->have_authattrs = true;
	}
	for (sinfo = sinfo->next; sinfo; sinfo = sinfo->next)
		if (!!sinfo->authattrs != want)
			goto inconsistent;
	return 0;

inconsistent:
	pr_warn("Inconsistently supplied authAttrs\n");
	return -EINVAL;
}

HOOK(pkcs7_note_OID)
{
	auto *ctx = (struct pkcs7_parse_context *)context;

	ctx->last_oid = look_up_OID(value, vlen);
	if (ctx->last_oid == OID__NR) {
		char buffer[50];
		if (sprint_oid(value, vlen, buffer, sizeof(buffer)) >= 0)
			printk("PKCS7: Unknown OID: [%lu] %s\n", (unsigned long)((const u8 *)value - ctx->data), buffer);
	}
	return 0;
}

HOOK(pkcs7_check_content_type)
{
	auto *ctx = (struct pkcs7_parse_context *)context;

	if (ctx->last_oid != OID_signed_data) {
		pr_warn("Only support pkcs7_signedData type\n");
		return -EINVAL;
	}
	return 0;
}

HOOK(pkcs7_note_signeddata_version)
{
	auto *ctx = (struct pkcs7_parse_context *)context;
	const u8 *v = (const u8 *)value;

	if (vlen != 1)
		goto unsupported;
	ctx->msg->version = v[0];
	switch (v[0]) {
	case 1:	/* PKCS#7 SignedData [RFC2315 sec 9.1] / CMS ver 1 */
	case 3:	/* CMS ver 3 */
		return 0;
	default:
		goto unsupported;
	}
unsupported:
	pr_warn("Unsupported SignedData version\n");
	return -EINVAL;
}

HOOK(pkcs7_note_signerinfo_version)
{
	auto *ctx = (struct pkcs7_parse_context *)context;
	const u8 *v = (const u8 *)value;

	if (vlen != 1)
		goto unsupported;
	switch (v[0]) {
	case 1:
		/* Must identify its certificate by issuer and serial number. */
		if (ctx->msg->version != 1)
			goto version_mismatch;
		ctx->expect_skid = false;
		return 0;
	case 3:
		/* Must identify its certificate by subject key identifier. */
		if (ctx->msg->version == 1)
			goto version_mismatch;
		ctx->expect_skid = true;
		return 0;
	default:
		goto unsupported;
	}
unsupported:
	pr_warn("Unsupported SignerInfo version\n");
	return -EINVAL;
version_mismatch:
	pr_warn("SignedData-SignerInfo version mismatch\n");
	return -EBADMSG;
}

HOOK(pkcs7_sig_note_digest_algo)
{
	auto *ctx = (struct pkcs7_parse_context *)context;
	const char *algo;

	switch (ctx->last_oid) {
	case OID_md4:
		algo = "md4";
		break;
	case OID_md5:
		algo = "md5";
		break;
	case OID_sha1:
		algo = "sha1";
		break;
	case OID_sha256:
		algo = "sha256";
		break;
	case OID_sha384:
		algo = "sha384";
		break;
	case OID_sha512:
		algo = "sha512";
		break;
	case OID_sha224:
		algo = "sha224";
		break;
	case OID_gost2012Digest256:
		algo = "streebog256";
		break;
	case OID_gost2012Digest512:
		algo = "streebog512";
		break;
	case OID_sm3:
		algo = "sm3";
		break;
	default:
		printk("Unsupported digest algo: %u\n", ctx->last_oid);
		return -ENOPKG;
	}
	ctx->sinfo->sig->hash_algo = algo;
	return 0;
}

HOOK(pkcs7_sig_note_pkey_algo)
{
	auto *ctx = (struct pkcs7_parse_context *)context;
	struct public_key_signature *sig = ctx->sinfo->sig;

	switch (ctx->last_oid) {
	case OID_rsaEncryption:
		sig->pkey_algo = "rsa";
		sig->encoding = "pkcs1";
		break;
	case OID_id_ecdsa_with_sha1:
	case OID_id_ecdsa_with_sha224:
	case OID_id_ecdsa_with_sha256:
	case OID_id_ecdsa_with_sha384:
	case OID_id_ecdsa_with_sha512:
		sig->pkey_algo = "ecdsa";
		sig->encoding = "x962";
		break;
	case OID_gost2012PKey256:
	case OID_gost2012PKey512:
		sig->pkey_algo = "ecrdsa";
		sig->encoding = "raw";
		break;
	case OID_SM2_with_SM3:
		sig->pkey_algo = "sm2";
		sig->encoding = "raw";
		break;
	default:
		printk("Unsupported pkey algo: %u\n", ctx->last_oid);
		return -ENOPKG;
	}
	return 0;
}

/* A certificate of the certificates (or CRLs) field, with its own header. */
HOOK(pkcs7_extract_cert)
{
	auto *ctx = (struct pkcs7_parse_context *)context;

	if (tag != ((ASN1_UNIV << 6) | ASN1_CONS_BIT | ASN1_SEQ))
		return -EBADMSG;
	/*
	 * The decoder's length of an indefinite-length element already runs
	 * through its end-of-contents octets, so the header is all that is
	 * added: nothing is read past the element.
	 */
	struct x509_certificate *x509 = x509_cert_parse((const u8 *)value - hdrlen, vlen + hdrlen);
	if (IS_ERR(x509))
		return PTR_ERR(x509);
	x509->index = ++ctx->x509_index;
	*ctx->ppcerts = x509;
	ctx->ppcerts = &x509->next;
	return 0;
}

HOOK(pkcs7_note_certificate_list)
{
	auto *ctx = (struct pkcs7_parse_context *)context;

	*ctx->ppcerts = ctx->msg->certs;
	ctx->msg->certs = ctx->certs;
	ctx->certs = nullptr;
	ctx->ppcerts = &ctx->certs;
	return 0;
}

HOOK(pkcs7_note_content)
{
	auto *ctx = (struct pkcs7_parse_context *)context;

	if (ctx->last_oid != OID_data && ctx->last_oid != OID_msIndirectData) {
		pr_warn("Unsupported data type %d\n", ctx->last_oid);
		return -EINVAL;
	}
	ctx->msg->data_type = ctx->last_oid;
	return 0;
}

HOOK(pkcs7_note_data)
{
	auto *ctx = (struct pkcs7_parse_context *)context;

	ctx->msg->data = value;
	ctx->msg->data_len = vlen;
	ctx->msg->data_hdrlen = hdrlen;
	return 0;
}

HOOK(pkcs7_sig_note_authenticated_attr)
{
	auto *ctx = (struct pkcs7_parse_context *)context;
	struct pkcs7_signed_info *sinfo = ctx->sinfo;
	enum OID content_type;

	switch (ctx->last_oid) {
	case OID_contentType:
		if (__test_and_set_bit(sinfo_has_content_type, &sinfo->aa_set))
			goto repeated;
		content_type = look_up_OID(value, vlen);
		if (content_type != ctx->msg->data_type) {
			pr_warn("Mismatch between global data type (%d) and sinfo %u (%d)\n", ctx->msg->data_type,
				sinfo->index, content_type);
			return -EBADMSG;
		}
		return 0;
	case OID_signingTime:
		if (__test_and_set_bit(sinfo_has_signing_time, &sinfo->aa_set))
			goto repeated;
		return x509_decode_time(&sinfo->signing_time, hdrlen, tag, (const unsigned char *)value, vlen);
	case OID_messageDigest:
		if (__test_and_set_bit(sinfo_has_message_digest, &sinfo->aa_set))
			goto repeated;
		if (tag != ASN1_OTS)
			return -EBADMSG;
		sinfo->msgdigest = value;
		sinfo->msgdigest_len = (unsigned)vlen;
		return 0;
	case OID_smimeCapabilites:
		if (__test_and_set_bit(sinfo_has_smime_caps, &sinfo->aa_set))
			goto repeated;
		if (ctx->msg->data_type != OID_msIndirectData) {
			pr_warn("S/MIME Caps only allowed with Authenticode\n");
			return -EKEYREJECTED;
		}
		return 0;
	/* Microsoft SpC OID. */
	case OID_msSpOpusInfo:
		if (__test_and_set_bit(sinfo_has_ms_opus_info, &sinfo->aa_set))
			goto repeated;
		goto authenticode_check;
	case OID_msStatementType:
		if (__test_and_set_bit(sinfo_has_ms_statement_type, &sinfo->aa_set))
			goto repeated;
	authenticode_check:
		if (ctx->msg->data_type != OID_msIndirectData) {
			pr_warn("Authenticode AuthAttrs only allowed with Authenticode\n");
			return -EKEYREJECTED;
		}
		return 0;
	default:
		return 0;
	}

repeated:
	/* We permit max one item per AuthenticatedAttribute and no repeats */
	pr_warn("Repeated/multivalue AuthAttrs not permitted\n");
	return -EKEYREJECTED;
}

HOOK(pkcs7_sig_note_set_of_authattrs)
{
	auto *ctx = (struct pkcs7_parse_context *)context;
	struct pkcs7_signed_info *sinfo = ctx->sinfo;

	if (!test_bit(sinfo_has_content_type, &sinfo->aa_set) ||
	    !test_bit(sinfo_has_message_digest, &sinfo->aa_set)) {
		pr_warn("Missing required AuthAttr\n");
		return -EBADMSG;
	}
	if (ctx->msg->data_type != OID_msIndirectData && test_bit(sinfo_has_ms_opus_info, &sinfo->aa_set)) {
		pr_warn("Unexpected Authenticode AuthAttr\n");
		return -EBADMSG;
	}
	/* We need to switch the 'CONT 0' to a 'SET OF' when we digest */
	sinfo->authattrs = (const u8 *)value - (hdrlen - 1);
	sinfo->authattrs_len = (unsigned)(vlen + (hdrlen - 1));
	return 0;
}

HOOK(pkcs7_sig_note_serial)
{
	auto *ctx = (struct pkcs7_parse_context *)context;

	ctx->raw_serial = value;
	ctx->raw_serial_size = (unsigned)vlen;
	return 0;
}

/*
 * The issuer Name's contents: the same bytes a certificate's identifier is
 * made of, so that the signer's identifier can match it.
 */
HOOK(pkcs7_sig_note_issuer)
{
	auto *ctx = (struct pkcs7_parse_context *)context;

	ctx->raw_issuer = value;
	ctx->raw_issuer_size = (unsigned)vlen;
	return 0;
}

HOOK(pkcs7_sig_note_skid)
{
	auto *ctx = (struct pkcs7_parse_context *)context;

	ctx->raw_skid = value;
	ctx->raw_skid_size = (unsigned)vlen;
	return 0;
}

HOOK(pkcs7_sig_note_signature)
{
	auto *ctx = (struct pkcs7_parse_context *)context;

	ctx->sinfo->sig->s = (u8 *)kmemdup(value, vlen ? vlen : 1, GFP_KERNEL);
	if (!ctx->sinfo->sig->s)
		return -ENOMEM;
	ctx->sinfo->sig->s_size = (u32)vlen;
	return 0;
}

HOOK(pkcs7_note_signed_info)
{
	auto *ctx = (struct pkcs7_parse_context *)context;
	struct pkcs7_signed_info *sinfo = ctx->sinfo;
	struct asymmetric_key_id *kid;

	if (ctx->msg->data_type == OID_msIndirectData && !sinfo->authattrs) {
		pr_warn("Authenticode requires AuthAttrs\n");
		return -EBADMSG;
	}
	/* Generate cert issuer + serial number key ID */
	if (!ctx->expect_skid)
		kid = asymmetric_key_generate_id(ctx->raw_serial, ctx->raw_serial_size, ctx->raw_issuer,
						 ctx->raw_issuer_size);
	else
		kid = asymmetric_key_generate_id(ctx->raw_skid, ctx->raw_skid_size, "", 0);
	if (IS_ERR(kid))
		return PTR_ERR(kid);
	sinfo->sig->auth_ids[0] = kid;
	sinfo->index = ++ctx->sinfo_index;
	*ctx->ppsinfo = sinfo;
	ctx->ppsinfo = &sinfo->next;
	ctx->sinfo = pkcs7_alloc_signed_info();
	if (!ctx->sinfo)
		return -ENOMEM;
	return 0;
}

} // namespace

void pkcs7_free_message(struct pkcs7_message *pkcs7)
{
	if (!pkcs7)
		return;
	free_cert_list(pkcs7->certs);
	free_cert_list(pkcs7->crl);
	while (pkcs7->signed_infos) {
		struct pkcs7_signed_info *sinfo = pkcs7->signed_infos;
		pkcs7->signed_infos = sinfo->next;
		pkcs7_free_signed_info(sinfo);
	}
	kfree(pkcs7);
}

struct pkcs7_message *pkcs7_parse_message(const void *data, size_t datalen)
{
	struct pkcs7_message *msg;
	long ret = -ENOMEM;

	auto *ctx = (struct pkcs7_parse_context *)kzalloc(sizeof(struct pkcs7_parse_context), GFP_KERNEL);
	if (!ctx)
		return (struct pkcs7_message *)ERR_PTR(-ENOMEM);
	ctx->msg = msg = (struct pkcs7_message *)kzalloc(sizeof(struct pkcs7_message), GFP_KERNEL);
	if (!ctx->msg)
		goto out_no_msg;
	ctx->sinfo = pkcs7_alloc_signed_info();
	if (!ctx->sinfo)
		goto out_no_sinfo;

	ctx->data = (const u8 *)data;
	ctx->ppcerts = &ctx->certs;
	ctx->ppsinfo = &ctx->msg->signed_infos;

	/* Attempt to decode the signature */
	ret = asn1_ber_decoder(&pkcs7_decoder, ctx, (const unsigned char *)data, datalen);
	if (ret < 0)
		goto out;
	ret = pkcs7_check_authattrs(ctx->msg);
	if (ret < 0)
		goto out;
	msg = ctx->msg;
	ctx->msg = nullptr;

out:
	free_cert_list(ctx->certs);
	pkcs7_free_signed_info(ctx->sinfo);
out_no_sinfo:
	pkcs7_free_message(ctx->msg);
out_no_msg:
	kfree(ctx);
	return ret < 0 ? (struct pkcs7_message *)ERR_PTR(ret) : msg;
}

int pkcs7_get_content_data(const struct pkcs7_message *pkcs7, const void **_data, size_t *_data_len,
			   size_t *_headerlen)
{
	if (!pkcs7->data)
		return -ENODATA;
	*_data = pkcs7->data;
	*_data_len = pkcs7->data_len;
	if (_headerlen)
		*_headerlen = pkcs7->data_hdrlen;
	return 0;
}
