/*
 * The reboot call from user mode, without taking the machine down: the
 * guard numbers, commands it does not know, the Ctrl-Alt-Del switch, a bad
 * command string, and a caller without the boot capability.
 */
#include <vuser.h>

#include "../../include/uapi/vatok/reboot.h"

static long sys_reboot(unsigned long magic1, unsigned long magic2, unsigned long cmd, unsigned long arg)
{
	return vsyscall6(VNR_reboot, magic1, magic2, cmd, arg, 0, 0);
}

int main(void)
{
	static const unsigned long magic2s[] = { REBOOT_MAGIC2, REBOOT_MAGIC2A, REBOOT_MAGIC2B, REBOOT_MAGIC2C };

	tap_plan(4 + 8);
	/* Every second guard number opens the call: an unknown command then gets its own -EINVAL. */
	for (unsigned int i = 0; i < 4; i++)
		TAP_EQ(sys_reboot(REBOOT_MAGIC1, magic2s[i], REBOOT_CMD_CAD_ON, 0), 0, "second guard number");
	TAP_EQ(sys_reboot(REBOOT_MAGIC1 ^ 1, REBOOT_MAGIC2, REBOOT_CMD_CAD_ON, 0), -VEINVAL, "wrong first guard");
	TAP_EQ(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2 + 1, REBOOT_CMD_CAD_ON, 0), -VEINVAL, "wrong second guard");
	/* The guards are 32-bit: the upper half of the register does not count. */
	TAP_EQ(sys_reboot(0xffffffff00000000UL | REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_CAD_OFF, 0), 0,
	       "guards are 32-bit");
	TAP_EQ(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, 0x12345678, 0), -VEINVAL, "unknown command");
	TAP_EQ(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_KEXEC, 0), -VEINVAL, "nothing loaded to execute");
	TAP_EQ(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART2, 0x7ffffffff000UL - 8), -VEFAULT,
	       "a command string beyond user memory");
	TAP_EQ(sys_reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_CAD_ON, 0), 0, "Ctrl-Alt-Del restarts again");

	/* Without the boot capability the call is refused before the guards are looked at. */
	vsyscall3(VNR_setresuid, 1000, 1000, 1000);
	TAP_EQ(sys_reboot(0, 0, REBOOT_CMD_CAD_ON, 0), -VEPERM, "no capability, before the guards");
	return tap_done();
}
