/*
 * Host stand-in for interrupt affinity notifiers: one notifier slot per
 * interrupt number; a test plays affinity changes synchronously instead
 * of from a work item.
 */
#include <vatok/errno.h>
#include <vatok/interrupt.h>
#include <vatok_host/irq.h>

namespace {
std::mutex irq_mutex;
unsigned int host_nr_irqs = 64;
std::map<unsigned int, struct irq_affinity_notify *> notifiers;
} // namespace

int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify)
{
	struct irq_affinity_notify *old = nullptr;

	{
		std::lock_guard<std::mutex> g(irq_mutex);
		if (irq >= host_nr_irqs)
			return -EINVAL;
		if (notify) {
			notify->irq = irq;
			kref_init(&notify->kref);
		}
		auto it = notifiers.find(irq);
		if (it != notifiers.end()) {
			old = it->second;
			notifiers.erase(it);
		}
		if (notify)
			notifiers[irq] = notify;
	}
	if (old)
		kref_put(&old->kref, old->release);
	return 0;
}

namespace vatok_host {

void set_nr_irqs(unsigned int nr)
{
	std::lock_guard<std::mutex> g(irq_mutex);
	host_nr_irqs = nr;
}

bool irq_affinity_changed(unsigned int irq, const struct cpumask *mask)
{
	struct irq_affinity_notify *notify;

	{
		std::lock_guard<std::mutex> g(irq_mutex);
		auto it = notifiers.find(irq);
		if (it == notifiers.end())
			return false;
		notify = it->second;
	}
	notify->notify(notify, mask);
	return true;
}

} // namespace vatok_host

/*
 * The platform operations table names the interrupt and timer start-up
 * routines; the host tests look at the table, never call them.
 */
void init_ISA_irqs(void) {}
void native_init_IRQ(void) {}
void apic_intr_mode_select(void) {}
void apic_intr_mode_init(void) {}
void hpet_time_init(void) {}
void setup_boot_APIC_clock(void) {}
void setup_secondary_APIC_clock(void) {}
