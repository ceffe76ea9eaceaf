/* Restarts the machine through the reboot call, as busybox's "reboot -f" does; never returns. */
#include <vuser.h>

#include "../../include/uapi/vatok/reboot.h"

int main(void)
{
	long ret;

	tap_plan(1);
	ret = vsyscall6(VNR_reboot, REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART, 0, 0, 0);
	tap_ok(0, "the machine is still here (reboot returned %ld)", ret);
	return tap_done();
}
