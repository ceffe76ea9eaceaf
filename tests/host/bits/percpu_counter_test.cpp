/* Per-CPU counters (batch folding, compare, dead processors) and flexible proportions. */
#include <vatok/errno.h>
#include <vatok/flex_proportions.h>

#include "percpu_counter_fixture.h"

TEST_F(PercpuCounter, BatchFolding)
{
	percpu_counter_add_batch(&c, 31, 32);
	EXPECT_EQ(c.count, 0);
	EXPECT_EQ(delta(0), 31);
	percpu_counter_add_batch(&c, 1, 32);
	EXPECT_EQ(c.count, 32) << "a delta reaching the batch folds";
	EXPECT_EQ(delta(0), 0);

	percpu_counter_add_batch(&c, 31, 32);
	percpu_counter_add_batch(&c, -63, 32);
	EXPECT_EQ(c.count, 0);
	EXPECT_EQ(delta(0), 0);

	/* Deltas on several processors; read is approximate, sum exact. */
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		vatok_host::set_current_cpu(cpu);
		percpu_counter_add_batch(&c, -10, 32);
	}
	EXPECT_EQ(percpu_counter_read(&c), 0);
	EXPECT_EQ(percpu_counter_sum(&c), -40);
	EXPECT_EQ(percpu_counter_sum_positive(&c), 0);

	c.count = -5;
	EXPECT_EQ(percpu_counter_read_positive(&c), 0) << "unlocked read may be negative";
	percpu_counter_set(&c, 100);
	EXPECT_EQ(percpu_counter_sum(&c), 100);
	for (unsigned int cpu = 0; cpu < 4; cpu++)
		EXPECT_EQ(delta(cpu), 0);

	vatok_host::set_current_cpu(2);
	percpu_counter_add_batch(&c, 7, 32);
	percpu_counter_sync(&c);
	EXPECT_EQ(c.count, 107);
	EXPECT_EQ(delta(2), 0);
}

TEST_F(PercpuCounter, CompareUsesExactSumNearTheEdge)
{
	/* count 0, deltas +20 on each of 4 processors: true value 80. */
	for (unsigned int cpu = 0; cpu < 4; cpu++) {
		vatok_host::set_current_cpu(cpu);
		percpu_counter_add_batch(&c, 20, 32);
	}
	EXPECT_EQ(__percpu_counter_compare(&c, 128, 32), -1) << "|0 - 128| = 32 * 4: exact path";
	EXPECT_EQ(__percpu_counter_compare(&c, 80, 32), 0);
	EXPECT_EQ(__percpu_counter_compare(&c, -128, 32), 1);
	/* Far away: the unlocked count decides even though it is inexact. */
	EXPECT_EQ(__percpu_counter_compare(&c, 129, 32), -1);
	EXPECT_EQ(__percpu_counter_compare(&c, -129, 32), 1);
}

TEST_F(PercpuCounter, DeadProcessorDeltaIsKept)
{
	vatok_host::set_current_cpu(3);
	percpu_counter_add_batch(&c, 25, 32);
	vatok_host::set_cpu_online(3, false);
	EXPECT_EQ(percpu_counter_sum(&c), 0) << "offline deltas are not summed";
	percpu_counter_cpu_dead(3);
	EXPECT_EQ(percpu_counter_sum(&c), 25);
	EXPECT_EQ(delta(3), 0);
	EXPECT_EQ(percpu_counter_batch, 32);

	vatok_host::set_cpus(40);
	compute_batch_value(0);
	EXPECT_EQ(percpu_counter_batch, 80);
	vatok_host::set_cpus(4);
	compute_batch_value(0);
	EXPECT_EQ(percpu_counter_batch, 32);
}

TEST_F(PercpuCounter, DestroyTwiceAndFailedInit)
{
	struct percpu_counter d = {};
	percpu_counter_destroy(&d);
	ASSERT_EQ(percpu_counter_init(&d, 5, GFP_KERNEL), 0);
	percpu_counter_destroy(&d);
	EXPECT_EQ(d.counters, nullptr);
	percpu_counter_destroy(&d);
}

