/*
 * Timekeeping arithmetic: ktime saturation, the clock-source conversion
 * factors and their NTP headroom, and the timekeeper's fold of counter
 * cycles into the clocks (whole intervals, long gaps, sub-interval ticks,
 * a counter read slightly behind, the NTP multiplier feedback and the
 * second it borrows).
 */
#include <vatok/clocksource.h>
#include <vatok/jiffies.h>
#include <vatok/log2.h>
#include <vatok/preempt.h>
#include <vatok/tick.h>
#include <vatok/timekeeping.h>

#include "../../../kernel/time/timekeeping_internal.h"

#include <vatok_host/shim.h>

namespace {

u64 fake_counter;

u64 fake_read(struct clocksource *cs)
{
	return fake_counter;
}

/* A registered-looking source with the conversion of the given rate. */
struct clocksource make_source(const char *name, u32 freq, u64 mask)
{
	struct clocksource cs = {};

	cs.read = fake_read;
	cs.mask = mask;
	cs.name = name;
	cs.rating = 100;
	cs.flags = CS_FLAG_CONTINUOUS;
	__clocksource_update_freq_scale(&cs, 1, freq);
	return cs;
}

} // namespace

TEST(ktime, saturating_sums_and_conversions)
{
	struct {
		s64 a, b, sum;
	} add[] = {
		{ 1, 2, 3 },
		{ KTIME_MAX - 1, 1, KTIME_MAX },
		{ KTIME_MAX - 1, 2, KTIME_MAX },
		{ KTIME_MAX, KTIME_MAX, KTIME_MAX },
	};
	for (auto &c : add)
		EXPECT_EQ(ktime_add_safe(c.a, c.b), c.sum) << c.a << " + " << c.b;

	EXPECT_EQ(ktime_set(9223372035, 0), 9223372035LL * NSEC_PER_SEC);
	EXPECT_EQ(ktime_set(9223372036, 0), KTIME_MAX);
	struct timespec64 big = { 9223372036, 5 }, neg = { -1, 999999999 };
	EXPECT_EQ(timespec64_to_ns(&big), KTIME_MAX);
	EXPECT_EQ(timespec64_to_ns(&neg), -1);
	struct timespec64 back = ns_to_timespec64(-1);
	EXPECT_EQ(back.tv_sec, -1);
	EXPECT_EQ(back.tv_nsec, 999999999);

	/* Wall times past the settable range are refused. */
	struct timespec64 late = { TIME_SETTOD_SEC_MAX + 1, 0 }, last = { 8277292035LL, 999999999 };
	EXPECT_FALSE(timespec64_valid_settod(&late));
	EXPECT_TRUE(timespec64_valid_settod(&last));
}

TEST(ktime, jiffies_from_milliseconds_round_up_and_saturate)
{
	EXPECT_EQ(msecs_to_jiffies(0), 0UL);
	EXPECT_EQ(msecs_to_jiffies(1), 1UL);
	EXPECT_EQ(msecs_to_jiffies(4), 1UL);
	EXPECT_EQ(msecs_to_jiffies(5), 2UL);
	EXPECT_EQ(msecs_to_jiffies(0x80000000U), 0x3ffffffffffffffeUL);
	EXPECT_EQ(jiffies_to_msecs(250), 1000U);
}

TEST(clocksource, conversion_factors_are_accurate_over_their_range)
{
	struct {
		u32 from, to, maxsec;
	} cases[] = {
		{ 1193182, NSEC_PER_SEC, 600 },	 /* PIT input clock */
		{ 3579545, NSEC_PER_SEC, 4 },	 /* ACPI PM timer, 24 bits */
		{ 14318180, NSEC_PER_SEC, 299 }, /* HPET, 32 bits */
		{ 2400000000U, NSEC_PER_SEC, 600 },
		{ 1000000000, 1000000, 0 },	 /* kHz to ns per ms */
		{ NSEC_PER_SEC, 1000000, 600 },	 /* ns to a 1 MHz device */
	};
	for (auto &c : cases) {
		u32 mult, shift;

		clocks_calc_mult_shift(&mult, &shift, c.from, c.to, c.maxsec);
		ASSERT_GE(shift, 1U);
		/* One second of input converts to one second of output within 1 ppm. */
		double got = (double)c.from * mult / (double)(1ULL << shift);
		EXPECT_NEAR(got / c.to, 1.0, 1e-6) << c.from << " -> " << c.to;
		/* The longest conversion does not overflow 64 bits. */
		unsigned __int128 longest = (unsigned __int128)c.maxsec * c.from * mult;
		EXPECT_LT(longest, (unsigned __int128)1 << 64) << c.from;
	}
}

