/*
 * The supervisor access window. Every instruction that touches user memory
 * runs between a STAC and a CLAC; on processors without supervisor-mode
 * access prevention both are patched-out no-ops. A fault continuation that
 * leaves a routine early closes the window itself.
 */
#ifndef _ASM_X86_SMAP_H
#define _ASM_X86_SMAP_H

#include <asm/alternative.h>
#include <asm/cpufeatures.h>

#ifdef __ASSEMBLER__

#define ASM_CLAC ALTERNATIVE "", "clac", X86_FEATURE_SMAP
#define ASM_STAC ALTERNATIVE "", "stac", X86_FEATURE_SMAP

/* One exception-table entry: fault site, continuation, fix-up type. */
.macro _ASM_EXTABLE_TYPE_S from:req, to:req, type:req
	.pushsection __ex_table, "a"
	.balign 4
	.long \from - .
	.long \to - .
	.long \type
	.popsection
.endm

#else

static __always_inline void clac(void)
{
	alternative("", "clac", X86_FEATURE_SMAP);
}

static __always_inline void stac(void)
{
	alternative("", "stac", X86_FEATURE_SMAP);
}

#endif

#endif /* _ASM_X86_SMAP_H */
