/*
 * The time-stamp counter as start-up reads it before the clock core
 * exists: the raw counter, the reading taken at the 64-bit entry, and
 * nanoseconds since then at a rate measured once against the PIT.
 */
#ifndef _ASM_X86_TSC_H
#define _ASM_X86_TSC_H

#include <vatok/compiler.h>
#include <vatok/types.h>

static __always_inline u64 rdtsc(void)
{
	u32 lo, hi;

	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((u64)hi << 32) | lo;
}

/* The counter at the first instruction of the 64-bit entry (0 if not taken). */
extern "C" u64 boot_tsc_entry;

/* Readings at the banner and at the end of the initcall levels. */
extern u64 boot_tsc_banner, boot_tsc_initcalls_done;

/* Counter ticks per millisecond, measured on first use; 0 when it cannot be. */
unsigned long boot_tsc_khz(void);

/* Nanoseconds of counter time since the 64-bit entry. */
u64 tsc_boot_ns(void);
u64 tsc_cycles_to_ns(u64 cycles);

#endif
