/*
 * Page faults the kernel takes itself: faults on kernel addresses, and the
 * kernel-mode end of every fault that cannot be resolved — the
 * exception-table fix-up, the AMD prefetch erratum, or the oops with its
 * page-table dump. While the direct map is still built on demand (early
 * page tables), a not-present fault in it is resolved first.
 */
#include <asm/desc.h>
#include <asm/extable.h>
#include <asm/idtentry.h>
#include <asm/kdebug.h>
#include <asm/mem_encrypt.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/processor-flags.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <vatok/bug.h>
#include <vatok/mm.h>
#include <vatok/panic.h>
#include <vatok/preempt.h>
#include <vatok/rwsem.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/printk.h>
#include <vatok/uaccess.h>

/* Page-fault error code bits. */
#define X86_PF_PROT (1UL << 0)
#define X86_PF_WRITE (1UL << 1)
#define X86_PF_USER (1UL << 2)
#define X86_PF_RSVD (1UL << 3)
#define X86_PF_INSTR (1UL << 4)
#define X86_PF_PK (1UL << 5)

#define X86_PF_SGX (1UL << 15)

#define SEGV_MAPERR 1
#define SEGV_ACCERR 2
#define SIGBUS 7
#define BUS_ADRERR 2
#define SIGSEGV 11
#define SIGKILL 9

/* Physical address bits of an entry (12 to 51), the encryption bit removed. */
static unsigned long entry_phys(unsigned long e)
{
	return e & PTE_PFN_MASK & ~sme_me_mask;
}

/* Reads one entry through the direct map; false when it cannot be read. */
static bool read_entry(unsigned long table_phys, unsigned long index, unsigned long *e)
{
	return !copy_from_kernel_nofault(e, (unsigned long *)__va(table_phys) + index, sizeof(*e));
}


/* The entry mapping address in the table CR3 points at; 0 and PG_LEVEL_NONE when unmapped. */
static unsigned long lookup_address_cr3(unsigned long address, enum pg_level *level, unsigned long *pmd_out)
{
	unsigned long e, table = entry_phys(__read_cr3());

	*level = PG_LEVEL_NONE;
	if (!read_entry(table, pgd_index(address), &e) || !(e & _PAGE_PRESENT))
		return 0;
	if (!read_entry(entry_phys(e), pud_index(address), &e) || !(e & _PAGE_PRESENT))
		return 0;
	if (e & _PAGE_PSE) {
		*level = PG_LEVEL_1G;
		return e;
	}
	if (!read_entry(entry_phys(e), pmd_index(address), &e) || !(e & _PAGE_PRESENT))
		return 0;
	if (pmd_out)
		*pmd_out = e;
	if (e & _PAGE_PSE) {
		*level = PG_LEVEL_2M;
		return e;
	}
	if (!read_entry(entry_phys(e), pte_index(address), &e))
		return 0;
	*level = PG_LEVEL_4K;
	return e;
}

static void dump_pagetable(unsigned long address)
{
	unsigned long e, table = entry_phys(__read_cr3());

	if (!read_entry(table, pgd_index(address), &e))
		goto bad;
	printk(KERN_INFO "PGD %lx ", e);
	if (!(e & _PAGE_PRESENT))
		goto out;
	/* The fourth level is folded: the same entry. */
	pr_cont("P4D %lx ", e);

	if (!read_entry(entry_phys(e), pud_index(address), &e))
		goto bad;
	pr_cont("PUD %lx ", e);
	if (!(e & _PAGE_PRESENT) || (e & _PAGE_PSE))
		goto out;

	if (!read_entry(entry_phys(e), pmd_index(address), &e))
		goto bad;
	pr_cont("PMD %lx ", e);
	if (!(e & _PAGE_PRESENT) || (e & _PAGE_PSE))
		goto out;

	if (!read_entry(entry_phys(e), pte_index(address), &e))
		goto bad;
	pr_cont("PTE %lx", e);
out:
	pr_cont("\n");
	return;
bad:
	pr_info("BAD\n");
}

static void show_ldttss(const struct desc_ptr *gdt, const char *name, u16 index)
{
	u32 offset = (index >> 3) * sizeof(struct desc_struct);
	unsigned long addr;
	struct ldttss_desc desc;

	if (index == 0) {
		pr_alert("%s: NULL\n", name);
		return;
	}
	if (offset + sizeof(struct ldttss_desc) >= gdt->size) {
		pr_alert("%s: 0x%hx -- out of bounds\n", name, index);
		return;
	}
	if (copy_from_kernel_nofault(&desc, (void *)(gdt->address + offset), sizeof(desc))) {
		pr_alert("%s: 0x%hx -- GDT entry is not readable\n", name, index);
		return;
	}
	addr = desc.base0 | ((unsigned long)(desc.base1_type & 0xff) << 16) |
	       ((unsigned long)(desc.limit1_base2 >> 8) << 24) | ((unsigned long)desc.base3 << 32);
	pr_alert("%s: 0x%hx -- base=0x%lx limit=0x%x\n", name, index, addr,
		 desc.limit0 | ((desc.limit1_base2 & 0xf) << 16));
}

