/*
 * Scatter lists chosen by the fuzzed input (chained in small chunks, entries
 * at offsets past their first page, empty entries anywhere) walked, copied,
 * zeroed and skipped against a flat model of the bytes they describe. The
 * host test runs the same session with random choices.
 */
#include "fuzz_common.h"

#include "../host/lib/sg_walk_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	auto pick = [&](unsigned long lo, unsigned long hi) { return fdp.ConsumeIntegralInRange(lo, hi); };
	std::string err = sg_model::session(pick);

	if (!err.empty())
		fuzz::fail("scatter-list walk:", err.c_str());
	return 0;
}
