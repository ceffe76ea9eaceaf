/*
 * Platform quirks chosen from the boot loader's hardware_subarch. The
 * platform operation tables they adjust arrive with architecture set-up;
 * until then there is nothing to adjust.
 */
#include <asm/setup.h>

void x86_early_init_platform_quirks(void)
{
}
