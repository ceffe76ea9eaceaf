/*
 * Platform quirks chosen from the boot loader's hardware_subarch: which
 * legacy PC pieces (i8042, RTC, PnP BIOS, the BIOS data areas) a platform
 * has. Runs once from the early 64-bit start, before the command line is
 * parsed.
 */
#include <asm/setup.h>
#include <asm/x86_init.h>

#define X86_SUBARCH_PC 0
#define X86_SUBARCH_XEN 2
#define X86_SUBARCH_RIZAZ_MID 3
#define X86_SUBARCH_CE4100 4

void x86_early_init_platform_quirks(void)
{
	x86_platform.legacy.i8042 = X86_LEGACY_I8042_EXPECTED_PRESENT;
	x86_platform.legacy.rtc = 1;
	x86_platform.legacy.warm_reset = 1;
	x86_platform.legacy.reserve_bios_regions = 0;
	x86_platform.legacy.devices.pnpbios = 1;

	switch (boot_params.hdr.hardware_subarch) {
	case X86_SUBARCH_PC:
		x86_platform.legacy.reserve_bios_regions = 1;
		break;
	case X86_SUBARCH_XEN:
		x86_platform.legacy.devices.pnpbios = 0;
		x86_platform.legacy.rtc = 0;
		break;
	case X86_SUBARCH_RIZAZ_MID:
	case X86_SUBARCH_CE4100:
		x86_platform.legacy.devices.pnpbios = 0;
		x86_platform.legacy.rtc = 0;
		x86_platform.legacy.i8042 = X86_LEGACY_I8042_PLATFORM_ABSENT;
		break;
	}

	if (x86_platform.set_legacy_features)
		x86_platform.set_legacy_features();
}
