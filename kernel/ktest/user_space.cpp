/*
 * Private user address spaces for the in-kernel tests. The kernel half of
 * the top-level table is the kernel's own (copied by pgd_alloc); the user
 * half is built here, one 4 KiB page at a time, from tables this file
 * allocates and frees again.
 */
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlb.h>
#include <asm/tlbflush.h>
#include <asm/kdebug.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/segment.h>
#include <asm/unwind.h>
#include <vatok/completion.h>
#include <vatok/entry-common.h>
#include <vatok/err.h>
#include <vatok/gfp.h>
#include <vatok/kthread.h>
#include <vatok/notifier.h>
#include <vatok/ptrace.h>
#include <vatok/sched/task_stack.h>
#include <vatok/kernel.h>
#include <vatok/ktest.h>
#include <vatok/ktest_user.h>
#include <vatok/printk.h>
#include <vatok/maple_tree.h>
#include <vatok/mm.h>
#include <vatok/rwsem.h>
#include <vatok/preempt.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

#define PMD_ALIGN_UP(x) (((x) + PMD_SIZE - 1) & PMD_MASK)

bool ktest_user_space_init(struct ktest_user_space *us)
{
	memset(us, 0, sizeof(*us));
	/* An empty VMA tree: tests may add mappings that fill in by faults. */
	mt_init_flags(&us->mm.mm_mt, MM_MT_FLAGS);
	init_rwsem(&us->mm.mmap_lock);
	spin_lock_init(&us->mm.page_table_lock);
	us->mm.context.ctx_id = mm_context_new_ctx_id();
	us->ok = pgd_alloc(&us->mm) != nullptr;
	return us->ok;
}

/*
 * Mappings the faults filled in: their pages and the tables below the
 * fixture's own range go back the way munmap gives them back.
 */
static void ktest_user_space_unmap_vmas(struct ktest_user_space *us)
{
	struct mm_struct *mm = &us->mm;
	struct vm_area_struct *vma = find_vma(mm, 0);
	struct mmu_gather tlb;

	if (!vma)
		return;
	MA_STATE(mas, &mm->mm_mt, 0, 0);
	down_write(&mm->mmap_lock);
	tlb_gather_mmu(&tlb, mm);
	unmap_vmas(&tlb, &mm->mm_mt, vma, 0, ULONG_MAX);
	free_pgtables(&tlb, &mm->mm_mt, vma, PMD_ALIGN_UP(KTEST_USER_STACK_TOP), 0);
	tlb_finish_mmu(&tlb);
	while ((vma = (struct vm_area_struct *)mas_find(&mas, ULONG_MAX)) != nullptr)
		remove_vma(vma);
	__mt_destroy(&mm->mm_mt);
	mm->map_count = 0;
	up_write(&mm->mmap_lock);
}

void ktest_user_space_destroy(struct ktest_user_space *us)
{
	if (us->ok)
		ktest_user_space_unmap_vmas(us);
	for (int i = 0; i < us->nr_pages; i++)
		free_page(us->pages[i]);
	for (int i = 0; i < us->nr_tables; i++)
		free_page(us->tables[i]);
	if (us->ok)
		pgd_free(&us->mm, us->mm.pgd);
	us->ok = false;
	us->nr_pages = 0;
	us->nr_tables = 0;
}

/* The next-level table under an entry, allocated when absent; null without memory. */
static u64 *next_table(struct ktest_user_space *us, u64 *entry)
{
	if (*entry & _PAGE_PRESENT)
		return (u64 *)__va(*entry & PTE_PFN_MASK);
	if (us->nr_tables == KTEST_USER_MAX_TABLES)
		return nullptr;
	unsigned long t = get_zeroed_page(GFP_KERNEL);
	if (!t)
		return nullptr;
	us->tables[us->nr_tables++] = t;
	*entry = __pa((void *)t) | _PAGE_TABLE_NOENC;
	return (u64 *)t;
}