static void show_fault_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (!oops_may_print())
		return;

	if (error_code & X86_PF_INSTR) {
		enum pg_level level;
		unsigned long pgd = 0, pte = lookup_address_cr3(address, &level, nullptr);

		read_entry(entry_phys(__read_cr3()), pgd_index(address), &pgd);
		if (level != PG_LEVEL_NONE && (pte & _PAGE_PRESENT) && (pte & _PAGE_NX))
			pr_crit("kernel tried to execute NX-protected page - exploit attempt? (uid: %d)\n", 0);
		if (level != PG_LEVEL_NONE && (pte & _PAGE_PRESENT) && !(pte & _PAGE_NX) && (pgd & _PAGE_USER) &&
		    (__read_cr4() & X86_CR4_SMEP))
			pr_crit("unable to execute userspace code (SMEP?) (uid: %d)\n", 0);
	}

	if (address < PAGE_SIZE && !user_mode(regs))
		pr_alert("BUG: kernel NULL pointer dereference, address: %px\n", (void *)address);
	else
		pr_alert("BUG: unable to handle page fault for address: %px\n", (void *)address);

	pr_alert("#PF: %s %s in %s mode\n", (error_code & X86_PF_USER) ? "user" : "supervisor",
		 (error_code & X86_PF_INSTR) ? "instruction fetch" :
		 (error_code & X86_PF_WRITE) ? "write access" : "read access",
		 user_mode(regs) ? "user" : "kernel");
	pr_alert("#PF: error_code(0x%04lx) - %s\n", error_code,
		 !(error_code & X86_PF_PROT) ? "not-present page" :
		 (error_code & X86_PF_RSVD) ? "reserved bit violation" :
		 (error_code & X86_PF_PK) ? "protection keys violation" : "permissions violation");

	/* An implicit supervisor access from user mode, such as a descriptor load. */
	if (!(error_code & X86_PF_USER) && user_mode(regs)) {
		struct desc_ptr idt, gdt;

		store_idt(&idt);
		native_store_gdt(&gdt);
		pr_alert("IDT: 0x%lx (limit=0x%hx) GDT: 0x%lx (limit=0x%hx)\n", (unsigned long)idt.address, idt.size,
			 (unsigned long)gdt.address, gdt.size);
		show_ldttss(&gdt, "LDTR", store_ldt());
		show_ldttss(&gdt, "TR", store_tr());
	}

	dump_pagetable(address);
}

/* AMD family 0x0f, model up to 0x3f: prefetches may fault spuriously (erratum 91). */
static bool amd_prefetch_erratum_cpu(void)
{
	u32 a, b, c, d, family, model;

	cpuid_count(0, 0, &a, &b, &c, &d);
	/* "AuthenticAMD" */
	if (b != 0x68747541 || d != 0x69746e65 || c != 0x444d4163)
		return false;
	cpuid_count(1, 0, &a, &b, &c, &d);
	family = (a >> 8) & 0xf;
	model = (a >> 4) & 0xf;
	if (family == 0xf) {
		family += (a >> 20) & 0xff;
		model |= ((a >> 16) & 0xf) << 4;
	}
	return family == 0xf && model <= 0x3f;
}

static int is_prefetch(struct pt_regs *regs, unsigned long error_code, unsigned long addr)
{
	unsigned char *instr, *max_instr;
	unsigned char opcode;

	if (!amd_prefetch_erratum_cpu() || (error_code & X86_PF_INSTR))
		return 0;
	/* User-mode code bytes need the user-read primitives; only kernel code is scanned. */
	if (user_mode(regs))
		return 0;

	instr = (unsigned char *)regs->ip;
	max_instr = instr + 15;
	while (instr < max_instr) {
		unsigned char hi, lo;

		if (copy_from_kernel_nofault(&opcode, instr, 1))
			return 0;
		instr++;
		hi = opcode & 0xf0;
		lo = opcode & 0x0f;
		switch (hi) {
		case 0x20:
		case 0x30:
			if ((lo & 7) != 6)
				return 0;
			break;
		case 0x40:
			/* Kernel code always runs in 64-bit mode: a REX prefix. */
			break;
		case 0x60:
			if ((lo & 0xc) != 4)
				return 0;
			break;
		case 0xf0:
			if (lo != 0 && lo != 2 && lo != 3)
				return 0;
			break;
		case 0x00:
			if (copy_from_kernel_nofault(&opcode, instr, 1))
				return 0;
			return lo == 0xf && (opcode == 0x0d || opcode == 0x18);
		default:
			return 0;
		}
	}
	return 0;
}

