/*
 * The NMI handler with real NMIs: CR2 written by a handler is put back
 * for the interrupted code, an NMI latched while one runs makes the
 * handlers run once more, and unregistering a handler that another CPU
 * is running waits until that CPU has left it (the entry is reused only
 * then). The last case needs two processors (the smp_suites boot).
 */
#include <asm/apic.h>
#include <asm/idtentry.h>
#include <asm/irq_vectors.h>
#include <asm/nmi.h>
#include <asm/special_insns.h>
#include <vatok/cpumask.h>
#include <vatok/ktest.h>
#include <vatok/ktime.h>
#include <vatok/nmi.h>
#include <vatok/preempt.h>
#include <vatok/smp.h>
#include <vatok/timekeeping.h>

namespace {

struct probe {
	int calls;
	int target_cpu;
	bool scribble_cr2;
	bool latch_once;
	bool hold;
	int inside;
	int release;
	struct list_head *saved_next;
	int looped;
};

probe p;
struct nmiaction action;

int probe_handler(unsigned int type, struct pt_regs *regs)
{
	if (smp_processor_id() != READ_ONCE(p.target_cpu))
		return NMI_DONE;
	int calls = READ_ONCE(p.calls) + 1;

	WRITE_ONCE(p.calls, calls);
	if (p.scribble_cr2)
		asm volatile("mov %0, %%cr2" : : "r"(0xdead0000UL));
	if (p.latch_once && calls == 1)
		exc_nmi(regs, 0); /* as if a second NMI came in on top of this one */
	if (p.hold) {
		if (calls > 1) {
			/* Walked onto itself: step off so that the failure can be reported. */
			WRITE_ONCE(p.looped, 1);
			WRITE_ONCE(action.list.next, p.saved_next);
			return NMI_HANDLED;
		}
		u64 end = ktime_get() + 300ULL * 1000 * 1000;

		WRITE_ONCE(p.inside, 1);
		while (!READ_ONCE(p.release) && ktime_get() < end)
			cpu_relax();
	}
	return NMI_HANDLED;
}

int register_probe(void)
{
	action = {};
	action.handler = probe_handler;
	action.name = "ktest-nmi";
	return __register_nmi_handler(NMI_LOCAL, &action);
}

/* Spins until cond holds or five seconds have passed. */
template <class Cond> bool spin_until(Cond cond)
{
	u64 end = ktime_get() + 5ULL * 1000 * 1000 * 1000;

	while (!cond() && ktime_get() < end)
		cpu_relax();
	return cond();
}

void self_nmi_with(struct ktest *test, bool scribble, bool latch, int want_calls)
{
	preempt_disable();
	p = {};
	p.target_cpu = smp_processor_id();
	p.scribble_cr2 = scribble;
	p.latch_once = latch;
	if (register_probe()) {
		preempt_enable();
		KTEST_FAIL(test, "registering the probe failed");
		return;
	}
	const unsigned long cr2 = 0x5a5a5000UL;

	asm volatile("mov %0, %%cr2" : : "r"(cr2));
	apic->send_IPI(smp_processor_id(), NMI_VECTOR);
	bool came = spin_until([] { return READ_ONCE(p.calls) >= 1; });
	for (int i = 0; i < 1000; i++)
		cpu_relax();
	unsigned long after = read_cr2();
	preempt_enable();
	unregister_nmi_handler(NMI_LOCAL, "ktest-nmi");

	KTEST_ASSERT_TRUE(test, came);
	KTEST_EXPECT_EQ(test, READ_ONCE(p.calls), want_calls);
	KTEST_EXPECT_EQ(test, after, cr2);
}

void cr2_written_by_a_handler_is_restored(struct ktest *test)
{
	if (!apic_is_enabled()) {
		ktest_skip(test, "needs the local APIC");
		return;
	}
	self_nmi_with(test, true, false, 1);
}

void an_nmi_latched_meanwhile_runs_the_handlers_again(struct ktest *test)
{
	if (!apic_is_enabled()) {
		ktest_skip(test, "needs the local APIC");
		return;
	}
	self_nmi_with(test, false, true, 2);
}

void unregistering_waits_for_a_handler_running_elsewhere(struct ktest *test)
{
	if (!apic_is_enabled() || num_online_cpus() < 2) {
		ktest_skip(test, "needs the local APIC and two processors");
		return;
	}
	preempt_disable();
	int self = smp_processor_id();
	int other = (int)cpumask_next(-1, cpu_online_mask);
	if (other == self)
		other = (int)cpumask_next(self, cpu_online_mask);
	preempt_enable();

	p = {};
	p.target_cpu = other;
	p.hold = true;
	KTEST_ASSERT_EQ(test, register_probe(), 0);
	p.saved_next = action.list.next;

	apic->send_IPI(other, NMI_VECTOR);
	KTEST_ASSERT_TRUE(test, spin_until([] { return READ_ONCE(p.inside) == 1; }));
	/* Returns only once the other CPU has left the walk (its handler gives up after 300 ms). */
	unregister_nmi_handler(NMI_LOCAL, "ktest-nmi");
	WRITE_ONCE(p.release, 1);
	KTEST_EXPECT_TRUE(test, spin_until([] { return READ_ONCE(p.calls) >= 1; }));
	for (int i = 0; i < 100000; i++)
		cpu_relax();
	KTEST_EXPECT_EQ(test, READ_ONCE(p.looped), 0);
	KTEST_EXPECT_EQ(test, READ_ONCE(p.calls), 1);
	/* Free again: it may be registered once more. */
	KTEST_EXPECT_EQ(test, register_probe(), 0);
	unregister_nmi_handler(NMI_LOCAL, "ktest-nmi");
}

const struct ktest_case nmi_cases[] = {
	KTEST_CASE(cr2_written_by_a_handler_is_restored),
	KTEST_CASE(an_nmi_latched_meanwhile_runs_the_handlers_again),
	KTEST_CASE(unregistering_waits_for_a_handler_running_elsewhere),
	{},
};

} // namespace

KTEST_SUITE(nmi, nmi_cases);
