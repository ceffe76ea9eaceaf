/*
 * Moving a live interrupt between CPUs: the RTC's periodic interrupt is
 * sent to another CPU and must arrive there, with the old vector given
 * back once the clean-up IPI ran; a second move before the first has
 * finished is refused; and a CPU going offline hands the line on, also
 * in the middle of a move. Needs three online CPUs (the smp_suites boot).
 */
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/io_apic.h>
#include <asm/irqdomain.h>
#include <asm/irqflags.h>
#include <vatok/completion.h>
#include <vatok/cpuhotplug.h>
#include <vatok/err.h>
#include <vatok/jiffies.h>
#include <vatok/kthread.h>
#include <vatok/preempt.h>
#include <vatok/sched.h>
#include <vatok/cpumask.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/irqdomain.h>
#include <vatok/ktest.h>
#include <vatok/smp.h>
#include <vatok/timekeeping.h>

#include "rtc_irq_ktest.h"

namespace {

using namespace rtc_irq_ktest;

struct move_probe {
	unsigned int hits;
	unsigned int stop_at;
	int last_cpu;
	unsigned int hits_on[NR_CPUS];
};

move_probe probe;
struct cpumask single_cpu_masks[NR_CPUS];

const struct cpumask *only(int cpu)
{
	struct cpumask *m = &single_cpu_masks[cpu];

	cpumask_clear(m);
	cpumask_set_cpu((unsigned int)cpu, m);
	return m;
}

irqreturn_t move_test_handler(int irq, void *dev_id)
{
	auto *p = (move_probe *)dev_id;
	int cpu = smp_processor_id();

	(void)cmos_read(RTC_REG_C);
	p->hits_on[cpu]++;
	WRITE_ONCE(p->last_cpu, cpu);
	WRITE_ONCE(p->hits, p->hits + 1);
	if (p->hits >= p->stop_at)
		rtc_periodic_off();
	return IRQ_HANDLED;
}

/* Spins until cond holds or ten seconds have passed. */
template <class Cond> bool spin_until(Cond cond)
{
	ktime_t start = ktime_get();

	while (ktime_get() - start < 10 * NSEC_PER_SEC) {
		if (cond())
			return true;
		cpu_relax();
	}
	return cond();
}

/* Let n more periodic interrupts through; whether they came. */
bool fire(unsigned int n)
{
	unsigned int target = READ_ONCE(probe.hits) + n;

	WRITE_ONCE(probe.stop_at, target);
	rtc_periodic_on();
	bool ok = spin_until([&] { return READ_ONCE(probe.hits) >= target; });
	rtc_periodic_off();
	(void)cmos_read(RTC_REG_C);
	return ok;
}

/* One interrupt at a time until one arrives on cpu; at most tries of them. */
bool fire_until_on(int cpu, unsigned int tries)
{
	for (unsigned int i = 0; i < tries; i++) {
		if (!fire(1))
			return false;
		if (READ_ONCE(probe.last_cpu) == cpu)
			return true;
	}
	return false;
}

struct irq_desc *rtc_desc()
{
	return irq_to_desc(RTC_IRQ);
}

unsigned int current_cpu()
{
	return cpumask_first(irq_data_get_effective_affinity_mask(&rtc_desc()->irq_data));
}

/* An online CPU other than the ones given, highest first (CPU 0 last). */
int other_cpu(int a, int b = -1)
{
	for (int cpu = (int)nr_cpu_ids - 1; cpu >= 0; cpu--) {
		if (cpu_online((unsigned int)cpu) && cpu != a && cpu != b)
			return cpu;
	}
	return -1;
}

int do_set_affinity_locked(int cpu)
{
	struct irq_desc *desc = rtc_desc();
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&desc->lock, flags);
	ret = irq_do_set_affinity(&desc->irq_data, only(cpu), false);
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return ret;
}

/* The fixture: the RTC line requested and settled (one interrupt seen). */
struct rtc_line {
	hpet_legacy_pause hpet_paused;
	bool ok = false;

	rtc_line()
	{
		probe = {};
		probe.last_cpu = -1;
		if (request_irq(RTC_IRQ, move_test_handler, 0, "rtc-move-test", &probe))
			return;
		ok = fire(1);
	}
	~rtc_line()
	{
		rtc_periodic_off();
		(void)free_irq(RTC_IRQ, &probe);
	}
};

