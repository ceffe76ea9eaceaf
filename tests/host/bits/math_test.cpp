/* The small arithmetic and rate helpers. */
#include <vatok/bitmap.h>
#include <vatok/errseq.h>
#include <vatok/gcd.h>
#include <vatok/int_sqrt.h>
#include <vatok/jiffies.h>
#include <vatok/lcm.h>
#include <vatok/math.h>
#include <vatok/math64.h>
#include <vatok/memcat_p.h>
#include <vatok/memregion.h>
#include <vatok/once.h>
#include <vatok/ratelimit.h>
#include <vatok/rational.h>
#include <vatok/reciprocal_div.h>
#include <vatok/slab.h>
#include <vatok/win_minmax.h>
#include <vatok_host/shim.h>

extern "C" {
int __clzsi2(int val);
int __clzdi2(u64 val);
int __ctzsi2(int val);
int __ctzdi2(u64 val);
}

TEST(SmallMath, GcdLcmSqrtPow)
{
	EXPECT_EQ(gcd(12, 18), 6u);
	EXPECT_EQ(gcd(0, 0), 0u);
	EXPECT_EQ(gcd(0, 9), 9u);
	EXPECT_EQ(gcd(9, 0), 9u);
	EXPECT_EQ(gcd(1UL << 40, 3UL << 20), 1UL << 20);
	EXPECT_EQ(gcd(17, 5), 1u);
	EXPECT_EQ(lcm(4, 6), 12u);
	EXPECT_EQ(lcm(0, 6), 0u);
	EXPECT_EQ(lcm_not_zero(0, 7), 7u);
	EXPECT_EQ(lcm_not_zero(5, 0), 5u);

	EXPECT_EQ(int_sqrt(0), 0u);
	EXPECT_EQ(int_sqrt(1), 1u);
	EXPECT_EQ(int_sqrt(15), 3u);
	EXPECT_EQ(int_sqrt(16), 4u);
	EXPECT_EQ(int_sqrt(~0UL), 0xffffffffUL);
	for (unsigned long x = 0; x < 5000; x++) {
		unsigned long r = int_sqrt(x);
		ASSERT_TRUE(r * r <= x && (r + 1) * (r + 1) > x) << x;
	}

	EXPECT_EQ(int_pow(3, 4), 81u);
	EXPECT_EQ(int_pow(7, 0), 1u);
	EXPECT_EQ(int_pow(2, 64), 0u) << "wraps";

	u64 rem;
	EXPECT_EQ(iter_div_u64_rem(10, 3, &rem), 3u);
	EXPECT_EQ(rem, 1u);
	EXPECT_EQ(iter_div_u64_rem(2, 3, &rem), 0u);
	EXPECT_EQ(rem, 2u);
}

TEST(SmallMath, RationalApproximation)
{
	struct {
		unsigned long n, d, maxn, maxd, bn, bd;
	} cases[] = {
		{ 31415, 10000, 255, 255, 245, 78 },
		{ 3, 4, 255, 255, 3, 4 },
		{ 100, 1, 50, 50, 50, 1 },
		{ 5, 0, 255, 255, 1, 0 },
		{ 1, 3, 255, 255, 1, 3 },
		{ 0, 7, 255, 255, 0, 1 },
	};
	for (auto &c : cases) {
		unsigned long bn = 99, bd = 99;
		rational_best_approximation(c.n, c.d, c.maxn, c.maxd, &bn, &bd);
		EXPECT_EQ(bn, c.bn) << c.n << "/" << c.d;
		EXPECT_EQ(bd, c.bd) << c.n << "/" << c.d;
	}
}

