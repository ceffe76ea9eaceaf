/*
 * The inline halves of the user-access primitives: each call site names
 * the out-of-line routine through fixed registers, and the boot-time
 * patcher picks the bulk-copy and clear variants per site from the
 * processor's string-move capabilities.
 */
#ifndef _ASM_X86_UACCESS_64_H
#define _ASM_X86_UACCESS_64_H

#include <asm/alternative.h>
#include <asm/cpufeatures.h>
#include <asm/extable_fixup_types.h>
#include <asm/smap.h>
#include <vatok/compiler.h>
#include <vatok/types.h>

#ifndef __user
#define __user __attribute__((noderef))
#endif

extern "C" {
unsigned long copy_user_generic_unrolled(void *to, const void *from, unsigned long n);
unsigned long copy_user_generic_string(void *to, const void *from, unsigned long n);
unsigned long copy_user_enhanced_fast_string(void *to, const void *from, unsigned long n);
unsigned long __copy_user_nocache(void *to, const void *from, unsigned long n);
void clear_user_original(void);
void clear_user_rep_good(void);
void clear_user_erms(void);
void __get_user_1(void);
void __get_user_2(void);
void __get_user_4(void);
void __get_user_8(void);
void __get_user_nocheck_1(void);
void __get_user_nocheck_2(void);
void __get_user_nocheck_4(void);
void __get_user_nocheck_8(void);
void __put_user_1(void);
void __put_user_2(void);
void __put_user_4(void);
void __put_user_8(void);
void __put_user_nocheck_1(void);
void __put_user_nocheck_2(void);
void __put_user_nocheck_4(void);
void __put_user_nocheck_8(void);
}

/*
 * The copy itself, inside an open window on a validated range; returns the
 * bytes not copied. The count is 32-bit by the routines' convention.
 */
static __always_inline __must_check unsigned long copy_user_generic(void *to, const void *from, unsigned long len)
{
	unsigned long ret;
	unsigned int n = (unsigned int)len;

	asm volatile(ALTERNATIVE_2("call copy_user_generic_unrolled", "call copy_user_generic_string",
				   X86_FEATURE_REP_GOOD, "call copy_user_enhanced_fast_string", X86_FEATURE_ERMS)
		     : "=a"(ret), "+D"(to), "+S"(from), "+d"(n)
		     :
		     : "memory", "rcx", "r8", "r9", "r10", "r11");
	return ret;
}

/*
 * Clears len bytes of user memory at addr with the window already open:
 * one REP STOSB in place where short string stores are fast, else a call
 * to the variant the processor's string capabilities allow (the last
 * record whose condition holds wins). Returns the bytes not cleared.
 */
static __always_inline unsigned long __clear_user_inwindow(void __user *addr, unsigned long size)
{
	asm volatile("1:\n\t"
		     "# ALT: clear_user\n"
		     "661:\n\trep stosb\n662:\n"
		     ".skip 5 - (662b - 661b), 0x90\n"
		     "663:\n"
		     ".pushsection .altinstructions,\"a\"\n"
		     " .long 661b - .\n .long 6641f - .\n .word " __stringify(ALT_NOT(X86_FEATURE_FSRM)) "\n .byte 5\n .byte 5\n"
		     " .long 661b - .\n .long 6642f - .\n .word " __stringify(ALT_NOT(X86_FEATURE_ERMS)) "\n .byte 5\n .byte 5\n"
		     " .long 661b - .\n .long 6643f - .\n .word " __stringify(ALT_NOT(X86_FEATURE_REP_GOOD)) "\n .byte 5\n .byte 5\n"
		     ".popsection\n"
		     ".pushsection .altinstr_replacement, \"ax\"\n"
		     "6641:\n\tcall clear_user_erms\n"
		     "6642:\n\tcall clear_user_rep_good\n"
		     "6643:\n\tcall clear_user_original\n"
		     ".popsection\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_UACCESS)
		     : "+c"(size), "+D"(addr)
		     : "a"(0)
		     : "rdx", "memory");
	return size;
}

