/* Interrupt polling: scheduling once, weight and budget, the time window, disabling, dead processors. */
#include <vatok/bitops.h>
#include <vatok/interrupt.h>
#include <vatok/irq_poll.h>
#include <vatok/jiffies.h>
#include <vatok_host/cpuhotplug.h>
#include <vatok_host/percpu.h>
#include <vatok_host/softirq.h>

namespace {

/* An instance that records its calls and does a scripted amount of work. */
struct poller {
	struct irq_poll iop;
	char name;
	int work;             /* returned by every call */
	bool complete_early;  /* call irq_poll_complete when work < weight */
	bool tick = false;    /* advance jiffies during the call */
	std::string *trace;
	int calls = 0;
};

int poll_fn(struct irq_poll *iop, int budget)
{
	poller *p = container_of(iop, poller, iop);

	p->calls++;
	*p->trace += p->name;
	EXPECT_EQ(budget, iop->weight);
	if (p->tick)
		jiffies = jiffies + 1;
	if (p->work < budget && p->complete_early)
		irq_poll_complete(iop);
	return p->work;
}

struct IrqPoll : ::testing::Test {
	std::string trace;
	void SetUp() override
	{
		vatok_host::set_cpus(4);
		vatok_host::set_current_cpu(0);
		for (unsigned int cpu = 0; cpu < 4; cpu++)
			vatok_host::softirq_clear(cpu);
		irq_poll_setup();
	}
	void TearDown() override
	{
		vatok_host::set_current_cpu(0);
		for (unsigned int cpu = 0; cpu < 4; cpu++)
			vatok_host::softirq_clear(cpu);
	}
	void init(poller &p, char name, int weight, int work, bool complete_early)
	{
		p.name = name;
		p.work = work;
		p.complete_early = complete_early;
		p.trace = &trace;
		irq_poll_init(&p.iop, weight, poll_fn);
	}
};

} // namespace

TEST_F(IrqPoll, ScheduledOnceAndCompletes)
{
	poller a;
	init(a, 'a', 64, 3, true);
	unsigned long wakes = vatok_host::softirq_wakeups();

	irq_poll_sched(&a.iop);
	irq_poll_sched(&a.iop);
	EXPECT_TRUE(vatok_host::softirq_pending(0, IRQ_POLL_SOFTIRQ));
	EXPECT_EQ(vatok_host::softirq_wakeups(), wakes + 1) << "the second schedule does nothing";

	EXPECT_EQ(vatok_host::run_softirqs(), 1);
	EXPECT_EQ(trace, "a");
	EXPECT_EQ(a.iop.state, 0ul) << "completing gave up ownership";
	EXPECT_FALSE(vatok_host::softirq_pending(0, IRQ_POLL_SOFTIRQ));

	/* Completed: it can be scheduled again. */
	irq_poll_sched(&a.iop);
	vatok_host::run_softirqs();
	EXPECT_EQ(trace, "aa");
}

TEST_F(IrqPoll, FullWeightRotatesWithinBudget)
{
	poller a, b;
	init(a, 'a', 64, 64, false);
	init(b, 'b', 64, 64, false);
	irq_poll_sched(&a.iop);
	irq_poll_sched(&b.iop);

	vatok_host::run_softirqs();
	EXPECT_EQ(trace, "abab") << "256 of budget is two turns each, alternately";
	EXPECT_TRUE(vatok_host::softirq_pending(0, IRQ_POLL_SOFTIRQ)) << "work left: raised again";

	/* The next run continues the rotation; a now completes early and leaves. */
	a.work = 5;
	a.complete_early = true;
	vatok_host::run_softirqs();
	EXPECT_EQ(trace, "abababbbb");
	EXPECT_EQ(a.iop.state, 0ul);
	EXPECT_TRUE(vatok_host::softirq_pending(0, IRQ_POLL_SOFTIRQ));

	b.work = 0;
	b.complete_early = true;
	vatok_host::run_softirqs();
	EXPECT_FALSE(vatok_host::softirq_pending(0, IRQ_POLL_SOFTIRQ)) << "list empty: not raised";
}

TEST_F(IrqPoll, ShortPollWithoutCompleteStaysAtHead)
{
	poller a, b;
	init(a, 'a', 64, 10, false);
	init(b, 'b', 64, 1, true);
	irq_poll_sched(&a.iop);
	irq_poll_sched(&b.iop);

	vatok_host::run_softirqs();
	EXPECT_EQ(a.calls, 26) << "polled until the budget of 256 ran out";
	EXPECT_EQ(b.calls, 0);
	EXPECT_TRUE(vatok_host::softirq_pending(0, IRQ_POLL_SOFTIRQ));
}

TEST_F(IrqPoll, StopsWhenATickPasses)
{
	poller a, b;
	init(a, 'a', 4, 4, false);
	init(b, 'b', 4, 4, false);
	a.tick = true;
	irq_poll_sched(&a.iop);
	irq_poll_sched(&b.iop);

	vatok_host::run_softirqs();
	EXPECT_EQ(trace, "a");
	EXPECT_TRUE(vatok_host::softirq_pending(0, IRQ_POLL_SOFTIRQ));
	a.tick = false;
	a.work = 0;
	a.complete_early = true;
	b.work = 0;
	b.complete_early = true;
	vatok_host::run_softirqs();
	EXPECT_EQ(trace, "aba");
}

TEST_F(IrqPoll, DisableWaitsForThePollLoop)
{
	poller a;
	init(a, 'a', 8, 8, false);
	irq_poll_sched(&a.iop);

	std::atomic<bool> disabled{false};
	std::thread t([&] {
		irq_poll_disable(&a.iop);
		disabled = true;
	});
	while (!test_bit(IRQ_POLL_F_DISABLE, &a.iop.state))
		std::this_thread::yield();
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	EXPECT_FALSE(disabled) << "the loop still owns the instance";

	/* The loop sees the disable after a full-weight poll and lets go. */
	vatok_host::run_softirqs();
	t.join();
	EXPECT_TRUE(disabled);
	EXPECT_EQ(trace, "a");
	EXPECT_EQ(a.iop.state, 1ul << IRQ_POLL_F_SCHED) << "left owned by the disabler";

	irq_poll_sched(&a.iop);
	EXPECT_FALSE(vatok_host::softirq_pending(0, IRQ_POLL_SOFTIRQ)) << "disabled: not scheduled";
	irq_poll_enable(&a.iop);
	a.work = 0;
	a.complete_early = true;
	irq_poll_sched(&a.iop);
	vatok_host::run_softirqs();
	EXPECT_EQ(trace, "aa");

	/* Disabling an idle instance returns at once. */
	irq_poll_disable(&a.iop);
	irq_poll_enable(&a.iop);
	EXPECT_EQ(a.iop.state, 0ul);
}

TEST_F(IrqPoll, DeadProcessorsInstancesMove)
{
	poller a, b;
	init(a, 'a', 8, 0, true);
	init(b, 'b', 8, 0, true);
	vatok_host::set_current_cpu(2);
	irq_poll_sched(&a.iop);
	vatok_host::set_current_cpu(0);
	irq_poll_sched(&b.iop);
	vatok_host::softirq_clear(0);

	EXPECT_EQ(vatok_host::cpuhp_teardown("irq_poll:dead", 2), 0);
	EXPECT_TRUE(vatok_host::softirq_pending(0, IRQ_POLL_SOFTIRQ));
	vatok_host::run_softirqs();
	EXPECT_EQ(trace, "ab") << "the dead processor's instances go first";
}