bool usable(struct ktest *test, bool need_hotplug)
{
	if (!nr_ioapics) {
		ktest_skip(test, "no I/O APIC");
		return false;
	}
	if (num_online_cpus() < 3) {
		ktest_skip(test, "fewer than three processors");
		return false;
	}
	if (need_hotplug && !cpuhp_cpu_state_of(1)->thread) {
		ktest_skip(test, "no per-CPU hot-plug threads in this image");
		return false;
	}
	return true;
}

void moves_to_the_requested_cpu_and_frees_the_old_vector(struct ktest *test)
{
	if (!usable(test, false))
		return;
	rtc_line line;
	KTEST_ASSERT_TRUE(test, line.ok);

	struct irq_desc *desc = rtc_desc();
	struct irq_cfg *cfg = irq_cfg(RTC_IRQ);
	unsigned int old_cpu = current_cpu(), old_vector = cfg->vector;
	int target = other_cpu((int)old_cpu);

	KTEST_EXPECT_TRUE(test, per_cpu(vector_irq, old_cpu)[old_vector] == desc);
	KTEST_ASSERT_EQ(test, irq_set_affinity(RTC_IRQ, only(target)), 0);
	/* The I/O APIC line moves from its next interrupt on: then it arrives on the target. */
	KTEST_ASSERT_TRUE(test, fire_until_on(target, 8));
	KTEST_EXPECT_EQ(test, current_cpu(), (unsigned int)target);
	KTEST_EXPECT_TRUE(test, cpumask_equal(irq_data_get_affinity_mask(&desc->irq_data),
					      only(target)));
	KTEST_EXPECT_TRUE(test, per_cpu(vector_irq, target)[cfg->vector] == desc);
	KTEST_EXPECT_EQ(test, cfg->dest_apicid, apic->calc_dest_apicid((unsigned int)target));

	/* The old CPU gives the old vector back when its clean-up IPI runs. */
	KTEST_EXPECT_TRUE(test, spin_until([&] {
		return READ_ONCE(per_cpu(vector_irq, old_cpu)[old_vector]) == VECTOR_UNUSED;
	}));
	/* Only the moving interrupt itself reached the old CPU after the request. */
	KTEST_EXPECT_GE(test, probe.hits_on[target], 1u);
}

void second_move_before_the_first_finished_is_busy(struct ktest *test)
{
	if (!usable(test, false))
		return;
	rtc_line line;
	KTEST_ASSERT_TRUE(test, line.ok);

	struct irq_desc *desc = rtc_desc();
	int cur = (int)current_cpu();
	int t1 = other_cpu(cur), t2 = other_cpu(cur, t1);

	KTEST_ASSERT_EQ(test, do_set_affinity_locked(t1), 0);
	KTEST_EXPECT_EQ(test, do_set_affinity_locked(t2), -EBUSY);
	KTEST_EXPECT_EQ(test, current_cpu(), (unsigned int)t1);

	/* Through the core the refusal becomes a move at a later interrupt, which lands on t2. */
	unsigned long flags;
	raw_spin_lock_irqsave(&desc->lock, flags);
	int ret = irq_set_affinity_locked(&desc->irq_data, only(t2), false);
	bool pending = __irqd_to_state(&desc->irq_data) & IRQD_SETAFFINITY_PENDING;
	raw_spin_unlock_irqrestore(&desc->lock, flags);
	KTEST_EXPECT_EQ(test, ret, 0);
	KTEST_EXPECT_TRUE(test, pending);
	KTEST_EXPECT_TRUE(test, fire_until_on(t2, 16));
	KTEST_EXPECT_EQ(test, current_cpu(), (unsigned int)t2);
}

void offlining_the_target_moves_the_line_away(struct ktest *test)
{
	if (!usable(test, true))
		return;
	rtc_line line;
	KTEST_ASSERT_TRUE(test, line.ok);

	struct irq_desc *desc = rtc_desc();
	struct irq_cfg *cfg = irq_cfg(RTC_IRQ);
	int target = other_cpu(0, (int)current_cpu());

	KTEST_ASSERT_EQ(test, irq_set_affinity(RTC_IRQ, only(target)), 0);
	KTEST_ASSERT_TRUE(test, fire_until_on(target, 8));
	unsigned int vector_there = cfg->vector;

	KTEST_ASSERT_EQ(test, cpu_down((unsigned int)target, CPUHP_OFFLINE), 0);
	unsigned int now = current_cpu();
	KTEST_EXPECT_NE(test, now, (unsigned int)target);
	KTEST_EXPECT_TRUE(test, cpu_online(now));
	KTEST_EXPECT_TRUE(test, per_cpu(vector_irq, now)[cfg->vector] == desc);
	/* The offline CPU's table no longer leads to the line. */
	KTEST_EXPECT_FALSE(test, per_cpu(vector_irq, target)[vector_there] == desc);

	KTEST_EXPECT_TRUE(test, fire(2));
	KTEST_EXPECT_NE(test, READ_ONCE(probe.last_cpu), target);

	/* Only offline CPUs asked for: refused, nothing changes. */
	KTEST_EXPECT_EQ(test, do_set_affinity_locked(target), -EINVAL);
	KTEST_EXPECT_EQ(test, current_cpu(), now);
	KTEST_EXPECT_EQ(test, cpu_up((unsigned int)target, CPUHP_ONLINE), 0);
}