/* Single values. The value register is zeroed on a failed read. */
#define __get_user_call(fn, x, ptr)                                              \
	({                                                                       \
		unsigned long __ret_gu;                                          \
		unsigned long __val_gu;                                          \
		asm volatile("call " fn                                          \
			     : "=a"(__ret_gu), "=d"(__val_gu)                    \
			     : "0"((unsigned long)(ptr))                         \
			     : "memory");                                        \
		(x) = (__typeof__(*(ptr)))__val_gu;                              \
		(int)__builtin_expect((long)__ret_gu, 0);                        \
	})

/*
 * get_user(x, ptr): 0, or -EFAULT with x zeroed. The routine is chosen by
 * the size of *ptr; the strings are constants, so one call instruction is
 * emitted per site.
 */
#define get_user(x, ptr)                                                                         \
	({                                                                                       \
		static_assert(sizeof(*(ptr)) == 1 || sizeof(*(ptr)) == 2 || sizeof(*(ptr)) == 4 ||  \
				      sizeof(*(ptr)) == 8,                                       \
			      "get_user of an unsupported size");                                \
		int __r;                                                                         \
		switch (sizeof(*(ptr))) {                                                        \
		case 1: __r = __get_user_call("__get_user_1", x, ptr); break;                     \
		case 2: __r = __get_user_call("__get_user_2", x, ptr); break;                     \
		case 4: __r = __get_user_call("__get_user_4", x, ptr); break;                     \
		default: __r = __get_user_call("__get_user_8", x, ptr); break;                    \
		}                                                                                \
		__r;                                                                             \
	})

#define __get_user(x, ptr)                                                                      \
	({                                                                                       \
		int __r;                                                                         \
		switch (sizeof(*(ptr))) {                                                        \
		case 1: __r = __get_user_call("__get_user_nocheck_1", x, ptr); break;             \
		case 2: __r = __get_user_call("__get_user_nocheck_2", x, ptr); break;             \
		case 4: __r = __get_user_call("__get_user_nocheck_4", x, ptr); break;             \
		default: __r = __get_user_call("__get_user_nocheck_8", x, ptr); break;            \
		}                                                                                \
		__r;                                                                             \
	})

#define __put_user_call(fn, x, ptr)                                               \
	({                                                                        \
		unsigned long __ret_pu = (unsigned long)(ptr);                    \
		unsigned long __val_pu = (unsigned long)(x);                      \
		asm volatile("call " fn                                           \
			     : "+c"(__ret_pu)                                     \
			     : "a"(__val_pu)                                      \
			     : "rbx", "memory");                                  \
		__builtin_expect((int)__ret_pu, 0);                               \
	})

/* put_user(x, ptr): 0, or -EFAULT when *ptr is outside user memory or unmapped. */
#define put_user(x, ptr)                                                                        \
	({                                                                                      \
		__typeof__(*(ptr)) __pu_val = (x);                                              \
		int __r;                                                                        \
		switch (sizeof(*(ptr))) {                                                       \
		case 1: __r = __put_user_call("__put_user_1", __pu_val, ptr); break;             \
		case 2: __r = __put_user_call("__put_user_2", __pu_val, ptr); break;             \
		case 4: __r = __put_user_call("__put_user_4", __pu_val, ptr); break;             \
		default: __r = __put_user_call("__put_user_8", __pu_val, ptr); break;            \
		}                                                                               \
		__r;                                                                            \
	})

#define __put_user(x, ptr)                                                                      \
	({                                                                                      \
		__typeof__(*(ptr)) __pu_val = (x);                                              \
		int __r;                                                                        \
		switch (sizeof(*(ptr))) {                                                       \
		case 1: __r = __put_user_call("__put_user_nocheck_1", __pu_val, ptr); break;     \
		case 2: __r = __put_user_call("__put_user_nocheck_2", __pu_val, ptr); break;     \
		case 4: __r = __put_user_call("__put_user_nocheck_4", __pu_val, ptr); break;     \
		default: __r = __put_user_call("__put_user_nocheck_8", __pu_val, ptr); break;    \
		}                                                                               \
		__r;                                                                            \
	})

#endif /* _ASM_X86_UACCESS_64_H */