TEST(SmallMath, ReciprocalDivide)
{
	struct reciprocal_value r = reciprocal_value(1);
	EXPECT_EQ(r.m, 1u);
	EXPECT_EQ(r.sh1, 0);
	EXPECT_EQ(r.sh2, 0);

	const u32 divisors[] = { 1, 2, 3, 7, 10, 641, 0x7fffffff, 0x80000000u, 0xffffffffu };
	const u32 values[] = { 0, 1, 2, 3, 5, 99, 1000, 65535, 0x12345678, 0x7fffffff, 0x80000000u, 0xfffffffeu,
			       0xffffffffu };
	for (u32 d : divisors) {
		struct reciprocal_value rv = reciprocal_value(d);
		for (u32 a : values)
			ASSERT_EQ(reciprocal_divide(a, rv), a / d) << a << " / " << d;
	}
	struct reciprocal_value three = reciprocal_value(3);
	for (u64 a = 0; a <= 0xffffffffULL; a += 9973)
		ASSERT_EQ(reciprocal_divide((u32)a, three), (u32)a / 3);

	/* Advanced form: 32-bit precision, check m and shift reproduce the quotient. */
	for (u32 d : { 3u, 7u, 10u, 1000u }) {
		struct reciprocal_value_adv ra = reciprocal_value_adv(d, 32);
		for (u32 a : values) {
			unsigned __int128 m = ra.m + (ra.is_wide_m ? (1ULL << 32) : 0);
			u64 q = (u64)(((unsigned __int128)a * m) >> 32) >> ra.sh;
			ASSERT_EQ(q, a / d) << a << " / " << d;
		}
	}
	vatok_host::reset_warnings();
	reciprocal_value_adv(0x80000001u, 32);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_NE(vatok_host::take_log().find("doesn't support such divisor"), std::string::npos);
}

TEST(SmallMath, CountZerosAndWeight)
{
	EXPECT_EQ(__clzsi2(1), 31);
	EXPECT_EQ(__clzsi2(0), 32);
	EXPECT_EQ(__clzdi2(0), 64);
	EXPECT_EQ(__clzdi2(1ULL << 63), 0);
	EXPECT_EQ(__ctzdi2(8), 3);
	EXPECT_EQ(__ctzdi2(0), 64);
	EXPECT_EQ(__ctzsi2(0), 64);
	EXPECT_EQ(__ctzsi2(1 << 30), 30);

	alignas(8) unsigned char buf[40] = {};
	buf[1] = 0xff;
	buf[2] = 0x01;
	buf[3] = 0x80;
	EXPECT_EQ(memweight(buf + 1, 3), 10u);
	/* Leading bytes, aligned words and a tail together. */
	for (auto &b : buf)
		b = 0x11;
	EXPECT_EQ(memweight(buf + 3, 30), 60u);
	EXPECT_EQ(memweight(buf, 0), 0u);
}

TEST(SmallMath, MemcatP)
{
	int x, y, z;
	void *a[] = { &x, &y, nullptr };
	void *b[] = { &z, nullptr };
	void *empty[] = { nullptr };

	void **r = __memcat_p(a, b);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r[0], &x);
	EXPECT_EQ(r[1], &y);
	EXPECT_EQ(r[2], &z);
	EXPECT_EQ(r[3], nullptr);
	kfree(r);

	r = __memcat_p(empty, empty);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r[0], nullptr);
	kfree(r);

	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(__memcat_p(a, b), nullptr);
	vatok_host::reset_allocation_failures();
}

TEST(ErrSeq, SetSampleCheckAdvance)
{
	errseq_t e = 0;

	EXPECT_EQ(errseq_sample(&e), 0u);
	errseq_t since = errseq_sample(&e);
	errseq_set(&e, -5);
	EXPECT_EQ(e, 5u) << "no SEEN, counter 0";
	EXPECT_EQ(errseq_check(&e, since), -5);
	EXPECT_EQ(errseq_sample(&e), 0u) << "unseen error is still reported to new samplers";

	EXPECT_EQ(errseq_check_and_advance(&e, &since), -5);
	EXPECT_EQ(e, 0x1005u);
	EXPECT_EQ(since, 0x1005u);
	EXPECT_EQ(errseq_check_and_advance(&e, &since), 0);

	errseq_set(&e, -5);
	EXPECT_EQ(e, 0x2005u);
	errseq_set(&e, -5);
	EXPECT_EQ(e, 0x2005u) << "unseen repeats do not advance the counter";
	EXPECT_EQ(errseq_check_and_advance(&e, &since), -5);

	vatok_host::reset_warnings();
	errseq_t before = e;
	EXPECT_EQ(errseq_set(&e, 0), before);
	EXPECT_EQ(errseq_set(&e, -4096), before);
	EXPECT_EQ(e, before);
	EXPECT_EQ(vatok_host::warning_count(), 2);
	vatok_host::take_log();
}

