/* bzip2 decompression through bunzip2 (see decompress_common.h). */
#include "decompress_common.h"

namespace {

const fuzz::decompress_format format = { bunzip2, fuzz::limited_buffer<__bunzip2>, nullptr };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return fuzz::run_decompressor(format, data, size);
}
