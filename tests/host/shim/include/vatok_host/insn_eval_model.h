// The processor model behind operand evaluation in the host tests
// (tests/host/shim/insn_eval_hw.cpp).
#ifndef VATOK_HOST_INSN_EVAL_MODEL_H
#define VATOK_HOST_INSN_EVAL_MODEL_H

#include <asm/desc_defs.h>

struct insn_eval_model {
	struct desc_struct gdt[16];
	unsigned gdt_entries;
	unsigned short sel[8]; /* by segment index: DS 4, ES 5, FS 6, GS 7 */
	u64 fs_base, gs_base, kernel_gs_base;
	unsigned long user_base;
	unsigned char user_mem[64];
};

extern struct insn_eval_model insn_eval_model;

#endif