TEST(WinMinmax, RunningMaxExpiresOldBest)
{
	struct minmax m;
	minmax_reset(&m, 0, 0);

	EXPECT_EQ(minmax_running_max(&m, 10, 0, 50), 50u);
	EXPECT_EQ(minmax_running_max(&m, 10, 3, 30), 50u);
	EXPECT_EQ(minmax_running_max(&m, 10, 6, 20), 50u);
	/* The best sample ages out of the window; the next best takes over. */
	EXPECT_EQ(minmax_running_max(&m, 10, 12, 10), 30u);
	EXPECT_EQ(minmax_running_max(&m, 10, 40, 5), 5u) << "everything expired: reset";

	minmax_reset(&m, 0, 100);
	EXPECT_EQ(minmax_running_min(&m, 10, 1, 120), 100u);
	EXPECT_EQ(minmax_running_min(&m, 10, 2, 90), 90u);
	EXPECT_EQ(minmax_running_min(&m, 10, 20, 200), 200u);
}

TEST(Ratelimit, BurstIntervalAndReport)
{
	struct ratelimit_state rs;
	ratelimit_state_init(&rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	EXPECT_EQ(DEFAULT_RATELIMIT_INTERVAL, 1250);

	vatok_host::take_log();
	for (int i = 0; i < 10; i++)
		EXPECT_EQ(___ratelimit(&rs, "fn"), 1) << i;
	EXPECT_EQ(___ratelimit(&rs, "fn"), 0);
	EXPECT_EQ(rs.missed, 1);
	EXPECT_EQ(vatok_host::take_log(), "");

	jiffies = jiffies + 1251;
	EXPECT_EQ(___ratelimit(&rs, "fn"), 1);
	EXPECT_NE(vatok_host::take_log().find("fn: 1 callbacks suppressed\n"), std::string::npos);
	EXPECT_EQ(rs.missed, 0);

	/* With the owner reporting, the limiter keeps the count. */
	for (int i = 0; i < 10; i++)
		___ratelimit(&rs, "fn");
	ratelimit_set_flags(&rs, RATELIMIT_MSG_ON_RELEASE);
	jiffies = jiffies + 1251;
	EXPECT_EQ(___ratelimit(&rs, "fn"), 1);
	EXPECT_EQ(vatok_host::take_log(), "");
	EXPECT_EQ(rs.missed, 1);

	struct ratelimit_state none;
	ratelimit_state_init(&none, 1250, 0);
	EXPECT_EQ(___ratelimit(&none, "fn"), 0);
	EXPECT_EQ(___ratelimit(&none, "fn"), 0);

	struct ratelimit_state off;
	ratelimit_state_init(&off, 0, 0);
	EXPECT_EQ(___ratelimit(&off, "fn"), 1);

	/* A limiter somebody else holds is busy. */
	raw_spin_lock(&rs.lock);
	EXPECT_EQ(___ratelimit(&rs, "fn"), 0);
	raw_spin_unlock(&rs.lock);
}

namespace {

std::atomic<int> once_calls;

void count_once(int add)
{
	once_calls += add;
}

bool run_once_site()
{
	return DO_ONCE(count_once, 1);
}

bool run_once_sleepable_site()
{
	return DO_ONCE_SLEEPABLE(count_once, 100);
}

} // namespace

/* Many callers at once, each site runs its function exactly once; later calls skip it. */
TEST(SmallMath, RunOnce)
{
	once_calls = 0;
	std::atomic<int> firsts{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; t++)
		threads.emplace_back([&] {
			for (int i = 0; i < 500; i++) {
				firsts += run_once_site();
				firsts += run_once_sleepable_site();
			}
		});
	for (auto &th : threads)
		th.join();
	EXPECT_EQ(once_calls, 101);
	EXPECT_EQ(firsts, 2);
	EXPECT_FALSE(run_once_site());
	EXPECT_FALSE(run_once_sleepable_site());
	EXPECT_EQ(once_calls, 101);
}

/* Ids from 0 up, the lowest free one reused; allocation failure is an error, not an id. */
TEST(SmallMath, MemoryRegionIds)
{
	int a = memregion_alloc(GFP_KERNEL), b = memregion_alloc(GFP_KERNEL), c = memregion_alloc(GFP_KERNEL);
	ASSERT_GE(a, 0);
	EXPECT_EQ(b, a + 1);
	EXPECT_EQ(c, a + 2);
	memregion_free(b);
	EXPECT_EQ(memregion_alloc(GFP_KERNEL), b);
	memregion_free(a);
	memregion_free(b);
	memregion_free(c);
	EXPECT_EQ(memregion_alloc(GFP_KERNEL), a);
	memregion_free(a);
}
