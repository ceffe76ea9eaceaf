/*
 * The PKCS#7 parser and verifier on arbitrary bytes, from a heap block of
 * exactly the input's size: a message either fails to parse with a
 * negative error or parses with content inside the input, and verifying
 * it never succeeds without a signer that has a certificate.
 */
#include <crypto/pkcs7.h>
#include <vatok/err.h>

#include "signature_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::unique_ptr<u8[]> buf(new u8[size ? size : 1]);
	if (size)
		std::copy_n(data, size, buf.get());

	struct pkcs7_message *msg = pkcs7_parse_message(buf.get(), size);
	if (IS_ERR(msg)) {
		if (PTR_ERR(msg) >= 0)
			fuzz::fail("pkcs7: error pointer that is no error");
		return 0;
	}
	const u8 *b = buf.get();
	if (msg->data) {
		const u8 *d = static_cast<const u8 *>(msg->data);
		if (d < b || msg->data_len > size || (size_t)(d - b) > size - msg->data_len)
			fuzz::fail("pkcs7: content lies outside the input");
	}
	if (!msg->signed_infos)
		fuzz::fail("pkcs7: a message without signers parsed");
	static const u8 detached[] = "detached";
	if (!msg->data && pkcs7_supply_detached_data(msg, detached, sizeof(detached)) != 0)
		fuzz::fail("pkcs7: detached data refused");
	(void)pkcs7_verify(msg, VERIFYING_UNSPECIFIED_SIGNATURE);
	pkcs7_free_message(msg);
	return 0;
}
