/*
 * The early cpio search over fuzzed archives in a heap block of exactly
 * their size: every file found lies inside the archive, its name fits the
 * record, and following the offset of the next header (as a loader looking
 * for every match does) always moves forward and stays inside.
 */
#include <vatok/earlycpio.h>
#include <vatok/string.h>

#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	std::string path = fdp.ConsumeRandomLengthString(24);
	std::vector<uint8_t> archive = fdp.ConsumeRemainingBytes<uint8_t>();
	fuzz::cstring p(path);
	std::unique_ptr<uint8_t[]> buf(new uint8_t[archive.size() ? archive.size() : 1]);
	std::copy(archive.begin(), archive.end(), buf.get());
	uint8_t *const start = buf.get(), *const end = start + archive.size();

	size_t off = 0;
	for (int guard = 0; guard < 10000 && off < archive.size(); guard++) {
		long next = -1;
		struct cpio_data cd = find_cpio_data(p.get(), start + off, archive.size() - off, &next);
		FUZZ_CHECK(strnlen(cd.name, sizeof(cd.name)) < sizeof(cd.name), "name not terminated");
		if (!cd.data)
			break;
		uint8_t *d = static_cast<uint8_t *>(cd.data);
		FUZZ_CHECK(d >= start + off && d <= end && cd.size <= (size_t)(end - d), "file outside the archive");
		FUZZ_CHECK(next > 0 && (size_t)next <= archive.size() - off, "next header offset outside");
		off += next;
	}
	return 0;
}