[[noreturn]] void handle_stack_overflow(struct pt_regs *regs, unsigned long fault_address,
					 struct stack_info *info);

static void page_fault_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	unsigned long flags;
	int sig;

	/*
	 * Kernel stacks are not in vmalloc space yet, so a guard-page hit
	 * shows up as a double fault; firmware services and KFENCE do not
	 * exist yet either.
	 */
	flags = oops_begin();
	sig = SIGKILL;

	show_fault_oops(regs, error_code, address);

	/* The stack-end sentinel is checked here once tasks carry one. */
	if (__die("Oops", regs, error_code))
		sig = 0;

	printk(KERN_DEFAULT "CR2: %016lx\n", address);
	oops_end(flags, regs, sig);
}

/* A reserved bit set in a page-table entry: the tables themselves are corrupt. */
static void pgtable_bad(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	unsigned long flags = oops_begin();
	int sig = SIGKILL;

	pr_alert("%s: Corrupted page table at address %lx\n", "swapper/0", address);
	dump_pagetable(address);
	if (__die("Bad pagetable", regs, error_code))
		sig = 0;
	oops_end(flags, regs, sig);
}

static void kernelmode_fixup_or_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address,
				     int signal, int si_code)
{
	WARN_ON_ONCE(user_mode(regs));

	if (fixup_exception(regs, X86_TRAP_PF, error_code, address))
		/*
		 * The trampoline emulation and the deferred signal of emulated
		 * vsyscalls concern user tasks, which do not exist yet.
		 */
		return;

	if (is_prefetch(regs, error_code, address))
		return;

	page_fault_oops(regs, error_code, address);
}

static int spurious_kernel_fault_check(unsigned long error_code, unsigned long e)
{
	if ((error_code & X86_PF_WRITE) && !(e & _PAGE_RW))
		return 0;
	if ((error_code & X86_PF_INSTR) && (e & _PAGE_NX))
		return 0;
	return 1;
}

/* A stale TLB entry after a permission increase: the fault itself dropped it. */
static int spurious_kernel_fault(unsigned long error_code, unsigned long address)
{
	enum pg_level level;
	unsigned long pmd = 0, e;
	int ret;

	if (error_code != (X86_PF_WRITE | X86_PF_PROT) && error_code != (X86_PF_INSTR | X86_PF_PROT))
		return 0;

	e = lookup_address_cr3(address, &level, &pmd);
	if (level == PG_LEVEL_NONE)
		return 0;
	if (level != PG_LEVEL_4K)
		return spurious_kernel_fault_check(error_code, e);
	if (!(e & _PAGE_PRESENT))
		return 0;
	ret = spurious_kernel_fault_check(error_code, e);
	if (!ret)
		return 0;
	ret = spurious_kernel_fault_check(error_code, pmd);
	WARN_ONCE(!ret, "PMD has incorrect permission bits\n");
	return ret;
}

static void do_kern_addr_fault(struct pt_regs *regs, unsigned long hw_error_code, unsigned long address)
{
	WARN_ON_ONCE(hw_error_code & X86_PF_PK);

	if (spurious_kernel_fault(hw_error_code, address))
		return;
	/* No kprobes yet. */
	kernelmode_fixup_or_oops(regs, hw_error_code, address, SIGSEGV, SEGV_MAPERR);
}

/*
 * A bad access to a user address, with the mmap lock not held. Kernel
 * code ends in its exception-table fix-up; user code dies, until signals
 * can be delivered.
 */
static void __bad_area_nosemaphore(struct pt_regs *regs, unsigned long error_code, unsigned long address,
				   int si_code)
{
	if (!user_mode(regs)) {
		kernelmode_fixup_or_oops(regs, error_code, address, SIGSEGV, si_code);
		return;
	}
	if (!(error_code & X86_PF_USER)) {
		/* An implicit supervisor access made on behalf of user code. */
		page_fault_oops(regs, error_code, address);
		return;
	}
	if (is_prefetch(regs, error_code, address))
		return;
	if (address >= TASK_SIZE_MAX)
		error_code |= X86_PF_PROT;
	die("page fault", regs, error_code);
}

static void bad_area_nosemaphore(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	__bad_area_nosemaphore(regs, error_code, address, SEGV_MAPERR);
}

