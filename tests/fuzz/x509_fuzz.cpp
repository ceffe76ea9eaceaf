/*
 * The X.509 parser on arbitrary bytes, from a heap block of exactly the
 * input's size: a parse either fails with a negative error or yields a
 * certificate whose raw spans all lie inside the input. A certificate that
 * parses is also made into key material by the "x509" key parser, whose
 * preparation must be complete and free cleanly.
 */
#include <crypto/x509_parser.h>
#include <keys/asymmetric-parser.h>
#include <keys/asymmetric-type.h>
#include <vatok/err.h>
#include <vatok/key.h>

#include "signature_fuzz.h"

namespace {

bool inside(const void *p, size_t n, const u8 *base, size_t len)
{
	if (!p)
		return n == 0;
	const u8 *b = static_cast<const u8 *>(p);
	return b >= base && n <= len && (size_t)(b - base) <= len - n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::unique_ptr<u8[]> buf(new u8[size ? size : 1]);
	if (size)
		std::copy_n(data, size, buf.get());

	struct x509_certificate *cert = x509_cert_parse(buf.get(), size);
	if (IS_ERR(cert)) {
		if (PTR_ERR(cert) >= 0)
			fuzz::fail("x509: error pointer that is no error");
		return 0;
	}
	const u8 *b = buf.get();
	if (!inside(cert->tbs, cert->tbs_size, b, size) || !inside(cert->raw_serial, cert->raw_serial_size, b, size) ||
	    !inside(cert->raw_issuer, cert->raw_issuer_size, b, size) ||
	    !inside(cert->raw_subject, cert->raw_subject_size, b, size) ||
	    !inside(cert->raw_skid, cert->raw_skid_size, b, size) || !inside(cert->raw_sig, cert->raw_sig_size, b, size))
		fuzz::fail("x509: a raw span lies outside the input");
	if (!cert->pub->pkey_algo || !cert->sig->hash_algo || !cert->issuer || !cert->subject || !cert->id)
		fuzz::fail("x509: a parsed certificate lacks a field");
	x509_free_certificate(cert);

	struct key_preparsed_payload prep = {};
	prep.data = buf.get();
	prep.datalen = size;
	int ret = x509_key_preparse(&prep);
	if (ret > 0)
		fuzz::fail("x509 key: positive result");
	if (!ret && (!prep.description || !prep.payload.data[asym_crypto] || !prep.payload.data[asym_key_ids] ||
		     !prep.payload.data[asym_subtype]))
		fuzz::fail("x509 key: a prepared key lacks a part");
	asymmetric_key_free_preparse(&prep);
	return 0;
}
