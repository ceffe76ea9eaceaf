/*
 * Kernel mappings changed on one CPU as every other CPU sees them: each
 * other CPU first reads the page through the old mapping (so its TLB holds
 * it), then the mapping changes here, and every other CPU must fault on
 * it or read the new page at once. A flush made local to the changing CPU
 * leaves the others reading through their stale entries. Needs at least
 * two online CPUs.
 */
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <vatok/cpumask.h>
#include <vatok/gfp.h>
#include <vatok/ktest.h>
#include <vatok/mm.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/smp.h>
#include <vatok/uaccess.h>
#include <vatok/vmalloc.h>

struct remote_read {
	const unsigned long *addr;
	unsigned long value;
	long ret;
};

static void read_here(void *arg)
{
	struct remote_read *r = (struct remote_read *)arg;

	r->value = 0;
	r->ret = copy_from_kernel_nofault(&r->value, r->addr, sizeof(r->value));
}

/*
 * Reads addr on every online CPU but this one; counts the CPUs whose read
 * faulted and those that read expect.
 */
static void read_on_others(const unsigned long *addr, unsigned long expect, unsigned int *faulted,
			   unsigned int *matched, unsigned int *others)
{
	unsigned int cpu, self;

	*faulted = *matched = *others = 0;
	preempt_disable();
	self = (unsigned int)smp_processor_id();
	for_each_online_cpu(cpu) {
		struct remote_read r = { addr, 0, 0 };

		if (cpu == self)
			continue;
		if (smp_call_function_single((int)cpu, read_here, &r, 1))
			continue;
		(*others)++;
		if (r.ret)
			(*faulted)++;
		else if (r.value == expect)
			(*matched)++;
	}
	preempt_enable();
}

/* A page made not present by the attribute change faults on every CPU at once. */
static void attribute_change_reaches_every_cpu(struct ktest *test)
{
	unsigned int faulted, matched, others;

	if (num_online_cpus() < 2)
		KTEST_SKIP(test, "needs two online CPUs");
	unsigned long *p = (unsigned long *)vmalloc(PAGE_SIZE);
	KTEST_ASSERT_NOT_NULL(test, p);
	*p = 0x5a5a1234UL;

	read_on_others(p, 0x5a5a1234UL, &faulted, &matched, &others);
	KTEST_EXPECT_GT(test, others, 0U);
	KTEST_EXPECT_EQ(test, matched, others);

	KTEST_ASSERT_EQ(test, set_memory_np_noalias((unsigned long)p, 1), 0);
	read_on_others(p, 0x5a5a1234UL, &faulted, &matched, &others);
	KTEST_EXPECT_EQ(test, faulted, others);

	/* Only this mapping changed (not the direct map's): unmapping drops it. */
	vfree(p);
}

/*
 * An address unmapped here faults everywhere once the lazy purge ran, and
 * the same address mapped again to another page reads that page on every
 * CPU.
 */
static void unmapped_and_reused_vmap_address(struct ktest *test)
{
	unsigned int faulted, matched, others;

	if (num_online_cpus() < 2)
		KTEST_SKIP(test, "needs two online CPUs");
	struct page *a = alloc_page(GFP_KERNEL);
	struct page *b = alloc_page(GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, a);
	KTEST_ASSERT_NOT_NULL(test, b);
	*(unsigned long *)page_address(a) = 0xaaaa0001UL;
	*(unsigned long *)page_address(b) = 0xbbbb0002UL;

	unsigned long *va = (unsigned long *)vmap(&a, 1, 0, PAGE_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, va);
	read_on_others(va, 0xaaaa0001UL, &faulted, &matched, &others);
	KTEST_EXPECT_EQ(test, matched, others);

	vunmap(va);
	vm_unmap_aliases();
	read_on_others(va, 0xaaaa0001UL, &faulted, &matched, &others);
	KTEST_EXPECT_EQ(test, faulted, others);

	unsigned long *vb = (unsigned long *)vmap(&b, 1, 0, PAGE_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, vb);
	read_on_others(vb, 0xbbbb0002UL, &faulted, &matched, &others);
	KTEST_EXPECT_EQ(test, matched, others);
	if (vb != va)
		printk("# remote_flush: the second mapping took another address\n");
	vunmap(vb);
	__free_page(a);
	__free_page(b);
}

static struct ktest_case remote_flush_cases[] = {
	KTEST_CASE(attribute_change_reaches_every_cpu),
	KTEST_CASE(unmapped_and_reused_vmap_address),
	{},
};

KTEST_SUITE(remote_flush, remote_flush_cases);
