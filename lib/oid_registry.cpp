/*
 * The OID registry. The tables are built by the compiler from the dotted
 * forms below: the concatenated content octets in enumeration order, their
 * offsets, and a search table sorted by a one-byte hash, then by encoded
 * length, then by the octets compared from the last one back (OIDs differ
 * most at their tails).
 */
#include <vatok/asn1.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/oid_registry.h>
#include <vatok/sprintf.h>

namespace {

constexpr const char *oid_dotted[OID__NR] = {
	[OID_id_dsa_with_sha1] = "1.2.840.10030.4.3",
	[OID_id_dsa] = "1.2.840.10040.4.1",
	[OID_id_ecPublicKey] = "1.2.840.10045.2.1",
	[OID_id_prime192v1] = "1.2.840.10045.3.1.1",
	[OID_id_prime256v1] = "1.2.840.10045.3.1.7",
	[OID_id_ecdsa_with_sha1] = "1.2.840.10045.4.1",
	[OID_id_ecdsa_with_sha224] = "1.2.840.10045.4.3.1",
	[OID_id_ecdsa_with_sha256] = "1.2.840.10045.4.3.2",
	[OID_id_ecdsa_with_sha384] = "1.2.840.10045.4.3.3",
	[OID_id_ecdsa_with_sha512] = "1.2.840.10045.4.3.4",
	[OID_rsaEncryption] = "1.2.840.113549.1.1.1",
	[OID_md2WithRSAEncryption] = "1.2.840.113549.1.1.2",
	[OID_md3WithRSAEncryption] = "1.2.840.113549.1.1.3",
	[OID_md4WithRSAEncryption] = "1.2.840.113549.1.1.4",
	[OID_sha1WithRSAEncryption] = "1.2.840.113549.1.1.5",
	[OID_sha256WithRSAEncryption] = "1.2.840.113549.1.1.11",
	[OID_sha384WithRSAEncryption] = "1.2.840.113549.1.1.12",
	[OID_sha512WithRSAEncryption] = "1.2.840.113549.1.1.13",
	[OID_sha224WithRSAEncryption] = "1.2.840.113549.1.1.14",
	[OID_data] = "1.2.840.113549.1.7.1",
	[OID_signed_data] = "1.2.840.113549.1.7.2",
	[OID_email_address] = "1.2.840.113549.1.9.1",
	[OID_contentType] = "1.2.840.113549.1.9.3",
	[OID_messageDigest] = "1.2.840.113549.1.9.4",
	[OID_signingTime] = "1.2.840.113549.1.9.5",
	[OID_smimeCapabilites] = "1.2.840.113549.1.9.15",
	[OID_smimeAuthenticatedAttrs] = "1.2.840.113549.1.9.16.2.11",
	[OID_md2] = "1.2.840.113549.2.2",
	[OID_md4] = "1.2.840.113549.2.4",
	[OID_md5] = "1.2.840.113549.2.5",
	[OID_mskrb5] = "1.2.840.48018.1.2.2",
	[OID_krb5] = "1.2.840.113554.1.2.2",
	[OID_krb5u2u] = "1.2.840.113554.1.2.2.3",
	[OID_msIndirectData] = "1.3.6.1.4.1.311.2.1.4",
	[OID_msStatementType] = "1.3.6.1.4.1.311.2.1.11",
	[OID_msSpOpusInfo] = "1.3.6.1.4.1.311.2.1.12",
	[OID_msPeImageDataObjId] = "1.3.6.1.4.1.311.2.1.15",
	[OID_msIndividualSPKeyPurpose] = "1.3.6.1.4.1.311.2.1.21",
	[OID_msOutlookExpress] = "1.3.6.1.4.1.311.16.4",
	[OID_ntlmssp] = "1.3.6.1.4.1.311.2.2.10",
	[OID_spnego] = "1.3.6.1.5.5.2",
	[OID_IAKerb] = "1.3.6.1.5.2.5",
	[OID_PKU2U] = "1.3.5.1.5.2.7",
	[OID_Scram] = "1.3.6.1.5.5.14",
	[OID_certAuthInfoAccess] = "1.3.6.1.5.5.7.1.1",
	[OID_sha1] = "1.3.14.3.2.26",
	[OID_id_ansip384r1] = "1.3.132.0.34",
	[OID_sha256] = "2.16.840.1.101.3.4.2.1",
	[OID_sha384] = "2.16.840.1.101.3.4.2.2",
	[OID_sha512] = "2.16.840.1.101.3.4.2.3",
	[OID_sha224] = "2.16.840.1.101.3.4.2.4",
	[OID_commonName] = "2.5.4.3",
	[OID_surname] = "2.5.4.4",
	[OID_countryName] = "2.5.4.6",
	[OID_locality] = "2.5.4.7",
	[OID_stateOrProvinceName] = "2.5.4.8",
	[OID_organizationName] = "2.5.4.10",
	[OID_organizationUnitName] = "2.5.4.11",
	[OID_title] = "2.5.4.12",
	[OID_description] = "2.5.4.13",
	[OID_name] = "2.5.4.41",
	[OID_givenName] = "2.5.4.42",
	[OID_initials] = "2.5.4.43",
	[OID_generationalQualifier] = "2.5.4.44",
	[OID_subjectKeyIdentifier] = "2.5.29.14",
	[OID_keyUsage] = "2.5.29.15",
	[OID_subjectAltName] = "2.5.29.17",
	[OID_issuerAltName] = "2.5.29.18",
	[OID_basicConstraints] = "2.5.29.19",
	[OID_crlDistributionPoints] = "2.5.29.31",
	[OID_certPolicies] = "2.5.29.32",
	[OID_authorityKeyIdentifier] = "2.5.29.35",
	[OID_extKeyUsage] = "2.5.29.37",
	[OID_NetlogonMechanism] = "1.2.752.43.14.2",
	[OID_appleLocalKdcSupported] = "1.2.752.43.14.3",
	[OID_gostCPSignA] = "1.2.643.2.2.35.1",
	[OID_gostCPSignB] = "1.2.643.2.2.35.2",
	[OID_gostCPSignC] = "1.2.643.2.2.35.3",
	[OID_gost2012PKey256] = "1.2.643.7.1.1.1.1",
	[OID_gost2012PKey512] = "1.2.643.7.1.1.1.2",
	[OID_gost2012Digest256] = "1.2.643.7.1.1.2.2",
	[OID_gost2012Digest512] = "1.2.643.7.1.1.2.3",
	[OID_gost2012Signature256] = "1.2.643.7.1.1.3.2",
	[OID_gost2012Signature512] = "1.2.643.7.1.1.3.3",
	[OID_gostTC26Sign256A] = "1.2.643.7.1.2.1.1.1",
	[OID_gostTC26Sign256B] = "1.2.643.7.1.2.1.1.2",
	[OID_gostTC26Sign256C] = "1.2.643.7.1.2.1.1.3",
	[OID_gostTC26Sign256D] = "1.2.643.7.1.2.1.1.4",
	[OID_gostTC26Sign512A] = "1.2.643.7.1.2.1.2.1",
	[OID_gostTC26Sign512B] = "1.2.643.7.1.2.1.2.2",
	[OID_gostTC26Sign512C] = "1.2.643.7.1.2.1.2.3",
	[OID_sm2] = "1.2.156.10197.1.301",
	[OID_sm3] = "1.2.156.10197.1.401",
	[OID_SM2_with_SM3] = "1.2.156.10197.1.501",
	[OID_sm3WithRSAEncryption] = "1.2.156.10197.1.504",
	[OID_TPMLoadableKey] = "2.23.133.10.1.3",
	[OID_TPMImportableKey] = "2.23.133.10.1.4",
	[OID_TPMSealedData] = "2.23.133.10.1.5",
};

constexpr unsigned long parse_arc(const char *&s)
{
	unsigned long v = 0;

	while (*s >= '0' && *s <= '9')
		v = v * 10 + (*s++ - '0');
	if (*s == '.')
		s++;
	return v;
}

/* Content octets of a dotted OID into out; returns their number. */
constexpr size_t encode_oid(const char *s, unsigned char *out)
{
	size_t n = 0;
	unsigned long first = parse_arc(s);
	unsigned long second = parse_arc(s);

	out[n++] = (unsigned char)(first * 40 + second);
	while (*s) {
		unsigned long arc = parse_arc(s);
		unsigned char groups[10];
		int g = 0;

		do {
			groups[g++] = arc & 0x7f;
			arc >>= 7;
		} while (arc);
		while (g > 1)
			out[n++] = groups[--g] | 0x80;
		out[n++] = groups[0];
	}
	return n;
}

constexpr size_t oid_data_size()
{
	unsigned char buf[32] = {};
	size_t total = 0;

	for (const char *d : oid_dotted)
		total += encode_oid(d, buf);
	return total;
}

constexpr size_t OID_DATA_SIZE = oid_data_size();
static_assert(OID_DATA_SIZE == 690, "the registry's encoded size");

struct oid_tables {
	unsigned char data[OID_DATA_SIZE];
	unsigned short index[OID__NR + 1];
	struct {
		unsigned char hash;
		unsigned char oid;
	} search[OID__NR];
};

constexpr unsigned int oid_hash(const unsigned char *octets, size_t datasize)
{
	unsigned int hash = datasize - 1;

	for (size_t i = 0; i < datasize; i++)
		hash += octets[i] * 33;
	hash = (hash >> 24) ^ (hash >> 16) ^ (hash >> 8) ^ hash;
	return hash & 0xff;
}

/* The search order: negative when OID a sorts before OID b. */
constexpr int search_cmp(const oid_tables &t, unsigned int a, unsigned int b)
{
	unsigned int ha = oid_hash(t.data + t.index[a], t.index[a + 1] - t.index[a]);
	unsigned int hb = oid_hash(t.data + t.index[b], t.index[b + 1] - t.index[b]);
	int la = t.index[a + 1] - t.index[a], lb = t.index[b + 1] - t.index[b];

	if (ha != hb)
		return ha < hb ? -1 : 1;
	if (la != lb)
		return la < lb ? -1 : 1;
	for (int i = la - 1; i >= 0; i--) {
		unsigned char x = t.data[t.index[a] + i], y = t.data[t.index[b] + i];
		if (x != y)
			return x < y ? -1 : 1;
	}
	return 0;
}

constexpr oid_tables build_tables()
{
	oid_tables t{};
	size_t off = 0;

	for (unsigned int i = 0; i < OID__NR; i++) {
		t.index[i] = off;
		off += encode_oid(oid_dotted[i], t.data + off);
	}
	t.index[OID__NR] = off;

	unsigned int order[OID__NR] = {};
	for (unsigned int i = 0; i < OID__NR; i++)
		order[i] = i;
	for (unsigned int i = 1; i < OID__NR; i++) {
		unsigned int v = order[i], j = i;
		for (; j > 0 && search_cmp(t, order[j - 1], v) > 0; j--)
			order[j] = order[j - 1];
		order[j] = v;
	}
	for (unsigned int i = 0; i < OID__NR; i++) {
		unsigned int o = order[i];
		t.search[i].hash = oid_hash(t.data + t.index[o], t.index[o + 1] - t.index[o]);
		t.search[i].oid = o;
	}
	return t;
}

constexpr oid_tables tables = build_tables();
const unsigned char *const oid_data = tables.data;
const unsigned short *const oid_index = tables.index;

static_assert(tables.index[OID_commonName + 1] - tables.index[OID_commonName] == 3, "2.5.4.3");
static_assert(tables.data[tables.index[OID_commonName]] == 0x55, "2.5 is 85");

} // namespace

