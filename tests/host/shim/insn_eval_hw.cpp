// The processor state that operand evaluation reads, as a model the host
// tests set: a small GDT, the data segment selectors, the segment-base MSRs
// and a user memory window.
#include <asm/insn-eval.h>
#include <asm/msr-index.h>
#include <asm/processor-flags.h>

#include <vatok_host/insn_eval_model.h>

struct insn_eval_model insn_eval_model;

bool insn_eval_read_gdt(unsigned short sel, struct desc_struct *desc)
{
	unsigned idx = sel >> 3;
	if (idx >= insn_eval_model.gdt_entries)
		return false;
	*desc = insn_eval_model.gdt[idx];
	return true;
}

unsigned short insn_eval_segment_selector(int seg_reg_idx)
{
	if (seg_reg_idx >= 0 && seg_reg_idx < 8)
		return insn_eval_model.sel[seg_reg_idx];
	return 0;
}

u64 insn_eval_read_msr(u32 msr)
{
	switch (msr) {
	case MSR_FS_BASE:
		return insn_eval_model.fs_base;
	case MSR_GS_BASE:
		return insn_eval_model.gs_base;
	case MSR_KERNEL_GS_BASE:
		return insn_eval_model.kernel_gs_base;
	default:
		return 0;
	}
}

unsigned long insn_eval_copy_from_user(void *dst, unsigned long uaddr, unsigned long n, bool atomic)
{
	(void)atomic;
	unsigned long start = insn_eval_model.user_base, end = start + sizeof(insn_eval_model.user_mem);
	unsigned long done = 0;
	while (done < n && uaddr + done >= start && uaddr + done < end) {
		((unsigned char *)dst)[done] = insn_eval_model.user_mem[uaddr + done - start];
		done++;
	}
	return n - done;
}
