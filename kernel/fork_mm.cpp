/*
 * Address-space records: allocating and initialising an mm_struct, the
 * two reference counts (users and the record), duplicating every mapping
 * at fork, and the records of single mappings.
 */
#include <asm/pgalloc.h>
#include <asm/tlbflush.h>
#include <vatok/bug.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kstrtox.h>
#include <vatok/maple_tree.h>
#include <vatok/mm.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/rmap.h>
#include <vatok/sched.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>
#include <vatok/slab.h>
#include <vatok/smp.h>
#include <vatok/string.h>
#include <vatok/user_namespace.h>

static struct kmem_cache *mm_cachep;
static struct kmem_cache *vm_area_cachep;

/* The core-dump filter bits of a new address space's flags. */
unsigned long default_dump_filter = 0xcc;

/* "coredump_filter=": the filter bits, moved to their place in the flags. */
static int __init coredump_filter_setup(char *s)
{
	unsigned long long val;

	if (!s || kstrtoull(s, 0, &val))
		return 1;
	default_dump_filter = ((unsigned long)val << 2) & 0x7fc;
	return 1;
}
__setup("coredump_filter=", coredump_filter_setup);

static int __init proc_mm_caches_init(void)
{
	mm_cachep = kmem_cache_create("mm_struct", sizeof(struct mm_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
				      nullptr);
	vm_area_cachep = kmem_cache_create("vm_area_struct", sizeof(struct vm_area_struct), 0,
					   SLAB_PANIC | SLAB_MEMCG_CHARGE, nullptr);
	return 0;
}
core_initcall(proc_mm_caches_init);

const struct vm_operations_struct vma_dummy_vm_ops = {};

struct vm_area_struct *vm_area_alloc(struct mm_struct *mm)
{
	struct vm_area_struct *vma = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);

	if (vma)
		vma_init(vma, mm);
	return vma;
}

struct vm_area_struct *vm_area_dup(struct vm_area_struct *orig)
{
	struct vm_area_struct *new_ = (struct vm_area_struct *)kmem_cache_alloc(vm_area_cachep, GFP_KERNEL);

	if (new_) {
		*new_ = *orig;
		INIT_LIST_HEAD(&new_->anon_vma_chain);
	}
	return new_;
}

void vm_area_free(struct vm_area_struct *vma)
{
	kmem_cache_free(vm_area_cachep, vma);
}

static struct mm_struct *mm_init(struct mm_struct *mm, struct task_struct *p, struct user_namespace *user_ns)
{
	mt_init_flags(&mm->mm_mt, MM_MT_FLAGS);
	atomic_set(&mm->mm_users, 1);
	atomic_set(&mm->mm_count, 1);
	seqcount_init(&mm->write_protect_seq);
	init_rwsem(&mm->mmap_lock);
	INIT_LIST_HEAD(&mm->mmlist);
	mm->map_count = 0;
	mm->locked_vm = 0;
	atomic64_set(&mm->pinned_vm, 0);
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		atomic_long_set(&mm->rss_stat.count[i], 0);
	spin_lock_init(&mm->page_table_lock);
	spin_lock_init(&mm->arg_lock);
	atomic_long_set(&mm->pgtables_bytes, 0);
	cpumask_clear(mm_cpumask(mm));
	mm->owner = p;
	mm->exe_file = nullptr;
	mm->notifier_subscriptions = nullptr;
	atomic_set(&mm->tlb_flush_pending, 0);
	atomic_long_set(&mm->hugetlb_usage, 0);

	if (current->mm) {
		mm->flags = current->mm->flags & 0x10007ffUL;
		mm->def_flags = current->mm->def_flags & VM_NOHUGEPAGE;
	} else {
		mm->flags = default_dump_filter;
		mm->def_flags = 0;
	}

	if (!pgd_alloc(mm)) {
		kmem_cache_free(mm_cachep, mm);
		return nullptr;
	}
	mm->context.ctx_id = mm_context_new_ctx_id();
	atomic64_set(&mm->context.tlb_gen, 0);
	atomic_set(&mm->context.perf_rdpmc_allowed, 0);
	mm->user_ns = user_ns ? get_user_ns(user_ns) : nullptr;
	return mm;
}

struct mm_struct *mm_alloc(void)
{
	struct mm_struct *mm = (struct mm_struct *)kmem_cache_alloc(mm_cachep, GFP_KERNEL);

	if (!mm)
		return nullptr;
	memset(mm, 0, sizeof(*mm));
	return mm_init(mm, current, current_user_ns());
}

/* A lazily loaded copy of the dying address space must not outlive its top-level table. */
static void drop_lazy_mm(void *info)
{
	if (this_cpu_read(cpu_tlbstate.loaded_mm) == (struct mm_struct *)info)
		switch_mm(nullptr, &init_mm, nullptr);
}