TEST(FlexProportions, PeriodsAndSingleShares)
{
	vatok_host::set_cpus(4);
	vatok_host::set_current_cpu(0);
	struct fprop_global p;
	ASSERT_EQ(fprop_global_init(&p, GFP_KERNEL), 0);
	EXPECT_FALSE(fprop_new_period(&p, 1)) << "total of 1: nothing to decay";
	EXPECT_EQ(p.period, 0u);

	struct fprop_local_single a, b;
	fprop_local_init_single(&a);
	fprop_local_init_single(&b);
	unsigned long num, den;
	fprop_fraction_single(&p, &a, &num, &den);
	EXPECT_EQ(num, 0u);
	EXPECT_GE(den, 1u);

	for (int i = 0; i < 999; i++)
		__fprop_inc_single(&p, &a);
	EXPECT_EQ(percpu_counter_sum(&p.events), 1000);
	EXPECT_TRUE(fprop_new_period(&p, 1));
	EXPECT_EQ(percpu_counter_sum(&p.events), 500);
	EXPECT_EQ(p.period, 1u);

	/* A local that lagged three periods reads an eighth; 64 or more reads 0. */
	a.events = 1000;
	a.period = 0;
	p.period = 3;
	fprop_fraction_single(&p, &a, &num, &den);
	EXPECT_EQ(num, 125u);
	a.events = 1000;
	a.period = 0;
	p.period = 70;
	fprop_fraction_single(&p, &a, &num, &den);
	EXPECT_EQ(num, 0u);
	EXPECT_EQ(den, 500u);

	/* A share above the total reads num/num. */
	b.events = 5000;
	b.period = p.period;
	fprop_fraction_single(&p, &b, &num, &den);
	EXPECT_EQ(num, 5000u);
	EXPECT_EQ(den, 5000u);

	EXPECT_TRUE(fprop_new_period(&p, 100));
	EXPECT_EQ(percpu_counter_sum(&p.events), 0);
	fprop_local_destroy_single(&a);
	fprop_local_destroy_single(&b);
	fprop_global_destroy(&p);
}

TEST(FlexProportions, PercpuMaxShare)
{
	vatok_host::set_cpus(4);
	vatok_host::set_current_cpu(0);
	struct fprop_global p;
	struct fprop_local_percpu a, b;
	ASSERT_EQ(fprop_global_init(&p, GFP_KERNEL), 0);
	ASSERT_EQ(fprop_local_init_percpu(&a, GFP_KERNEL), 0);
	ASSERT_EQ(fprop_local_init_percpu(&b, GFP_KERNEL), 0);

	__fprop_add_percpu(&p, &b, 1000);
	__fprop_add_percpu(&p, &a, 2000);
	unsigned long num, den;
	fprop_fraction_percpu(&p, &a, &num, &den);
	EXPECT_EQ(num, 2000u);
	EXPECT_EQ(den, 3001u);

	/* a holds more than half: a half cap adds nothing. */
	__fprop_add_percpu_max(&p, &a, 512, 100);
	EXPECT_EQ(percpu_counter_sum(&a.events), 2000);
	/* b may grow only until it holds half. */
	__fprop_add_percpu_max(&p, &b, 512, 5000);
	s64 bsum = percpu_counter_sum(&b.events), tot = percpu_counter_sum(&p.events);
	EXPECT_GE(bsum * 2, tot - 2);
	EXPECT_LE(bsum * 2, tot + 2);
	/* Without a cap the whole amount goes in. */
	__fprop_add_percpu_max(&p, &b, 1024, 10);
	EXPECT_EQ(percpu_counter_sum(&b.events), bsum + 10);

	/* Decay of a per-CPU local after two periods. */
	EXPECT_TRUE(fprop_new_period(&p, 2));
	fprop_fraction_percpu(&p, &a, &num, &den);
	EXPECT_EQ(num, 500u);

	fprop_local_destroy_percpu(&a);
	fprop_local_destroy_percpu(&b);
	fprop_global_destroy(&p);
}
