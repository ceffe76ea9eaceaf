/*
 * Busy waits for hardware that must not be slept on. The wait is counted
 * in the units of the current delay routine: iterations of a software loop
 * at boot, TSC cycles once the TSC is the scheduler clock, or a light idle
 * until a TSC deadline where the processor offers one (TPAUSE, MWAITX).
 * loops_per_jiffy, kept in those same units, converts microseconds.
 */
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <vatok/delay.h>
#include <vatok/init.h>
#include <vatok/percpu.h>
#include <vatok/smp.h>

/* HZ / 4, for the fixed-point conversion below. */
#define DELAY_HZ_DIV4 62

static void delay_loop(u64 loops);
static void delay_tsc(u64 cycles);
static void delay_halt(u64 cycles);

static void (*delay_fn)(u64) = delay_loop;
static void (*delay_halt_fn)(u64 start, u64 cycles);

static __always_inline u64 rdtsc_ordered(void)
{
	u32 lo, hi;

	if (boot_cpu_has(X86_FEATURE_RDTSCP)) {
		asm volatile("rdtscp" : "=a"(lo), "=d"(hi) : : "ecx");
	} else {
		if (boot_cpu_has(X86_FEATURE_LFENCE_RDTSC))
			asm volatile("lfence" : : : "memory");
		asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	}
	return ((u64)hi << 32) | lo;
}

/* Two instructions on their own 16-byte line, so timing does not follow the caller's alignment. */
static void delay_loop(u64 loops)
{
	if (!loops)
		return;
	asm volatile("	jmp 2f\n"
		     "	.p2align 4\n"
		     "2:	jmp 3f\n"
		     "	.p2align 4\n"
		     "3:	dec %0\n"
		     "	jnz 3b\n"
		     : "+r"(loops)
		     :
		     : "cc");
}

static void delay_tsc(u64 cycles)
{
	int cpu = (int)raw_smp_processor_id();
	u64 start = rdtsc_ordered();

	for (;;) {
		u64 now = rdtsc_ordered();

		if (now - start >= cycles)
			return;
		cpu_relax();
		/* Moved to another processor: carry the remainder over to its counter. */
		if (cpu != (int)raw_smp_processor_id()) {
			cycles -= now - start;
			start = rdtsc_ordered();
			cpu = (int)raw_smp_processor_id();
		}
	}
}

static void delay_halt_tpause(u64 start, u64 cycles)
{
	u64 until = start + cycles;
	u32 eax = (u32)until, edx = (u32)(until >> 32);

	/* TPAUSE ecx with control 0 (the deeper light state): 66 0f ae f1. */
	asm volatile(".byte 0x66, 0x0f, 0xae, 0xf1" : : "c"(0), "d"(edx), "a"(eax));
}

static void delay_halt_mwaitx(u64 start, u64 cycles)
{
	(void)start;
	u64 timeout = cycles < 0xffffffffULL ? cycles : 0xffffffffULL;

	/* MONITORX on a seldom-written line, then MWAITX with the timer enabled. */
	asm volatile(".byte 0x0f, 0x01, 0xfa" : : "a"(this_cpu_ptr(&cpu_tss_rw)), "c"(0), "d"(0));
	asm volatile(".byte 0x0f, 0x01, 0xfb" : : "a"(0xf0), "b"((u32)timeout), "c"(2));
}

static void delay_halt(u64 cycles)
{
	u64 start, end;

	/* A zero timer would make MWAITX wait without limit. */
	if (!cycles)
		return;
	start = rdtsc_ordered();
	for (;;) {
		delay_halt_fn(start, cycles);
		end = rdtsc_ordered();
		if (end - start >= cycles)
			return;
		cycles -= end - start;
		start = end;
	}
}

void __init use_tsc_delay(void)
{
	if (delay_fn == delay_loop)
		delay_fn = delay_tsc;
}

void __init use_tpause_delay(void)
{
	delay_halt_fn = delay_halt_tpause;
	delay_fn = delay_halt;
}

void use_mwaitx_delay(void)
{
	delay_halt_fn = delay_halt_mwaitx;
	delay_fn = delay_halt;
}

int read_current_timer(unsigned long *timer_val)
{
	if (delay_fn == delay_tsc) {
		*timer_val = (unsigned long)rdtsc();
		return 0;
	}
	return -1;
}

void __delay(unsigned long loops)
{
	delay_fn(loops);
}

void __const_udelay(unsigned long xloops)
{
	unsigned long lpj = this_cpu_ptr(&cpu_info)->loops_per_jiffy ?: loops_per_jiffy;
	u32 a = (u32)(xloops * 4);
	u32 b = (u32)(lpj * DELAY_HZ_DIV4);
	u64 loops = ((u64)a * b) >> 32;

	delay_fn(loops + 1);
}

void __udelay(unsigned long usecs)
{
	__const_udelay(usecs * 0x10c7);
}

void __ndelay(unsigned long nsecs)
{
	__const_udelay(nsecs * 5);
}