TEST(clocksource, frequency_update_leaves_ntp_headroom_and_halves_idle_time)
{
	struct {
		const char *name;
		u32 freq;
		u64 mask;
		u32 margin;
	} cases[] = {
		{ "pit", 1193182, CLOCKSOURCE_MASK(32), 200000 },
		{ "hpet", 14318180, CLOCKSOURCE_MASK(32), 200000 },
		{ "slow", 1, CLOCKSOURCE_MASK(32), 1000000000 },
		{ "tsc", 2400000000U, CLOCKSOURCE_MASK(64), 200000 },
	};
	for (auto &c : cases) {
		struct clocksource cs = make_source(c.name, c.freq, c.mask);
		u64 max_cycles;

		EXPECT_LE((u64)cs.mult + cs.maxadj, 0xffffffffULL) << c.name;
		EXPECT_EQ(cs.maxadj, (u32)((u64)cs.mult * 11 / 100)) << c.name;
		EXPECT_EQ(cs.uncertainty_margin, c.margin) << c.name;
		EXPECT_EQ(cs.max_idle_ns, clocks_calc_max_nsecs(cs.mult, cs.shift, cs.maxadj, cs.mask, &max_cycles));
		EXPECT_EQ(cs.max_cycles, max_cycles);
		EXPECT_LE(cs.max_cycles, cs.mask);
		/* Half the time max_cycles spans at the smallest adjusted multiplier. */
		EXPECT_EQ(cs.max_idle_ns,
			  (u64)(((unsigned __int128)cs.max_cycles * (cs.mult - cs.maxadj)) >> cs.shift) / 2);
	}

	/* A source that gives its own factors keeps them; its margin is the default 1/32 s. */
	struct clocksource own = {};
	own.read = fake_read;
	own.mask = CLOCKSOURCE_MASK(32);
	own.mult = 4000000 << 8;
	own.shift = 8;
	own.name = "own";
	__clocksource_update_freq_scale(&own, 1, 0);
	EXPECT_EQ(own.mult, 4000000U << 8);
	EXPECT_EQ(own.uncertainty_margin, 31250000U);
}

TEST(clocksource, refined_tick_rate_of_the_legacy_timer)
{
	/* 1,193,182 Hz: 4,773 cycles per tick, a true rate of 63,996/256 Hz, 4,000,250 ns per tick. */
	EXPECT_EQ(refined_jiffies_mult(1193182), 1024064000U);
	/* A divider that gives the nominal rate exactly keeps the plain tick. */
	EXPECT_EQ(refined_jiffies_mult(1000000), 4000000U << 8);
}

class timekeeper_fold : public ::testing::Test {
protected:
	static struct clocksource ghz, pm;
	struct timekeeper *tk = timekeeper_live();

	static void SetUpTestSuite()
	{
		ghz = make_source("fake-ghz", 1000000000, CLOCKSOURCE_MASK(64));
		pm = make_source("fake-pm", 3579545, CLOCKSOURCE_MASK(24));
		timekeeping_init();
	}

	void use(struct clocksource *cs)
	{
		unsigned long flags;

		local_irq_save(flags);
		change_clocksource(cs);
		local_irq_restore(flags);
		ASSERT_EQ(tk->tkr_mono.clock, cs);
	}
};
struct clocksource timekeeper_fold::ghz, timekeeper_fold::pm;

TEST_F(timekeeper_fold, interval_of_an_exact_clock_is_one_tick)
{
	use(&ghz);
	EXPECT_EQ(tk->cycle_interval, 4000000ULL);
	EXPECT_EQ(tk->xtime_remainder, 0);
	EXPECT_EQ(tk->ntp_error_shift, 32 - ghz.shift);
	/* The nominal NTP tick, 4 ms on the 2^32 scale, leaves chunks of at most 2^9 intervals. */
	EXPECT_EQ(ilog2(ntp_tick_length()), 53);
}

