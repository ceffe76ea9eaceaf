/*
 * Authenticode image signatures: the PE/COFF headers and certificate
 * table, the WIN_CERTIFICATE wrapper, the signed SpcIndirectDataContent,
 * and the image digest over everything but the checksum and the
 * certificate table, with the sections in canonical order. Every range an
 * image states is checked against its length before anything is hashed.
 */
#include <crypto/hash.h>
#include <crypto/pefile.h>
#include <vatok/asn1_ber_bytecode.h>
#include <vatok/asn1_decoder.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/oid_registry.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>

#undef pr_fmt
#define pr_fmt(fmt) "PEFILE: " fmt

namespace {

constexpr unsigned MZ_MAGIC = 0x5a4d;
constexpr unsigned PE_MAGIC = 0x00004550;
constexpr unsigned PE_OPT_MAGIC_PE32 = 0x010b;
constexpr unsigned PE_OPT_MAGIC_PE32PLUS = 0x020b;
constexpr unsigned MZ_HDR_SIZE = 64, PE_HDR_SIZE = 24, PE32_OPT_SIZE = 96, PE32PLUS_OPT_SIZE = 112;
constexpr unsigned DATA_DIRENT_SIZE = 8, SECTION_HDR_SIZE = 40, CERT_DIRENT = 4;
constexpr unsigned WIN_CERT_REVISION_2_0 = 0x0200, WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002;

/* x and s lie within the image from base. */
bool in_image(u64 x, u64 s, u64 base, u64 len)
{
	return x >= base && s < len && x <= len - s;
}

u16 le16(const u8 *p)
{
	return get_unaligned_le16(p);
}

u32 le32(const u8 *p)
{
	return get_unaligned_le32(p);
}

void read_section(const u8 *p, struct pefile_section *s)
{
	memcpy(s->name, p, 8);
	s->virtual_size = le32(p + 8);
	s->virtual_address = le32(p + 12);
	s->data_size = le32(p + 16);
	s->data_addr = le32(p + 20);
}

int section_cmp(const struct pefile_section *a, const struct pefile_section *b)
{
	if (a->data_addr != b->data_addr)
		return a->data_addr > b->data_addr ? 1 : -1;
	if (a->virtual_address != b->virtual_address)
		return a->virtual_address > b->virtual_address ? 1 : -1;
	int rc = strncmp(a->name, b->name, 8);
	if (rc)
		return rc;
	if (a->virtual_size != b->virtual_size)
		return a->virtual_size > b->virtual_size ? 1 : -1;
	if (a->data_size != b->data_size)
		return a->data_size > b->data_size ? 1 : -1;
	return 0;
}

int mscode_note_content_type(void *, size_t, unsigned char, const void *, size_t);
int mscode_note_digest_algo(void *, size_t, unsigned char, const void *, size_t);
int mscode_note_digest(void *, size_t, unsigned char, const void *, size_t);

enum mscode_actions {
	ACT_mscode_note_content_type,
	ACT_mscode_note_digest,
	ACT_mscode_note_digest_algo,
	NR__mscode_actions
};

const asn1_action_t mscode_action_table[NR__mscode_actions] = {
	[ACT_mscode_note_content_type] = mscode_note_content_type,
	[ACT_mscode_note_digest] = mscode_note_digest,
	[ACT_mscode_note_digest_algo] = mscode_note_digest_algo,
};

/* SpcIndirectDataContent ::= SEQUENCE { SEQUENCE { OID, ANY OPTIONAL }, DigestInfo } */
const unsigned char mscode_machine[] = {
	/*   0 */ ASN1_OP_MATCH, 0x30,
	/*   2 */ ASN1_OP_MATCH, 0x30,
	/*   4 */ ASN1_OP_MATCH_ACT, 0x06, _action(ACT_mscode_note_content_type),
	/*   7 */ ASN1_OP_MATCH_ANY_OR_SKIP,
	/*   8 */ ASN1_OP_END_SEQ,
	/*   9 */ ASN1_OP_MATCH, 0x30,
	/*  11 */ ASN1_OP_MATCH, 0x30,
	/*  13 */ ASN1_OP_MATCH_ACT, 0x06, _action(ACT_mscode_note_digest_algo),
	/*  16 */ ASN1_OP_MATCH_ANY_OR_SKIP,
	/*  17 */ ASN1_OP_END_SEQ,
	/*  18 */ ASN1_OP_MATCH_ACT, 0x04, _action(ACT_mscode_note_digest),
	/*  21 */ ASN1_OP_END_SEQ,
	/*  22 */ ASN1_OP_END_SEQ,
	/*  23 */ ASN1_OP_COMPLETE,
};

const struct asn1_decoder mscode_decoder = {
	.machine = mscode_machine,
	.machlen = sizeof(mscode_machine),
	.actions = mscode_action_table,
};

int mscode_note_content_type(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	enum OID oid = look_up_OID(value, vlen);

	if (oid == OID__NR) {
		char buffer[50];
		if (sprint_oid(value, vlen, buffer, sizeof(buffer)) < 0)
			buffer[0] = 0;
		pr_err("MSCODE: Unknown OID: %s\n", buffer);
		return -EBADMSG;
	}
	/* One signing tool puts the key purpose where the content type belongs. */
	if (oid != OID_msPeImageDataObjId && oid != OID_msIndividualSPKeyPurpose) {
		pr_err("MSCODE: Unexpected content type OID %u\n", oid);
		return -EBADMSG;
	}
	return 0;
}

int mscode_note_digest_algo(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct pefile_context *)context;
	enum OID oid = look_up_OID(value, vlen);

