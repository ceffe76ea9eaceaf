/*
 * Plain '%p' prints a keyed 32-bit hash of the address, so that logs and
 * proc files do not reveal the memory layout. The key is filled once from
 * the random generator and never changes; until then a placeholder is
 * printed. Two boot options trade this away for debugging.
 */
#include <vatok/atomic.h>
#include <vatok/init.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/list.h>
#include <vatok/printk.h>
#include <vatok/siphash.h>
#include <vatok/sprintf.h>
#include <vatok/workqueue.h>

#include "vsprintf.h"
#include "vsprintf_services.h"

static siphash_key_t ptr_key __read_mostly;
static bool filled_random_ptr_key __read_mostly;

bool no_hash_pointers __ro_after_init;
static int debug_boot_weak_hash __ro_after_init;

/*
 * Fills the key when the random generator is ready. The key is written in
 * full before the flag; a reader that sees the flag then sees the key.
 */
static void fill_ptr_key(void)
{
	if (READ_ONCE(filled_random_ptr_key))
		return;
	get_random_bytes(&ptr_key, sizeof(ptr_key));
	barrier(); /* smp_wmb: a compiler barrier on this architecture */
	WRITE_ONCE(filled_random_ptr_key, true);
}

/* While the generator is not ready, the filler tries again this much later. */
#define FILL_PTR_KEY_RETRY (2 * HZ)

void fill_ptr_key_workfn(struct work_struct *work);

static DECLARE_DELAYED_WORK(fill_ptr_key_work, fill_ptr_key_workfn);

/*
 * Fills the key once the random generator is ready; until then it queues
 * itself again every 2 seconds, without limit. Runs from the start-up
 * hook and then from the unbound system work queue.
 */
void fill_ptr_key_workfn(struct work_struct *work)
{
	if (rng_is_initialized && get_random_bytes && rng_is_initialized()) {
		fill_ptr_key();
		return;
	}
	/* Without delayed work (early images) the key waits for the next call. */
	if (queue_delayed_work_on && &system_unbound_wq)
		queue_delayed_work_on(WORK_CPU_UNBOUND, system_unbound_wq, &fill_ptr_key_work,
				      FILL_PTR_KEY_RETRY);
}

/* Start-up hook (subsystem initcall level): the first attempt. */
int vsprintf_init_hashval(void)
{
	fill_ptr_key_workfn(&fill_ptr_key_work.work);
	return 0;
}
subsys_initcall(vsprintf_init_hashval);

static int __ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	unsigned long hashval;

	if (!READ_ONCE(filled_random_ptr_key))
		return -EBUSY;
	barrier(); /* smp_rmb */
	hashval = (unsigned long)siphash_1u64((u64)ptr, &ptr_key);
	*hashval_out = (u32)hashval;
	return 0;
}

int ptr_to_hashval(const void *ptr, unsigned long *hashval_out)
{
	return __ptr_to_hashval(ptr, hashval_out);
}

static inline unsigned long hash_long_32(unsigned long val)
{
	return (val * 0x61c8864680b583ebUL) >> 32;
}

char *ptr_to_id(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	unsigned long hashval;

	/* Null and error values are no addresses: nothing to hide. */
	if (IS_ERR_OR_NULL(ptr))
		return pointer_string(buf, end, ptr, spec);

	if (unlikely(debug_boot_weak_hash)) {
		hashval = hash_long_32((unsigned long)ptr);
		return pointer_string(buf, end, (const void *)hashval, spec);
	}

	if (__ptr_to_hashval(ptr, &hashval)) {
		spec.field_width = 2 * sizeof(ptr);
		return error_string(buf, end, "(____ptrval____)", spec);
	}
	return pointer_string(buf, end, (const void *)hashval, spec);
}

char *default_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	if (unlikely(no_hash_pointers))
		return pointer_string(buf, end, ptr, spec);
	return ptr_to_id(buf, end, ptr, spec);
}

/* Boot option "no_hash_pointers" (early, no value). */
int no_hash_pointers_enable(char *str)
{
	if (no_hash_pointers)
		return 0;

	no_hash_pointers = true;

	pr_warn("**********************************************************\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** This system shows unhashed kernel memory addresses   **\n");
	pr_warn("** via the console, logs, and other interfaces. This    **\n");
	pr_warn("** might reduce the security of your system.            **\n");
	pr_warn("**                                                      **\n");
	pr_warn("** If you see this message and you are not debugging    **\n");
	pr_warn("** the kernel, report this immediately to your system   **\n");
	pr_warn("** administrator!                                       **\n");
	pr_warn("**                                                      **\n");
	pr_warn("**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **\n");
	pr_warn("**********************************************************\n");
	return 0;
}
early_param("no_hash_pointers", no_hash_pointers_enable);

/* Boot option "debug_boot_weak_hash" (early, no value). */
int debug_boot_weak_hash_enable(char *str)
{
	debug_boot_weak_hash = 1;
	pr_info("debug_boot_weak_hash enabled\n");
	return 0;
}
early_param("debug_boot_weak_hash", debug_boot_weak_hash_enable);
