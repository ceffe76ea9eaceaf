/*
 * The ACPI power-management timer: a free-running 24-bit counter at
 * 3,579,545 Hz behind an I/O port that the firmware tables name.
 */
#ifndef _VATOK_ACPI_PMTMR_H
#define _VATOK_ACPI_PMTMR_H

#include <vatok/types.h>

#define PMTMR_TICKS_PER_SEC 3579545
#define ACPI_PM_MASK 0xFFFFFF
#define ACPI_PM_OVRRUN (1 << 24)

/* The timer's port; 0 when the platform has none. */
extern u32 pmtmr_ioport;

u32 acpi_pm_read_verified(void);
/* Three successive reads whose middle one lies outside the other two: caught mid-carry. */
bool acpi_pm_reads_out_of_order(u32 v1, u32 v2, u32 v3);
/* The start-up check that the timer counts forwards: 0, -ENODEV or -EINVAL. */
int acpi_pm_check_counter(u32 (*read)(void), void (*pause_us)(unsigned long));

/* The timer masked to 24 bits, or 0 without one: for calibrating other clocks at boot. */
static inline u32 acpi_pm_read_early(void)
{
	if (!pmtmr_ioport)
		return 0;
	return acpi_pm_read_verified() & ACPI_PM_MASK;
}

#endif /* _VATOK_ACPI_PMTMR_H */
