/*
 * Host stand-in for softirqs: a handler table and a pending mask per
 * simulated processor. Nothing runs by itself; a test runs the pending
 * handlers of its processor with vatok_host::run_softirqs().
 */
#include <vatok/interrupt.h>
#include <vatok/percpu.h>
#include <vatok_host/percpu.h>
#include <vatok_host/softirq.h>

namespace {

constexpr unsigned int nr_softirqs = 10;
struct softirq_action softirq_vec[nr_softirqs];
std::atomic<unsigned int> pending[vatok_host::max_host_cpus];
std::atomic<unsigned long> wakeups;

} // namespace

void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_vec[nr].action = action;
}

void __raise_softirq_irqoff(unsigned int nr)
{
	pending[raw_smp_processor_id()] |= 1U << nr;
}

void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	wakeups++;
}

namespace vatok_host {

bool softirq_pending(unsigned int cpu, unsigned int nr)
{
	return pending[cpu] & (1U << nr);
}

void softirq_clear(unsigned int cpu)
{
	pending[cpu] = 0;
}

int run_softirqs()
{
	unsigned int mask = pending[raw_smp_processor_id()].exchange(0);
	int ran = 0;

	for (unsigned int nr = 0; nr < nr_softirqs; nr++) {
		if ((mask & (1U << nr)) && softirq_vec[nr].action) {
			local_bh_disable();
			softirq_vec[nr].action(&softirq_vec[nr]);
			local_bh_enable();
			ran++;
		}
	}
	return ran;
}

unsigned long softirq_wakeups()
{
	return wakeups;
}

} // namespace vatok_host
