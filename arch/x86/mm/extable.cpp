/*
 * Exception-table fix-ups: kernel instructions that may fault (user
 * access, MSR access, probing reads) have an entry naming where to go on
 * and what to do to the saved registers. The trap handlers ask
 * fixup_exception before they treat a kernel-mode fault as fatal; start-up
 * code asks early_fixup_exception.
 */
#include <asm/extable.h>
#include <asm/page_types.h>
#include <asm/ptrace.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/traps.h>
#include <vatok/bug.h>
#include <vatok/kernel.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/stddef.h>

void show_regs(struct pt_regs *regs);
void show_stack_regs(struct pt_regs *regs);

static inline unsigned long ex_fixup_addr(const struct exception_table_entry *x)
{
	return (unsigned long)&x->fixup + x->fixup;
}

/* Offsets of the saved registers in instruction-encoding order (ax, cx, dx, bx, sp, bp, si, di, r8-r15). */
static const int pt_regs_offsets[16] = {
	offsetof(struct pt_regs, ax),  offsetof(struct pt_regs, cx),  offsetof(struct pt_regs, dx),
	offsetof(struct pt_regs, bx),  offsetof(struct pt_regs, sp),  offsetof(struct pt_regs, bp),
	offsetof(struct pt_regs, si),  offsetof(struct pt_regs, di),  offsetof(struct pt_regs, r8),
	offsetof(struct pt_regs, r9),  offsetof(struct pt_regs, r10), offsetof(struct pt_regs, r11),
	offsetof(struct pt_regs, r12), offsetof(struct pt_regs, r13), offsetof(struct pt_regs, r14),
	offsetof(struct pt_regs, r15),
};

static int pt_regs_offset(struct pt_regs *regs, int regno)
{
	if (regno < 0 || regno >= (int)ARRAY_SIZE(pt_regs_offsets))
		return -1;
	return pt_regs_offsets[regno];
}

static unsigned long *pt_regs_nr(struct pt_regs *regs, int nr)
{
	static unsigned long __dummy;
	int offset = pt_regs_offset(regs, nr);

	if (WARN_ON_ONCE(offset < 0))
		return &__dummy;
	return (unsigned long *)((unsigned long)regs + offset);
}

static bool ex_handler_default(const struct exception_table_entry *e, struct pt_regs *regs)
{
	if (e->data & EX_FLAG_CLEAR_AX)
		regs->ax = 0;
	if (e->data & EX_FLAG_CLEAR_DX)
		regs->dx = 0;
	regs->ip = ex_fixup_addr(e);
	return true;
}

static bool ex_handler_fault(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr)
{
	regs->ax = trapnr;
	return ex_handler_default(fixup, regs);
}

static bool ex_handler_sgx(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr)
{
	regs->ax = trapnr | 0x40000000;
	return ex_handler_default(fixup, regs);
}

static bool ex_handler_uaccess(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr)
{
	WARN_ONCE(trapnr == X86_TRAP_GP, "General protection fault in user access. Non-canonical address?");
	return ex_handler_default(fixup, regs);
}

static bool ex_handler_copy(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr)
{
	WARN_ONCE(trapnr == X86_TRAP_GP, "General protection fault in user access. Non-canonical address?");
	return ex_handler_fault(fixup, regs, trapnr);
}

static bool ex_handler_clear_fs(const struct exception_table_entry *fixup, struct pt_regs *regs)
{
	/* Processors whose null selector load keeps the old base get the user data selector first. */
	asm volatile("movl %0, %%fs" : : "r"(0) : "memory");
	return ex_handler_default(fixup, regs);
}

static bool ex_handler_fprestore(const struct exception_table_entry *fixup, struct pt_regs *regs)
{
	regs->ip = ex_fixup_addr(fixup);
	WARN_ONCE(1, "Bad FPU state detected at %pB, reinitializing FPU registers.", (void *)regs->ip);
	/* The FPU registers are reset to their initial state once the FPU core exists. */
	return true;
}

static bool ex_handler_msr(const struct exception_table_entry *fixup, struct pt_regs *regs, bool wrmsr,
			   bool safe, int reg)
{
	static bool warned_wrmsr, warned_rdmsr;

	if (!safe && wrmsr && !warned_wrmsr) {
		warned_wrmsr = true;
		pr_warn("unchecked MSR access error: WRMSR to 0x%x (tried to write 0x%08x%08x) at rIP: 0x%lx (%pS)\n",
			(unsigned int)regs->cx, (unsigned int)regs->dx, (unsigned int)regs->ax, regs->ip,
			(void *)regs->ip);
		show_stack_regs(regs);
	}
	if (!safe && !wrmsr && !warned_rdmsr) {
		warned_rdmsr = true;
		pr_warn("unchecked MSR access error: RDMSR from 0x%x at rIP: 0x%lx (%pS)\n", (unsigned int)regs->cx,
			regs->ip, (void *)regs->ip);
		show_stack_regs(regs);
	}
	if (!wrmsr) {
		/* Pretend the read returned 0. */
		regs->ax = 0;
		regs->dx = 0;
	}
	if (safe)
		*pt_regs_nr(regs, reg) = -5;
	return ex_handler_default(fixup, regs);
}