	switch (oid) {
	case OID_md4:
		ctx->digest_algo = "md4";
		return 0;
	case OID_md5:
		ctx->digest_algo = "md5";
		return 0;
	case OID_sha1:
		ctx->digest_algo = "sha1";
		return 0;
	case OID_sha256:
		ctx->digest_algo = "sha256";
		return 0;
	case OID_sha384:
		ctx->digest_algo = "sha384";
		return 0;
	case OID_sha512:
		ctx->digest_algo = "sha512";
		return 0;
	case OID_sha224:
		ctx->digest_algo = "sha224";
		return 0;
	case OID__NR: {
		char buffer[50];
		if (sprint_oid(value, vlen, buffer, sizeof(buffer)) < 0)
			buffer[0] = 0;
		pr_err("MSCODE: Unknown OID: %s\n", buffer);
		return -EBADMSG;
	}
	default:
		pr_err("MSCODE: Unsupported content type: %u\n", oid);
		return -ENOPKG;
	}
}

int mscode_note_digest(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen)
{
	auto *ctx = (struct pefile_context *)context;

	kfree_sensitive(ctx->digest);
	ctx->digest = kmemdup(value, vlen ? vlen : 1, GFP_KERNEL);
	if (!ctx->digest)
		return -ENOMEM;
	ctx->digest_len = (unsigned)vlen;
	return 0;
}

} // namespace

int mscode_parse(void *_ctx, const void *content_data, size_t data_len, size_t asn1hdrlen)
{
	return asn1_ber_decoder(&mscode_decoder, _ctx, (const unsigned char *)content_data - asn1hdrlen,
				data_len + asn1hdrlen);
}

