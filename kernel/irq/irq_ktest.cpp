/*
 * The interrupt core on lines of a recording chip: the request rules and
 * their errors, the nested disable count, the level, edge and fast-EOI
 * flows and the order of their chip calls, the descriptor range
 * allocator's limits, and handler threads: where they run, how oneshot
 * lines stay masked until every woken thread is done, forced threading;
 * and free_irq waiting for a handler that runs on another CPU.
 */
#include <asm/irqflags.h>
#include <vatok/completion.h>
#include <vatok/errno.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/jump_label.h>
#include <vatok/ktest.h>
#include <vatok/cpumask.h>
#include <vatok/smp.h>
#include <vatok/timekeeping.h>
#include <vatok/preempt.h>
#include <vatok/sched/task.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/timer.h>

#include "internals.h"

namespace {

/* What the chip was asked to do, as one letter per call. */
char chip_log[64];
unsigned int chip_log_len;

void log_call(char c)
{
	if (chip_log_len < sizeof(chip_log) - 1)
		chip_log[chip_log_len++] = c;
	chip_log[chip_log_len] = 0;
}

void rec_mask(struct irq_data *d) { log_call('m'); }
void rec_unmask(struct irq_data *d) { log_call('u'); }
void rec_ack(struct irq_data *d) { log_call('a'); }
void rec_eoi(struct irq_data *d) { log_call('e'); }
void rec_mask_ack(struct irq_data *d) { log_call('k'); }

struct irq_chip rec_chip = {
	.name = "rec",
	.irq_ack = rec_ack,
	.irq_mask = rec_mask,
	.irq_mask_ack = rec_mask_ack,
	.irq_unmask = rec_unmask,
	.irq_eoi = rec_eoi,
};

struct irq_chip rec_chip_eoi_if_handled = {
	.name = "rec-eih",
	.irq_ack = rec_ack,
	.irq_mask = rec_mask,
	.irq_unmask = rec_unmask,
	.irq_eoi = rec_eoi,
	.flags = IRQCHIP_EOI_IF_HANDLED,
};

unsigned int handler_calls;
irqreturn_t counting_handler(int irq, void *dev_id)
{
	handler_calls++;
	return IRQ_HANDLED;
}

irqreturn_t none_handler(int irq, void *dev_id)
{
	return IRQ_NONE;
}

/* A fresh line with the recording chip and the given flow. */
int new_line(struct irq_chip *chip, irq_flow_handler_t flow)
{
	int irq = irq_alloc_descs(-1, 64, 1, 0);

	if (irq < 0)
		return irq;
	irq_set_chip_and_handler(irq, chip, flow);
	return irq;
}

void run_flow(unsigned int irq)
{
	unsigned long flags = native_irq_save();

	chip_log_len = 0;
	chip_log[0] = 0;
	(void)generic_handle_irq(irq);
	native_irq_restore(flags);
}

void request_rules(struct ktest *test)
{
	int irq = new_line(&rec_chip, handle_level_irq);
	int dev1, dev2;
	KTEST_ASSERT_GE(test, irq, 0);

	struct {
		const char *what;
		unsigned int irq;
		irq_handler_t handler;
		unsigned long flags;
		void *dev;
		int expect;
	} cases[] = {
		{ "not connected", IRQ_NOT_CONNECTED, counting_handler, 0, &dev1, -ENOTCONN },
		{ "shared without dev_id", (unsigned int)irq, counting_handler, IRQF_SHARED, nullptr, -EINVAL },
		{ "shared and no auto-enable", (unsigned int)irq, counting_handler, IRQF_SHARED | IRQF_NO_AUTOEN, &dev1,
		  -EINVAL },
		{ "suspend-shared without shared", (unsigned int)irq, counting_handler, IRQF_SUSPEND_SHARED_OK, &dev1,
		  -EINVAL },
		{ "no handler at all", (unsigned int)irq, nullptr, 0, &dev1, -EINVAL },
		{ "no descriptor", 600000, counting_handler, 0, &dev1, -EINVAL },
	};
	for (auto &c : cases) {
		int ret = request_irq(c.irq, c.handler, c.flags, "t", c.dev);
		if (ret != c.expect)
			ktest_fail(test, __FILE__, __LINE__, "%s: %d, want %d", c.what, ret, c.expect);
	}
	KTEST_EXPECT_FALSE(test, irq_has_action((unsigned int)irq));

	/* Sharing needs both to agree, also on oneshot. */
	KTEST_ASSERT_EQ(test, request_irq(irq, counting_handler, IRQF_SHARED, "a", &dev1), 0);
	KTEST_EXPECT_EQ(test, request_irq(irq, counting_handler, 0, "b", &dev2), -EBUSY);
	KTEST_EXPECT_EQ(test, request_irq(irq, counting_handler, IRQF_SHARED | IRQF_ONESHOT | IRQF_TRY_SHARE, "b", &dev2),
			-EBUSY);
	KTEST_EXPECT_EQ(test, can_request_irq(irq, IRQF_SHARED), 1);
	KTEST_EXPECT_EQ(test, can_request_irq(irq, 0), 0);
	KTEST_ASSERT_EQ(test, request_irq(irq, counting_handler, IRQF_SHARED, "b", &dev2), 0);
	KTEST_EXPECT_TRUE(test, irqd_is_started(irq_get_irq_data(irq)));

	/* Freeing an unknown cookie frees nothing; the last free shuts the line down. */
	KTEST_EXPECT_NULL(test, free_irq(irq, &handler_calls));
	KTEST_EXPECT_STREQ(test, (const char *)free_irq(irq, &dev1), "a");
	KTEST_EXPECT_TRUE(test, irqd_is_started(irq_get_irq_data(irq)));
	KTEST_EXPECT_STREQ(test, (const char *)free_irq(irq, &dev2), "b");
	KTEST_EXPECT_FALSE(test, irqd_is_started(irq_get_irq_data(irq)));

	irq_set_status_flags(irq, IRQ_NOREQUEST);
	KTEST_EXPECT_EQ(test, request_irq(irq, counting_handler, 0, "c", &dev1), -EINVAL);
	irq_free_desc(irq);
}

void disable_depth_and_no_autoen(struct ktest *test)
{
	int irq = new_line(&rec_chip, handle_level_irq);
	int dev;
	struct irq_desc *desc = irq_to_desc(irq);
	KTEST_ASSERT_GE(test, irq, 0);

	KTEST_ASSERT_EQ(test, request_irq(irq, counting_handler, IRQF_NO_AUTOEN, "n", &dev), 0);
	KTEST_EXPECT_EQ(test, desc->depth, 1u);
	KTEST_EXPECT_FALSE(test, irqd_is_started(&desc->irq_data));
	enable_irq(irq);
	KTEST_EXPECT_EQ(test, desc->depth, 0u);
	KTEST_EXPECT_TRUE(test, irqd_is_started(&desc->irq_data));

	disable_irq(irq);
	disable_irq_nosync(irq);
	KTEST_EXPECT_EQ(test, desc->depth, 2u);
	KTEST_EXPECT_TRUE(test, irqd_irq_disabled(&desc->irq_data));
	enable_irq(irq);
	KTEST_EXPECT_TRUE(test, irqd_irq_disabled(&desc->irq_data));
	enable_irq(irq);
	KTEST_EXPECT_FALSE(test, irqd_irq_disabled(&desc->irq_data));
	/* One enable too many warns and changes nothing. */
	enable_irq(irq);
	KTEST_EXPECT_EQ(test, desc->depth, 0u);

	(void)free_irq(irq, &dev);
	irq_free_desc(irq);
}

void flows_call_the_chip_in_order(struct ktest *test)
{
	struct {
		const char *what;
		struct irq_chip *chip;
		irq_flow_handler_t flow;
		bool disable;
		const char *log;
		unsigned int calls;
		bool pending;
	} cases[] = {
		/* Level: mask and acknowledge, run, unmask. */
		{ "level", &rec_chip, handle_level_irq, false, "ku", 1, false },
		/* A lazily disabled level line is masked on arrival and stays so. */
		{ "level disabled", &rec_chip, handle_level_irq, true, "k", 0, true },
		/* Edge: acknowledge, run. */
		{ "edge", &rec_chip, handle_edge_irq, false, "a", 1, false },
		{ "edge disabled", &rec_chip, handle_edge_irq, true, "k", 0, true },
		/* Fast EOI: run, end. */
		{ "fasteoi", &rec_chip, handle_fasteoi_irq, false, "e", 1, false },
		{ "fasteoi disabled", &rec_chip, handle_fasteoi_irq, true, "me", 0, true },
		{ "fasteoi disabled, eoi if handled", &rec_chip_eoi_if_handled, handle_fasteoi_irq, true, "m", 0,
		  true },
	};
	for (auto &c : cases) {
		int irq = new_line(c.chip, c.flow), dev;
		KTEST_ASSERT_GE(test, irq, 0);
		KTEST_ASSERT_EQ(test, request_irq(irq, counting_handler, 0, c.what, &dev), 0);
		if (c.disable)
			disable_irq(irq);
		handler_calls = 0;
		run_flow(irq);
		if (strcmp(chip_log, c.log) || handler_calls != c.calls)
			ktest_fail(test, __FILE__, __LINE__, "%s: chip calls \"%s\", handler %u; want \"%s\", %u", c.what,
				   chip_log, handler_calls, c.log, c.calls);
		bool pending = irq_to_desc(irq)->istate & IRQS_PENDING;
		if (pending != c.pending)
			ktest_fail(test, __FILE__, __LINE__, "%s: pending %d", c.what, pending);
		(void)free_irq(irq, &dev);
		irq_free_desc(irq);
	}
}

void shared_results_combine(struct ktest *test)
{
	int irq = new_line(&rec_chip, handle_simple_irq), a, b;
	KTEST_ASSERT_GE(test, irq, 0);
	KTEST_ASSERT_EQ(test, request_irq(irq, none_handler, IRQF_SHARED, "none", &a), 0);
	KTEST_ASSERT_EQ(test, request_irq(irq, counting_handler, IRQF_SHARED, "count", &b), 0);
	struct irq_desc *desc = irq_to_desc(irq);
	unsigned long flags = native_irq_save();
	raw_spin_lock(&desc->lock);
	irqreturn_t ret = handle_irq_event(desc);
	raw_spin_unlock(&desc->lock);
	native_irq_restore(flags);
	KTEST_EXPECT_EQ(test, (int)ret, (int)IRQ_HANDLED);
	(void)free_irq(irq, &a);
	(void)free_irq(irq, &b);
	irq_free_desc(irq);
}

void descriptor_ranges(struct ktest *test)
{
	KTEST_EXPECT_EQ(test, irq_alloc_descs(-1, 64, 0, 0), -EINVAL);
	KTEST_EXPECT_EQ(test, irq_alloc_descs(100, 200, 1, 0), -EINVAL);
	int base = irq_alloc_descs(-1, 64, 4, 0);
	KTEST_ASSERT_GE(test, base, 64);
	KTEST_EXPECT_EQ(test, irq_alloc_descs(base + 2, base + 2, 1, 0), -EEXIST);
	KTEST_EXPECT_EQ(test, irq_alloc_descs(-1, IRQ_BITMAP_BITS - 1, 2, 0), -ENOMEM);
	for (int i = 0; i < 4; i++)
		KTEST_EXPECT_NOT_NULL(test, irq_to_desc(base + i));
	/* Ranges that end beyond the numbers in use, also by wrapping around, free nothing. */
	irq_free_descs(base, (unsigned int)nr_irqs);
	irq_free_descs(base + 1, ~0U);
	for (int i = 0; i < 4; i++)
		KTEST_EXPECT_NOT_NULL(test, irq_to_desc(base + i));
	irq_free_descs(base, 4);
	for (int i = 0; i < 4; i++)
		KTEST_EXPECT_NULL(test, irq_to_desc(base + i));
	/* The numbers can be had again. */
	KTEST_EXPECT_EQ(test, irq_alloc_descs(base, base, 4, 0), base);
	irq_free_descs(base, 4);
}

/* Handler threads. */

/* One threaded handler's record: where it ran, how often, and a gate that can hold it. */
struct thread_probe {
	char comm[TASK_COMM_LEN];
	unsigned int runs;
	bool irqs_were_off;
	bool bh_was_off;
	struct completion gate;
	bool gated;
	struct completion ran;
};

void probe_init(struct thread_probe *p, bool gated)
{
	memset(p, 0, sizeof(*p));
	init_completion(&p->gate);
	init_completion(&p->ran);
	p->gated = gated;
}

irqreturn_t probe_thread_fn(int irq, void *dev_id)
{
	struct thread_probe *p = (struct thread_probe *)dev_id;

	strscpy(p->comm, get_current()->comm, sizeof(p->comm));
	p->irqs_were_off = irqs_disabled();
	p->bh_was_off = softirq_count() != 0;
	if (p->gated) {
		p->gated = false;
		complete(&p->ran);
		wait_for_completion(&p->gate);
	}
	WRITE_ONCE(p->runs, p->runs + 1);
	complete(&p->ran);
	return IRQ_HANDLED;
}

/* A forced-threaded primary handler asks for its thread function. */
struct thread_probe forced_primary;
irqreturn_t probe_primary_wakes(int irq, void *dev_id)
{
	(void)probe_thread_fn(irq, &forced_primary);
	return IRQ_WAKE_THREAD;
}

/* Sleeps until cond holds, a few seconds at most. */
template <typename C> bool wait_until(C cond)
{
	for (int i = 0; i < 1000 && !cond(); i++)
		schedule_timeout_uninterruptible(1);
	return cond();
}

bool comm_is(const char *comm, const char *fmt, int irq)
{
	char want[TASK_COMM_LEN];

	snprintf(want, sizeof(want), fmt, irq);
	return !strcmp(comm, want);
}

/* The thread function runs in "irq/N-name", the oneshot line stays masked until it is done. */
void threaded_handler_runs_in_its_thread(struct ktest *test)
{
	int irq = new_line(&rec_chip, handle_level_irq);
	struct thread_probe p;
	KTEST_ASSERT_GE(test, irq, 0);
	struct irq_desc *desc = irq_to_desc(irq);
	probe_init(&p, true);

	KTEST_ASSERT_EQ(test, request_threaded_irq(irq, nullptr, probe_thread_fn, IRQF_ONESHOT, "tthr", &p), 0);
	KTEST_ASSERT_NOT_NULL(test, desc->action->thread);
	KTEST_EXPECT_TRUE(test, comm_is(desc->action->thread->comm, "irq/%d-tthr", irq));

	run_flow(irq);
	KTEST_EXPECT_STREQ(test, chip_log, "k");
	wait_for_completion(&p.ran);
	/* Handler threads run first-in-first-out at the middle real-time priority. */
	KTEST_EXPECT_EQ(test, desc->action->thread->policy, (unsigned int)SCHED_FIFO);
	KTEST_EXPECT_EQ(test, desc->action->thread->rt_priority, 50u);
	KTEST_EXPECT_EQ(test, desc->action->thread->prio, MAX_RT_PRIO - 1 - 50);
	/* The thread holds the line: still masked. */
	KTEST_EXPECT_TRUE(test, irqd_irq_masked(&desc->irq_data));
	complete(&p.gate);
	synchronize_irq(irq);
	KTEST_EXPECT_EQ(test, p.runs, 1u);
	KTEST_EXPECT_TRUE(test, comm_is(p.comm, "irq/%d-tthr", irq));
	KTEST_EXPECT_FALSE(test, p.irqs_were_off);
	KTEST_EXPECT_FALSE(test, irqd_irq_masked(&desc->irq_data));
	KTEST_EXPECT_STREQ(test, chip_log, "ku");
	KTEST_EXPECT_EQ(test, atomic_read(&desc->threads_handled), 1);
	KTEST_EXPECT_EQ(test, desc->threads_oneshot, 0UL);

	/* A driver may wake the thread without an interrupt. */
	irq_wake_thread(irq, &p);
	synchronize_irq(irq);
	KTEST_EXPECT_EQ(test, p.runs, 2u);

	KTEST_EXPECT_STREQ(test, (const char *)free_irq(irq, &p), "tthr");
	irq_free_desc(irq);
}

/* Two oneshot threads on one line: unmasked only when both are done; a new interrupt meanwhile keeps it masked. */
void oneshot_line_waits_for_every_thread(struct ktest *test)
{
	int irq = new_line(&rec_chip, handle_level_irq);
	struct thread_probe a, b;
	KTEST_ASSERT_GE(test, irq, 0);
	struct irq_desc *desc = irq_to_desc(irq);
	probe_init(&a, true);
	probe_init(&b, true);

	KTEST_ASSERT_EQ(test, request_threaded_irq(irq, nullptr, probe_thread_fn, IRQF_ONESHOT | IRQF_SHARED, "a", &a),
			0);
	KTEST_ASSERT_EQ(test, request_threaded_irq(irq, nullptr, probe_thread_fn, IRQF_ONESHOT | IRQF_SHARED, "b", &b),
			0);
	struct irqaction *act_a = desc->action, *act_b = desc->action->next;
	KTEST_EXPECT_EQ(test, act_a->thread_mask, 1UL);
	KTEST_EXPECT_EQ(test, act_b->thread_mask, 2UL);

	run_flow(irq);
	wait_for_completion(&a.ran);
	wait_for_completion(&b.ran);
	KTEST_EXPECT_EQ(test, desc->threads_oneshot, 3UL);

	complete(&a.gate);
	KTEST_EXPECT_TRUE(test, wait_until([&] { return READ_ONCE(desc->threads_oneshot) == 2UL; }));
	KTEST_EXPECT_TRUE(test, irqd_irq_masked(&desc->irq_data));

	/* b's line fires again while b still runs: its bit stays for the new run. */
	run_flow(irq);
	complete(&b.gate);
	synchronize_irq(irq);
	KTEST_EXPECT_EQ(test, a.runs, 2u);
	KTEST_EXPECT_EQ(test, b.runs, 2u);
	KTEST_EXPECT_EQ(test, desc->threads_oneshot, 0UL);
	KTEST_EXPECT_FALSE(test, irqd_irq_masked(&desc->irq_data));

	(void)free_irq(irq, &a);
	(void)free_irq(irq, &b);
	irq_free_desc(irq);
}

/* Freeing the line with a wake-up pending runs the thread function one last time. */
void stop_runs_a_pending_wakeup(struct ktest *test)
{
	int irq = new_line(&rec_chip, handle_edge_irq);
	struct thread_probe p;
	KTEST_ASSERT_GE(test, irq, 0);
	probe_init(&p, false);

	KTEST_ASSERT_EQ(test, request_threaded_irq(irq, nullptr, probe_thread_fn, IRQF_ONESHOT, "last", &p), 0);
	/* No sleep between the wake-up and the free: the thread has not run yet. */
	run_flow(irq);
	KTEST_EXPECT_EQ(test, p.runs, 0u);
	KTEST_EXPECT_NOT_NULL(test, free_irq(irq, &p));
	KTEST_EXPECT_EQ(test, p.runs, 1u);
	irq_free_desc(irq);
}

/*
 * Forced threading: the primary handler runs in "irq/N-name" with
 * interrupts and bottom halves off, the thread function in
 * "irq/N-s-name"; a handler marked not to be threaded stays in hard
 * interrupt context.
 */
void forced_threading(struct ktest *test)
{
	int irq = new_line(&rec_chip, handle_level_irq);
	int hard = new_line(&rec_chip, handle_level_irq);
	struct thread_probe &prim = forced_primary, sec;
	int hard_dev;
	KTEST_ASSERT_GE(test, irq, 0);
	KTEST_ASSERT_GE(test, hard, 0);
	probe_init(&prim, false);
	probe_init(&sec, false);

	bool was_on = static_key_enabled(&force_irqthreads_key);
	static_branch_enable(&force_irqthreads_key);
	int ret = request_threaded_irq(irq, probe_primary_wakes, probe_thread_fn, 0, "frc", &sec);
	int ret_hard = request_irq(hard, counting_handler, IRQF_NO_THREAD, "hard", &hard_dev);
	if (!was_on)
		static_branch_disable(&force_irqthreads_key);
	KTEST_ASSERT_EQ(test, ret, 0);
	KTEST_ASSERT_EQ(test, ret_hard, 0);

	struct irq_desc *desc = irq_to_desc(irq);
	struct irqaction *action = desc->action;
	KTEST_EXPECT_TRUE(test, action->flags & IRQF_ONESHOT);
	KTEST_ASSERT_NOT_NULL(test, action->secondary);
	KTEST_ASSERT_NOT_NULL(test, action->secondary->thread);
	KTEST_EXPECT_TRUE(test, comm_is(action->thread->comm, "irq/%d-frc", irq));
	KTEST_EXPECT_TRUE(test, comm_is(action->secondary->thread->comm, "irq/%d-s-frc", irq));

	run_flow(irq);
	synchronize_irq(irq);
	KTEST_EXPECT_TRUE(test, wait_until([&] { return READ_ONCE(sec.runs) == 1; }));
	synchronize_irq(irq);
	KTEST_EXPECT_EQ(test, prim.runs, 1u);
	KTEST_EXPECT_TRUE(test, comm_is(prim.comm, "irq/%d-frc", irq));
	KTEST_EXPECT_TRUE(test, prim.irqs_were_off);
	KTEST_EXPECT_TRUE(test, prim.bh_was_off);
	KTEST_EXPECT_TRUE(test, comm_is(sec.comm, "irq/%d-s-frc", irq));
	KTEST_EXPECT_FALSE(test, sec.irqs_were_off);
	KTEST_EXPECT_FALSE(test, irqd_irq_masked(&desc->irq_data));

	KTEST_EXPECT_NULL(test, irq_to_desc(hard)->action->thread);
	handler_calls = 0;
	run_flow(hard);
	KTEST_EXPECT_EQ(test, handler_calls, 1u);

	(void)free_irq(irq, &sec);
	(void)free_irq(hard, &hard_dev);
	irq_free_desc(irq);
	irq_free_desc(hard);
}

/*
 * free_irq returns only once a handler running on another CPU is done:
 * the caller may free what the handler uses right after.
 */
struct slow_probe {
	int running;
	int done;
	int release;
};
slow_probe slow;

irqreturn_t slow_handler(int irq, void *dev_id)
{
	auto *p = (slow_probe *)dev_id;
	u64 end = ktime_get() + 300ULL * 1000 * 1000;

	WRITE_ONCE(p->running, 1);
	while (!READ_ONCE(p->release) && ktime_get() < end)
		cpu_relax();
	WRITE_ONCE(p->done, 1);
	return IRQ_HANDLED;
}

void fire_line(void *arg)
{
	(void)generic_handle_irq((unsigned int)(unsigned long)arg);
}

void free_irq_waits_for_a_handler_elsewhere(struct ktest *test)
{
	if (num_online_cpus() < 2) {
		ktest_skip(test, "needs two processors");
		return;
	}
	int irq = new_line(&rec_chip, handle_simple_irq);
	KTEST_ASSERT_GE(test, irq, 0);
	slow = {};
	KTEST_ASSERT_EQ(test, request_irq((unsigned int)irq, slow_handler, 0, "slow", &slow), 0);

	preempt_disable();
	int self = smp_processor_id();
	int other = (int)cpumask_next(-1, cpu_online_mask);
	if (other == self)
		other = (int)cpumask_next(self, cpu_online_mask);
	preempt_enable();
	(void)smp_call_function_single(other, fire_line, (void *)(unsigned long)irq, 0);

	u64 deadline = ktime_get() + 5000ULL * 1000 * 1000;
	while (!READ_ONCE(slow.running) && ktime_get() < deadline)
		cpu_relax();
	KTEST_EXPECT_EQ(test, READ_ONCE(slow.running), 1);
	(void)free_irq((unsigned int)irq, &slow);
	KTEST_EXPECT_EQ(test, READ_ONCE(slow.done), 1);
	WRITE_ONCE(slow.release, 1);
	while (!READ_ONCE(slow.done) && ktime_get() < deadline)
		cpu_relax();
	irq_free_desc((unsigned int)irq);
}

const struct ktest_case irq_cases[] = {
	KTEST_CASE(request_rules),
	KTEST_CASE(disable_depth_and_no_autoen),
	KTEST_CASE(flows_call_the_chip_in_order),
	KTEST_CASE(shared_results_combine),
	KTEST_CASE(descriptor_ranges),
	KTEST_CASE(threaded_handler_runs_in_its_thread),
	KTEST_CASE(oneshot_line_waits_for_every_thread),
	KTEST_CASE(stop_runs_a_pending_wakeup),
	KTEST_CASE(forced_threading),
	KTEST_CASE(free_irq_waits_for_a_handler_elsewhere),
	{},
};

} // namespace

KTEST_SUITE(irq, irq_cases);
