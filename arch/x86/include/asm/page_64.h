/* Whole-page clear and copy; the clear variant is chosen at each call site at boot. */
#ifndef _ASM_X86_PAGE_64_H
#define _ASM_X86_PAGE_64_H

#include <asm/alternative.h>
#include <asm/cpufeatures.h>

extern "C" void clear_page_orig(void *page);
extern "C" void clear_page_rep(void *page);
extern "C" void clear_page_erms(void *page);
extern "C" void copy_page(void *to, void *from);

static inline void clear_page(void *page)
{
	asm volatile(ALTERNATIVE_2("call clear_page_orig", "call clear_page_rep", X86_FEATURE_REP_GOOD,
				   "call clear_page_erms", X86_FEATURE_ERMS)
		     : "+D"(page)
		     :
		     : "cc", "memory", "rax", "rcx");
}

#endif
