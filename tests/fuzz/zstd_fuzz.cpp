/* zstd decompression through unzstd (see decompress_common.h). */
#include "decompress_common.h"

namespace {

/*
 * With the whole input in memory and no flush function the first frame is
 * decoded in one pass; that decoder refuses some malformed frames that the
 * streaming one (and the zstd tool) decode.
 */
const fuzz::decompress_format format = { unzstd, fuzz::limited_buffer<__unzstd>, nullptr, true };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return fuzz::run_decompressor(format, data, size);
}
