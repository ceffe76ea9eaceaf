/*
 * Exception-table entries of x86 code: the fix-up type in bits 0-7 of the
 * entry's data word, a register number in bits 8-11, flags in 12-15 and a
 * signed immediate in 16-31.
 */
#ifndef _ASM_X86_EXTABLE_FIXUP_TYPES_H
#define _ASM_X86_EXTABLE_FIXUP_TYPES_H

#define EX_DATA_TYPE_MASK 0x000000ff
#define EX_DATA_REG_MASK 0x00000f00
#define EX_DATA_FLAG_MASK 0x0000f000
#define EX_DATA_IMM_MASK 0xffff0000

#define EX_DATA_REG_SHIFT 8
#define EX_DATA_FLAG_SHIFT 12
#define EX_DATA_IMM_SHIFT 16

#define EX_DATA_REG(reg) ((reg) << EX_DATA_REG_SHIFT)
#define EX_DATA_FLAG(flag) ((flag) << EX_DATA_FLAG_SHIFT)
#define EX_DATA_IMM(imm) ((imm) << EX_DATA_IMM_SHIFT)

#define EX_FLAG_CLEAR_AX EX_DATA_FLAG(1)
#define EX_FLAG_CLEAR_DX EX_DATA_FLAG(2)
#define EX_FLAG_CLEAR_AX_DX EX_DATA_FLAG(3)

#define EX_TYPE_NONE 0
#define EX_TYPE_DEFAULT 1
#define EX_TYPE_FAULT 2
#define EX_TYPE_UACCESS 3
#define EX_TYPE_COPY 4
#define EX_TYPE_CLEAR_FS 5
#define EX_TYPE_FPU_RESTORE 6
#define EX_TYPE_BPF 7
#define EX_TYPE_WRMSR 8
#define EX_TYPE_RDMSR 9
#define EX_TYPE_WRMSR_SAFE 10
#define EX_TYPE_RDMSR_SAFE 11
#define EX_TYPE_WRMSR_IN_MCE 12
#define EX_TYPE_RDMSR_IN_MCE 13
#define EX_TYPE_DEFAULT_MCE_SAFE 14
#define EX_TYPE_FAULT_MCE_SAFE 15
#define EX_TYPE_POP_ZERO 16
#define EX_TYPE_IMM_REG 17
#define EX_TYPE_EFAULT_REG (EX_TYPE_IMM_REG | EX_DATA_IMM(-14))
#define EX_TYPE_SGX 18
#define EX_TYPE_UCOPY_LEN 19
#define EX_TYPE_ZEROPAD 20

/* Register numbers in instruction-encoding order. */
#define EX_REG_AX 0
#define EX_REG_CX 1
#define EX_REG_DX 2
#define EX_REG_BX 3
#define EX_REG_SP 4
#define EX_REG_BP 5
#define EX_REG_SI 6
#define EX_REG_DI 7

/* One entry from assembly or an asm() statement: fault site, continuation, data word. */
#define _ASM_EXTABLE_TYPE(from, to, type)            \
	" .pushsection __ex_table,\"a\"\n"           \
	" .balign 4\n"                               \
	" .long (" #from ") - .\n"                   \
	" .long (" #to ") - .\n"                     \
	" .long " __stringify(type) "\n"             \
	" .popsection\n"

#endif