static void bad_area_access_error(struct pt_regs *regs, unsigned long error_code, unsigned long address,
				  struct vm_area_struct *vma)
{
	up_read(&vma->vm_mm->mmap_lock);
	__bad_area_nosemaphore(regs, error_code, address, SEGV_ACCERR);
}

/* True when the mapping does not allow the access (protection keys are never enabled). */
static bool access_error(unsigned long error_code, struct vm_area_struct *vma)
{
	if (error_code & (X86_PF_PK | X86_PF_SGX))
		return true;
	if (error_code & X86_PF_WRITE)
		return !(vma->vm_flags & VM_WRITE);
	/* A read or fetch of a present page: the protection forbids it. */
	if (error_code & X86_PF_PROT)
		return true;
	return !(vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC));
}

static void do_user_addr_fault(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	struct task_struct *tsk = current;
	struct mm_struct *mm = tsk->mm;
	unsigned int flags = FAULT_FLAG_DEFAULT;
	struct vm_area_struct *vma;
	vm_fault_t fault;

	if ((error_code & (X86_PF_USER | X86_PF_INSTR)) == X86_PF_INSTR) {
		page_fault_oops(regs, error_code, address);
		return;
	}
	/*
	 * Kernel code touched user memory outside the access window. Code
	 * that expects the fault (a no-fault read) ends in its fix-up;
	 * anything else oopses there.
	 */
	if ((__read_cr4() & X86_CR4_SMAP) && !(error_code & X86_PF_USER) && !(regs->flags & X86_EFLAGS_AC)) {
		kernelmode_fixup_or_oops(regs, error_code, address, SIGSEGV, SEGV_MAPERR);
		return;
	}
	/* Atomic context or faults disabled: never sleep on the lock, go straight to the fix-up. */
	if (tsk->pagefault_disabled || preempt_count() || !mm) {
		bad_area_nosemaphore(regs, error_code, address);
		return;
	}

	if (user_mode(regs)) {
		local_irq_enable();
		flags |= FAULT_FLAG_USER;
	} else if (regs->flags & X86_EFLAGS_IF) {
		local_irq_enable();
	}
	if (error_code & X86_PF_WRITE)
		flags |= FAULT_FLAG_WRITE;
	if (error_code & X86_PF_INSTR)
		flags |= FAULT_FLAG_INSTRUCTION;

retry:
	vma = lock_mm_and_find_vma(mm, address, regs);
	if (unlikely(!vma)) {
		bad_area_nosemaphore(regs, error_code, address);
		return;
	}
	if (unlikely(access_error(error_code, vma))) {
		bad_area_access_error(regs, error_code, address, vma);
		return;
	}

	fault = handle_mm_fault(vma, address, flags, regs);

	if (fault & VM_FAULT_COMPLETED)
		return;
	if (unlikely(fault & VM_FAULT_RETRY)) {
		flags |= FAULT_FLAG_TRIED;
		goto retry;
	}
	up_read(&mm->mmap_lock);
	if (likely(!(fault & VM_FAULT_ERROR)))
		return;

	if (fault & VM_FAULT_OOM) {
		if (!user_mode(regs)) {
			kernelmode_fixup_or_oops(regs, error_code, address, SIGSEGV, SEGV_MAPERR);
			return;
		}
		/* The out-of-memory killer comes with reclaim; until then the program cannot go on. */
		die("page fault", regs, error_code);
		return;
	}
	if (fault & (VM_FAULT_SIGBUS | VM_FAULT_HWPOISON | VM_FAULT_HWPOISON_LARGE)) {
		if (!user_mode(regs)) {
			kernelmode_fixup_or_oops(regs, error_code, address, SIGBUS, BUS_ADRERR);
			return;
		}
		die("page fault", regs, error_code);
		return;
	}
	if (fault & VM_FAULT_SIGSEGV) {
		bad_area_nosemaphore(regs, error_code, address);
		return;
	}
	BUG();
}

extern "C" pgd_t early_top_pgt[];

void exc_page_fault(struct pt_regs *regs, unsigned long error_code)
{
	unsigned long address = read_cr2();

	/* The direct map is still built on demand while the early tables are loaded. */
	if (!user_mode(regs) && !(error_code & X86_PF_PROT) && address >= TASK_SIZE_MAX &&
	    early_make_pgtable(address))
		return;

	if (unlikely(error_code & X86_PF_RSVD)) {
		pgtable_bad(regs, error_code, address);
		return;
	}

	if (address >= TASK_SIZE_MAX) {
		do_kern_addr_fault(regs, error_code, address);
		return;
	}
	do_user_addr_fault(regs, error_code, address);
	local_irq_disable();
}
