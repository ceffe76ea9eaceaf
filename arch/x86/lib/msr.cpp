/*
 * MSR helpers above the single instructions: flipping one bit with a
 * report of whether it changed, the register-array forms, and the
 * accesses on a named processor. Without cross-processor calls only the
 * executing processor can be named; any other is reported as absent.
 */
#include <asm/msr.h>
#include <vatok/errno.h>
#include <vatok/percpu.h>

static int __flip_bit(u32 msr, u8 bit, bool set)
{
	u64 v, n;

	if (bit > 63)
		return -EINVAL;
	if (rdmsrl_safe(msr, &v))
		return -EIO;

	n = set ? v | (1ULL << bit) : v & ~(1ULL << bit);
	if (n == v)
		return 0;
	if (wrmsrl_safe(msr, n))
		return -EIO;
	return 1;
}

int msr_set_bit(u32 msr, u8 bit)
{
	return __flip_bit(msr, bit, true);
}

int msr_clear_bit(u32 msr, u8 bit)
{
	return __flip_bit(msr, bit, false);
}

/*
 * Loads ax, cx, dx, bx, si, di and the bp slot from the array, runs the
 * instruction and stores them all back; a fault skips to the store with
 * the registers as they were. The fix-up names the error register by
 * number: r8; r9 carries the bp slot.
 */
#define MSR_SAFE_REGS(insn, type)                                                                         \
	asm volatile("push %%rbp\n\tmov %[bp], %%ebp\n\t"                                                   \
		     "1: " insn "\n\txor %[err], %[err]\n"                                                      \
		     "2:\n\tmov %%ebp, %[bp]\n\tpop %%rbp\n" _ASM_EXTABLE_TYPE(1b, 2b, type | EX_DATA_REG(8))     \
		     : [err] "=&r"(err), "+a"(ax), "+c"(cx), "+d"(dx), "+b"(bx), "+S"(si), "+D"(di), [bp] "+r"(bp) \
		     :                                                                                            \
		     : "memory")

static int msr_safe_regs(u32 regs[8], bool write)
{
	u32 ax = regs[0], cx = regs[1], dx = regs[2], bx = regs[3], si = regs[6], di = regs[7];
	register int err asm("r8");
	register u32 bp asm("r9") = regs[5];

	if (write)
		MSR_SAFE_REGS("wrmsr", EX_TYPE_WRMSR_SAFE);
	else
		MSR_SAFE_REGS("rdmsr", EX_TYPE_RDMSR_SAFE);
	regs[0] = ax;
	regs[1] = cx;
	regs[2] = dx;
	regs[3] = bx;
	regs[5] = bp;
	regs[6] = si;
	regs[7] = di;
	return err;
}

int rdmsr_safe_regs(u32 regs[8])
{
	return msr_safe_regs(regs, false);
}

int wrmsr_safe_regs(u32 regs[8])
{
	return msr_safe_regs(regs, true);
}

static bool is_this_cpu(unsigned int cpu)
{
	return cpu == (unsigned int)raw_smp_processor_id();
}

int rdmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h)
{
	u64 v = 0;

	if (is_this_cpu(cpu))
		v = __rdmsr(msr_no);
	*l = (u32)v;
	*h = (u32)(v >> 32);
	return is_this_cpu(cpu) ? 0 : -ENXIO;
}

int rdmsrl_on_cpu(unsigned int cpu, u32 msr_no, u64 *q)
{
	u32 l, h;
	int err = rdmsr_on_cpu(cpu, msr_no, &l, &h);

	*q = ((u64)h << 32) | l;
	return err;
}

int wrmsr_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h)
{
	if (!is_this_cpu(cpu))
		return -ENXIO;
	wrmsr(msr_no, l, h);
	return 0;
}

int wrmsrl_on_cpu(unsigned int cpu, u32 msr_no, u64 q)
{
	return wrmsr_on_cpu(cpu, msr_no, (u32)q, (u32)(q >> 32));
}

int rdmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 *l, u32 *h)
{
	*l = *h = 0;
	if (!is_this_cpu(cpu))
		return -ENXIO;
	return rdmsr_safe(msr_no, l, h);
}

int rdmsrl_safe_on_cpu(unsigned int cpu, u32 msr_no, u64 *q)
{
	u32 l = 0, h = 0;
	int err = rdmsr_safe_on_cpu(cpu, msr_no, &l, &h);

	*q = ((u64)h << 32) | l;
	return err;
}

int wrmsr_safe_on_cpu(unsigned int cpu, u32 msr_no, u32 l, u32 h)
{
	if (!is_this_cpu(cpu))
		return -ENXIO;
	return wrmsr_safe(msr_no, l, h);
}

int wrmsrl_safe_on_cpu(unsigned int cpu, u32 msr_no, u64 q)
{
	return wrmsr_safe_on_cpu(cpu, msr_no, (u32)q, (u32)(q >> 32));
}

void wbinvd_on_cpu(int cpu)
{
	if (is_this_cpu((unsigned int)cpu))
		native_wbinvd();
}

int wbinvd_on_all_cpus(void)
{
	native_wbinvd();
	return 0;
}
