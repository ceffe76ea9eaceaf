/* xz decompression through unxz (see decompress_common.h). */
#include "decompress_common.h"

namespace {

const fuzz::decompress_format format = { unxz, fuzz::limited_buffer<__unxz>, nullptr };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	return fuzz::run_decompressor(format, data, size);
}