void *ktest_user_map_page(struct ktest_user_space *us, unsigned long uaddr, bool writable, bool executable)
{
	if (!us->ok || uaddr >= TASK_SIZE_MAX || (uaddr & (PAGE_SIZE - 1)) || us->nr_pages == KTEST_USER_MAX_PAGES)
		return nullptr;

	u64 *pud = next_table(us, (u64 *)&us->mm.pgd[pgd_index(uaddr)]);
	u64 *pmd = pud ? next_table(us, &pud[pud_index(uaddr)]) : nullptr;
	u64 *pte = pmd ? next_table(us, &pmd[pmd_index(uaddr)]) : nullptr;
	if (!pte)
		return nullptr;

	unsigned long page = get_zeroed_page(GFP_KERNEL);
	if (!page)
		return nullptr;
	us->pages[us->nr_pages++] = page;
	u64 e = __pa((void *)page) | _PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED | _PAGE_DIRTY;
	if (writable)
		e |= _PAGE_RW;
	if (!executable && boot_cpu_has(X86_FEATURE_NX))
		e |= _PAGE_NX;
	pte[pte_index(uaddr)] = e;
	return (void *)page;
}

/* The task owns the space while it is loaded, so NMI-safe copies accept it. */
void ktest_user_space_load(struct ktest_user_space *us)
{
	current->mm = &us->mm;
	current->active_mm = &us->mm;
	switch_mm(nullptr, &us->mm, nullptr);
}

void ktest_user_space_unload(void)
{
	switch_mm(nullptr, &init_mm, nullptr);
	current->mm = nullptr;
	current->active_mm = &init_mm;
}

/* Running a user program ------------------------------------------------ */

void (*ktest_user_before_entry)(void);
void (*ktest_user_at_exit)(struct pt_regs *regs);

namespace {

struct user_run {
	struct ktest_user_space *us;
	unsigned long ip, sp;
	long code;
	struct task_struct *task;
	struct completion done;
};

/* One program at a time: the notifier recognises its task. */
struct user_run *active_run;

} // namespace

extern "C" [[noreturn]] void ktest_return_to_user(struct pt_regs *regs);
asm(".pushsection .text\n"
    ".globl ktest_return_to_user\n"
    "ktest_return_to_user:\n"
    "	movq %rdi, %rsp\n"
    "	jmp swapgs_restore_regs_and_return_to_usermode\n"
    ".popsection\n");

/* Where the task lands in kernel mode when its program has ended. */
extern "C" [[noreturn]] void ktest_user_finish(void)
{
	struct user_run *r = active_run;

	local_irq_enable();
	ktest_user_space_unload();
	complete(&r->done);
	do_exit(0);
}

/*
 * The program's exit (int3, the code in RDI) or a fatal fault in user mode:
 * instead of going back, the exception returns into ktest_user_finish in
 * kernel mode, on the stack below the task's register frame.
 */
static int user_run_notify(struct notifier_block *nb, unsigned long action, void *data)
{
	struct die_args *args = (struct die_args *)data;
	struct pt_regs *regs = args->regs;
	struct user_run *r = active_run;

	if (!r || current != r->task || !user_mode(regs))
		return NOTIFY_DONE;
	if (action == DIE_INT3) {
		r->code = (long)regs->di;
		if (ktest_user_at_exit)
			ktest_user_at_exit(regs);
	}
	else if (action == DIE_OOPS)
		r->code = -1;
	else
		return NOTIFY_DONE;

	regs->ip = (unsigned long)ktest_user_finish;
	regs->cs = __KERNEL_CS;
	regs->ss = __KERNEL_DS;
	regs->flags = X86_EFLAGS_FIXED;
	regs->sp = (unsigned long)task_pt_regs(current) - 16;
	return NOTIFY_STOP;
}

static struct notifier_block user_run_nb = { .notifier_call = user_run_notify, .next = nullptr, .priority = 0 };

/*
 * The thread enters user mode the way a new user task will: with its
 * register frame at the top of its stack, through the exit work (which runs
 * any task work queued before) and the return path to user mode.
 */
