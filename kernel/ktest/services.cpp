/*
 * What the test framework checks of the kernel's services after each case:
 * no RCU read-side section left open, no preemption count (bottom halves
 * or interrupt nesting) left raised and no spinning lock left held. A leak
 * is reported against the case and the count put back, so that the next
 * case starts clean instead of failing in its place.
 */
#include <asm/irqflags.h>
#include <vatok/ktest.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/rcupdate.h>
#include <vatok/spinlock.h>
#include <vatok/sprintf.h>

static int count_before;
static char leak_text[128];

void ktest_services_reset(void)
{
	count_before = preempt_count();
}

const char *ktest_services_check(void)
{
	int count = preempt_count();
	int held = raw_cpu_read(spin_locks_held);
	int len = 0;

	leak_text[0] = '\0';
	if (held) {
		len += snprintf(leak_text + len, sizeof(leak_text) - len, "%d spinning lock(s) left held; ", held);
		raw_cpu_write(spin_locks_held, 0);
	}
	if (count != count_before) {
		len += snprintf(leak_text + len, sizeof(leak_text) - len, "preemption count left at %#x (was %#x); ",
				count, count_before);
		raw_cpu_ptr(&__preempt_count)[0] += count_before - count;
	}
	if (!irqs_disabled() && rcu_read_lock_held())
		snprintf(leak_text + len, sizeof(leak_text) - len, "RCU read-side section left open");
	return leak_text[0] ? leak_text : nullptr;
}
