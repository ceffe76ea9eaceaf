/*
 * Model-specific register access. The plain forms expect the register to
 * exist (a fault reads 0 or drops the write after a one-time warning); the
 * _safe forms report a fault as -EIO and leave the value 0.
 */
#ifndef _ASM_X86_MSR_H
#define _ASM_X86_MSR_H

#include <asm/extable_fixup_types.h>
#include <asm/msr-index.h>
#include <vatok/compiler.h>
#include <vatok/errno.h>
#include <vatok/types.h>

struct msr {
	union {
		struct {
			u32 l;
			u32 h;
		};
		u64 q;
	};
};
static_assert(sizeof(struct msr) == 8, "one 64-bit register");

static __always_inline u64 __rdmsr(u32 msr)
{
	u32 lo, hi;

	asm volatile("1: rdmsr\n2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_RDMSR)
		     : "=a"(lo), "=d"(hi)
		     : "c"(msr));
	return ((u64)hi << 32) | lo;
}

static __always_inline void __wrmsr(u32 msr, u32 lo, u32 hi)
{
	asm volatile("1: wrmsr\n2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_WRMSR)
		     : : "c"(msr), "a"(lo), "d"(hi) : "memory");
}

static __always_inline u64 native_read_msr_safe(u32 msr, int *err)
{
	u32 lo, hi;

	asm volatile("1: rdmsr ; xor %[err],%[err]\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_RDMSR_SAFE | EX_DATA_REG(EX_REG_SI))
		     : [err] "=S"(*err), "=a"(lo), "=d"(hi)
		     : "c"(msr));
	return ((u64)hi << 32) | lo;
}

[[nodiscard]] static __always_inline int native_write_msr_safe(u32 msr, u32 lo, u32 hi)
{
	int err;

	asm volatile("1: wrmsr ; xor %[err],%[err]\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_WRMSR_SAFE | EX_DATA_REG(EX_REG_SI))
		     : [err] "=S"(err)
		     : "c"(msr), "a"(lo), "d"(hi)
		     : "memory");
	return err;
}

#define rdmsr(msr, low, high)                           \
	do {                                            \
		u64 __val = __rdmsr((msr));             \
		(void)((low) = (u32)__val);             \
		(void)((high) = (u32)(__val >> 32));    \
	} while (0)
#define rdmsrl(msr, val) ((val) = __rdmsr((msr)))
#define wrmsr(msr, low, high) __wrmsr((msr), (low), (high))

static inline void wrmsrl(u32 msr, u64 val)
{
	__wrmsr(msr, (u32)val, (u32)(val >> 32));
}

/* 0 or -EIO; *p is 0 after a fault. */
[[nodiscard]] static inline int rdmsrl_safe(u32 msr, u64 *p)
{
	int err;

	*p = native_read_msr_safe(msr, &err);
	return err;
}

[[nodiscard]] static inline int rdmsr_safe_pair(u32 msr, u32 *low, u32 *high)
{
	int err;
	u64 val = native_read_msr_safe(msr, &err);

	*low = (u32)val;
	*high = (u32)(val >> 32);
	return err;
}
#define rdmsr_safe(msr, low, high) rdmsr_safe_pair((msr), (low), (high))

[[nodiscard]] static inline int wrmsr_safe(u32 msr, u32 low, u32 high)
{
	return native_write_msr_safe(msr, low, high);
}

[[nodiscard]] static inline int wrmsrl_safe(u32 msr, u64 val)
{
	return native_write_msr_safe(msr, (u32)val, (u32)(val >> 32));
}

/* 1 when the bit changed, 0 when it already had the value, -EINVAL above 63, -EIO on a fault. */
int msr_set_bit(u32 msr, u8 bit);
int msr_clear_bit(u32 msr, u8 bit);

/* Register-array forms: ax, cx, dx, bx, sp (ignored), bp, si, di. */
int rdmsr_safe_regs(u32 regs[8]);
int wrmsr_safe_regs(u32 regs[8]);

int rdmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h);
int wrmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h);
int rdmsrl_on_cpu(unsigned int cpu, u32 msr_no, u64 *q);
int wrmsrl_on_cpu(unsigned int cpu, u32 msr_no, u64 q);
int rdmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h);
int wrmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h);
int rdmsrl_safe_on_cpu(unsigned int cpu, u32 msr_no, u64 *q);
int wrmsrl_safe_on_cpu(unsigned int cpu, u32 msr_no, u64 q);

void wbinvd_on_cpu(int cpu);
int wbinvd_on_all_cpus(void);

static __always_inline void native_wbinvd(void)
{
	asm volatile("wbinvd" : : : "memory");
}

#endif
