/* The device a kernel message is about, stored with the message. */
#ifndef _VATOK_DEV_PRINTK_H
#define _VATOK_DEV_PRINTK_H

#define PRINTK_INFO_SUBSYSTEM_LEN 16
#define PRINTK_INFO_DEVICE_LEN 48

/* NUL-terminated names; all zero for messages that are not about a device. */
struct dev_printk_info {
	char subsystem[PRINTK_INFO_SUBSYSTEM_LEN];
	char device[PRINTK_INFO_DEVICE_LEN];
};

#endif
