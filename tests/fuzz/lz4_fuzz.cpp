/*
 * LZ4 (legacy frame) decompression (see decompress_common.h). A stream
 * read from a buffer ends at the buffer's end or at a zero length word (the
 * end-of-file mark; what follows it is not the stream's): bytes left over
 * that are too few for another block's length are corruption, not the end.
 */
#include "decompress_common.h"

namespace {

void check_consumed(const uint8_t *in, size_t in_len, const fuzz::decompress_result &r)
{
	static const uint8_t end_of_file[4] = {};

	if ((size_t)r.pos + 4 <= in_len && !memcmp(in + r.pos, end_of_file, 4))
		return;
	FUZZ_CHECK((size_t)r.pos == in_len, "input left over after a successful stream");
}

const fuzz::decompress_format format = { unlz4, fuzz::limited_buffer<__unlz4>, check_consumed };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return fuzz::run_decompressor(format, data, size);
}
