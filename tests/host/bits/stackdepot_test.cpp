/*
 * Stack depot: early start-up, save/fetch round trips, deduplication, extra
 * bits, interrupt-entry filtering, slab boundaries, bad handles, disabling.
 * The depot is one global that is never torn down, so the start-up case
 * comes first and disabling runs in a child process.
 */
#include <vatok/stackdepot.h>
#include <vatok_host/shim.h>
#include <vatok_host/stacktrace.h>

namespace {

std::vector<unsigned long> trace(unsigned long seed, unsigned int n)
{
	std::vector<unsigned long> v(n);
	for (unsigned int i = 0; i < n; i++)
		v[i] = 0xffffffff81000000UL + seed * 0x10000 + i * 0x40;
	return v;
}

std::vector<unsigned long> fetch(depot_stack_handle_t h)
{
	unsigned long *entries;
	unsigned int n = stack_depot_fetch(h, &entries);
	if (!n) {
		EXPECT_EQ(entries, nullptr);
		return {};
	}
	return std::vector<unsigned long>(entries, entries + n);
}

/* Seeds never used before in this process, so that stacks are new even when tests repeat. */
unsigned long fresh_seeds(unsigned long n)
{
	static unsigned long next = 1000;
	next += n;
	return next - n;
}

unsigned int slab_of(depot_stack_handle_t h)
{
	return h & 0xffff;
}

unsigned int offset_of(depot_stack_handle_t h)
{
	return (h >> 16) & 0x3ff;
}

struct StackDepot : ::testing::Test {
	void SetUp() override { ASSERT_EQ(stack_depot_init(), 0); }
};

} // namespace

TEST(StackDepotStart, EarlyInitOnce)
{
	stack_depot_want_early_init();
	EXPECT_EQ(stack_depot_early_init(), 0);

	int warns = vatok_host::warning_count();
	EXPECT_EQ(stack_depot_early_init(), 0) << "a second call only warns";
	stack_depot_want_early_init();
	EXPECT_EQ(vatok_host::warning_count(), warns + 2);

	/* The table exists: late initialisation has nothing to do. */
	vatok_host::take_log();
	EXPECT_EQ(stack_depot_init(), 0);
	EXPECT_EQ(vatok_host::take_log().find("Stack Depot allocating"), std::string::npos);
}

TEST_F(StackDepot, SaveFetchAndDedup)
{
	auto t = trace(1, 10);
	depot_stack_handle_t h = stack_depot_save(t.data(), 10, GFP_KERNEL);
	ASSERT_NE(h, 0u);
	EXPECT_EQ(h & (1u << 26), 1u << 26) << "valid bit";
	EXPECT_EQ(stack_depot_get_extra_bits(h), 0u);
	EXPECT_EQ(fetch(h), t);

	EXPECT_EQ(stack_depot_save(t.data(), 10, GFP_KERNEL), h) << "the same stack, the same handle";
	depot_stack_handle_t hx = __stack_depot_save(t.data(), 10, 3, GFP_KERNEL, true);
	EXPECT_EQ(hx, h | (3u << 27));
	EXPECT_EQ(stack_depot_get_extra_bits(hx), 3u);
	EXPECT_EQ(fetch(hx), t) << "extra bits are not part of the identity";

	/* A prefix, a different entry, or a different length is another stack. */
	auto u = t;
	u[9] ^= 1;
	depot_stack_handle_t hu = stack_depot_save(u.data(), 10, GFP_KERNEL);
	depot_stack_handle_t hp = stack_depot_save(t.data(), 9, GFP_KERNEL);
	EXPECT_NE(hu, h);
	EXPECT_NE(hp, h);
	EXPECT_NE(hp, hu);
	EXPECT_EQ(fetch(hu), u);
	EXPECT_EQ(fetch(hp), std::vector<unsigned long>(t.begin(), t.begin() + 9));

	/* Empty traces and saves without allocation of an already stored stack. */
	EXPECT_EQ(__stack_depot_save(t.data(), 0, 5, GFP_KERNEL, true), 5u << 27);
	EXPECT_EQ(__stack_depot_save(t.data(), 10, 0, GFP_ATOMIC, false), h);

	char buf[512];
	int n = stack_depot_snprint(h, buf, sizeof(buf), 2);
	EXPECT_GT(n, 0);
	EXPECT_EQ(std::string(buf, n).substr(0, 3), "   ") << "spaces + 1 blanks";
	EXPECT_EQ(std::count(buf, buf + n, '\n'), 10);
	EXPECT_EQ(stack_depot_snprint(0, buf, sizeof(buf), 0), 0);
}

TEST_F(StackDepot, CutsAtInterruptEntry)
{
	auto t = trace(2, 8);
	vatok_host::set_irq_entry_range(t[2], t[2] + 1);
	depot_stack_handle_t h = stack_depot_save(t.data(), 8, GFP_KERNEL);
	vatok_host::set_irq_entry_range(0, 0);
	EXPECT_EQ(fetch(h), std::vector<unsigned long>(t.begin(), t.begin() + 3));
	EXPECT_EQ(stack_depot_save(t.data(), 3, GFP_KERNEL), h);
}

