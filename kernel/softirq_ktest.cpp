/*
 * Softirqs and irq_work on the running CPU: bottom-half disabling defers
 * processing to the final enable, a vector that keeps raising itself is
 * cut off after ten passes, tasklets run once however often they were
 * scheduled, and irq_work items run once, newest first, and may queue
 * themselves again.
 */
#include <asm/irqflags.h>
#include <vatok/hardirq.h>
#include <vatok/interrupt.h>
#include <vatok/irq_work.h>
#include <vatok/ktest.h>

namespace {

unsigned int runs;
unsigned int reraise_until;

void counting_action(struct softirq_action *a)
{
	runs++;
	if (runs < reraise_until)
		raise_softirq(BLOCK_SOFTIRQ);
}

void bh_disable_defers_to_enable(struct ktest *test)
{
	open_softirq(BLOCK_SOFTIRQ, counting_action);
	runs = 0;
	reraise_until = 0;

	local_bh_disable();
	KTEST_EXPECT_TRUE(test, in_interrupt());
	KTEST_EXPECT_FALSE(test, in_serving_softirq());
	raise_softirq(BLOCK_SOFTIRQ);
	do_softirq();
	KTEST_EXPECT_EQ(test, runs, 0u);
	local_bh_enable();
	KTEST_EXPECT_EQ(test, runs, 1u);
	KTEST_EXPECT_FALSE(test, in_interrupt());
	open_softirq(BLOCK_SOFTIRQ, nullptr);
}

void self_raising_vector_stops_after_ten_passes(struct ktest *test)
{
	open_softirq(BLOCK_SOFTIRQ, counting_action);
	runs = 0;
	reraise_until = 1000;
	/*
	 * Ten passes at most, fewer once the tick has moved on; without
	 * ksoftirqd the rest waits. Interrupts stay off until the count is
	 * read and the vector stopped raising itself: a tick that arrived
	 * during the passes would otherwise run ten more at its interrupt exit.
	 */
	unsigned long flags;

	local_irq_save(flags);
	raise_softirq(BLOCK_SOFTIRQ);
	do_softirq();
	unsigned int first = runs;
	reraise_until = 0;
	local_irq_restore(flags);
	KTEST_EXPECT_GE(test, first, 1u);
	KTEST_EXPECT_LE(test, first, 10u);
	do_softirq();
	KTEST_EXPECT_EQ(test, runs, first + 1);
	open_softirq(BLOCK_SOFTIRQ, nullptr);
}

unsigned int tasklet_runs;
void tasklet_fn(unsigned long data)
{
	tasklet_runs += (unsigned int)data;
}

void tasklet_scheduled_twice_runs_once(struct ktest *test)
{
	struct tasklet_struct t;

	tasklet_init(&t, tasklet_fn, 1);
	tasklet_runs = 0;
	local_bh_disable();
	tasklet_schedule(&t);
	tasklet_schedule(&t);
	local_bh_enable();
	KTEST_EXPECT_EQ(test, tasklet_runs, 1u);

	/* A disabled tasklet stays queued until it is enabled. */
	tasklet_disable_nosync(&t);
	tasklet_schedule(&t);
	do_softirq();
	KTEST_EXPECT_EQ(test, tasklet_runs, 1u);
	tasklet_enable(&t);
	do_softirq();
	KTEST_EXPECT_EQ(test, tasklet_runs, 2u);
}

char order[8];
unsigned int order_len;
void record(struct irq_work *w);
struct irq_work works[3] = { IRQ_WORK_INIT(record), IRQ_WORK_INIT(record), IRQ_WORK_INIT(record) };
unsigned int requeues;

void record(struct irq_work *w)
{
	order[order_len++] = (char)('A' + (w - works));
	if (w == &works[0] && requeues) {
		requeues--;
		(void)irq_work_queue(w);
	}
}

void irq_work_runs_once_newest_first(struct ktest *test)
{
	order_len = 0;
	requeues = 0;

	unsigned long flags = native_irq_save();
	KTEST_EXPECT_TRUE(test, irq_work_queue(&works[0]));
	KTEST_EXPECT_FALSE(test, irq_work_queue(&works[0]));
	KTEST_EXPECT_TRUE(test, irq_work_queue(&works[1]));
	KTEST_EXPECT_TRUE(test, irq_work_queue(&works[2]));
	KTEST_EXPECT_TRUE(test, irq_work_is_pending(&works[0]));
	irq_work_run();
	native_irq_restore(flags);
	order[order_len] = 0;
	KTEST_EXPECT_STREQ(test, order, "CBA");
	for (auto &w : works)
		KTEST_EXPECT_FALSE(test, irq_work_is_busy(&w));

	/* Queued from its own callback, the item runs once more, later. */
	order_len = 0;
	requeues = 1;
	flags = native_irq_save();
	KTEST_EXPECT_TRUE(test, irq_work_queue(&works[0]));
	irq_work_run();
	order[order_len] = 0;
	KTEST_EXPECT_STREQ(test, order, "A");
	irq_work_run();
	native_irq_restore(flags);
	order[order_len] = 0;
	KTEST_EXPECT_STREQ(test, order, "AA");
}

/* With interrupts on, the self-interrupt runs the item without anyone calling irq_work_run. */
void irq_work_self_interrupt(struct ktest *test)
{
	if (!arch_irq_work_has_interrupt()) {
		ktest_skip(test, "no local APIC");
		return;
	}
	order_len = 0;
	requeues = 0;
	KTEST_ASSERT_TRUE(test, irq_work_queue(&works[1]));
	for (unsigned long spins = 0; spins < (1UL << 28) && irq_work_is_busy(&works[1]); spins++)
		cpu_relax();
	order[order_len] = 0;
	KTEST_EXPECT_STREQ(test, order, "B");
}

const struct ktest_case softirq_cases[] = {
	KTEST_CASE(bh_disable_defers_to_enable),
	KTEST_CASE(self_raising_vector_stops_after_ten_passes),
	KTEST_CASE(tasklet_scheduled_twice_runs_once),
	KTEST_CASE(irq_work_runs_once_newest_first),
	KTEST_CASE(irq_work_self_interrupt),
	{},
};

} // namespace

KTEST_SUITE(softirq, softirq_cases);