enum OID look_up_OID(const void *data, size_t datasize)
{
	const unsigned char *octets = static_cast<const unsigned char *>(data);
	enum OID oid;
	unsigned char xhash;
	unsigned int i, j, k, hash;
	size_t len;

	hash = oid_hash(octets, datasize);

	/* Binary search the OID registry. OIDs are stored in ascending order of hash. */
	i = 0;
	k = OID__NR;
	while (i < k) {
		j = (i + k) / 2;

		xhash = tables.search[j].hash;
		if (xhash > hash) {
			k = j;
			continue;
		}
		if (xhash < hash) {
			i = j + 1;
			continue;
		}

		oid = (enum OID)tables.search[j].oid;
		len = oid_index[oid + 1] - oid_index[oid];
		if (len > datasize) {
			k = j;
			continue;
		}
		if (len < datasize) {
			i = j + 1;
			continue;
		}

		/* Variation is most likely to be at the tail end of the OID, so compare from there. */
		while (len > 0) {
			unsigned char a = oid_data[oid_index[oid] + --len];
			unsigned char b = octets[len];

			if (a > b) {
				k = j;
				goto next;
			}
			if (a < b) {
				i = j + 1;
				goto next;
			}
		}
		return oid;
	next:;
	}

	return OID__NR;
}