TEST_F(StackDepot, RecordsFillSlabsInOrder)
{
	/* 24-byte header + 8 bytes an entry, rounded to 16: 59 entries make 496 bytes. */
	unsigned long base = fresh_seeds(100);
	depot_stack_handle_t prev = stack_depot_save(trace(base, 59).data(), 59, GFP_KERNEL);
	ASSERT_NE(prev, 0u);
	bool crossed = false;
	for (unsigned long seed = base + 1; seed < base + 65 && !crossed; seed++) {
		depot_stack_handle_t h = stack_depot_save(trace(seed, 59).data(), 59, GFP_KERNEL);
		ASSERT_NE(h, 0u);
		if (slab_of(h) == slab_of(prev)) {
			EXPECT_EQ(offset_of(h), offset_of(prev) + 496 / 16);
		} else {
			/* The record did not fit: the rest of the old slab stays empty. */
			EXPECT_EQ(slab_of(h), slab_of(prev) + 1);
			EXPECT_EQ(offset_of(h), 0u);
			EXPECT_GT((offset_of(prev) + 496 / 16) * 16 + 496, 16384u);
			crossed = true;
		}
		EXPECT_EQ(fetch(h), trace(seed, 59));
		prev = h;
	}
	EXPECT_TRUE(crossed);
	EXPECT_EQ(fetch(stack_depot_save(trace(base, 59).data(), 59, GFP_KERNEL)), trace(base, 59));

	/* A stack bigger than a whole slab is refused instead of overrunning it. */
	auto huge = trace(999, 2100);
	EXPECT_EQ(stack_depot_save(huge.data(), 2100, GFP_KERNEL), 0u);
}

TEST_F(StackDepot, NewSlabNeedsAllocation)
{
	/* Fill until a save that may not allocate finds no slab ready. */
	int refused = 0;
	unsigned long base = fresh_seeds(100);
	for (unsigned long seed = base; seed < base + 100; seed++) {
		auto t = trace(seed, 62);
		depot_stack_handle_t h = __stack_depot_save(t.data(), 62, 1, GFP_ATOMIC, false);
		if ((h & ~(0x1fu << 27)) == 0) {
			EXPECT_EQ(h, 1u << 27) << "no handle, only the extra bits";
			refused++;
			/* A saver that may allocate provides the slab and succeeds. */
			h = stack_depot_save(t.data(), 62, GFP_KERNEL);
			EXPECT_NE(h, 0u);
			EXPECT_EQ(fetch(h), t);
			break;
		}
	}
	EXPECT_EQ(refused, 1);

	/* A failed slab allocation is no handle, not a crash. */
	int failed = 0;
	base = fresh_seeds(100);
	for (unsigned long seed = base; seed < base + 100 && !failed; seed++) {
		auto t = trace(seed, 62);
		vatok_host::fail_allocations_after(0);
		depot_stack_handle_t h = stack_depot_save(t.data(), 62, GFP_KERNEL);
		vatok_host::reset_allocation_failures();
		if (!h)
			failed++;
	}
	EXPECT_EQ(failed, 1);
}

TEST_F(StackDepot, BadHandlesFetchNothing)
{
	EXPECT_EQ(fetch(0), std::vector<unsigned long>{});

	/* A save that got no record still returns its extra bits: that names nothing. */
	ASSERT_NE(stack_depot_save(trace(fresh_seeds(1), 4).data(), 4, GFP_KERNEL), 0u);
	EXPECT_EQ(fetch(__stack_depot_save(nullptr, 0, 7, GFP_KERNEL, true)), std::vector<unsigned long>{});

	vatok_host::take_log();
	int warns = vatok_host::warning_count();
	depot_stack_handle_t bad = 9000 | (1u << 26);
	EXPECT_EQ(fetch(bad), std::vector<unsigned long>{});
	EXPECT_EQ(vatok_host::warning_count(), warns + 1);
	EXPECT_NE(vatok_host::take_log().find("slab index 9000 out of bounds"), std::string::npos);
}

/* Disabling drops the table for good, so it is played in a child process. */
static int disable_sequence()
{
	auto t = trace(4, 5);
	depot_stack_handle_t h = stack_depot_save(t.data(), 5, GFP_KERNEL);
	if (!h)
		return 1;

	char junk[] = "maybe", off[] = "n", on[] = "y";
	if (disable_stack_depot(junk) || stack_depot_save(t.data(), 5, GFP_KERNEL) != h)
		return 2; /* a malformed value is ignored */
	if (disable_stack_depot(off) || stack_depot_save(t.data(), 5, GFP_KERNEL) != h)
		return 3;

	vatok_host::take_log();
	if (disable_stack_depot(on) || vatok_host::take_log().find("Stack Depot is disabled") == std::string::npos)
		return 4;
	if (__stack_depot_save(t.data(), 5, 2, GFP_KERNEL, true) != 2u << 27)
		return 5; /* only the extra bits */
	if (stack_depot_init() != 0 || __stack_depot_save(t.data(), 5, 0, GFP_KERNEL, true) != 0)
		return 6; /* no table comes back */
	return 0;
}

TEST_F(StackDepot, DisableOption)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(_exit(disable_sequence()), ::testing::ExitedWithCode(0), "");
}
