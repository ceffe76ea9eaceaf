/*
 * Softirqs and irq_work on the running CPU: bottom-half disabling defers
 * processing to the final enable, a vector that keeps raising itself is
 * cut off after ten passes and handed to ksoftirqd, a vector raised from
 * process context is left to the awake ksoftirqd unless a tasklet vector
 * is pending too, tasklets run once however often they were scheduled,
 * and irq_work items run once, newest first, and may queue themselves
 * again.
 */
#include <asm/irqflags.h>
#include <vatok/hardirq.h>
#include <vatok/interrupt.h>
#include <vatok/irq_work.h>
#include <vatok/ktest.h>
#include <vatok/sched/task.h>
#include <vatok/string.h>
#include <vatok/timer.h>

namespace {

unsigned int runs;
unsigned int thread_runs;
unsigned int reraise_until;

void counting_action(struct softirq_action *a)
{
	runs++;
	if (!strncmp(get_current()->comm, "ksoftirqd/", 10))
		thread_runs++;
	if (runs < reraise_until)
		raise_softirq(BLOCK_SOFTIRQ);
}

/* Lets ksoftirqd finish whatever it was woken for, so that it sleeps when a case starts. */
void let_ksoftirqd_sleep(void)
{
	schedule_timeout_uninterruptible(2);
}

/* Sleeps (so that ksoftirqd runs) until runs reaches want, a few seconds at most. */
void sleep_until_runs(unsigned int want)
{
	for (int i = 0; i < 1000 && READ_ONCE(runs) < want; i++)
		schedule_timeout_uninterruptible(1);
}

void bh_disable_defers_to_enable(struct ktest *test)
{
	let_ksoftirqd_sleep();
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

void self_raising_vector_goes_to_ksoftirqd(struct ktest *test)
{
	let_ksoftirqd_sleep();
	open_softirq(BLOCK_SOFTIRQ, counting_action);
	runs = thread_runs = 0;
	reraise_until = 1000000;

	/* Raised with bottom halves off (no thread woken): the enable processes it. */
	local_bh_disable();
	raise_softirq(BLOCK_SOFTIRQ);
	local_bh_enable();
	/* Ten passes at most, fewer once the tick has moved on; the rest is the thread's. */
	unsigned int first = READ_ONCE(runs);
	KTEST_EXPECT_GE(test, first, 1u);
	KTEST_EXPECT_LE(test, first, 10u);
	KTEST_EXPECT_EQ(test, thread_runs, 0u);

	WRITE_ONCE(reraise_until, first + 40);
	sleep_until_runs(first + 40);
	KTEST_EXPECT_EQ(test, READ_ONCE(runs), first + 40);
	KTEST_EXPECT_GT(test, READ_ONCE(thread_runs), 0u);
	open_softirq(BLOCK_SOFTIRQ, nullptr);
}

unsigned int hi_runs;
void hi_fn(unsigned long data)
{
	hi_runs++;
}

void process_context_raise_is_left_to_ksoftirqd(struct ktest *test)
{
	struct tasklet_struct hi;

	let_ksoftirqd_sleep();
	open_softirq(BLOCK_SOFTIRQ, counting_action);
	runs = thread_runs = hi_runs = 0;
	reraise_until = 0;
	tasklet_init(&hi, hi_fn, 0);

	/* Raised from process context: ksoftirqd is woken and, being awake, gets the work. */
	raise_softirq(BLOCK_SOFTIRQ);
	do_softirq();
	KTEST_EXPECT_EQ(test, runs, 0u);

	/* A tasklet vector never waits for the thread, and the whole mask runs with it. */
	tasklet_hi_schedule(&hi);
	do_softirq();
	KTEST_EXPECT_EQ(test, hi_runs, 1u);
	KTEST_EXPECT_EQ(test, runs, 1u);
	KTEST_EXPECT_EQ(test, thread_runs, 0u);

	/* Left alone, the thread runs it. */
	raise_softirq(BLOCK_SOFTIRQ);
	sleep_until_runs(2);
	KTEST_EXPECT_EQ(test, runs, 2u);
	KTEST_EXPECT_EQ(test, thread_runs, 1u);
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

/*
 * Killing a tasklet queued from process context (ksoftirqd will run it)
 * sleeps until that run is over; a killed tasklet is neither queued nor
 * running and can be scheduled again. Disabling one waits the same way.
 */
void tasklet_kill_waits_for_the_queued_run(struct ktest *test)
{
	struct tasklet_struct t;

	tasklet_init(&t, tasklet_fn, 1);
	tasklet_runs = 0;
	tasklet_schedule(&t);
	tasklet_kill(&t);
	KTEST_EXPECT_EQ(test, tasklet_runs, 1u);
	KTEST_EXPECT_EQ(test, t.state, 0ul);

	/* Never scheduled: returns at once. */
	tasklet_kill(&t);
	KTEST_EXPECT_EQ(test, tasklet_runs, 1u);

	tasklet_disable(&t);
	tasklet_schedule(&t);
	do_softirq();
	KTEST_EXPECT_EQ(test, tasklet_runs, 1u);
	tasklet_enable(&t);
	tasklet_kill(&t);
	KTEST_EXPECT_EQ(test, tasklet_runs, 2u);
	tasklet_unlock_spin_wait(&t);
	tasklet_unlock_wait(&t);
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
	KTEST_CASE(self_raising_vector_goes_to_ksoftirqd),
	KTEST_CASE(process_context_raise_is_left_to_ksoftirqd),
	KTEST_CASE(tasklet_scheduled_twice_runs_once),
	KTEST_CASE(tasklet_kill_waits_for_the_queued_run),
	KTEST_CASE(irq_work_runs_once_newest_first),
	KTEST_CASE(irq_work_self_interrupt),
	{},
};

} // namespace

KTEST_SUITE(softirq, softirq_cases);
