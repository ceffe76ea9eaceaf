/*
 * The timer wheel: the bucket chosen for each expiry distance (every level
 * boundary, the past and the far cut-off), timers that fire in those
 * buckets as jiffies advance, the arm/modify/delete results, the next
 * event reported to the tickless code, a long randomised session against
 * a plain model, and rounding expiries to whole seconds.
 */
#include <vatok/interrupt.h>
#include <vatok/jiffies.h>
#include <vatok/preempt.h>
#include <vatok/timer.h>

#include <vatok_host/percpu.h>
#include <vatok_host/softirq.h>

#include <map>
#include <random>

namespace {

struct probe {
	struct timer_list timer;
	long fired_at = -1;
	int fires = 0;
};

void probe_fn(struct timer_list *t)
{
	probe *p = from_timer(p, t, timer);

	p->fired_at = (long)jiffies;
	p->fires++;
}

class timer_wheel : public ::testing::Test {
protected:
	void SetUp() override
	{
		vatok_host::softirq_clear(0);
		/* A clk that is not a multiple of 8, so rounding up shows. */
		jiffies = 1000003;
		init_timers();
	}
	void TearDown() override { vatok_host::softirq_clear(0); }

	/* Advance one jiffy and run the timer softirq as the tick would. */
	void tick(unsigned long n = 1)
	{
		unsigned long flags;

		for (unsigned long i = 0; i < n; i++) {
			jiffies = jiffies + 1;
			local_irq_save(flags);
			raise_softirq_irqoff(TIMER_SOFTIRQ);
			local_irq_restore(flags);
			vatok_host::run_softirqs();
		}
	}
};

} // namespace

TEST(timer_wheel_index, level_boundaries_past_and_cut_off)
{
	const unsigned long clk = 1000003;
	struct {
		unsigned long delta;
		unsigned int level;
		unsigned long expiry; /* bucket expiry relative to clk */
	} cases[] = {
		{ 0, 0, 1 },
		{ 1, 0, 2 },
		{ 62, 0, 63 },
		/* Level 1: the first multiple of 8 after the expiry (a multiple of 8 moves on by 8). */
		{ 63, 1, 69 },	   /* 1000066 -> 1000072 */
		{ 69, 1, 77 },	   /* 1000072 is a multiple of 8 -> 1000080 */
		{ 503, 1, 509 },
		{ 504, 2, 509 },
		{ 4031, 2, 4093 },
		{ 4032, 3, 4093 },
		{ 32255, 3, 32765 },
		{ 32256, 4, 36861 },
		{ 258047, 4, 258045 + 4096 },
		{ 258048, 5, 262141 + 32768 - 32768 },
		{ 2064383, 5, 2064381 + 32768 },
		{ 2064384, 6, 2097149 },
		{ 16515071, 6, 16515069 + 262144 },
		{ 16515072, 7, 16777213 },
		{ 132120575, 7, 132120573 + 2097152 },
		{ 132120576, 8, 134217725 },
		{ 1056964607, 8, 1056964605 + 16777216 },
	};
	for (auto &c : cases) {
		unsigned long bucket_expiry;
		unsigned int idx = calc_wheel_index(clk + c.delta, clk, &bucket_expiry);
		unsigned long gran = LVL_GRAN(c.level);

		EXPECT_EQ(idx / LVL_SIZE, c.level) << "delta " << c.delta;
		/* Never early, at most one granularity late, on the level's grid. */
		EXPECT_GT(bucket_expiry, clk + c.delta) << "delta " << c.delta;
		EXPECT_LE(bucket_expiry, clk + c.delta + gran) << "delta " << c.delta;
		EXPECT_EQ(bucket_expiry % gran, 0UL) << "delta " << c.delta;
		EXPECT_EQ(idx % LVL_SIZE, (bucket_expiry >> LVL_SHIFT(c.level)) & LVL_MASK);
	}

	/* Level-0 and level-1 examples exactly. */
	unsigned long e;
	calc_wheel_index(clk + 62, clk, &e);
	EXPECT_EQ(e, clk + 63);
	calc_wheel_index(1000066, clk, &e);
	EXPECT_EQ(e, 1000072UL);
	calc_wheel_index(1000072, clk, &e);
	EXPECT_EQ(e, 1000080UL);

	/* Already due: the bucket being processed now. */
	unsigned int idx = calc_wheel_index(clk - 5, clk, &e);
	EXPECT_EQ(idx, (unsigned int)(clk & LVL_MASK));
	EXPECT_EQ(e, clk);

	/* 60 days ahead is parked at the cut-off, about 48 days out. */
	idx = calc_wheel_index(clk + 60UL * 86400 * HZ, clk, &e);
	EXPECT_EQ(idx / LVL_SIZE, 8U);
	EXPECT_GT(e, clk + 0x3e000000UL);
	EXPECT_LE(e, clk + 0x3e000000UL + (1UL << 24));
	EXPECT_EQ(e % (1UL << 24), 0UL);
	idx = calc_wheel_index(clk + 0x3f000000UL, clk, &e);
	EXPECT_EQ(idx / LVL_SIZE, 8U);
	EXPECT_LE(e, clk + 0x3e000000UL + (1UL << 24));
}