TEST_F(timekeeper_fold, long_gap_folds_whole_seconds_without_drift)
{
	use(&ghz);
	ktime_t mono0 = ktime_get(), raw0 = ktime_get_raw();
	u64 sec0 = tk->xtime_sec;
	u64 last0 = tk->tkr_mono.cycle_last;

	/* 10 s and a bit without a fold: 2,500 intervals. */
	fake_counter += 10 * NSEC_PER_SEC + 1234567;
	EXPECT_FALSE(timekeeping_advance(TK_ADV_TICK));

	EXPECT_EQ(ktime_get(), mono0 + 10 * NSEC_PER_SEC + 1234567);
	EXPECT_EQ(ktime_get_raw(), raw0 + 10 * NSEC_PER_SEC + 1234567);
	EXPECT_GE(tk->xtime_sec, sec0 + 10);
	EXPECT_LE(tk->xtime_sec, sec0 + 11);
	/* Everything but the last partial interval was folded. */
	EXPECT_EQ(tk->tkr_mono.cycle_last - last0, 2500 * tk->cycle_interval);
	EXPECT_EQ(tk->tkr_raw.cycle_last, tk->tkr_mono.cycle_last);
	/* The fast readers see the same clock. */
	EXPECT_EQ(ktime_get_mono_fast_ns(), (u64)ktime_get());
	EXPECT_EQ(ktime_get_raw_fast_ns(), (u64)ktime_get_raw());
}

TEST_F(timekeeper_fold, less_than_an_interval_is_left_to_the_next_tick)
{
	use(&ghz);
	ASSERT_FALSE(timekeeping_advance(TK_ADV_FREQ));
	ktime_t before = ktime_get();
	u64 last = tk->tkr_mono.cycle_last;

	fake_counter += tk->cycle_interval - 1;
	EXPECT_FALSE(timekeeping_advance(TK_ADV_TICK));
	EXPECT_EQ(tk->tkr_mono.cycle_last, last);
	EXPECT_EQ(ktime_get(), before + (ktime_t)tk->cycle_interval - 1);

	/* A frequency fold runs even now, but folds no whole interval. */
	EXPECT_FALSE(timekeeping_advance(TK_ADV_FREQ));
	EXPECT_EQ(tk->tkr_mono.cycle_last, last);
	EXPECT_EQ(ktime_get(), before + (ktime_t)tk->cycle_interval - 1);
}

TEST_F(timekeeper_fold, counter_slightly_behind_reads_as_no_time)
{
	use(&ghz);
	fake_counter += 3 * tk->cycle_interval;
	timekeeping_advance(TK_ADV_TICK);
	ktime_t at_fold = ktime_get();

	fake_counter = tk->tkr_mono.cycle_last - 5;
	EXPECT_EQ(ktime_get(), at_fold);
	EXPECT_EQ(clocksource_delta(10, 15, CLOCKSOURCE_MASK(32)), 0ULL);
	EXPECT_EQ(clocksource_delta(5, 0xfffffffbULL, CLOCKSOURCE_MASK(32)), 10ULL);
	fake_counter = tk->tkr_mono.cycle_last;
}

TEST_F(timekeeper_fold, inexact_clock_stays_on_time_through_ntp_feedback)
{
	use(&pm);
	ktime_t mono0 = ktime_get();
	u64 start = fake_counter;

	/* 60 s of 4 ms ticks of a 24-bit counter that wraps every 4.7 s. */
	for (int tick = 1; tick <= 60 * HZ; tick++) {
		fake_counter = (start + (u64)tick * 3579545 / HZ) & pm.mask;
		timekeeping_advance(TK_ADV_TICK);
	}
	s64 elapsed = ktime_get() - mono0;
	EXPECT_NEAR((double)elapsed, 60.0 * NSEC_PER_SEC, 2000.0);
	/* The multiplier only ever moves by the one step that pays back the error. */
	EXPECT_LE(tk->tkr_mono.mult - pm.mult, 1U);
}

