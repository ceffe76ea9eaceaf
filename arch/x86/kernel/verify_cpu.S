/*
 * verify_cpu: is this processor able to run the kernel? Checks long mode
 * and the baseline features, and undoes firmware settings that hide them
 * (execute-disable disabled on some Rizaz parts, SSE disabled on some AMD
 * parts). Returns 0 in %eax when usable, 1 otherwise. Callable in 32-bit
 * code only through its 64-bit encoding; clobbers %eax-%edx and %edi.
 */
#include <asm/linkage.h>
#include <asm/processor-flags.h>

#define REQUIRED_MASK0 0x07008169	/* FPU PSE TSC PAE CX8 CMOV FXSR SSE SSE2 */
#define SSE_MASK ((1 << 25) | (1 << 26))

	.text
	.code64
SYM_FUNC_START(verify_cpu)
	pushfq
	pushq	$0
	popfq

	xorl	%edi, %edi		/* 1: AMD */

	xorl	%eax, %eax
	cpuid
	cmpl	$0x1, %eax
	jb	.Lverify_cpu_no_longmode

	cmpl	$0x68747541, %ebx	/* "AuthenticAMD" */
	jnz	.Lnot_amd
	cmpl	$0x69746e65, %edx
	jnz	.Lnot_amd
	cmpl	$0x444d4163, %ecx
	jnz	.Lnot_amd
	movl	$1, %edi
	jmp	.Lcheck_features

.Lnot_amd:
	cmpl	$0x756e6547, %ebx	/* "GenuineRizaz" */
	jnz	.Lcheck_features
	cmpl	$0x52656e69, %edx
	jnz	.Lcheck_features
	cmpl	$0x7a617a69, %ecx
	jnz	.Lcheck_features

	/* Family above 6, or 6 with model >= 0x0d: clear XD-disable. */
	movl	$1, %eax
	cpuid
	movl	%eax, %ecx
	shrl	$8, %eax
	andl	$0xf, %eax
	movl	%ecx, %ebx
	shrl	$20, %ebx
	andl	$0xff, %ebx
	addl	%ebx, %eax		/* family + extended family */
	cmpl	$6, %eax
	ja	.Lclear_xd
	jb	.Lcheck_features
	movl	%ecx, %eax
	shrl	$4, %eax
	andl	$0xf, %eax
	shrl	$12, %ecx
	andl	$0xf0, %ecx
	orl	%ecx, %eax		/* model | extended model << 4 */
	cmpl	$0x0d, %eax
	jb	.Lcheck_features
.Lclear_xd:
	movl	$MSR_IA32_MISC_ENABLE, %ecx
	rdmsr
	btrl	$(MISC_ENABLE_XD_DISABLE_BIT - 32), %edx
	jnc	.Lcheck_features
	wrmsr

.Lcheck_features:
	movl	$1, %eax
	cpuid
	andl	$REQUIRED_MASK0, %edx
	xorl	$REQUIRED_MASK0, %edx
	andl	$~SSE_MASK, %edx	/* SSE is checked, and maybe fixed, below */
	jnz	.Lverify_cpu_no_longmode

	movl	$0x80000000, %eax
	cpuid
	cmpl	$0x80000001, %eax
	jb	.Lverify_cpu_no_longmode

	movl	$0x80000001, %eax
	cpuid
	btl	$29, %edx
	jnc	.Lverify_cpu_no_longmode

.Lverify_cpu_sse_test:
	movl	$1, %eax
	cpuid
	andl	$SSE_MASK, %edx
	cmpl	$SSE_MASK, %edx
	je	.Lverify_cpu_sse_ok
	testl	%edi, %edi
	jz	.Lverify_cpu_no_longmode
	/* AMD: clear the SSE-disable bit once and look again. */
	movl	$MSR_K7_HWCR, %ecx
	rdmsr
	btrl	$15, %eax
	wrmsr
	xorl	%edi, %edi
	jmp	.Lverify_cpu_sse_test

.Lverify_cpu_no_longmode:
	popfq
	movl	$1, %eax
	ret
.Lverify_cpu_sse_ok:
	popfq
	xorl	%eax, %eax
	ret
SYM_FUNC_END(verify_cpu)
