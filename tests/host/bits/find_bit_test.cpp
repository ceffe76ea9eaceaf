/* Bit searches at word edges, odd lengths and with junk in the tail. */
#include <vatok/bitmap.h>

namespace {

/* Straightforward reference searches. */
unsigned long ref_next(const unsigned long *a, const unsigned long *b, bool inv_b, bool zero,
		       unsigned long size, unsigned long start)
{
	for (unsigned long i = start; i < size; i++) {
		bool v = test_bit(i, a);
		if (zero)
			v = !v;
		if (b)
			v = v && (inv_b ? !test_bit(i, b) : test_bit(i, b));
		if (v)
			return i;
	}
	return size;
}

} // namespace

TEST(FindBit, MatchesReferenceAtEdges)
{
	std::mt19937 rng(7);
	const unsigned long sizes[] = { 0, 1, 2, 63, 64, 65, 127, 128, 129, 191, 200 };
	const unsigned long starts[] = { 0, 1, 62, 63, 64, 65, 127, 128, 129, 199, 250 };

	for (int density : { 1, 8, 60 }) {
		unsigned long a[4], b[4];
		for (int w = 0; w < 4; w++) {
			a[w] = b[w] = 0;
			for (int i = 0; i < 64; i++) {
				if ((int)(rng() % 64) < density)
					a[w] |= 1UL << i;
				if ((int)(rng() % 64) < 32)
					b[w] |= 1UL << i;
			}
		}
		for (unsigned long size : sizes) {
			for (unsigned long start : starts) {
				EXPECT_EQ(find_next_bit(a, size, start), ref_next(a, nullptr, false, false, size, start));
				EXPECT_EQ(find_next_zero_bit(a, size, start), ref_next(a, nullptr, false, true, size, start));
				EXPECT_EQ(find_next_and_bit(a, b, size, start), ref_next(a, b, false, false, size, start));
				EXPECT_EQ(find_next_andnot_bit(a, b, size, start), ref_next(a, b, true, false, size, start));
			}
			EXPECT_EQ(find_first_bit(a, size), ref_next(a, nullptr, false, false, size, 0));
			EXPECT_EQ(find_first_zero_bit(a, size), ref_next(a, nullptr, false, true, size, 0));
			EXPECT_EQ(find_first_and_bit(a, b, size), ref_next(a, b, false, false, size, 0));

			unsigned long last = size;
			for (unsigned long i = 0; i < size; i++)
				if (test_bit(i, a))
					last = i;
			EXPECT_EQ(find_last_bit(a, size), last) << size;

			/* n-th set bit against a walk. */
			unsigned long n = 0;
			for (unsigned long i = 0; i < size; i++)
				if (test_bit(i, a))
					EXPECT_EQ(find_nth_bit(a, size, n++), i);
			EXPECT_EQ(find_nth_bit(a, size, n), size);
			n = 0;
			for (unsigned long i = 0; i < size; i++)
				if (test_bit(i, a) && test_bit(i, b))
					EXPECT_EQ(find_nth_and_bit(a, b, size, n++), i);
			EXPECT_EQ(find_nth_and_bit(a, b, size, n), size);
			n = 0;
			for (unsigned long i = 0; i < size; i++)
				if (test_bit(i, a) && !test_bit(i, b))
					EXPECT_EQ(find_nth_andnot_bit(a, b, size, n++), i);
			EXPECT_EQ(find_nth_andnot_bit(a, b, size, n), size);
		}
	}
}

TEST(FindBit, TailIsNeverFound)
{
	unsigned long map[2] = { 0, 1UL << 10 }; /* bit 74 only */
	EXPECT_EQ(_find_next_bit(map, 70, 0), 70u);
	EXPECT_EQ(_find_first_bit(map, 70), 70u);
	EXPECT_EQ(_find_last_bit(map, 70), 70u);
	EXPECT_EQ(_find_next_bit(map, 75, 0), 74u);
	EXPECT_EQ(_find_next_bit(map, 75, 75), 75u);
	EXPECT_EQ(_find_next_bit(map, 75, 1000), 75u);
	EXPECT_EQ(_find_last_bit(map, 0), 0u);
	unsigned long full[2] = { ~0UL, ~0UL };
	EXPECT_EQ(_find_first_zero_bit(full, 100), 100u);
	EXPECT_EQ(_find_next_zero_bit(full, 100, 64), 100u);
	EXPECT_EQ(__find_nth_bit(full, 100, 99), 99u);
	EXPECT_EQ(__find_nth_bit(full, 100, 100), 100u);
	/* Constant small sizes take the inline path. */
	unsigned long w = 1UL << 40;
	EXPECT_EQ(find_next_bit(&w, 40, 0), 40u);
	EXPECT_EQ(find_next_bit(&w, 41, 0), 40u);
	EXPECT_EQ(find_first_zero_bit(&full[0], 64), 64u);
	EXPECT_EQ(find_next_bit_wrap(&w, 64, 41), 40u);
}

TEST(FindBit, Clump8)
{
	unsigned long map[2] = { 0x00ff0000000000a0UL, 0x3UL };
	unsigned long clump, start;
	std::vector<std::pair<unsigned long, unsigned long>> got;

	for_each_set_clump8(start, clump, map, 128)
		got.emplace_back(start, clump);
	EXPECT_EQ(got, (std::vector<std::pair<unsigned long, unsigned long>>{ { 0, 0xa0 }, { 48, 0xff }, { 64, 3 } }));
}
