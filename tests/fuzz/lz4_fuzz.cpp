/*
 * LZ4 (legacy frame) decompression (see decompress_common.h). A stream
 * read from a buffer ends exactly at the buffer's end: bytes left over that
 * are too few for another block's length are corruption, not the end.
 */
#include "decompress_common.h"

namespace {

void check_consumed(const uint8_t *in, size_t in_len, const fuzz::decompress_result &r)
{
	FUZZ_CHECK((size_t)r.pos == in_len, "input left over after a successful stream");
}

const fuzz::decompress_format format = { unlz4, nullptr, check_consumed };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return fuzz::run_decompressor(format, data, size);
}
