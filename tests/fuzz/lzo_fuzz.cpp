/* lzo decompression through unlzo (see decompress_common.h). */
#include "decompress_common.h"

namespace {

const fuzz::decompress_format format = { unlzo, fuzz::limited_buffer<__unlzo>, nullptr };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return fuzz::run_decompressor(format, data, size);
}
