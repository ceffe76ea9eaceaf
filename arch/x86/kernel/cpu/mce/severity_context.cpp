/*
 * Where a machine check hit: user mode, kernel code with a recovery path
 * (a machine-check-safe fix-up, or a user-access fix-up on a copy from
 * user memory), or other kernel code. Runs in the machine-check handler
 * and the pollers on the CPU that found the record.
 */
#include <asm/extable.h>
#include <asm/extable_fixup_types.h>
#include <asm/insn-eval.h>
#include <asm/insn.h>
#include <asm/mce.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/uaccess.h>

static bool addr_in_kernel_space(unsigned long address)
{
	return address >= TASK_SIZE_MAX;
}

/*
 * Whether the interrupted instruction reads user memory (a MOV, MOVZX or
 * MOVS of a copy routine); if so the user address is kept for the task.
 */
static bool is_copy_from_user(struct pt_regs *regs)
{
	u8 insn_buf[MAX_INSN_SIZE];
	unsigned long addr;
	struct insn insn;

	if (!regs)
		return false;
	if (copy_from_kernel_nofault(insn_buf, (const void *)regs->ip, MAX_INSN_SIZE))
		return false;
	if (insn_decode_kernel(&insn, insn_buf))
		return false;

	switch (insn.opcode.value) {
	case 0x8a:
	case 0x8b:
	case 0xb60f:
	case 0xb70f: /* MOV and MOVZX from memory */
		addr = (unsigned long)insn_get_addr_ref(&insn, regs);
		break;
	case 0xa4:
	case 0xa5: /* MOVS */
		addr = regs->si;
		break;
	default:
		return false;
	}
	if (addr_in_kernel_space(addr))
		return false;
	current->mce_vaddr = (void __user *)addr;
	return true;
}

int error_context(struct mce *m, struct pt_regs *regs)
{
	if ((m->cs & 3) == 3)
		return IN_USER;
	if ((m->mcgstatus & (MCG_STATUS_RIPV | MCG_STATUS_EIPV)) != (MCG_STATUS_RIPV | MCG_STATUS_EIPV))
		return IN_KERNEL;

	int fixup_type = ex_get_fixup_type(m->ip);
	bool copy_user = is_copy_from_user(regs);

	switch (fixup_type) {
	case EX_TYPE_UACCESS:
	case EX_TYPE_COPY:
		if (!copy_user)
			return IN_KERNEL;
		m->kflags |= MCE_IN_KERNEL_COPYIN;
		fallthrough;
	case EX_TYPE_FAULT_MCE_SAFE:
	case EX_TYPE_DEFAULT_MCE_SAFE:
		m->kflags |= MCE_IN_KERNEL_RECOV;
		return IN_KERNEL_RECOV;
	default:
		return IN_KERNEL;
	}
}
