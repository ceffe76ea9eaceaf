/*
 * Start-up timing from the time-stamp counter, for reports made before
 * the clock core exists (initcall timing, the boot benchmark). The rate is
 * measured once, on first use, against channel 2 of the PIT, whose input
 * clock is fixed at 1193182 Hz: the counter is read while the channel
 * counts down 10 ms with its gate open and its output watched on port 0x61.
 */
#include <asm/io.h>
#include <asm/tsc.h>
#include <vatok/compiler.h>

#define PIT_TICK_RATE 1193182
#define PIT_CH2_PORT 0x42
#define PIT_MODE_PORT 0x43
#define PIT_GATE_PORT 0x61
#define CALIBRATE_MS 10

/* Written by the entry code before .bss is cleared, so it lives in .data. */
extern "C" {
u64 boot_tsc_entry __section(".data");
}

u64 boot_tsc_banner, boot_tsc_initcalls_done;

static unsigned long tsc_khz_measured;

unsigned long pit_measure_tsc_khz(void)
{
	const unsigned int latch = PIT_TICK_RATE / (1000 / CALIBRATE_MS);
	unsigned long loops = 0;
	u64 t1, t2;

	/* Gate high, speaker off; channel 2, low then high byte, mode 0. */
	outb((inb(PIT_GATE_PORT) & ~0x02) | 0x01, PIT_GATE_PORT);
	outb(0xb0, PIT_MODE_PORT);
	outb(latch & 0xff, PIT_CH2_PORT);
	outb(latch >> 8, PIT_CH2_PORT);

	t1 = rdtsc();
	/* The output goes high when the count ends; give up after far too long. */
	while (!(inb(PIT_GATE_PORT) & 0x20)) {
		if (++loops > 100000000UL)
			return 0;
	}
	t2 = rdtsc();

	if (t2 <= t1)
		return 0;
	return (unsigned long)((t2 - t1) / CALIBRATE_MS);
}

unsigned long boot_tsc_khz(void)
{
	if (!tsc_khz_measured)
		tsc_khz_measured = pit_measure_tsc_khz();
	return tsc_khz_measured;
}

u64 tsc_cycles_to_ns(u64 cycles)
{
	unsigned long khz = boot_tsc_khz();

	if (!khz)
		return 0;
	/* cycles * 10^6 / khz without overflowing for any realistic uptime. */
	return (cycles / khz) * 1000000ULL + (cycles % khz) * 1000000ULL / khz;
}

u64 tsc_boot_ns(void)
{
	/* Measure the rate first, so that the measurement is not part of the reading. */
	boot_tsc_khz();
	return tsc_cycles_to_ns(rdtsc() - boot_tsc_entry);
}
