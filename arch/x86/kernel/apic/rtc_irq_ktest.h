/*
 * What the in-kernel tests that drive a real legacy interrupt share: the
 * RTC's periodic interrupt on ISA line 8, switched on and off through the
 * CMOS registers, and a guard that takes the HPET out of legacy
 * replacement mode (where it owns line 8) while a test runs.
 */
#ifndef _ARCH_X86_KERNEL_APIC_RTC_IRQ_KTEST_H
#define _ARCH_X86_KERNEL_APIC_RTC_IRQ_KTEST_H

#include <asm/hpet.h>
#include <asm/io.h>
#include <asm/mc146818rtc.h>
#include <vatok/spinlock.h>

namespace rtc_irq_ktest {

constexpr unsigned int RTC_IRQ = 8;
constexpr u8 RTC_REG_A = 0x0a, RTC_REG_B = 0x0b, RTC_REG_C = 0x0c;

/*
 * The index and data ports are one shared register pair: a handler on one
 * CPU and the test on another would otherwise select each other's
 * registers (and write a rate into register A that stops the oscillator).
 * Every sequence below holds rtc_lock.
 */
inline u8 cmos_read(u8 reg)
{
	unsigned long flags;
	u8 val;

	spin_lock_irqsave(&rtc_lock, flags);
	val = rtc_cmos_read(reg);
	spin_unlock_irqrestore(&rtc_lock, flags);
	return val;
}

/* Periodic interrupt at 1024 Hz on; a stale flag is read away first. */
inline void rtc_periodic_on(void)
{
	unsigned long flags;

	spin_lock_irqsave(&rtc_lock, flags);
	(void)rtc_cmos_read(RTC_REG_C);
	rtc_cmos_write((u8)((rtc_cmos_read(RTC_REG_A) & 0xf0) | 0x06), RTC_REG_A);
	rtc_cmos_write((u8)(rtc_cmos_read(RTC_REG_B) | RTC_PIE), RTC_REG_B);
	spin_unlock_irqrestore(&rtc_lock, flags);
}

inline void rtc_periodic_off(void)
{
	unsigned long flags;

	spin_lock_irqsave(&rtc_lock, flags);
	rtc_cmos_write((u8)(rtc_cmos_read(RTC_REG_B) & ~RTC_PIE), RTC_REG_B);
	spin_unlock_irqrestore(&rtc_lock, flags);
}

/*
 * In legacy replacement mode the HPET owns ISA line 8 and the RTC's own
 * interrupt is cut off: the mode is left while the RTC is tested (the
 * tick pauses meanwhile; the test waits by spinning) and taken up again.
 */
struct hpet_legacy_pause {
	void __iomem *regs = nullptr;
	u32 cfg = 0;

	hpet_legacy_pause()
	{
		if (!is_hpet_enabled())
			return;
		regs = ioremap(hpet_address, HPET_MMAP_SIZE);
		if (!regs)
			return;
		cfg = readl((char __iomem *)regs + HPET_CFG);
		writel(cfg & ~HPET_CFG_LEGACY, (char __iomem *)regs + HPET_CFG);
	}
	~hpet_legacy_pause()
	{
		if (!regs)
			return;
		writel(cfg, (char __iomem *)regs + HPET_CFG);
		iounmap(regs);
	}
};

} // namespace rtc_irq_ktest

#endif