void __mmdrop(struct mm_struct *mm)
{
	static const char *const resident_page_types[NR_MM_COUNTERS] = {
		"MM_FILEPAGES", "MM_ANONPAGES", "MM_SWAPENTS", "MM_SHMEMPAGES",
	};

	BUG_ON(mm == &init_mm);
	WARN_ON_ONCE(mm == current->mm);
	WARN_ON_ONCE(mm == current->active_mm);
	preempt_disable();
	drop_lazy_mm(mm);
	smp_call_function_many(mm_cpumask(mm), drop_lazy_mm, mm, true);
	preempt_enable();
	pgd_free(mm, mm->pgd);
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		long x = atomic_long_read(&mm->rss_stat.count[i]);

		if (unlikely(x))
			pr_alert("BUG: Bad rss-counter state mm:%p type:%s val:%ld\n", (void *)mm, resident_page_types[i],
				 x);
	}
	if (mm_pgtables_bytes(mm))
		pr_alert("BUG: non-zero pgtables_bytes on freeing mm: %ld\n", (long)mm_pgtables_bytes(mm));
	if (mm->user_ns)
		put_user_ns(mm->user_ns);
	kmem_cache_free(mm_cachep, mm);
}

static void __mmput(struct mm_struct *mm)
{
	exit_mmap(mm);
	mmdrop(mm);
}

void mmput(struct mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_users))
		__mmput(mm);
}

/*
 * Copies every mapping of oldmm into the new address space mm: records,
 * anon_vma chains and, for mappings with private pages, the page tables
 * (write-protected on both sides where copy-on-write applies).
 */
int dup_mmap(struct mm_struct *mm, struct mm_struct *oldmm)
{
	struct vm_area_struct *mpnt, *tmp;
	int retval = 0;
	MA_STATE(old_mas, &oldmm->mm_mt, 0, 0);
	MA_STATE(mas, &mm->mm_mt, 0, 0);

	if (down_write_killable(&oldmm->mmap_lock))
		return -EINTR;
	down_write(&mm->mmap_lock);

	mm->total_vm = oldmm->total_vm;
	mm->data_vm = oldmm->data_vm;
	mm->exec_vm = oldmm->exec_vm;
	mm->stack_vm = oldmm->stack_vm;

	retval = mas_expected_entries(&mas, oldmm->map_count);
	if (retval)
		goto out;
	mm->mm_mt.ma_flags &= ~MT_FLAGS_USE_RCU;

	while ((mpnt = (struct vm_area_struct *)mas_find(&old_mas, ULONG_MAX)) != nullptr) {
		if (mpnt->vm_flags & VM_DONTCOPY) {
			long pages = -(long)vma_pages(mpnt);

			WRITE_ONCE(mm->total_vm, mm->total_vm + pages);
			if ((mpnt->vm_flags & (VM_EXEC | VM_WRITE | VM_GROWSDOWN)) == VM_EXEC)
				mm->exec_vm += pages;
			else if (mpnt->vm_flags & VM_GROWSDOWN)
				mm->stack_vm += pages;
			else if ((mpnt->vm_flags & (VM_WRITE | VM_SHARED | VM_GROWSDOWN)) == VM_WRITE)
				mm->data_vm += pages;
			continue;
		}
		if (fatal_signal_pending(current)) {
			retval = -EINTR;
			goto loop_out;
		}
		tmp = vm_area_dup(mpnt);
		if (!tmp)
			goto fail_nomem;
		tmp->vm_mm = mm;
		if (tmp->vm_flags & VM_WIPEONFORK) {
			/* The child gets fresh zero-filled memory: no anonymous pages are shared. */
			tmp->anon_vma = nullptr;
		} else if (anon_vma_fork(tmp, mpnt)) {
			goto fail_nomem_anon_vma_fork;
		}
		tmp->vm_flags &= ~(VM_LOCKED | VM_LOCKONFAULT);

		mas.index = tmp->vm_start;
		mas.last = tmp->vm_end - 1;
		mas_store(&mas, tmp);
		if (mas_is_err(&mas))
			goto fail_nomem_mas_store;
		mm->map_count++;

		if (!(tmp->vm_flags & VM_WIPEONFORK))
			retval = copy_page_range(tmp, mpnt);
		if (tmp->vm_ops && tmp->vm_ops->open)
			tmp->vm_ops->open(tmp);
		if (retval)
			goto loop_out;
	}
loop_out:
	mas_destroy(&mas);
out:
	mm->mm_mt.ma_flags |= MT_FLAGS_USE_RCU;
	up_write(&mm->mmap_lock);
	flush_tlb_mm(oldmm);
	up_write(&oldmm->mmap_lock);
	return retval;

fail_nomem_mas_store:
	unlink_anon_vmas(tmp);
fail_nomem_anon_vma_fork:
	vm_area_free(tmp);
fail_nomem:
	retval = -ENOMEM;
	goto loop_out;
}

struct mm_struct *dup_mm(struct task_struct *tsk, struct mm_struct *oldmm)
{
	struct mm_struct *mm = (struct mm_struct *)kmem_cache_alloc(mm_cachep, GFP_KERNEL);

	if (!mm)
		return nullptr;
	memcpy(mm, oldmm, sizeof(*mm));
	if (!mm_init(mm, tsk, mm->user_ns))
		return nullptr;
	if (dup_mmap(mm, oldmm)) {
		mm->owner = nullptr;
		mmput(mm);
		return nullptr;
	}
	mm->hiwater_rss = get_mm_rss(mm);
	mm->hiwater_vm = mm->total_vm;
	return mm;
}
