/*
 * The FPU state a thread owns and the layouts the processor saves it in:
 * the legacy 512-byte FXSAVE area, the XSAVE header and the extended
 * components after it.
 */
#ifndef _ASM_X86_FPU_TYPES_H
#define _ASM_X86_FPU_TYPES_H

#include <vatok/compiler.h>
#include <vatok/types.h>

enum xfeature {
	XFEATURE_FP,
	XFEATURE_SSE,
	XFEATURE_YMM,
	XFEATURE_BNDREGS,
	XFEATURE_BNDCSR,
	XFEATURE_OPMASK,
	XFEATURE_ZMM_Hi256,
	XFEATURE_Hi16_ZMM,
	XFEATURE_PT_UNIMPLEMENTED_SO_FAR,
	XFEATURE_PKRU,
	XFEATURE_PASID,
	XFEATURE_RSRVD_COMP_11,
	XFEATURE_RSRVD_COMP_12,
	XFEATURE_RSRVD_COMP_13,
	XFEATURE_RSRVD_COMP_14,
	XFEATURE_LBR,
	XFEATURE_RSRVD_COMP_16,
	XFEATURE_XTILE_CFG,
	XFEATURE_XTILE_DATA,
	XFEATURE_MAX,
};

#define XFEATURE_MASK_FP (1ULL << XFEATURE_FP)
#define XFEATURE_MASK_SSE (1ULL << XFEATURE_SSE)
#define XFEATURE_MASK_YMM (1ULL << XFEATURE_YMM)
#define XFEATURE_MASK_BNDREGS (1ULL << XFEATURE_BNDREGS)
#define XFEATURE_MASK_BNDCSR (1ULL << XFEATURE_BNDCSR)
#define XFEATURE_MASK_OPMASK (1ULL << XFEATURE_OPMASK)
#define XFEATURE_MASK_ZMM_Hi256 (1ULL << XFEATURE_ZMM_Hi256)
#define XFEATURE_MASK_Hi16_ZMM (1ULL << XFEATURE_Hi16_ZMM)
#define XFEATURE_MASK_PKRU (1ULL << XFEATURE_PKRU)
#define XFEATURE_MASK_PASID (1ULL << XFEATURE_PASID)
#define XFEATURE_MASK_LBR (1ULL << XFEATURE_LBR)
#define XFEATURE_MASK_XTILE_CFG (1ULL << XFEATURE_XTILE_CFG)
#define XFEATURE_MASK_XTILE_DATA (1ULL << XFEATURE_XTILE_DATA)

#define XFEATURE_MASK_FPSSE (XFEATURE_MASK_FP | XFEATURE_MASK_SSE)
#define XFEATURE_MASK_AVX512 (XFEATURE_MASK_OPMASK | XFEATURE_MASK_ZMM_Hi256 | XFEATURE_MASK_Hi16_ZMM)

/* The components the kernel supports, by kind. */
#define XFEATURE_MASK_USER_SUPPORTED 0x602ffULL
#define XFEATURE_MASK_SUPERVISOR_SUPPORTED 0x400ULL
#define XFEATURE_MASK_INDEPENDENT 0x8000ULL
#define XFEATURE_MASK_SUPERVISOR_ALL 0x8500ULL
#define XFEATURE_MASK_USER_DYNAMIC XFEATURE_MASK_XTILE_DATA
#define XFEATURE_MASK_USER_RESTORE 0x604ffULL
static_assert(XFEATURE_MASK_USER_RESTORE ==
		      ((XFEATURE_MASK_USER_SUPPORTED & ~XFEATURE_MASK_PKRU) | XFEATURE_MASK_SUPERVISOR_SUPPORTED),
	      "restored on return to user mode: everything but protection keys, plus PASID");

/* The legacy FXSAVE image (512 bytes). */
struct fxregs_state {
	u16 cwd;
	u16 swd;
	u16 twd;
	u16 fop;
	u64 rip;
	u64 rdp;
	u32 mxcsr;
	u32 mxcsr_mask;
	u32 st_space[32];
	u32 xmm_space[64];
	u32 padding[12];
	u32 sw_reserved[12];
} __aligned(16);
static_assert(sizeof(struct fxregs_state) == 512, "FXSAVE image");

struct xstate_header {
	u64 xfeatures;
	u64 xcomp_bv;
	u64 reserved[6];
} __attribute__((packed));
static_assert(sizeof(struct xstate_header) == 64, "XSAVE header");

#define XCOMP_BV_COMPACTED_FORMAT (1ULL << 63)

struct xregs_state {
	struct fxregs_state i387;
	struct xstate_header header;
	u8 extended_state_area[];
} __attribute__((packed, aligned(64)));

/* FNSAVE image of processors without FXSR. */
struct fregs_state {
	u32 cwd, swd, twd, fip, fcs, foo, fos;
	u32 st_space[20];
	u32 status;
};

union fpregs_state {
	struct fregs_state fsave;
	struct fxregs_state fxsave;
	struct xregs_state xsave;
	u8 __padding[4096];
};

struct fpstate {
	unsigned int size;
	unsigned int user_size;
	u64 xfeatures;
	u64 user_xfeatures;
	u64 xfd;
	unsigned int is_valloc : 1;
	unsigned int is_guest : 1;
	unsigned int is_confidential : 1;
	unsigned int in_use : 1;
	union fpregs_state regs __aligned(64);
} __aligned(64);

struct fpu_state_perm {
	u64 __state_perm;
	unsigned int __state_size;
	unsigned int __user_state_size;
};

struct fpu {
	unsigned int last_cpu;
	unsigned long avx512_timestamp;
	struct fpstate *fpstate;
	struct fpstate *__task_fpstate;
	struct fpu_state_perm perm;
	struct fpu_state_perm guest_perm;
	struct fpstate __fpstate;
};

struct fpu_state_config {
	unsigned int max_size;
	unsigned int default_size;
	u64 max_features;
	u64 default_features;
	u64 legacy_features;
};

extern struct fpu_state_config fpu_kernel_cfg, fpu_user_cfg;

#endif
