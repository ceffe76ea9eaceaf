/*
 * An early random number for address-space randomisation: the load
 * offset mixed with RDRAND, else the time-stamp counter, else the 8254
 * timer, then diffused by a 64x64->128 multiplication.
 */
#include <asm/cpu.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <vatok/printk.h>

#define I8254_PORT_CONTROL 0x43
#define I8254_PORT_COUNTER0 0x40
#define I8254_CMD_READBACK 0xC0
#define I8254_SELECT_COUNTER0 0x02
#define I8254_STATUS_NOTREADY 0x40

static inline bool rdrand_long(unsigned long *v)
{
	bool ok;

	for (int retry = 10; retry; retry--) {
		asm volatile("rdrand %[out]" : "=@ccc"(ok), [out] "=r"(*v));
		if (ok)
			return true;
	}
	return false;
}

static inline u16 i8254(void)
{
	u16 status, timer;

	do {
		outb(I8254_CMD_READBACK | I8254_SELECT_COUNTER0, I8254_PORT_CONTROL);
		status = inb(I8254_PORT_COUNTER0);
		timer = inb(I8254_PORT_COUNTER0);
		timer |= (u16)inb(I8254_PORT_COUNTER0) << 8;
	} while (status & I8254_STATUS_NOTREADY);

	return timer;
}

unsigned long kaslr_get_random_long(const char *purpose)
{
	const unsigned long mix_const = 0x5d6008cbf3848dd3UL;
	unsigned long raw, random = phys_base;
	bool use_i8254 = true;

	if (purpose)
		early_printk("%s KASLR using", purpose);

	if (boot_cpu_has(X86_FEATURE_RDRAND)) {
		if (purpose)
			early_printk(" RDRAND");
		if (rdrand_long(&raw)) {
			random ^= raw;
			use_i8254 = false;
		}
	}

	if (boot_cpu_has(X86_FEATURE_TSC)) {
		u32 lo, hi;

		if (purpose)
			early_printk(" RDTSC");
		asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
		random ^= ((unsigned long)hi << 32) | lo;
		use_i8254 = false;
	}

	if (use_i8254) {
		if (purpose)
			early_printk(" i8254");
		random ^= i8254();
	}

	/* Spread the bits: the sum of both halves of the 128-bit product. */
	asm("mulq %3" : "=a"(random), "=d"(raw) : "a"(random), "rm"(mix_const));
	random += raw;

	if (purpose)
		early_printk("...\n");
	return random;
}
