/*
 * Single-value writes to user memory, called by the inline put_user
 * wrappers: the value in the low 1, 2, 4 or 8 bytes of %rax, the address
 * in %rcx; %rcx comes back 0 or -EFAULT. The range-tested forms use %rbx
 * for the limit and fall through into the unchecked form of their size.
 */
#include <asm/linkage.h>
#include <asm/extable_fixup_types.h>
#include <asm/smap.h>

#define TASK_SIZE_MAX 0x00007ffffffff000

	.text

.macro put_user size:req, insn:req
SYM_CODE_START(__put_user_\size)
	movabsq	$(TASK_SIZE_MAX - (\size - 1)), %rbx
	cmpq	%rbx, %rcx
	jae	.Lbad_put_user
SYM_CODE_START(__put_user_nocheck_\size)
	ASM_STAC
10:	\insn
	xorl	%ecx, %ecx
	ASM_CLAC
	ret
	_ASM_EXTABLE_TYPE_S 10b, .Lbad_put_user_clac, EX_TYPE_UACCESS
SYM_CODE_END(__put_user_nocheck_\size)
SYM_CODE_END(__put_user_\size)
.endm

	.p2align 4
put_user 1, "movb %al, (%rcx)"
	.p2align 4
put_user 2, "movw %ax, (%rcx)"
	.p2align 4
put_user 4, "movl %eax, (%rcx)"
	.p2align 4
put_user 8, "movq %rax, (%rcx)"

SYM_CODE_START_LOCAL(__put_user_handle_exception)
.Lbad_put_user_clac:
	ASM_CLAC
.Lbad_put_user:
	movq	$-14, %rcx	/* -EFAULT */
	ret
SYM_CODE_END(__put_user_handle_exception)
