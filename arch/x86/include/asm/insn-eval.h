/*
 * Operand and address evaluation over a decoded instruction and the saved
 * registers of the context that ran it: register operands, effective and
 * linear addresses, segment bases and limits, code-segment sizes, and the
 * MMIO access a MOV-type instruction makes. They read the live segment
 * registers and MSRs of the current CPU, so they must run on the CPU that
 * took the exception, before any task switch.
 */
#ifndef _ASM_X86_INSN_EVAL_H
#define _ASM_X86_INSN_EVAL_H

#include <asm/desc_defs.h>
#include <asm/insn.h>
#include <asm/ptrace.h>

#ifndef __user
#define __user __attribute__((noderef))
#endif

#define INSN_CODE_SEG_ADDR_SZ(params) ((params) >> 4)
#define INSN_CODE_SEG_OPND_SZ(params) ((params) & 0xf)
#define INSN_CODE_SEG_PARAMS(oper_sz, addr_sz) ((oper_sz) | ((addr_sz) << 4))

enum reg_type {
	REG_TYPE_RM = 0,
	REG_TYPE_REG,
	REG_TYPE_INDEX,
	REG_TYPE_BASE,
};

/* Segment indexes of the address evaluation. */
#define INAT_SEG_REG_IGNORE 0
#define INAT_SEG_REG_DEFAULT 1
#define INAT_SEG_REG_CS 2
#define INAT_SEG_REG_SS 3
#define INAT_SEG_REG_DS 4
#define INAT_SEG_REG_ES 5
#define INAT_SEG_REG_FS 6
#define INAT_SEG_REG_GS 7

enum mmio_type {
	MMIO_DECODE_FAILED = 0,
	MMIO_WRITE,
	MMIO_WRITE_IMM,
	MMIO_READ,
	MMIO_READ_ZERO_EXTEND,
	MMIO_READ_SIGN_EXTEND,
	MMIO_MOVS,
};

bool insn_has_rep_prefix(struct insn *insn);
void __user *insn_get_addr_ref(struct insn *insn, struct pt_regs *regs);
int insn_get_modrm_rm_off(struct insn *insn, struct pt_regs *regs);
int insn_get_modrm_reg_off(struct insn *insn, struct pt_regs *regs);
unsigned long *insn_get_modrm_reg_ptr(struct insn *insn, struct pt_regs *regs);
unsigned long insn_get_seg_base(struct pt_regs *regs, int seg_reg_idx);
int insn_get_code_seg_params(struct pt_regs *regs);
int insn_get_effective_ip(struct pt_regs *regs, unsigned long *ip);
int insn_fetch_from_user(struct pt_regs *regs, unsigned char buf[MAX_INSN_SIZE]);
int insn_fetch_from_user_inatomic(struct pt_regs *regs, unsigned char buf[MAX_INSN_SIZE]);
bool insn_decode_from_regs(struct insn *insn, struct pt_regs *regs, unsigned char buf[MAX_INSN_SIZE],
			   int buf_size);
enum mmio_type insn_decode_mmio(struct insn *insn, int *bytes);
int pt_regs_offset(struct pt_regs *regs, int regno);

/*
 * What the evaluation needs of the processor, kept apart so that the rules
 * above can be tested without one: the GDT entry of a selector (false when
 * it lies beyond the table's limit), the live DS, ES, FS and GS selectors,
 * an MSR, and a copy of user bytes (returns the bytes not copied).
 */
bool insn_eval_read_gdt(unsigned short sel, struct desc_struct *desc);
unsigned short insn_eval_segment_selector(int seg_reg_idx);
u64 insn_eval_read_msr(u32 msr);
unsigned long insn_eval_copy_from_user(void *dst, unsigned long uaddr, unsigned long n, bool atomic);

#endif