static int user_run_thread(void *arg)
{
	struct user_run *r = (struct user_run *)arg;
	struct pt_regs *regs = task_pt_regs(current);

	ktest_user_space_load(r->us);
	memset(regs, 0, sizeof(*regs));
	regs->ip = r->ip;
	regs->sp = r->sp;
	regs->cs = __USER_CS;
	regs->ss = __USER_DS;
	regs->flags = X86_EFLAGS_IF | X86_EFLAGS_FIXED;
	regs->orig_ax = (unsigned long)-1;
	if (ktest_user_before_entry)
		ktest_user_before_entry();

	local_irq_disable();
	exit_to_user_mode_prepare(regs);
	ktest_return_to_user(regs);
}

long ktest_user_run(struct ktest_user_space *us, unsigned long ip, unsigned long sp)
{
	static struct user_run run;
	struct task_struct *t;

	run.us = us;
	run.ip = ip;
	run.sp = sp;
	run.code = -1;
	init_completion(&run.done);
	t = kthread_create_on_cpu(user_run_thread, &run, (unsigned int)raw_smp_processor_id(), "ktest_user");
	if (IS_ERR(t))
		return -1;
	run.task = t;
	active_run = &run;
	register_die_notifier(&user_run_nb);
	wake_up_process(t);
	wait_for_completion(&run.done);
	unregister_die_notifier(&user_run_nb);
	active_run = nullptr;
	return run.code;
}

long ktest_user_run_program(struct ktest *test, const char *name, const u8 *start, const u8 *end)
{
	static struct ktest_user_space us;
	size_t size = (size_t)(end - start);
	struct ktest_user_result *res;
	long code;

	if (size > KTEST_USER_IMAGE_PAGES * PAGE_SIZE) {
		KTEST_FAIL(test, "%s: image of %zu bytes does not fit", name, size);
		return -1;
	}
	if (!ktest_user_space_init(&us)) {
		KTEST_FAIL(test, "%s: no memory for the space", name);
		ktest_user_space_destroy(&us);
		return -1;
	}
	for (unsigned long i = 0; i < KTEST_USER_IMAGE_PAGES; i++) {
		u8 *p = (u8 *)ktest_user_map_page(&us, KTEST_USER_LOAD_ADDR + i * PAGE_SIZE, true, true);
		if (!p)
			goto nomem;
		if (i * PAGE_SIZE < size)
			memcpy(p, start + i * PAGE_SIZE, min((size_t)PAGE_SIZE, size - i * PAGE_SIZE));
	}
	for (unsigned long i = 1; i <= KTEST_USER_STACK_PAGES; i++)
		if (!ktest_user_map_page(&us, KTEST_USER_STACK_TOP - i * PAGE_SIZE, true, false))
			goto nomem;
	res = (struct ktest_user_result *)ktest_user_map_page(&us, KTEST_USER_RESULT_ADDR, true, false);
	if (!res)
		goto nomem;

	code = ktest_user_run(&us, KTEST_USER_LOAD_ADDR, KTEST_USER_STACK_TOP);

	/* The report, line by line. */
	res->text[min((size_t)res->len, sizeof(res->text) - 1)] = '\0';
	for (char *line = res->text; *line;) {
		char *nl = strchr(line, '\n');
		if (nl)
			*nl = '\0';
		pr_info("  # %s: %s\n", name, line);
		if (!nl)
			break;
		line = nl + 1;
	}
	if (res->magic != KTEST_USER_RESULT_MAGIC)
		KTEST_FAIL(test, "%s: no report (exit code %ld)", name, code);
	else if (res->failed || res->passed != res->planned)
		KTEST_FAIL(test, "%s: %u of %u passed, %u failed", name, res->passed, res->planned, res->failed);
	if (code != 0)
		KTEST_FAIL(test, "%s: exit code %ld", name, code);
	ktest_user_space_destroy(&us);
	return code;

nomem:
	KTEST_FAIL(test, "%s: cannot map the program", name);
	ktest_user_space_destroy(&us);
	return -1;
}
