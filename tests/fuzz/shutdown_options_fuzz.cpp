/*
 * The boot options of the restart, lockup-detector and profiler settings
 * over arbitrary values: nothing is read past the value's terminator, and
 * whatever the text, the settings stay in their ranges (the reboot CPU
 * below the possible CPUs, a known restart method and mode, a profiling
 * shift of at most 63, a watchdog threshold of 0 to 60 seconds).
 */
#include <string>

#include <vatok/nmi.h>
#include <vatok/profile.h>
#include <vatok/reboot.h>

#include <vatok_host/percpu.h>

#include "fuzz_common.h"

unsigned long profile_text_start(void)
{
	return 0x1000;
}

unsigned long profile_text_end(void)
{
	return 0x2000;
}

namespace {

bool known_type(enum reboot_type t)
{
	return t == BOOT_TRIPLE || t == BOOT_KBD || t == BOOT_BIOS || t == BOOT_ACPI || t == BOOT_EFI ||
	       t == BOOT_CF9_FORCE || t == BOOT_CF9_SAFE;
}

bool known_mode(enum reboot_mode m)
{
	return m >= REBOOT_UNDEFINED && m <= REBOOT_GPIO;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	unsigned int which = data[0] % 5;
	fuzz::cstring value(data + 1, size - 1);

	vatok_host::set_cpus(4);
	switch (which) {
	case 0:
		reboot_cpu = 0;
		FUZZ_CHECK(reboot_setup(value.get()) == 1);
		FUZZ_CHECK(reboot_cpu >= 0 && reboot_cpu < 4);
		FUZZ_CHECK(known_type(reboot_type));
		FUZZ_CHECK(known_mode(reboot_mode) && reboot_mode != REBOOT_UNDEFINED);
		FUZZ_CHECK(known_mode(panic_reboot_mode));
		FUZZ_CHECK(reboot_default == 0);
		break;
	case 1:
		prof_on = 0;
		FUZZ_CHECK(profile_setup(value.get()) == 1);
		FUZZ_CHECK(prof_shift <= 63);
		FUZZ_CHECK(prof_on >= 0 && prof_on <= KVM_PROFILING);
		break;
	case 2:
		FUZZ_CHECK(watchdog_thresh_setup(value.get()) == 1);
		FUZZ_CHECK(watchdog_thresh >= 0 && watchdog_thresh <= 60);
		break;
	case 3:
		FUZZ_CHECK(hardlockup_panic_setup(value.get()) == 1);
		FUZZ_CHECK(hardlockup_panic == 0 || hardlockup_panic == 1);
		FUZZ_CHECK(nmi_watchdog_user_enabled == 0 || nmi_watchdog_user_enabled == 1);
		break;
	case 4:
		FUZZ_CHECK(softlockup_panic_setup(value.get()) == 1);
		break;
	}
	return 0;
}