TEST_F(timekeeper_fold, multiplier_step_borrows_a_second_once)
{
	struct timekeeper t = {};
	u32 shift;

	tk_setup_internals(&t, &ghz);
	shift = t.tkr_mono.shift;
	t.xtime_sec = 100;
	t.tkr_mono.xtime_nsec = 0;
	t.ntp_error = 1; /* behind what NTP asked for: one step faster */

	timekeeping_adjust(&t, 1000);
	EXPECT_EQ(t.tkr_mono.mult, ghz.mult + 1);
	EXPECT_EQ(t.ntp_err_mult, 1U);
	EXPECT_EQ(t.xtime_sec, 99ULL);
	EXPECT_EQ(t.tkr_mono.xtime_nsec, ((u64)NSEC_PER_SEC << shift) - 1000);
	EXPECT_EQ(t.skip_second_overflow, 1U);

	/* The next carry into the seconds skips the second handler, the one after does not. */
	t.tkr_mono.xtime_nsec += 1000;
	EXPECT_EQ(accumulate_nsecs_to_secs(&t), 0U);
	EXPECT_EQ(t.xtime_sec, 100ULL);
	EXPECT_EQ(t.skip_second_overflow, 0U);
}

TEST_F(timekeeper_fold, offsets_are_copied_only_when_the_clock_was_set)
{
	use(&ghz);
	unsigned int seq = tk->clock_was_set_seq;
	ktime_t real = 1, boot = 2, tai = 3;

	ktime_t now = ktime_get_update_offsets_now(&seq, &real, &boot, &tai);
	EXPECT_EQ(real, 1);
	EXPECT_EQ(boot, 2);
	EXPECT_LE(now, ktime_get());

	seq--;
	ktime_get_update_offsets_now(&seq, &real, &boot, &tai);
	EXPECT_EQ(seq, tk->clock_was_set_seq);
	EXPECT_EQ(real, tk->offs_real);
	EXPECT_EQ(boot, tk->offs_boot);
	EXPECT_EQ(tai, tk->offs_tai);
	EXPECT_EQ(tk->offs_tai, tk->offs_real + (ktime_t)tk->tai_offset * NSEC_PER_SEC);
}

TEST(clocksource_select, best_rating_wins_and_equal_ratings_keep_their_order)
{
	static struct clocksource alpha = make_source("alpha", 1000000, CLOCKSOURCE_MASK(64));
	static struct clocksource beta = make_source("beta", 1000000, CLOCKSOURCE_MASK(64));
	static struct clocksource gamma = make_source("gamma", 2000000, CLOCKSOURCE_MASK(64));
	struct timekeeper *tk = timekeeper_live();
	/*
	 * Selection depends on the tick's mode, which other tests of this
	 * program may have left one-shot: this one starts periodic, as at boot.
	 */
	struct tick_device *td = tick_get_device(0);
	const auto saved_mode = td->mode;
	td->mode = TICKDEV_MODE_PERIODIC;

	timekeeping_init();
	ASSERT_EQ(clocksource_done_booting(), 0);
	EXPECT_EQ(tk->tkr_mono.clock, clocksource_default_clock());
	(void)vatok_host::take_log();

	alpha.rating = beta.rating = 200;
	gamma.rating = 300;
	gamma.flags |= CS_FLAG_MUST_VERIFY;

	clocksource_register_hz(&alpha, 1000000);
	EXPECT_EQ(tk->tkr_mono.clock, &alpha);
	EXPECT_NE(vatok_host::take_log().find("clocksource: Switched to clocksource alpha"), std::string::npos);

	/* The same rating later: the first one stays. */
	clocksource_register_hz(&beta, 1000000);
	EXPECT_EQ(tk->tkr_mono.clock, &alpha);

	/* A better one is taken even before the watchdog verified it, while the tick is periodic. */
	clocksource_register_hz(&gamma, 2000000);
	EXPECT_EQ(tk->tkr_mono.clock, &gamma);
	EXPECT_FALSE(gamma.flags & CS_FLAG_HRES_VALID);
	EXPECT_TRUE(alpha.flags & CS_FLAG_HRES_VALID);

	/* Unregistering the current source falls back to the best other one. */
	EXPECT_EQ(clocksource_unregister(&gamma), 0);
	EXPECT_EQ(tk->tkr_mono.clock, &alpha);
	EXPECT_EQ(clocksource_unregister(&alpha), 0);
	EXPECT_EQ(tk->tkr_mono.clock, &beta);
	/* A source that is not registered unregisters quietly. */
	EXPECT_EQ(clocksource_unregister(&alpha), 0);
	td->mode = saved_mode;
}
