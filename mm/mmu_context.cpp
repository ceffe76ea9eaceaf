/*
 * Kernel threads that work on a user address space: they adopt it as
 * their own (so faults and user copies resolve in it) and give it back.
 */
#include <asm/tlbflush.h>
#include <vatok/bug.h>
#include <vatok/mm.h>
#include <vatok/preempt.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>

void kthread_use_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	unsigned long flags;

	WARN_ON_ONCE(!(tsk->flags & PF_KTHREAD));
	WARN_ON_ONCE(tsk->mm);
	mmgrab(mm);
	local_irq_save(flags);
	tsk->active_mm = mm;
	tsk->mm = mm;
	switch_mm_irqs_off(nullptr, mm, tsk);
	local_irq_restore(flags);
}

void kthread_unuse_mm(struct mm_struct *mm)
{
	struct task_struct *tsk = current;
	unsigned long flags;

	WARN_ON_ONCE(!(tsk->flags & PF_KTHREAD));
	WARN_ON_ONCE(tsk->mm != mm);
	local_irq_save(flags);
	tsk->mm = nullptr;
	tsk->active_mm = &init_mm;
	switch_mm_irqs_off(nullptr, &init_mm, tsk);
	local_irq_restore(flags);
	mmdrop(mm);
}
