/*
 * Boot-time mapping windows: a mapping shows the same bytes as the kernel's
 * own view, a window holds at most 64 pages, the eight windows run out, and
 * an unmap with the wrong size leaves the mapping alone.
 */
#include <asm/early_ioremap.h>
#include <asm/page_types.h>
#include <vatok/ktest.h>
#include <vatok/string.h>

/* Two pages of known bytes in the image. */
static u8 pattern[2 * PAGE_SIZE] __aligned(PAGE_SIZE);

static void mapping_crosses_a_page_and_needs_its_own_size_back(struct ktest *test)
{
	for (unsigned int i = 0; i < sizeof(pattern); i++)
		pattern[i] = (u8)(i * 7 + 3);

	/* 4096 bytes from the last byte of a page span two pages. */
	u8 *map = (u8 *)early_memremap(__pa_symbol(pattern) + PAGE_SIZE - 1, PAGE_SIZE);
	KTEST_ASSERT_NOT_NULL(test, map);
	KTEST_EXPECT_EQ(test, memcmp(map, pattern + PAGE_SIZE - 1, PAGE_SIZE), 0);

	/* A wrong size is refused: the window is still mapped and still holds the bytes. */
	early_memunmap(map, PAGE_SIZE - 1);
	KTEST_EXPECT_EQ(test, map[PAGE_SIZE - 1], pattern[2 * PAGE_SIZE - 2]);
	early_memunmap(map, PAGE_SIZE);

	/* The window is free again: the next mapping gets the same address. */
	u8 *again = (u8 *)early_memremap(__pa_symbol(pattern) + PAGE_SIZE - 1, PAGE_SIZE);
	KTEST_EXPECT_TRUE(test, again == map);
	if (again)
		early_memunmap(again, PAGE_SIZE);
}

static void window_size_limit(struct ktest *test)
{
	extern char _text[];
	const unsigned long phys = __pa_symbol(_text) & PAGE_MASK;
	const unsigned long max = 64 * PAGE_SIZE;
	struct {
		unsigned long phys, size;
		bool fits;
	} cases[] = {
		{ phys, max, true },
		{ phys, max + 1, false },
		{ phys + 1, max, false },
		{ phys, 0, false },
		{ ~0UL - 10, 100, false },	/* wraps around */
	};
	for (auto &c : cases) {
		void *map = early_memremap(c.phys, c.size);

		KTEST_EXPECT_EQ(test, map != nullptr, c.fits);
		if (map)
			early_memunmap(map, c.size);
	}
}

static void windows_run_out(struct ktest *test)
{
	void *maps[9] = {};
	unsigned int got = 0;

	for (auto &m : maps) {
		m = early_memremap(__pa_symbol(pattern), 16);
		if (!m)
			break;
		got++;
	}
	KTEST_EXPECT_GT(test, got, 0U);
	KTEST_EXPECT_LE(test, got, 8U);
	KTEST_EXPECT_NULL(test, maps[8]);
	for (unsigned int i = 0; i < got; i++)
		early_memunmap(maps[i], 16);
	/* All returned: one more mapping works. */
	void *m = early_memremap(__pa_symbol(pattern), 16);
	KTEST_EXPECT_NOT_NULL(test, m);
	if (m)
		early_memunmap(m, 16);
}

static struct ktest_case early_ioremap_cases[] = {
	KTEST_CASE(mapping_crosses_a_page_and_needs_its_own_size_back),
	KTEST_CASE(window_size_limit),
	KTEST_CASE(windows_run_out),
	{},
};

KTEST_SUITE(early_ioremap, early_ioremap_cases);
