/*
 * The machine-check-safe copies on a user page with nothing mapped after
 * it: a fault on either side ends the copy with the exact count of bytes
 * not copied, whatever the alignment, and everything before the fault
 * arrives.
 */
#include <asm/copy_mc.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/smap.h>
#include <vatok/ktest.h>
#include <vatok/ktest_user.h>
#include <vatok/preempt.h>
#include <vatok/string.h>

namespace {

constexpr unsigned long edge_page = 0x10000000UL;
constexpr unsigned long edge_end = edge_page + PAGE_SIZE;

struct ktest_user_space us;
u8 *edge;

bool setup(struct ktest *test)
{
	if (!ktest_user_space_init(&us)) {
		KTEST_FAIL(test, "no memory for the user space");
		return false;
	}
	edge = (u8 *)ktest_user_map_page(&us, edge_page, true, false);
	if (!edge) {
		KTEST_FAIL(test, "cannot map the user page");
		ktest_user_space_destroy(&us);
		return false;
	}
	preempt_disable();
	ktest_user_space_load(&us);
	return true;
}

void teardown(void)
{
	ktest_user_space_unload();
	preempt_enable();
	ktest_user_space_destroy(&us);
}

unsigned long fragile_from_user(void *dst, unsigned long src, unsigned len)
{
	stac();
	unsigned long left = copy_mc_fragile(dst, (const void *)src, len);
	clac();
	return left;
}

unsigned long fragile_to_user(unsigned long dst, const void *src, unsigned len)
{
	stac();
	unsigned long left = copy_mc_fragile((void *)dst, src, len);
	clac();
	return left;
}

unsigned long fast_string_to_user(unsigned long dst, const void *src, unsigned len)
{
	stac();
	unsigned long left = copy_mc_enhanced_fast_string((void *)dst, src, len);
	clac();
	return left;
}

/* Bytes before the hole, total length, source misalignment: the head, word and tail steps each fault. */
struct fault_case {
	unsigned before;
	unsigned len;
	unsigned src_off;
};

const fault_case cases[] = {
	{ 3, 5, 0 },    /* short copy: tail bytes only */
	{ 5, 20, 3 },   /* in the alignment head */
	{ 13, 40, 3 },  /* in the word loop, after the head */
	{ 16, 40, 0 },  /* on a word boundary */
	{ 21, 40, 0 },  /* inside a word */
	{ 37, 100, 7 }, /* the last head byte is fine, the word loop faults */
	{ 0, 9, 0 },    /* at the first byte */
};

void source_faults_return_the_exact_count(struct ktest *test)
{
	if (!setup(test))
		return;
	u8 buf[128];
	for (const auto &c : cases) {
		for (unsigned i = 0; i < c.before; i++)
			edge[PAGE_SIZE - c.before + i] = (u8)(i + 1);
		memset(buf, 0xaa, sizeof(buf));
		/* Source words are aligned, so none straddles the page end: the count is exact. */
		unsigned long left = fragile_from_user(buf, edge_end - c.before, c.len);
		if (left != c.len - c.before)
			KTEST_FAIL(test, "from %u before the hole, %u bytes: %lu left, want %u", c.before, c.len, left,
				   c.len - c.before);
		unsigned long copied = c.len - left;
		for (unsigned long i = 0; i < copied; i++) {
			if (buf[i] != (u8)(i + 1)) {
				KTEST_FAIL(test, "from %u before the hole: byte %lu is %02x", c.before, i, buf[i]);
				break;
			}
		}
		if (copied < sizeof(buf) && buf[copied] != 0xaa)
			KTEST_FAIL(test, "from %u before the hole: byte %lu written past the count", c.before, copied);
	}
	teardown();
}

void destination_faults_return_the_exact_count(struct ktest *test)
{
	if (!setup(test))
		return;
	u8 src[128 + 8];
	for (unsigned i = 0; i < sizeof(src); i++)
		src[i] = (u8)(i + 1);
	for (const auto &c : cases) {
		memset(edge + PAGE_SIZE - 64, 0, 64);
		/* A destination fault is exact to the byte, the source's alignment notwithstanding. */
		unsigned long left = fragile_to_user(edge_end - c.before, src + c.src_off, c.len);
		if (left != c.len - c.before)
			KTEST_FAIL(test, "%u bytes before the hole, source +%u, %u long: %lu left, want %u", c.before,
				   c.src_off, c.len, left, c.len - c.before);
		if (c.before && edge[PAGE_SIZE - 1] != (u8)(c.src_off + c.before))
			KTEST_FAIL(test, "%u bytes before the hole: last byte %02x", c.before, edge[PAGE_SIZE - 1]);
		if (boot_cpu_has(X86_FEATURE_ERMS)) {
			left = fast_string_to_user(edge_end - c.before, src, c.len);
			if (left != c.len - c.before)
				KTEST_FAIL(test, "string move: %lu left, want %u", left, c.len - c.before);
		}
	}
	teardown();
}

void whole_copies_succeed(struct ktest *test)
{
	u8 a[64], b[64];
	for (unsigned i = 0; i < sizeof(a); i++)
		a[i] = (u8)(i * 7);
	for (unsigned off = 0; off < 8; off++) {
		memset(b, 0, sizeof(b));
		KTEST_EXPECT_EQ(test, copy_mc_fragile(b, a + off, 50), 0ul);
		KTEST_EXPECT_EQ(test, memcmp(b, a + off, 50), 0);
		KTEST_EXPECT_EQ(test, b[50], 0);
	}
	memset(b, 0, sizeof(b));
	KTEST_EXPECT_EQ(test, copy_mc_to_kernel(b, a, 64), 0ul);
	KTEST_EXPECT_EQ(test, memcmp(a, b, 64), 0);
	KTEST_EXPECT_EQ(test, copy_mc_fragile(b, a, 0), 0ul);
}

} // namespace

static struct ktest_case copy_mc_cases[] = {
	KTEST_CASE(whole_copies_succeed),
	KTEST_CASE(source_faults_return_the_exact_count),
	KTEST_CASE(destination_faults_return_the_exact_count),
	{},
};

KTEST_SUITE(copy_mc, copy_mc_cases);
