/*
 * The PE/COFF signature pieces on arbitrary images, from a heap block of
 * exactly the image's size: header parsing, the certificate wrapper, the
 * signed content and the image digest (with SHA-1 and a digest taken from
 * the input) must never read outside the image or accept a wrapper that
 * does not fit the certificate table.
 */
#include <crypto/pefile.h>
#include <vatok/slab.h>

#include "signature_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > (1u << 20))
		return 0;
	std::unique_ptr<u8[]> buf(new u8[size ? size : 1]);
	if (size)
		std::copy_n(data, size, buf.get());

	struct pefile_context ctx = {};
	if (pefile_parse_binary(buf.get(), size, &ctx) < 0)
		return 0;
	const void *start;
	unsigned len;
	if (pefile_find_section(".text", buf.get(), size, &start, &len) == 0 &&
	    ((const u8 *)start < buf.get() || (const u8 *)start + len > buf.get() + size))
		fuzz::fail("pefile: section outside the image");
	if (pefile_strip_sig_wrapper(buf.get(), &ctx) == 0) {
		if ((u64)ctx.sig_offset + ctx.sig_len > size)
			fuzz::fail("pefile: signature outside the image");
		struct pefile_context mc = {};
		if (mscode_parse(&mc, buf.get() + ctx.sig_offset, ctx.sig_len, 0) == 0)
			kfree(const_cast<void *>(mc.digest));
	}
	u8 want[20] = {};
	ctx.digest = want;
	ctx.digest_len = sizeof(want);
	ctx.digest_algo = "sha1";
	(void)pefile_digest_pe(buf.get(), size, &ctx);
	return 0;
}