int parse_OID(const void *data, size_t datasize, enum OID *oid)
{
	const unsigned char *v = static_cast<const unsigned char *>(data);

	/* A short-form tag and length, and at least one content octet. */
	if (datasize < 3 || v[0] != ASN1_OID || v[1] != datasize - 2)
		return -EBADMSG;

	*oid = look_up_OID(v + 2, datasize - 2);
	return 0;
}

int sprint_oid(const void *data, size_t datasize, char *buffer, size_t bufsize)
{
	const unsigned char *v = static_cast<const unsigned char *>(data), *end = v + datasize;
	unsigned long num;
	unsigned char n;
	size_t ret;
	int count;

	if (v >= end)
		goto bad;

	n = *v++;
	ret = count = snprintf(buffer, bufsize, "%u.%u", n / 40, n % 40);
	if (count >= (int)bufsize)
		return -ENOBUFS;
	buffer += count;
	bufsize -= count;

	while (v < end) {
		n = *v++;
		if (!(n & 0x80)) {
			num = n;
		} else {
			num = n & 0x7f;
			do {
				if (v >= end)
					goto bad;
				n = *v++;
				num <<= 7;
				num |= n & 0x7f;
			} while (n & 0x80);
		}
		ret += count = snprintf(buffer, bufsize, ".%lu", num);
		if (count >= (int)bufsize)
			return -ENOBUFS;
		buffer += count;
		bufsize -= count;
	}

	return ret;

bad:
	snprintf(buffer, bufsize, "(bad)");
	return -EBADMSG;
}

int sprint_OID(enum OID oid, char *buffer, size_t bufsize)
{
	int ret;

	BUG_ON(oid >= OID__NR);

	ret = sprint_oid(oid_data + oid_index[oid], oid_index[oid + 1] - oid_index[oid], buffer, bufsize);
	BUG_ON(ret == -EBADMSG);
	return ret;
}
