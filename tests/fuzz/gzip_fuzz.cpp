/*
 * gzip decompression (see decompress_common.h), with the output-limited
 * entry point and the member's trailer: a success must have consumed the
 * whole member, and its CRC-32 and length must match what came out.
 */
#include <vatok/crc32.h>
#include <vatok/unaligned.h>

#include "decompress_common.h"

namespace {

void check_trailer(const uint8_t *in, size_t in_len, const fuzz::decompress_result &r)
{
	FUZZ_CHECK(r.pos >= 18, "member shorter than header and trailer");
	const uint8_t *t = in + r.pos - 8;
	u32 crc = crc32_le(~0u, r.out.data(), r.out.size()) ^ ~0u;
	FUZZ_CHECK(get_unaligned_le32(t) == crc, "CRC-32 in the trailer does not match the output");
	FUZZ_CHECK(get_unaligned_le32(t + 4) == (u32)r.out.size(), "length in the trailer does not match the output");
}

const fuzz::decompress_format format = { gunzip, fuzz::limited_buffer<__gunzip>, check_trailer };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return fuzz::run_decompressor(format, data, size);
}