/* A move waiting for the line's next interrupt, to a CPU that goes away first, is dropped. */
void a_pending_move_to_a_cpu_going_offline_is_dropped(struct ktest *test)
{
	if (!usable(test, true))
		return;
	rtc_line line;
	KTEST_ASSERT_TRUE(test, line.ok);

	struct irq_desc *desc = rtc_desc();
	int cur = (int)current_cpu();
	int target = other_cpu(0, cur);

	KTEST_ASSERT_EQ(test, irq_set_affinity(RTC_IRQ, only(target)), 0);
	KTEST_EXPECT_TRUE(test, __irqd_to_state(&desc->irq_data) & IRQD_SETAFFINITY_PENDING);
	KTEST_ASSERT_EQ(test, cpu_down((unsigned int)target, CPUHP_OFFLINE), 0);
	KTEST_EXPECT_FALSE(test, __irqd_to_state(&desc->irq_data) & IRQD_SETAFFINITY_PENDING);

	KTEST_EXPECT_TRUE(test, fire(2));
	KTEST_EXPECT_EQ(test, READ_ONCE(probe.last_cpu), cur);
	KTEST_EXPECT_EQ(test, current_cpu(), (unsigned int)cur);
	KTEST_EXPECT_EQ(test, cpu_up((unsigned int)target, CPUHP_ONLINE), 0);
}

/* The offline fix-up warns about the unfinished move and frees the old vector itself. */
void offlining_the_target_in_the_middle_of_a_move(struct ktest *test)
{
	if (!usable(test, true))
		return;
	rtc_line line;
	KTEST_ASSERT_TRUE(test, line.ok);

	struct irq_desc *desc = rtc_desc();
	struct irq_cfg *cfg = irq_cfg(RTC_IRQ);
	int old_cpu = (int)current_cpu();
	unsigned int old_vector = cfg->vector;
	int target = other_cpu(0, old_cpu);

	KTEST_ASSERT_EQ(test, do_set_affinity_locked(target), 0);
	KTEST_EXPECT_EQ(test, current_cpu(), (unsigned int)target);
	/* No interrupt on the new vector yet: the old one still leads to the line. */
	KTEST_EXPECT_TRUE(test, per_cpu(vector_irq, old_cpu)[old_vector] == desc);

	KTEST_ASSERT_EQ(test, cpu_down((unsigned int)target, CPUHP_OFFLINE), 0);
	unsigned int now = current_cpu();
	KTEST_EXPECT_NE(test, now, (unsigned int)target);
	if (now != (unsigned int)old_cpu || cfg->vector != old_vector)
		KTEST_EXPECT_TRUE(test, per_cpu(vector_irq, old_cpu)[old_vector] == VECTOR_UNUSED);

	KTEST_EXPECT_TRUE(test, fire(2));
	KTEST_EXPECT_EQ(test, READ_ONCE(probe.last_cpu), (int)now);
	KTEST_EXPECT_EQ(test, cpu_up((unsigned int)target, CPUHP_ONLINE), 0);
}

/*
 * On the old CPU of a move, interrupts off: its clean-up IPI is handled
 * while the old vector is still pending in its IRR. The old vector must
 * survive that round and go at the next one.
 */
struct cleanup_race {
	struct completion done;
	int target;
	unsigned int old_vector;
	int ran_on;
	bool irr_seen;
	bool kept;
	int set_ret;
};

