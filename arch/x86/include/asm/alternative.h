/*
 * Boot-time code patching: a site holds a generic instruction sequence
 * and a record naming a capability bit and a replacement; once the boot
 * processor is known, the replacement is copied over the site when the
 * bit is set (or, for a negated record, clear).
 *
 * Usable from C (inline asm strings) and from assembly files.
 */
#ifndef _ASM_X86_ALTERNATIVE_H
#define _ASM_X86_ALTERNATIVE_H

/* Bit 15 of a record's feature: patch when the feature is absent. */
#define ALT_FLAG_NOT (1 << 15)
#define ALT_NOT(feature) ((feature) | ALT_FLAG_NOT)

#ifdef __ASSEMBLER__

/* One record: site, replacement, feature, site length, replacement length (12 bytes). */
.macro altinstr_entry orig alt feature orig_len alt_len
	.long \orig - .
	.long \alt - .
	.word \feature
	.byte \orig_len
	.byte \alt_len
.endm

/* The site, padded with 0x90 to the replacement's length, and its record. */
.macro ALTERNATIVE oldinstr, newinstr, feature
140:
	\oldinstr
141:
	.skip -(((144f-143f)-(141b-140b)) > 0) * ((144f-143f)-(141b-140b)),0x90
142:
	.pushsection .altinstructions,"a"
	altinstr_entry 140b,143f,\feature,142b-140b,144f-143f
	.popsection
	.pushsection .altinstr_replacement,"ax"
143:
	\newinstr
144:
	.popsection
.endm

/* Two replacements; the later one wins when both apply (records are applied in order). */
.macro ALTERNATIVE_2 oldinstr, newinstr1, feature1, newinstr2, feature2
140:
	\oldinstr
141:
	.skip -(((144f-143f)-(141b-140b)) > 0) * ((144f-143f)-(141b-140b)),0x90
142:
	.skip -(((145f-144f)-(142b-140b)) > 0) * ((145f-144f)-(142b-140b)),0x90
146:
	.pushsection .altinstructions,"a"
	altinstr_entry 140b,143f,\feature1,146b-140b,144f-143f
	altinstr_entry 140b,144f,\feature2,146b-140b,145f-144f
	.popsection
	.pushsection .altinstr_replacement,"ax"
143:
	\newinstr1
144:
	\newinstr2
145:
	.popsection
.endm

#else /* !__ASSEMBLER__ */

#include <vatok/compiler.h>
#include <vatok/types.h>

struct alt_instr {
	s32 instr_offset;	/* original instruction, relative to this field */
	s32 repl_offset;	/* replacement, relative to this field */
	u16 cpuid;		/* feature number, with ALT_FLAG_NOT */
	u8 instrlen;		/* length of the site */
	u8 replacementlen;	/* length of the replacement */
} __attribute__((packed));
static_assert(sizeof(struct alt_instr) == 12, "the record format of the patch table");

struct paravirt_patch_site {
	u8 *instr;	/* the site */
	u8 type;	/* paravirtual operation slot */
	u8 len;		/* site length */
	u8 pad[6];
};
static_assert(sizeof(struct paravirt_patch_site) == 16, "the record format of the paravirt table");

struct module;

extern int alternatives_patched;

void alternative_instructions(void);
void apply_alternatives(struct alt_instr *start, struct alt_instr *end);
void apply_paravirt(struct paravirt_patch_site *start, struct paravirt_patch_site *end);
void apply_retpolines(s32 *start, s32 *end);
void apply_returns(s32 *start, s32 *end);
void optimize_nops(u8 *instr, size_t len);
void *text_poke_early(void *addr, const void *opcode, size_t len);

void alternatives_smp_module_add(struct module *mod, char *name, void *locks, void *locks_end, void *text,
				 void *text_end);
void alternatives_smp_module_del(struct module *mod);
void alternatives_enable_smp(void);
int alternatives_text_reserved(void *start, void *end);

#define ASM_NOP_MAX 8
extern const unsigned char *const x86_nops[ASM_NOP_MAX + 1];

#define b_replacement(num) "664" #num
#define e_replacement(num) "665" #num

#define alt_end_marker "663"
#define alt_slen "662b-661b"
#define alt_total_slen alt_end_marker "b-661b"
#define alt_rlen(num) e_replacement(num) "f-" b_replacement(num) "f"

#define OLDINSTR(oldinstr, num)                                                         \
	"# ALT: oldnstr\n"                                                              \
	"661:\n\t" oldinstr "\n662:\n"                                                  \
	"# ALT: padding\n"                                                              \
	".skip -(((" alt_rlen(num) ")-(" alt_slen ")) > 0) * "                          \
	"((" alt_rlen(num) ")-(" alt_slen ")),0x90\n" alt_end_marker ":\n"

#define ALTINSTR_ENTRY(feature, num)                                  \
	" .long 661b - .\n"                                           \
	" .long " b_replacement(num) "f - .\n"                        \
	" .word " __stringify(feature) "\n"                           \
	" .byte " alt_total_slen "\n"                                 \
	" .byte " alt_rlen(num) "\n"

#define ALTINSTR_REPLACEMENT(newinstr, num)                                              \
	"# ALT: replacement " #num "\n" b_replacement(num) ":\n\t" newinstr "\n" e_replacement(num) ":\n"

/* A site of oldinstr, replaced by newinstr on processors with feature. */
#define ALTERNATIVE(oldinstr, newinstr, feature)                                          \
	OLDINSTR(oldinstr, 1)                                                             \
	".pushsection .altinstructions,\"a\"\n" ALTINSTR_ENTRY(feature, 1) ".popsection\n" \
	".pushsection .altinstr_replacement, \"ax\"\n" ALTINSTR_REPLACEMENT(newinstr, 1) ".popsection\n"

/* Two replacements; the later one wins when both apply. */
#define ALTERNATIVE_2(oldinstr, newinstr1, feature1, newinstr2, feature2)                              \
	"# ALT: oldinstr2\n"                                                                           \
	"661:\n\t" oldinstr "\n662:\n"                                                                  \
	".skip -(((" alt_rlen(1) ")-(" alt_slen ")) > 0) * ((" alt_rlen(1) ")-(" alt_slen ")),0x90\n"  \
	"667:\n"                                                                                       \
	".skip -(((" alt_rlen(2) ")-(667b-661b)) > 0) * ((" alt_rlen(2) ")-(667b-661b)),0x90\n"         \
	alt_end_marker ":\n"                                                                           \
	".pushsection .altinstructions,\"a\"\n" ALTINSTR_ENTRY(feature1, 1) ALTINSTR_ENTRY(feature2, 2) \
	".popsection\n"                                                                                \
	".pushsection .altinstr_replacement, \"ax\"\n" ALTINSTR_REPLACEMENT(newinstr1, 1)              \
	ALTINSTR_REPLACEMENT(newinstr2, 2) ".popsection\n"

#define alternative(oldinstr, newinstr, feature) asm volatile(ALTERNATIVE(oldinstr, newinstr, feature) : : : "memory")

#endif /* __ASSEMBLER__ */

#endif
