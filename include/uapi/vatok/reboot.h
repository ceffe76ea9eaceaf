/*
 * The reboot system call's arguments: the two guard numbers every caller
 * passes (the values C libraries and busybox use) and the commands.
 */
#ifndef _UAPI_VATOK_REBOOT_H
#define _UAPI_VATOK_REBOOT_H

#define REBOOT_MAGIC1 0xfee1dead
#define REBOOT_MAGIC2 0x28121969
#define REBOOT_MAGIC2A 0x05121996
#define REBOOT_MAGIC2B 0x16041998
#define REBOOT_MAGIC2C 0x20112000

#define REBOOT_CMD_RESTART 0x01234567
#define REBOOT_CMD_CAD_ON 0x89ABCDEF
#define REBOOT_CMD_CAD_OFF 0x00000000
#define REBOOT_CMD_HALT 0xCDEF0123
#define REBOOT_CMD_KEXEC 0x45584543
#define REBOOT_CMD_POWER_OFF 0x4321FEDC
#define REBOOT_CMD_RESTART2 0xA1B2C3D4

#endif /* _UAPI_VATOK_REBOOT_H */
