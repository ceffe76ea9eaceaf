/*
 * Out-of-line user-access services of the architecture: the access window
 * for C callers, the page-fault-disable count, user-memory clears and the
 * copy that NMI handlers may use.
 */
#include <asm/smap.h>
#include <asm/tlbflush.h>
#include <vatok/compiler.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/mm_types.h>
#include <vatok/uaccess.h>

void __uaccess_begin(void)
{
	stac();
}

void __uaccess_end(void)
{
	clac();
}

void pagefault_disable(void)
{
	current->pagefault_disabled++;
	barrier();
}

void pagefault_enable(void)
{
	barrier();
	current->pagefault_disabled--;
}

unsigned long __clear_user(void __user *addr, unsigned long size)
{
	stac();
	size = __clear_user_inwindow(addr, size);
	clac();
	return size;
}

/* Bytes not cleared; a range that leaves user memory is not touched at all. */
unsigned long clear_user(void __user *to, unsigned long n)
{
	if (!access_ok(to, n))
		return n;
	return __clear_user(to, n);
}

/*
 * Whether this CPU runs on the current task's page tables. An NMI can hit
 * during a switch, or while a kernel thread borrows another address space;
 * user addresses then belong to someone else.
 */
bool nmi_uaccess_okay(void)
{
	struct mm_struct *loaded = this_cpu_read(cpu_tlbstate.loaded_mm);
	struct mm_struct *mm = current->mm;

	if (loaded != mm)
		return false;
	return true;
}

/* Any context, NMI included; never sleeps. Returns the bytes not copied. */
unsigned long copy_from_user_nmi(void *to, const void __user *from, unsigned long n)
{
	unsigned long ret;

	if (n > TASK_SIZE_MAX || (unsigned long)from > TASK_SIZE_MAX - n)
		return n;
	if (!nmi_uaccess_okay())
		return n;

	pagefault_disable();
	ret = copy_user_generic(to, (const void *)from, n);
	pagefault_enable();
	return ret;
}
