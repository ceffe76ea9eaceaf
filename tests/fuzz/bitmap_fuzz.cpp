/*
 * The text forms of bitmaps and CPU masks: fuzzed text through the hex
 * mask parser and the list parser (kernel and user-memory forms), writing
 * into bitmaps of exactly nbits bits; whatever a parser accepts prints back
 * through %*pb / %*pbl and the scnprintf helpers into buffers of every
 * small size, and parses back to the same bits.
 */
#include <vatok/bitmap.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok_host/uaccess.h>

#include "fuzz_common.h"

namespace {

using bitmap_buf = std::unique_ptr<unsigned long[]>;

bitmap_buf make_bitmap(int nbits)
{
	size_t longs = BITS_TO_LONGS(nbits);
	bitmap_buf b(new unsigned long[longs ? longs : 1]);
	std::fill_n(b.get(), longs ? longs : 1, 0UL);
	return b;
}

bool same_bits(const unsigned long *a, const unsigned long *b, int nbits)
{
	for (int i = 0; i < nbits; i++)
		if (test_bit(i, a) != test_bit(i, b))
			return false;
	return true;
}

/* Prints bits both ways, checks every short buffer, and parses the text back. */
void round_trip(const unsigned long *bits, int nbits)
{
	static char full[65536];
	for (int list = 0; list < 2; list++) {
		int len = list ? scnprintf(full, sizeof(full), "%*pbl", nbits, bits)
			       : scnprintf(full, sizeof(full), "%*pb", nbits, bits);
		FUZZ_CHECK((size_t)len < sizeof(full) - 1);
		for (size_t size = 0; size <= 12 && size <= (size_t)len + 1; size++) {
			std::unique_ptr<char[]> small(new char[size ? size : 1]);
			int n = list ? bitmap_scnprintf_list(small.get(), size, bits, nbits)
				     : bitmap_scnprintf_mask(small.get(), size, bits, nbits);
			FUZZ_CHECK(n >= 0 && (size == 0 ? n == 0 : (size_t)n <= size - 1), "scnprintf count");
			if (size)
				FUZZ_CHECK(!memcmp(small.get(), full, n) && small[n] == '\0', "short print differs");
		}
		bitmap_buf back = make_bitmap(nbits);
		int ret = list ? bitmap_parselist(full, back.get(), nbits) : bitmap_parse(full, UINT_MAX, back.get(), nbits);
		FUZZ_CHECK(ret == 0, "printed form does not parse");
		FUZZ_CHECK(same_bits(bits, back.get(), nbits), "printed form parses to other bits");
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	int nbits = fdp.ConsumeIntegralInRange(0, 300);
	unsigned int buflen = fdp.ConsumeIntegral<uint16_t>();
	std::string text = fdp.ConsumeRemainingBytesAsString();
	fuzz::cstring s(text);
	size_t len = strlen(s.get());

	bitmap_buf list = make_bitmap(nbits);
	if (bitmap_parselist(s.get(), list.get(), nbits) == 0)
		round_trip(list.get(), nbits);

	bitmap_buf mask = make_bitmap(nbits);
	if (bitmap_parse(s.get(), buflen, mask.get(), nbits) == 0)
		round_trip(mask.get(), nbits);

	/* The same text from user memory, ending right before an unmapped page. */
	vatok_host::user_pages up;
	size_t n = std::min<size_t>(len, 4000);
	const char __user *u = up.place_at_end(s.get(), n);
	bitmap_buf ulist = make_bitmap(nbits);
	int r = bitmap_parselist_user(u, n, ulist.get(), nbits);
	FUZZ_CHECK(r <= 0);
	if (r == 0 && n == len)
		FUZZ_CHECK(same_bits(list.get(), ulist.get(), nbits), "user form parses differently");
	bitmap_buf umask = make_bitmap(nbits);
	r = bitmap_parse_user(u, n, umask.get(), nbits);
	FUZZ_CHECK(r <= 0);

	/* CPU lists as the boot options give them. */
	struct cpumask cpus;
	(void)cpulist_parse(s.get(), &cpus);
	return 0;
}