int pefile_parse_binary(const void *pebuf, unsigned int pelen, struct pefile_context *ctx)
{
	const u8 *p = (const u8 *)pebuf;
	unsigned pe_off, opt_off, opt_size, cursor;

	if (!in_image(0, MZ_HDR_SIZE, 0, pelen) || le16(p) != MZ_MAGIC)
		return -ELIBBAD;
	pe_off = le32(p + 60);
	if (!in_image(pe_off, PE_HDR_SIZE, MZ_HDR_SIZE, pelen) || le32(p + pe_off) != PE_MAGIC)
		return -ELIBBAD;
	ctx->n_sections = le16(p + pe_off + 6);

	opt_off = pe_off + PE_HDR_SIZE;
	if (!in_image(opt_off, 2, 0, pelen))
		return -ELIBBAD;
	switch (le16(p + opt_off)) {
	case PE_OPT_MAGIC_PE32:
		opt_size = PE32_OPT_SIZE;
		if (!in_image(opt_off, opt_size, 0, pelen))
			return -ELIBBAD;
		ctx->n_data_dirents = le32(p + opt_off + 92);
		break;
	case PE_OPT_MAGIC_PE32PLUS:
		opt_size = PE32PLUS_OPT_SIZE;
		if (!in_image(opt_off, opt_size, 0, pelen))
			return -ELIBBAD;
		ctx->n_data_dirents = le32(p + opt_off + 108);
		break;
	default:
		pr_warn("Unknown PEOPT magic = %04hx\n", le16(p + opt_off));
		return -ELIBBAD;
	}
	ctx->image_checksum_offset = opt_off + 64;
	ctx->header_size = le32(p + opt_off + 60);

	cursor = opt_off + opt_size;
	if (cursor >= ctx->header_size || ctx->header_size >= pelen)
		return -ELIBBAD;
	if (ctx->n_data_dirents > (ctx->header_size - cursor) / DATA_DIRENT_SIZE)
		return -ELIBBAD;
	if (ctx->n_data_dirents <= CERT_DIRENT)
		goto unsigned_image;

	ctx->cert_dirent_offset = cursor + CERT_DIRENT * DATA_DIRENT_SIZE;
	ctx->sig_offset = le32(p + ctx->cert_dirent_offset);
	ctx->certs_size = le32(p + ctx->cert_dirent_offset + 4);
	if (!ctx->sig_offset || !ctx->certs_size)
		goto unsigned_image;
	if (!in_image(ctx->sig_offset, ctx->certs_size, ctx->header_size, pelen))
		return -ELIBBAD;
	ctx->sig_len = ctx->certs_size;

	cursor += ctx->n_data_dirents * DATA_DIRENT_SIZE;
	if ((u64)ctx->n_sections * SECTION_HDR_SIZE > ctx->header_size - cursor)
		return -ELIBBAD;
	ctx->secs = p + cursor;
	return 0;

unsigned_image:
	pr_warn("Unsigned PE binary\n");
	return -ENODATA;
}

int pefile_strip_sig_wrapper(const void *pebuf, struct pefile_context *ctx)
{
	const u8 *w = (const u8 *)pebuf + ctx->sig_offset;
	unsigned length, len;

	if (ctx->sig_len < 8) {
		pr_warn("Signature wrapper too short\n");
		return -ELIBBAD;
	}
	length = le32(w);
	if (length > ctx->sig_len) {
		pr_warn("Signature wrapper bigger than sig len (%x > %x)\n", ctx->sig_len, length);
		return -ELIBBAD;
	}
	if (le16(w + 4) != WIN_CERT_REVISION_2_0) {
		pr_warn("Signature is not revision 2.0\n");
		return -ENOTSUPP;
	}
	if (le16(w + 6) != WIN_CERT_TYPE_PKCS_SIGNED_DATA) {
		pr_warn("Signature certificate type is not PKCS\n");
		return -ENOTSUPP;
	}
	/* It looks like the pkcs signature length in wrapper->length and the size obtained from the data dir entries, which lists the total size of certificate table, are both aligned to an octaword boundary, so we may have to deal with some padding. */
	if (length < 8) {
		pr_warn("Signature wrapper too short\n");
		return -ELIBBAD;
	}
	ctx->sig_len = length - 8;
	ctx->sig_offset += 8;
	if (ctx->sig_len < 4) {
		pr_warn("Signature data missing\n");
		return -EKEYREJECTED;
	}

	/* What's left should be a PKCS#7 cert */
	const u8 *pkcs7 = (const u8 *)pebuf + ctx->sig_offset;
	if (pkcs7[0] != 0x30)
		goto not_pkcs7;
	switch (pkcs7[1]) {
	case 0 ... 0x7f:
		len = pkcs7[1] + 2;
		break;
	case 0x80:
		return 0;
	case 0x81:
		len = pkcs7[2] + 3;
		break;
	case 0x82:
		len = ((pkcs7[2] << 8) | pkcs7[3]) + 4;
		break;
	default:
		return -EMSGSIZE;
	}
	if (len > ctx->sig_len)
		goto not_pkcs7;
	ctx->sig_len = len;
	return 0;

not_pkcs7:
	pr_warn("Signature data not PKCS#7\n");
	return -ELIBBAD;
}