static bool ex_handler_imm_reg(const struct exception_table_entry *fixup, struct pt_regs *regs, int reg, int imm)
{
	*pt_regs_nr(regs, reg) = (long)imm;
	return ex_handler_default(fixup, regs);
}

static bool ex_handler_ucopy_len(const struct exception_table_entry *fixup, struct pt_regs *regs, int trapnr,
				 int reg, int imm)
{
	regs->cx = imm * regs->cx + *pt_regs_nr(regs, reg);
	return ex_handler_uaccess(fixup, regs, trapnr);
}

int ex_get_fixup_type(unsigned long ip)
{
	const struct exception_table_entry *e = search_exception_tables(ip);

	return e ? (e->data & EX_DATA_TYPE_MASK) : EX_TYPE_NONE;
}

int fixup_exception(struct pt_regs *regs, int trapnr, unsigned long error_code, unsigned long fault_addr)
{
	const struct exception_table_entry *e;
	int type, reg, imm;

	e = search_exception_tables(regs->ip);
	if (!e)
		return 0;

	type = e->data & EX_DATA_TYPE_MASK;
	reg = (e->data & EX_DATA_REG_MASK) >> EX_DATA_REG_SHIFT;
	imm = e->data >> EX_DATA_IMM_SHIFT; /* arithmetic shift: the immediate is signed */

	switch (type) {
	case EX_TYPE_DEFAULT:
	case EX_TYPE_DEFAULT_MCE_SAFE:
		return ex_handler_default(e, regs);
	case EX_TYPE_FAULT:
	case EX_TYPE_FAULT_MCE_SAFE:
		return ex_handler_fault(e, regs, trapnr);
	case EX_TYPE_UACCESS:
		return ex_handler_uaccess(e, regs, trapnr);
	case EX_TYPE_COPY:
		return ex_handler_copy(e, regs, trapnr);
	case EX_TYPE_CLEAR_FS:
		return ex_handler_clear_fs(e, regs);
	case EX_TYPE_FPU_RESTORE:
		return ex_handler_fprestore(e, regs);
	case EX_TYPE_BPF:
		/* No BPF compiler: nothing emits such entries. */
		return 0;
	case EX_TYPE_WRMSR:
		return ex_handler_msr(e, regs, true, false, reg);
	case EX_TYPE_RDMSR:
		return ex_handler_msr(e, regs, false, false, reg);
	case EX_TYPE_WRMSR_SAFE:
		return ex_handler_msr(e, regs, true, true, reg);
	case EX_TYPE_RDMSR_SAFE:
		return ex_handler_msr(e, regs, false, true, reg);
	case EX_TYPE_WRMSR_IN_MCE:
	case EX_TYPE_RDMSR_IN_MCE:
		/* The machine-check core's handler does not return; until it exists, stop here. */
		panic("MSR access error inside machine-check handling at %pS", (void *)regs->ip);
	case EX_TYPE_POP_ZERO:
		regs->sp += sizeof(long);
		fallthrough;
	case EX_TYPE_IMM_REG:
		return ex_handler_imm_reg(e, regs, reg, imm);
	case EX_TYPE_SGX:
		return ex_handler_sgx(e, regs, trapnr);
	case EX_TYPE_UCOPY_LEN:
		return ex_handler_ucopy_len(e, regs, trapnr, reg, imm);
	case EX_TYPE_ZEROPAD:
		/* Completing the load needs the instruction decoder, which does not exist yet. */
		return 0;
	}
	BUG();
}

extern "C" int early_recursion_flag;

void early_fixup_exception(struct pt_regs *regs, int trapnr)
{
	/* Early NMIs are ignored. */
	if (trapnr == X86_TRAP_NMI)
		return;

	if (early_recursion_flag > 2)
		goto halt_loop;

	/* Anything but the kernel's code selector is not ours to fix. */
	if (regs->cs != __KERNEL_CS)
		goto fail;

	if (fixup_exception(regs, trapnr, regs->orig_ax, 0))
		return;

	/* A warning's ud2: report it and carry on after the two-byte trap. */
	if (trapnr == X86_TRAP_UD && report_bug(regs->ip, regs) == BUG_TRAP_TYPE_WARN) {
		regs->ip += 2;
		return;
	}

fail:
	early_printk("PANIC: early exception 0x%02x IP %lx:%lx error %lx cr2 0x%lx\n", trapnr, regs->cs, regs->ip,
		     regs->orig_ax, read_cr2());
	show_regs(regs);

halt_loop:
	halt_forever();
}
