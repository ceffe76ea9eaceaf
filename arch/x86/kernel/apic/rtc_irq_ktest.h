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

namespace rtc_irq_ktest {

constexpr unsigned int RTC_IRQ = 8;
constexpr u8 RTC_REG_A = 0x0a, RTC_REG_B = 0x0b, RTC_REG_C = 0x0c;
constexpr u8 RTC_PIE = 0x40;

inline u8 cmos_read(u8 reg)
{
	outb(reg, 0x70);
	return inb(0x71);
}

inline void cmos_write(u8 reg, u8 val)
{
	outb(reg, 0x70);
	outb(val, 0x71);
}

/* Periodic interrupt at 1024 Hz on; a stale flag is read away first. */
inline void rtc_periodic_on(void)
{
	(void)cmos_read(RTC_REG_C);
	cmos_write(RTC_REG_A, (u8)((cmos_read(RTC_REG_A) & 0xf0) | 0x06));
	cmos_write(RTC_REG_B, (u8)(cmos_read(RTC_REG_B) | RTC_PIE));
}

inline void rtc_periodic_off(void)
{
	cmos_write(RTC_REG_B, (u8)(cmos_read(RTC_REG_B) & ~RTC_PIE));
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
