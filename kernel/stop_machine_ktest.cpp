/*
 * Stop-machine beside everything that waits on another processor: CPU
 * hot-plug (which itself stops the machine), synchronous cross-CPU calls
 * and vmalloc/vfree (whose kernel TLB flush is one) all at once, for
 * "ktest.stress_seconds=" seconds (30 by default). A participant that
 * turns interrupts off before all processors have entered the stop
 * freezes the machine here: the harness sees the silence.
 */
#include <asm/irqflags.h>
#include <asm/setup.h>
#include <vatok/atomic.h>
#include <vatok/completion.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/jiffies.h>
#include <vatok/kstrtox.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/smp.h>
#include <vatok/stop_machine.h>
#include <vatok/string.h>
#include <vatok/vmalloc.h>

namespace {

struct stress {
	unsigned long end;		/* jiffies */
	unsigned int nr_cpus;		/* online at the start */
	unsigned int first_plug;	/* CPUs from here up are taken down and back */
	atomic_t running;
	struct completion all_done;
	/* What each kind of thread managed, and what went wrong. */
	atomic_t stops, stop_irqs_on, calls, call_errors, vmallocs, vmalloc_failures, plugs, plug_errors;
	atomic_t in_stop;
};

unsigned int stress_seconds(void)
{
	const char *p = strstr(boot_command_line, "ktest.stress_seconds=");
	char num[12] = {};
	unsigned int v;

	if (!p)
		return 30;
	p += strlen("ktest.stress_seconds=");
	for (size_t i = 0; i < sizeof(num) - 1 && p[i] && p[i] != ' '; i++)
		num[i] = p[i];
	return kstrtouint(num, 10, &v) || !v ? 30 : v;
}

void thread_done(struct stress *s)
{
	if (atomic_dec_and_test(&s->running))
		complete(&s->all_done);
}

/* Every participant counts itself in with interrupts off. */
int stop_fn(void *data)
{
	struct stress *s = (struct stress *)data;

	if (!irqs_disabled())
		atomic_inc(&s->stop_irqs_on);
	atomic_inc(&s->in_stop);
	return 0;
}

int stopper_thread(void *data)
{
	struct stress *s = (struct stress *)data;

	while (time_before(jiffies, s->end)) {
		/* fn runs on every online CPU: all of them must be in with interrupts off. */
		(void)stop_machine(stop_fn, s, cpu_online_mask);
		atomic_inc(&s->stops);
		cond_resched();
	}
	thread_done(s);
	return 0;
}

void call_fn(void *info)
{
	atomic_inc((atomic_t *)info);
}

int caller_thread(void *data)
{
	struct stress *s = (struct stress *)data;
	unsigned int target = smp_processor_id();
	atomic_t hits = {};

	while (time_before(jiffies, s->end)) {
		target = (target + 1) % s->nr_cpus;
		/* A CPU on its way down may refuse; one that answered must have run it. */
		int before = atomic_read(&hits);
		int ret = smp_call_function_single((int)target, call_fn, &hits, 1);

		if (ret == 0 && atomic_read(&hits) != before + 1)
			atomic_inc(&s->call_errors);
		else if (ret && ret != -ENXIO)
			atomic_inc(&s->call_errors);
		atomic_inc(&s->calls);
		cond_resched();
	}
	thread_done(s);
	return 0;
}

int vmalloc_thread(void *data)
{
	struct stress *s = (struct stress *)data;
	unsigned long pages = 1;

	while (time_before(jiffies, s->end)) {
		unsigned long size = pages * PAGE_SIZE;
		char *p = (char *)vmalloc(size);

		if (!p) {
			atomic_inc(&s->vmalloc_failures);
		} else {
			memset(p, 0x5a, size);
			vfree(p);
			atomic_inc(&s->vmallocs);
		}
		pages = pages % 16 + 1;
		cond_resched();
	}
	thread_done(s);
	return 0;
}

int plug_thread(void *data)
{
	struct stress *s = (struct stress *)data;
	unsigned int cpu = s->first_plug;

	while (time_before(jiffies, s->end)) {
		if (cpu_down(cpu, CPUHP_OFFLINE) || cpu_up(cpu, CPUHP_ONLINE))
			atomic_inc(&s->plug_errors);
		atomic_inc(&s->plugs);
		cpu = cpu + 1 < s->nr_cpus ? cpu + 1 : s->first_plug;
		cond_resched();
	}
	thread_done(s);
	return 0;
}

/* Threads bound to the CPUs that stay up; the upper half goes down and back. */
void hotplug_stop_machine_calls_and_vmalloc_together(struct ktest *test)
{
	static struct stress s;
	unsigned int seconds = stress_seconds();
	unsigned int cpu, nr_threads = 0;
	struct task_struct *threads[64];

	if (num_online_cpus() < 2)
		KTEST_SKIP(test, "needs two CPUs");
	memset(&s, 0, sizeof(s));
	s.nr_cpus = num_online_cpus();
	KTEST_ASSERT_EQ(test, cpumask_last(cpu_online_mask) + 1, s.nr_cpus);
	s.first_plug = (s.nr_cpus + 1) / 2;
	init_completion(&s.all_done);
	s.end = jiffies + seconds * HZ;

	for (cpu = 0; cpu < s.first_plug; cpu++) {
		threads[nr_threads++] = kthread_create_on_cpu(caller_thread, &s, cpu, "stress_call/%u");
		threads[nr_threads++] = kthread_create_on_cpu(vmalloc_thread, &s, cpu, "stress_vmalloc/%u");
	}
	threads[nr_threads++] = kthread_create_on_cpu(stopper_thread, &s, 0, "stress_stop/%u");
	threads[nr_threads++] = kthread_create_on_cpu(plug_thread, &s, s.first_plug - 1, "stress_plug/%u");
	for (unsigned int i = 0; i < nr_threads; i++)
		KTEST_ASSERT_FALSE(test, IS_ERR(threads[i]));
	atomic_set(&s.running, (int)nr_threads);
	printk("smp_stress: %u threads on %u CPUs for %u s\n", nr_threads, s.nr_cpus, seconds);
	for (unsigned int i = 0; i < nr_threads; i++)
		wake_up_process(threads[i]);
	wait_for_completion(&s.all_done);

	printk("smp_stress: %d stops, %d calls, %d vmalloc/vfree, %d down/up\n", atomic_read(&s.stops),
	       atomic_read(&s.calls), atomic_read(&s.vmallocs), atomic_read(&s.plugs));
	KTEST_EXPECT_GT(test, atomic_read(&s.stops), 0);
	KTEST_EXPECT_GT(test, atomic_read(&s.calls), 0);
	KTEST_EXPECT_GT(test, atomic_read(&s.vmallocs), 0);
	KTEST_EXPECT_GT(test, atomic_read(&s.plugs), 0);
	KTEST_EXPECT_EQ(test, atomic_read(&s.stop_irqs_on), 0);
	KTEST_EXPECT_EQ(test, atomic_read(&s.call_errors), 0);
	KTEST_EXPECT_EQ(test, atomic_read(&s.vmalloc_failures), 0);
	KTEST_EXPECT_EQ(test, atomic_read(&s.plug_errors), 0);
	/* Each stop ran fn once on every CPU online at that moment. */
	KTEST_EXPECT_GE(test, atomic_read(&s.in_stop), atomic_read(&s.stops) * (int)(s.nr_cpus - 1));
	for (cpu = 0; cpu < s.nr_cpus; cpu++)
		KTEST_EXPECT_TRUE(test, cpu_online(cpu));
}

const struct ktest_case smp_stress_cases[] = {
	KTEST_CASE(hotplug_stop_machine_calls_and_vmalloc_together),
	{},
};

} // namespace

KTEST_SUITE(smp_stress, smp_stress_cases);