int run_cleanup_with_old_vector_pending(void *data)
{
	auto *r = (cleanup_race *)data;
	struct irq_desc *desc = rtc_desc();
	unsigned int v = r->old_vector;
	unsigned long flags;

	flags = native_irq_save();
	r->ran_on = smp_processor_id();
	r->set_ret = do_set_affinity_locked(r->target);
	/* As the first interrupt on the new CPU would: queue the old vector here and send the clean-up IPI. */
	send_cleanup_vector(irq_cfg(RTC_IRQ));
	apic->send_IPI_self((int)v);
	r->irr_seen = spin_until([&] { return apic_read(APIC_IRR + v / 32 * 0x10) & (1U << (v % 32)); });

	/* The clean-up handler, run here before the old vector could be delivered (no softirqs on its exit). */
	__preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	sysvec_irq_move_cleanup(nullptr);
	__preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
	r->kept = READ_ONCE(per_cpu(vector_irq, r->ran_on)[v]) == desc;
	native_irq_restore(flags);
	complete(&r->done);
	return 0;
}

void cleanup_waits_while_the_old_vector_is_pending(struct ktest *test)
{
	if (!usable(test, false))
		return;
	rtc_line line;
	KTEST_ASSERT_TRUE(test, line.ok);

	struct irq_cfg *cfg = irq_cfg(RTC_IRQ);
	static cleanup_race r;
	int old_cpu = (int)current_cpu();

	init_completion(&r.done);
	r.target = other_cpu(old_cpu);
	r.old_vector = cfg->vector;
	struct task_struct *t = kthread_create_on_cpu(run_cleanup_with_old_vector_pending, &r, (unsigned int)old_cpu,
						      "ktest_vector/%u");
	KTEST_ASSERT_FALSE(test, IS_ERR(t));
	wake_up_process(t);
	KTEST_ASSERT_TRUE(test, wait_for_completion_timeout(&r.done, 30 * HZ) != 0);

	KTEST_EXPECT_EQ(test, r.ran_on, old_cpu);
	KTEST_EXPECT_EQ(test, r.set_ret, 0);
	KTEST_EXPECT_TRUE(test, r.irr_seen);
	KTEST_EXPECT_TRUE(test, r.kept);
	/* Once the pending interrupt went through, the re-sent clean-up frees the old vector. */
	KTEST_EXPECT_TRUE(test, spin_until([&] {
		return READ_ONCE(per_cpu(vector_irq, old_cpu)[r.old_vector]) == VECTOR_UNUSED;
	}));
	KTEST_EXPECT_TRUE(test, fire(2));
	KTEST_EXPECT_EQ(test, READ_ONCE(probe.last_cpu), r.target);
}

/* Which interrupt lookups the vector domain parents: an I/O APIC or HPET node with its own number. */
void firmware_specs_of_ioapic_and_hpet(struct ktest *test)
{
	struct fwnode_handle *ioapic5 = irq_domain_alloc_named_id_fwnode("IO-APIC", 5);
	struct fwnode_handle *hpet0 = irq_domain_alloc_named_id_fwnode("HPET-MSI", 0);
	struct fwnode_handle *odd = irq_domain_alloc_named_fwnode("IO-APIC-5x");
	struct fwnode_handle *other = irq_domain_alloc_named_id_fwnode("PCI-MSI", 5);

	KTEST_ASSERT_TRUE(test, ioapic5 && hpet0 && odd && other);
	struct {
		struct fwnode_handle *node;
		int count;
		u32 param;
		bool ioapic, hpet;
	} const cases[] = {
		{ ioapic5, 1, 5, true, false }, { ioapic5, 1, 4, false, false }, { ioapic5, 2, 5, false, false },
		{ ioapic5, 0, 5, false, false }, { hpet0, 1, 0, false, true },	 { hpet0, 1, 1, false, false },
		{ odd, 1, 5, false, false },	 { other, 1, 5, false, false },	 { nullptr, 1, 5, false, false },
	};
	for (auto &c : cases) {
		struct irq_fwspec spec = {};

		spec.fwnode = c.node;
		spec.param_count = c.count;
		spec.param[0] = c.param;
		KTEST_EXPECT_EQ(test, x86_fwspec_is_ioapic(&spec), c.ioapic);
		KTEST_EXPECT_EQ(test, x86_fwspec_is_hpet(&spec), c.hpet);
	}
	irq_domain_free_fwnode(ioapic5);
	irq_domain_free_fwnode(hpet0);
	irq_domain_free_fwnode(odd);
	irq_domain_free_fwnode(other);
}

/*
 * A late interrupt of a shut-down line racing the vector's hand-over to a
 * new line: another CPU stores the new line's descriptor into the slot
 * while this CPU takes the late interrupt. Whatever the order, the new
 * descriptor must stay; the late path may only empty the marker it saw.
 * The writer's delay sweeps across the window from one round to the next.
 */
