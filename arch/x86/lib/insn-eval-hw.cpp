/*
 * The processor state that operand evaluation reads: GDT entries, the live
 * data segment selectors, MSRs and user memory. Runs on the CPU that took
 * the exception being evaluated.
 */
#include <asm/desc.h>
#include <asm/insn-eval.h>
#include <asm/msr.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

bool insn_eval_read_gdt(unsigned short sel, struct desc_struct *desc)
{
	struct desc_ptr gdt_desc = {};
	native_store_gdt(&gdt_desc);
	unsigned long desc_base = sel & ~7u;
	/* The whole 8-byte entry must lie within the table's limit. */
	if (desc_base + 7 > gdt_desc.size)
		return false;
	memcpy(desc, (const void *)(gdt_desc.address + desc_base), sizeof(*desc));
	return true;
}

unsigned short insn_eval_segment_selector(int seg_reg_idx)
{
	unsigned short sel = 0;
	switch (seg_reg_idx) {
	case INAT_SEG_REG_DS:
		asm volatile("mov %%ds, %0" : "=r"(sel));
		break;
	case INAT_SEG_REG_ES:
		asm volatile("mov %%es, %0" : "=r"(sel));
		break;
	case INAT_SEG_REG_FS:
		asm volatile("mov %%fs, %0" : "=r"(sel));
		break;
	case INAT_SEG_REG_GS:
		asm volatile("mov %%gs, %0" : "=r"(sel));
		break;
	default:
		break;
	}
	return sel;
}

u64 insn_eval_read_msr(u32 msr)
{
	u64 v;
	rdmsrl(msr, v);
	return v;
}

unsigned long insn_eval_copy_from_user(void *dst, unsigned long uaddr, unsigned long n, bool atomic)
{
	const void __user *src = (const void __user *)uaddr;
	if (atomic)
		return copy_from_user_nofault(dst, src, n) ? n : 0;
	return copy_from_user(dst, src, n);
}
