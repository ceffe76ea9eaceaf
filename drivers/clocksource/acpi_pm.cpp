/*
 * Reading the ACPI power-management timer. Some chipsets do not latch the
 * counter, so a single read can catch its bits mid-carry; the verified
 * read takes three in a row until the middle one lies between the others.
 */
#include <asm/io.h>
#include <vatok/acpi_pmtmr.h>

u32 pmtmr_ioport __read_mostly;

static inline u32 read_pmtmr(void)
{
	return inl(pmtmr_ioport) & ACPI_PM_MASK;
}

u32 acpi_pm_read_verified(void)
{
	u32 v1, v2, v3;

	do {
		v1 = read_pmtmr();
		v2 = read_pmtmr();
		v3 = read_pmtmr();
	} while (unlikely((v1 > v2 && v1 < v3) || (v2 > v3 && v2 < v1) || (v3 > v1 && v3 < v2)));

	return v2;
}
