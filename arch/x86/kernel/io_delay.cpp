/*
 * The pause after a slow port access: a write to port 0x80 by default,
 * port 0xed, a 2 µs busy-wait, or nothing, chosen with "io_delay=".
 */
#include <asm/delay.h>
#include <asm/io.h>
#include <asm/paravirt.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/string.h>

enum {
	IO_DELAY_TYPE_0X80,
	IO_DELAY_TYPE_0XED,
	IO_DELAY_TYPE_UDELAY,
	IO_DELAY_TYPE_NONE,
};

int io_delay_type __read_mostly = IO_DELAY_TYPE_0X80;
static int io_delay_override;


void native_io_delay(void)
{
	switch (io_delay_type) {
	default:
	case IO_DELAY_TYPE_0X80:
		asm volatile("outb %%al, $0x80" : : : "memory");
		break;
	case IO_DELAY_TYPE_0XED:
		asm volatile("outb %%al, $0xed" : : : "memory");
		break;
	case IO_DELAY_TYPE_UDELAY:
		udelay(2);
		break;
	case IO_DELAY_TYPE_NONE:
		break;
	}
}

/*
 * Machines that need port 0xed are recognised by their firmware
 * identification, which this kernel does not read yet: only the option
 * chooses.
 */
void __init io_delay_init(void)
{
}

static int __init io_delay_param(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "0x80"))
		io_delay_type = IO_DELAY_TYPE_0X80;
	else if (!strcmp(s, "0xed"))
		io_delay_type = IO_DELAY_TYPE_0XED;
	else if (!strcmp(s, "udelay"))
		io_delay_type = IO_DELAY_TYPE_UDELAY;
	else if (!strcmp(s, "none"))
		io_delay_type = IO_DELAY_TYPE_NONE;
	else
		return -EINVAL;
	io_delay_override = 1;
	return 0;
}
early_param("io_delay", io_delay_param);