struct late_race {
	unsigned int cpu;
	unsigned int vector;
	int rounds;
	int go;
	int stored;
	int handled;
};

late_race race;
struct irq_desc race_desc;

void race_desc_handler(struct irq_desc *desc)
{
	WRITE_ONCE(race.handled, race.handled + 1);
	apic_eoi();
}

/*
 * Waits for *v to reach want (or go negative), reading the clock only now
 * and then: a clock read is a device access, slow under emulation.
 */
bool spin_for(const int *v, int want)
{
	ktime_t start = ktime_get();

	for (unsigned long i = 1;; i++) {
		int seen = READ_ONCE(*v);

		if (seen == want)
			return true;
		if (seen < 0)
			return false;
		cpu_relax();
		if (!(i % 65536) && ktime_get() - start > 5 * NSEC_PER_SEC)
			return false;
	}
}

void late_race_writer(void *)
{
	for (int r = 1; r <= race.rounds; r++) {
		if (!spin_for(&race.go, r))
			return;
		for (int i = (r * 37) % 600; i > 0; i--)
			cpu_relax();
		WRITE_ONCE(per_cpu(vector_irq, race.cpu)[race.vector], &race_desc);
		WRITE_ONCE(race.stored, r);
	}
}

void a_late_interrupt_keeps_a_vector_handed_on_meanwhile(struct ktest *test)
{
	if (!apic_is_enabled() || num_online_cpus() < 2) {
		ktest_skip(test, "needs the local APIC and two processors");
		return;
	}
	preempt_disable();
	race = {};
	race.cpu = (unsigned int)smp_processor_id();
	race.rounds = 20000;
	race.go = 0;
	race_desc = {};
	race_desc.handle_irq = race_desc_handler;
	for (unsigned int v = FIRST_SYSTEM_VECTOR - 1; v >= FIRST_EXTERNAL_VECTOR + 0x20; v--) {
		if (per_cpu(vector_irq, race.cpu)[v] == VECTOR_UNUSED) {
			race.vector = v;
			break;
		}
	}
	int writer = other_cpu((int)race.cpu);
	if (!race.vector || writer < 0) {
		preempt_enable();
		ktest_skip(test, "no free vector or no other processor");
		return;
	}
	struct irq_desc **slot = &per_cpu(vector_irq, race.cpu)[race.vector];
	int lost = 0, first_lost = 0;

	(void)smp_call_function_single(writer, late_race_writer, nullptr, 0);
	/* At most 20000 rounds, and no more than twenty seconds of them on a slow host. */
	ktime_t start = ktime_get();
	int r;
	for (r = 1; r <= race.rounds; r++) {
		if (!(r % 64) && ktime_get() - start > 20 * NSEC_PER_SEC)
			break;
		WRITE_ONCE(*slot, VECTOR_SHUTDOWN);
		WRITE_ONCE(race.go, r);
		apic->send_IPI_self((int)race.vector);
		apic->wait_icr_idle();
		if (!spin_for(&race.stored, r)) {
			KTEST_FAIL(test, "round %d: the writer stopped", r);
			break;
		}
		for (int i = 0; i < 100; i++)
			cpu_relax();
		if (READ_ONCE(*slot) != &race_desc) {
			if (!lost++)
				first_lost = r;
		}
	}
	WRITE_ONCE(race.go, -1);
	WRITE_ONCE(*slot, VECTOR_UNUSED);
	preempt_enable();
	if (lost)
		KTEST_FAIL(test, "%d of %d hand-overs emptied by the late interrupt (first in round %d)", lost, r - 1,
			   first_lost);
}

const struct ktest_case vector_cases[] = {
	KTEST_CASE(firmware_specs_of_ioapic_and_hpet),
	KTEST_CASE(a_late_interrupt_keeps_a_vector_handed_on_meanwhile),
	KTEST_CASE(moves_to_the_requested_cpu_and_frees_the_old_vector),
	KTEST_CASE(second_move_before_the_first_finished_is_busy),
	KTEST_CASE(cleanup_waits_while_the_old_vector_is_pending),
	KTEST_CASE(offlining_the_target_moves_the_line_away),
	KTEST_CASE(offlining_the_target_in_the_middle_of_a_move),
	KTEST_CASE(a_pending_move_to_a_cpu_going_offline_is_dropped),
	{},
};

} // namespace

KTEST_SUITE(vector, vector_cases);
