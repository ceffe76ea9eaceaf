/*
 * The boot-configuration trailer: a loader may append configuration data
 * to the initrd, followed by its size and checksum and the magic
 * "#BOOTCONFIG\n". This system has no boot-configuration parser; it only
 * cuts the trailer off, so that the initramfs code never sees it.
 *
 * The trailer comes from outside: every offset is checked against the
 * initrd's own bounds before it is read.
 */
#include <vatok/init.h>
#include <vatok/initrd.h>
#include <vatok/printk.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>

#define BOOTCONFIG_MAGIC "#BOOTCONFIG\n"
#define BOOTCONFIG_MAGIC_LEN 12
/* Size and checksum, two little-endian 32-bit words before the magic. */
#define BOOTCONFIG_HEADER_LEN 8

static u32 __init bootconfig_checksum(const unsigned char *p, u32 size)
{
	u32 sum = 0;

	while (size--)
		sum += *p++;
	return sum;
}

void __init setup_boot_config(void)
{
	unsigned long magic = 0;
	const unsigned char *hdr;
	u32 size, csum;
	int i;

	if (!initrd_end)
		return;

	/* Loaders may round the initrd up to 4 bytes: also look 1 to 3 bytes earlier. */
	for (i = 0; i < 4; i++) {
		unsigned long pos = initrd_end - BOOTCONFIG_MAGIC_LEN - i;

		/* The magic and the header before it must lie inside the initrd. */
		if (initrd_end - initrd_start < BOOTCONFIG_MAGIC_LEN + BOOTCONFIG_HEADER_LEN + i)
			return;
		if (!memcmp((const void *)pos, BOOTCONFIG_MAGIC, BOOTCONFIG_MAGIC_LEN)) {
			magic = pos;
			break;
		}
	}
	if (!magic)
		return;

	hdr = (const unsigned char *)(magic - BOOTCONFIG_HEADER_LEN);
	size = get_unaligned_le32(hdr);
	csum = get_unaligned_le32(hdr + 4);

	if (size > (unsigned long)hdr - initrd_start) {
		pr_err("bootconfig size %d is greater than initrd size %ld\n", size,
		       (long)(initrd_end - initrd_start));
		return;
	}

	if (bootconfig_checksum(hdr - size, size) != csum) {
		pr_err("bootconfig checksum failed\n");
		return;
	}

	initrd_end = (unsigned long)hdr - size;
}