int pefile_digest_pe(const void *pebuf, unsigned int pelen, struct pefile_context *ctx)
{
	const u8 *p = (const u8 *)pebuf;
	struct crypto_shash *tfm;
	struct pefile_section *canon = nullptr;
	u64 hashed = ctx->header_size;
	unsigned n = 0;
	int ret;

	/*
	 * Check every range the image states before hashing: each section's
	 * raw data, and the trailing span less the certificate table, must lie
	 * within the image.
	 */
	if (ctx->n_sections) {
		canon = (struct pefile_section *)kmalloc_array(ctx->n_sections, sizeof(*canon), GFP_KERNEL);
		if (!canon)
			return -ENOMEM;
	}
	for (unsigned loop = 0; loop < ctx->n_sections; loop++) {
		struct pefile_section s;

		read_section(ctx->secs + loop * SECTION_HDR_SIZE, &s);
		if (s.data_size && (u64)s.data_addr + s.data_size > pelen) {
			ret = -ELIBBAD;
			goto out_canon;
		}
		/* Insertion sort, stable: before the first placed section that compares greater. */
		unsigned i = 0;
		while (i < n && section_cmp(&canon[i], &s) <= 0)
			i++;
		memmove(&canon[i + 1], &canon[i], (n - i) * sizeof(*canon));
		canon[i] = s;
		n++;
		hashed += s.data_size;
	}
	if (pelen > hashed && hashed + ctx->certs_size > pelen) {
		ret = -ELIBBAD;
		goto out_canon;
	}

	tfm = crypto_alloc_shash(ctx->digest_algo, 0, 0);
	if (IS_ERR(tfm)) {
		ret = (PTR_ERR(tfm) == -ENOENT) ? -ENOPKG : PTR_ERR(tfm);
		goto out_canon;
	}
	if (crypto_shash_digestsize(tfm) != ctx->digest_len) {
		pr_warn("Digest size mismatch (%zx != %x)\n", (size_t)crypto_shash_digestsize(tfm), ctx->digest_len);
		ret = -EBADMSG;
		goto out_tfm;
	}
	{
		SHASH_DESC_ON_STACK(desc, tfm);
		u8 result[HASH_MAX_DIGESTSIZE];

		desc->tfm = tfm;
		ret = crypto_shash_init(desc);
		if (ret < 0)
			goto out_desc;
		/* The headers, less the checksum and the certificate-table entry. */
		ret = crypto_shash_update(desc, p, ctx->image_checksum_offset);
		if (!ret)
			ret = crypto_shash_update(desc, p + ctx->image_checksum_offset + 4,
						  ctx->cert_dirent_offset - ctx->image_checksum_offset - 4);
		if (!ret)
			ret = crypto_shash_update(desc, p + ctx->cert_dirent_offset + DATA_DIRENT_SIZE,
						  ctx->header_size - ctx->cert_dirent_offset - DATA_DIRENT_SIZE);
		for (unsigned i = 0; !ret && i < n; i++)
			if (canon[i].data_size)
				ret = crypto_shash_update(desc, p + canon[i].data_addr, canon[i].data_size);
		if (!ret && pelen > hashed)
			ret = crypto_shash_update(desc, p + hashed, (unsigned)(pelen - hashed - ctx->certs_size));
		if (!ret)
			ret = crypto_shash_final(desc, result);
		if (!ret && memcmp(result, ctx->digest, ctx->digest_len) != 0) {
			pr_warn("Digest mismatch\n");
			ret = -EKEYREJECTED;
		}
	out_desc:
		shash_desc_zero(desc);
	}
out_tfm:
	crypto_free_shash(tfm);
out_canon:
	kfree(canon);
	return ret;
}

int pefile_find_section(const char *name, const void *pebuf, unsigned int pelen, const void **start,
			unsigned int *len)
{
	struct pefile_context ctx = {};
	int ret = pefile_parse_binary(pebuf, pelen, &ctx);

	if (ret < 0)
		return ret;
	for (unsigned i = 0; i < ctx.n_sections; i++) {
		struct pefile_section s;

		read_section(ctx.secs + i * SECTION_HDR_SIZE, &s);
		if (strncmp(s.name, name, 8) != 0)
			continue;
		/* The section handed out must lie within the image. */
		if ((u64)s.data_addr + s.data_size > pelen)
			return -ELIBBAD;
		*start = (const u8 *)pebuf + s.data_addr;
		*len = s.data_size;
		return 0;
	}
	return -ENODATA;
}
