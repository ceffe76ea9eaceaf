/*
 * The ACPI power-management timer: reading it, and the clock source
 * "acpi_pm" it makes once a consistency check at start-up passed. Some
 * chipsets do not latch the counter, so a single read can catch its bits
 * mid-carry; the verified read takes three in a row until the middle one
 * lies between the others. Being trusted without verification, the
 * source can serve as the clock-source watchdog on machines without an
 * HPET.
 */
#include <asm/delay.h>
#include <asm/io.h>
#include <vatok/acpi_pmtmr.h>
#include <vatok/clocksource.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kstrtox.h>
#include <vatok/printk.h>

u32 pmtmr_ioport __read_mostly;

static inline u32 read_pmtmr(void)
{
	return inl(pmtmr_ioport) & ACPI_PM_MASK;
}

/* Whether the middle one of three successive reads lies outside the other two. */
bool acpi_pm_reads_out_of_order(u32 v1, u32 v2, u32 v3)
{
	return (v1 > v2 && v1 < v3) || (v2 > v3 && v2 < v1) || (v3 > v1 && v3 < v2);
}

u32 acpi_pm_read_verified(void)
{
	u32 v1, v2, v3;

	do {
		v1 = read_pmtmr();
		v2 = read_pmtmr();
		v3 = read_pmtmr();
	} while (unlikely(acpi_pm_reads_out_of_order(v1, v2, v3)));

	return v2;
}

static u64 acpi_pm_read(struct clocksource *cs)
{
	return read_pmtmr();
}

static struct clocksource clocksource_acpi_pm = {
	.read = acpi_pm_read,
	.mask = (u64)ACPI_PM_MASK,
	.name = "acpi_pm",
	.rating = 200,
	.flags = CS_FLAG_CONTINUOUS,
};

/*
 * Ten rounds, each after a growing pause: the counter must move, and
 * move forwards (or wrap). Returns 0, -ENODEV for a timer that does not
 * count, -EINVAL for one that went backwards.
 */
int acpi_pm_check_counter(u32 (*read)(void), void (*pause_us)(unsigned long))
{
	for (unsigned int j = 0; j < 10; j++) {
		u64 value1, value2;
		unsigned int i;

		pause_us(100 * j);
		value1 = read();
		for (i = 0; i < 10000; i++) {
			value2 = read();
			if (value2 == value1)
				continue;
			if (value2 > value1 || value2 < 0xfff)
				break;
			pr_info("PM-Timer had inconsistent results: %#llx, %#llx - aborting.\n",
				(unsigned long long)value1, (unsigned long long)value2);
			return -EINVAL;
		}
		if (i == 10000) {
			pr_info("PM-Timer failed consistency check  (%#llx) - aborting.\n", (unsigned long long)value1);
			return -ENODEV;
		}
	}
	return 0;
}

static void acpi_pm_pause(unsigned long usecs)
{
	udelay(usecs);
}

static int __init init_acpi_pm_clocksource(void)
{
	int ret;

	if (!pmtmr_ioport)
		return -ENODEV;

	ret = acpi_pm_check_counter(read_pmtmr, acpi_pm_pause);
	if (ret) {
		pmtmr_ioport = 0;
		return ret;
	}
	return clocksource_register_hz(&clocksource_acpi_pm, PMTMR_TICKS_PER_SEC);
}
fs_initcall(init_acpi_pm_clocksource);

/* "pmtmr=": the timer's port, in hexadecimal, instead of the firmware's. */
static int __init parse_pmtmr(char *arg)
{
	unsigned int base;

	if (kstrtouint(arg, 16, &base)) {
		pr_warn("PMTMR: invalid 'pmtmr=' value: '%s'\n", arg);
		return 1;
	}
	pr_info("PMTMR IOPort override: 0x%04x -> 0x%04x\n", pmtmr_ioport, base);
	pmtmr_ioport = base;
	return 1;
}
__setup("pmtmr=", parse_pmtmr);
