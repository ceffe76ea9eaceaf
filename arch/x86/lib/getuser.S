/*
 * Single-value reads from user memory, called by the inline get_user
 * wrappers: the address in %rax, the value back in %rdx (zero-extended, 0
 * on error) and 0 or -EFAULT in %rax. No other register changes.
 *
 * The range-tested forms mask the address with the comparison's borrow, so
 * a mispredicted range check cannot read beyond user space speculatively;
 * the unchecked forms (the caller validated the range) use a speculation
 * barrier instead where the processor serialises loads with LFENCE.
 */
#include <asm/linkage.h>
#include <asm/extable_fixup_types.h>
#include <asm/smap.h>

/* User memory ends one page below 2^47. */
#define TASK_SIZE_MAX 0x00007ffffffff000

.macro check_range size:req
	movabsq	$(TASK_SIZE_MAX - (\size - 1)), %rdx
	cmpq	%rdx, %rax
	jae	.Lbad_get_user
	sbbq	%rdx, %rdx	/* all ones: the address was below the limit */
	andq	%rdx, %rax
.endm

	.text

SYM_FUNC_START(__get_user_1)
	check_range 1
	ASM_STAC
1:	movzbl	(%rax), %edx
	xorl	%eax, %eax
	ASM_CLAC
	ret
	_ASM_EXTABLE_TYPE_S 1b, .Lbad_get_user_clac, EX_TYPE_UACCESS
SYM_FUNC_END(__get_user_1)

SYM_FUNC_START(__get_user_2)
	check_range 2
	ASM_STAC
2:	movzwl	(%rax), %edx
	xorl	%eax, %eax
	ASM_CLAC
	ret
	_ASM_EXTABLE_TYPE_S 2b, .Lbad_get_user_clac, EX_TYPE_UACCESS
SYM_FUNC_END(__get_user_2)

SYM_FUNC_START(__get_user_4)
	check_range 4
	ASM_STAC
3:	movl	(%rax), %edx
	xorl	%eax, %eax
	ASM_CLAC
	ret
	_ASM_EXTABLE_TYPE_S 3b, .Lbad_get_user_clac, EX_TYPE_UACCESS
SYM_FUNC_END(__get_user_4)

SYM_FUNC_START(__get_user_8)
	check_range 8
	ASM_STAC
4:	movq	(%rax), %rdx
	xorl	%eax, %eax
	ASM_CLAC
	ret
	_ASM_EXTABLE_TYPE_S 4b, .Lbad_get_user_clac, EX_TYPE_UACCESS
SYM_FUNC_END(__get_user_8)

.macro get_user_nocheck size:req, insn:req
SYM_FUNC_START(__get_user_nocheck_\size)
	ASM_STAC
	ALTERNATIVE "", "lfence", X86_FEATURE_LFENCE_RDTSC
10:	\insn
	xorl	%eax, %eax
	ASM_CLAC
	ret
	_ASM_EXTABLE_TYPE_S 10b, .Lbad_get_user_clac, EX_TYPE_UACCESS
SYM_FUNC_END(__get_user_nocheck_\size)
.endm

get_user_nocheck 1, "movzbl (%rax), %edx"
get_user_nocheck 2, "movzwl (%rax), %edx"
get_user_nocheck 4, "movl (%rax), %edx"
get_user_nocheck 8, "movq (%rax), %rdx"

SYM_CODE_START_LOCAL(__get_user_handle_exception)
.Lbad_get_user_clac:
	ASM_CLAC
.Lbad_get_user:
	xorl	%edx, %edx
	movq	$-14, %rax	/* -EFAULT */
	ret
SYM_CODE_END(__get_user_handle_exception)
