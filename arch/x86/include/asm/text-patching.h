/* Instruction forms written by static calls and jump labels, and their writers. */
#ifndef _ASM_X86_TEXT_PATCHING_H
#define _ASM_X86_TEXT_PATCHING_H

#include <vatok/types.h>

#define CALL_INSN_SIZE 5
#define JMP32_INSN_SIZE 5
#define JMP8_INSN_SIZE 2

enum insn_type {
	CALL = 0,	/* site, function set */
	NOP = 1,	/* site, function NULL */
	JMP = 2,	/* trampoline or tail-call site, function set */
	RET = 3,	/* trampoline or tail-call site, function NULL */
	JCC = 4,	/* conditional tail-call site */
};

enum jump_label_type {
	JUMP_LABEL_NOP = 0,
	JUMP_LABEL_JMP,
};

/* One branch site: code and target relative to their own fields. */
struct jump_entry {
	s32 code;
	s32 target;
	long key;
};

static inline unsigned long jump_entry_code(const struct jump_entry *entry)
{
	return (unsigned long)&entry->code + entry->code;
}

static inline unsigned long jump_entry_target(const struct jump_entry *entry)
{
	return (unsigned long)&entry->target + entry->target;
}

void arch_static_call_transform(void *site, void *tramp, void *func, bool tail);
bool __static_call_fixup(void *tramp, u8 op, void *dest);
extern "C" long __static_call_return0(void);
extern "C" void __static_call_return(void);

int arch_jump_entry_size(struct jump_entry *entry);
void arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type);
bool arch_jump_label_transform_queue(struct jump_entry *entry, enum jump_label_type type);
void arch_jump_label_transform_apply(void);

#endif
