/*
 * What the test framework checks of the kernel's services after each case:
 * no RCU read-side section left open.
 */
#include <asm/irqflags.h>
#include <vatok/ktest.h>
#include <vatok/preempt.h>
#include <vatok/rcupdate.h>

void ktest_services_reset(void)
{
}

/* A case must not leave an RCU read-side section open (the framework checks interrupts itself). */
const char *ktest_services_check(void)
{
	if (!irqs_disabled() && !preempt_count() && rcu_read_lock_held())
		return "RCU read-side section left open";
	return nullptr;
}