TEST_F(timer_wheel, timers_fire_at_their_bucket_across_levels)
{
	const unsigned long deltas[] = { 1, 2, 62, 63, 64, 69, 100, 503, 504, 600, 4031, 4032, 5000 };
	probe p[std::size(deltas)];
	unsigned long expect[std::size(deltas)];
	const unsigned long clk = jiffies;

	for (size_t i = 0; i < std::size(deltas); i++) {
		timer_setup(&p[i].timer, probe_fn, 0);
		p[i].timer.expires = clk + deltas[i];
		add_timer(&p[i].timer);
		calc_wheel_index(clk + deltas[i], clk, &expect[i]);
		EXPECT_TRUE(timer_pending(&p[i].timer));
	}

	tick(5100);
	for (size_t i = 0; i < std::size(deltas); i++) {
		EXPECT_EQ(p[i].fires, 1) << "delta " << deltas[i];
		EXPECT_EQ((unsigned long)p[i].fired_at, expect[i]) << "delta " << deltas[i];
		EXPECT_FALSE(timer_pending(&p[i].timer));
		/* Detached timers carry the list poison forward. */
		EXPECT_EQ((unsigned long)p[i].timer.entry.next, 0xdead000000000122UL);
	}
}

TEST_F(timer_wheel, arm_modify_and_delete_results)
{
	probe a, b;
	timer_setup(&a.timer, probe_fn, 0);
	timer_setup(&b.timer, probe_fn, 0);

	/* Modifying only a pending timer: an idle one stays idle. */
	EXPECT_EQ(mod_timer_pending(&a.timer, jiffies + 10), 0);
	EXPECT_FALSE(timer_pending(&a.timer));

	EXPECT_EQ(mod_timer(&a.timer, jiffies + 10), 0);
	EXPECT_EQ(mod_timer(&a.timer, jiffies + 10), 1);
	/* Reducing to a later expiry changes nothing; to an earlier one moves it. */
	EXPECT_EQ(timer_reduce(&a.timer, jiffies + 50), 1);
	EXPECT_EQ(a.timer.expires, jiffies + 10);
	EXPECT_EQ(timer_reduce(&a.timer, jiffies + 5), 1);
	EXPECT_EQ(a.timer.expires, jiffies + 5);

	/* A timer armed in the past fires at the next softirq. */
	b.timer.expires = jiffies - 20;
	add_timer(&b.timer);

	EXPECT_EQ(del_timer(&a.timer), 1);
	EXPECT_EQ(del_timer(&a.timer), 0);
	EXPECT_EQ(try_to_del_timer_sync(&a.timer), 0);

	unsigned long now = jiffies;
	tick(100);
	EXPECT_EQ(a.fires, 0);
	EXPECT_EQ(b.fires, 1);
	EXPECT_EQ((unsigned long)b.fired_at, now + 1);
	EXPECT_EQ(del_timer_sync(&b.timer), 0);
}

