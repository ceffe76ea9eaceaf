/* lzma decompression through unlzma (see decompress_common.h). */
#include "decompress_common.h"

namespace {

const fuzz::decompress_format format = { unlzma, fuzz::limited_buffer<__unlzma>, nullptr };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return fuzz::run_decompressor(format, data, size);
}
