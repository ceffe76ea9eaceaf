/*
 * The user-visible formats of the extended state (ptrace and signal
 * frames): the FXSAVE image, or the standard XSAVE layout with a header
 * whose compaction word is zero. Conversions to them from the kernel's
 * image, and from them (checked first) into it.
 */
#include <asm/fpu/api.h>
#include <asm/fpu/xstate.h>
#include <asm/processor.h>
#include <vatok/errno.h>
#include <vatok/string.h>

/* Where component i lies in the kernel's image, which may be compacted. */
static void *kernel_component(struct xregs_state *xs, int i)
{
	if (i == XFEATURE_FP)
		return &xs->i387;
	if (i == XFEATURE_SSE)
		return &xs->i387.xmm_space;
	return __raw_xsave_addr(xs, i);
}

void __copy_xstate_to_uabi_buf(void *to, unsigned int size, struct fpstate *fpstate, u64 xfeatures, u32 pkru_val,
			       enum xstate_copy_mode copy_mode)
{
	const unsigned int off_mxcsr = offsetof(struct fxregs_state, mxcsr);
	struct xregs_state *xinit = &init_fpstate.regs.xsave;
	struct xregs_state *xsave = &fpstate->regs.xsave;
	struct xstate_header header = {};
	u8 *dst = (u8 *)to;
	unsigned int zerofrom;
	u64 mask;
	int i;

	header.xfeatures = xsave->header.xfeatures;
	switch (copy_mode) {
	case XSTATE_COPY_FP:
		header.xfeatures &= XFEATURE_MASK_FP;
		break;
	case XSTATE_COPY_FX:
		header.xfeatures &= XFEATURE_MASK_FPSSE;
		break;
	case XSTATE_COPY_XSAVE:
		header.xfeatures &= fpstate->user_xfeatures & xfeatures;
		break;
	}

	memset(dst, 0, size);
	if (size < 512)
		return;

	/* x87 control, status, tag, opcode and pointers; then MXCSR and its mask; then the registers. */
	memcpy(dst, (header.xfeatures & XFEATURE_MASK_FP) ? (void *)&xsave->i387 : (void *)&xinit->i387, off_mxcsr);
	memcpy(dst + off_mxcsr,
	       (header.xfeatures & (XFEATURE_MASK_SSE | XFEATURE_MASK_YMM)) ? (u8 *)&xsave->i387 + off_mxcsr :
									 (u8 *)&xinit->i387 + off_mxcsr,
	       8);
	memcpy(dst + 32, (header.xfeatures & XFEATURE_MASK_FP) ? (void *)&xsave->i387.st_space :
								   (void *)&xinit->i387.st_space,
	       128);
	memcpy(dst + 160, (header.xfeatures & XFEATURE_MASK_SSE) ? (void *)&xsave->i387.xmm_space :
								     (void *)&xinit->i387.xmm_space,
	       256);

	if (copy_mode != XSTATE_COPY_XSAVE || size < 576)
		return;

	/* The software-reserved bytes describe the frame; the rest of the legacy area stays zero. */
	memcpy(dst + 464, xsave->i387.sw_reserved, sizeof(xsave->i387.sw_reserved));
	memcpy(dst + 512, &header, sizeof(header));

	zerofrom = 576;
	mask = header.xfeatures;
	for (i = XFEATURE_YMM; i < XFEATURE_MAX; i++) {
		unsigned int off = xstate_offset(i), sz = xstate_size(i);

		if (!(mask & (1ULL << i)))
			continue;
		if (off + sz > size)
			break;
		if (i == XFEATURE_PKRU) {
			/* The image may be stale: the caller's value counts, then four zero bytes. */
			memcpy(dst + off, &pkru_val, sizeof(pkru_val));
		} else {
			void *src = kernel_component(xsave, i);

			if (src)
				memcpy(dst + off, src, sz);
		}
		zerofrom = off + sz;
	}
	(void)zerofrom;
}

int copy_uabi_from_kernel_to_xstate(struct fpstate *fpstate, const void *kbuf, u32 *pkru)
{
	const u8 *src = (const u8 *)kbuf;
	struct xregs_state *xsave = &fpstate->regs.xsave;
	struct xstate_header hdr;
	u64 mask;
	int i;

	/* Check the header first: nothing is written into the image for a bad one. */
	memcpy(&hdr, src + 512, sizeof(hdr));
	if (hdr.xfeatures & ~fpstate->user_xfeatures)
		return -EINVAL;
	if (hdr.xcomp_bv)
		return -EINVAL;
	for (u64 r : hdr.reserved)
		if (r)
			return -EINVAL;

	/* SSE and AVX need MXCSR even without the x87 state. */
	if (hdr.xfeatures & (XFEATURE_MASK_FP | XFEATURE_MASK_SSE | XFEATURE_MASK_YMM)) {
		u32 mxcsr[2];

		memcpy(mxcsr, src + offsetof(struct fxregs_state, mxcsr), sizeof(mxcsr));
		if (mxcsr[0] & ~mxcsr_feature_mask)
			return -EINVAL;
		if (!(hdr.xfeatures & XFEATURE_MASK_FP))
			memcpy(&xsave->i387.mxcsr, mxcsr, sizeof(mxcsr));
	}

	for (i = 0; i < XFEATURE_MAX; i++) {
		mask = 1ULL << i;
		if (!(hdr.xfeatures & mask))
			continue;
		void *dst = kernel_component(xsave, i);
		if (!dst)
			continue;
		if (i == XFEATURE_FP)
			memcpy(dst, src, 160);
		else if (i == XFEATURE_SSE)
			memcpy(dst, src + 160, 256);
		else
			memcpy(dst, src + xstate_offset(i), xstate_size(i));
	}

	if (hdr.xfeatures & XFEATURE_MASK_PKRU) {
		if (pkru)
			memcpy(pkru, src + xstate_offset(XFEATURE_PKRU), sizeof(*pkru));
	} else if (pkru) {
		*pkru = 0;
	}

	/* Supervisor components keep their state; the user's list replaces the rest. */
	xsave->header.xfeatures &= XFEATURE_MASK_SUPERVISOR_ALL;
	xsave->header.xfeatures |= hdr.xfeatures;
	return 0;
}
