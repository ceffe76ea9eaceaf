/*
 * Symbol annotations for assembly. Functions that C code calls through a
 * pointer carry the control-flow-integrity type hash the compiler expects in
 * front of their entry: SYM_TYPED_FUNC_START emits it from the
 * __kcfi_typeid_<name> symbol the compiler defines for the C prototype.
 */
#ifndef _ASM_X86_LINKAGE_H
#define _ASM_X86_LINKAGE_H

#ifdef __ASSEMBLER__

#define SYM_FUNC_START(name) \
	.globl name; .type name, @function; .p2align 4; name:
#define SYM_FUNC_START_LOCAL(name) \
	.type name, @function; .p2align 4; name:
#define SYM_FUNC_END(name) .size name, . - name
#define SYM_CODE_START(name) .globl name; name:
#define SYM_CODE_START_NOALIGN(name) .globl name; name:
#define SYM_CODE_START_LOCAL(name) name:
#define SYM_CODE_END(name) .size name, . - name
#define SYM_DATA_START(name) .globl name; name:
#define SYM_DATA_END(name) .size name, . - name

/* kcfi preamble: mov $hash, %eax padded so the hash sits 4 bytes before the entry. */
#define SYM_TYPED_FUNC_START(name)                 \
	.globl name; .type name, @function;        \
	.p2align 4;                                \
	.fill 11, 1, 0x90;                         \
	.byte 0xb8;                                \
	.long __kcfi_typeid_##name;                \
	name:

#endif

#endif