TEST_F(timer_wheel, next_event_for_the_idle_code)
{
	probe a;
	const u64 basem = 5000000000ULL;

	/* Empty wheel: nothing before the far end. */
	EXPECT_EQ(get_next_timer_interrupt(jiffies, basem), (u64)KTIME_MAX);

	timer_setup(&a.timer, probe_fn, 0);
	a.timer.expires = jiffies + 100;
	add_timer(&a.timer);
	unsigned long bucket;
	calc_wheel_index(a.timer.expires, jiffies, &bucket);

	EXPECT_EQ(get_next_timer_interrupt(jiffies, basem), basem + (bucket - jiffies) * (u64)TICK_NSEC);

	/* Deferrable timers never shorten a sleep. */
	probe d;
	timer_setup(&d.timer, probe_fn, TIMER_DEFERRABLE);
	d.timer.expires = jiffies + 3;
	add_timer(&d.timer);
	EXPECT_EQ(get_next_timer_interrupt(jiffies, basem), basem + (bucket - jiffies) * (u64)TICK_NSEC);

	/* Once due, the answer is now. */
	unsigned long due = bucket;
	EXPECT_EQ(get_next_timer_interrupt(due, basem), basem);
	del_timer(&a.timer);
	del_timer(&d.timer);
}

TEST_F(timer_wheel, randomised_session_matches_a_model)
{
	std::mt19937_64 rng(20);
	constexpr int nr = 64;
	probe p[nr];
	std::map<int, unsigned long> armed; /* timer -> jiffy it was (re)armed at */
	long expected_fires[nr] = {};

	for (int i = 0; i < nr; i++)
		timer_setup(&p[i].timer, probe_fn, (i & 1) ? TIMER_DEFERRABLE : 0);

	for (int step = 0; step < 20000; step++) {
		int i = (int)(rng() % nr);
		unsigned int op = rng() % 8;

		if (op < 4) {
			unsigned long dist = rng() % 4 == 0 ? rng() % 40000 : rng() % 200;

			if (!timer_pending(&p[i].timer))
				expected_fires[i]++;
			EXPECT_EQ(mod_timer(&p[i].timer, jiffies + dist), armed.count(i) ? 1 : 0);
			armed[i] = jiffies;
		} else if (op < 5) {
			int was = armed.count(i) ? 1 : 0;

			EXPECT_EQ(del_timer(&p[i].timer), was);
			if (was)
				expected_fires[i]--;
			armed.erase(i);
		} else {
			tick(rng() % 3);
			/* Every timer that fired did so once, not early, and within its granularity. */
			for (auto it = armed.begin(); it != armed.end();) {
				probe &q = p[it->first];
				if (timer_pending(&q.timer)) {
					++it;
					continue;
				}
				ASSERT_GE(q.fired_at, (long)q.timer.expires + 1);
				unsigned long dist = q.timer.expires - it->second;
				unsigned long gran = dist < 63 ? 1 : dist < 504 ? 8 : dist < 4032 ? 64 : 512;
				ASSERT_LE((unsigned long)q.fired_at, q.timer.expires + gran + 3);
				it = armed.erase(it);
			}
		}
	}
	tick(45000);
	for (int i = 0; i < nr; i++) {
		EXPECT_FALSE(timer_pending(&p[i].timer));
		EXPECT_EQ(p[i].fires, expected_fires[i]) << "timer " << i;
	}
}

TEST_F(timer_wheel, rounding_to_whole_seconds)
{
	jiffies = 9000;
	EXPECT_EQ(round_jiffies(10020), 10000UL);
	EXPECT_EQ(round_jiffies(10100), 10250UL);
	EXPECT_EQ(round_jiffies_up(10020), 10250UL);
	EXPECT_EQ(round_jiffies_up(10000), 10250UL);
	/* CPU 2 is skewed by 6 jiffies. */
	EXPECT_EQ(__round_jiffies(10020, 2), 9994UL);
	EXPECT_EQ(__round_jiffies_up(10020, 2), 10244UL);
	/* Relative forms stay relative. */
	EXPECT_EQ(round_jiffies_relative(1020), 1000UL);
	EXPECT_EQ(round_jiffies_up_relative(1020), 1250UL);

	/* Rounding into the past keeps the value. */
	jiffies = 10010;
	EXPECT_EQ(round_jiffies(10020), 10020UL);
}
