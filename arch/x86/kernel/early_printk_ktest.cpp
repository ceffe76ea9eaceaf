/*
 * The early serial console as the hardware sees it: the UART's divisor
 * latch holds what the "earlyprintk=serial,ttyS0,<speed>" speed asks for,
 * and never 0, which speeds above 115200 gave before the clamp.
 */
#include <asm/io.h>
#include <asm/setup.h>
#include <vatok/kstrtox.h>
#include <vatok/ktest.h>
#include <vatok/string.h>

#define COM1 0x3f8
#define UART_LCR 3
#define UART_LCR_DLAB 0x80

static unsigned int uart_divisor(u16 base)
{
	u8 lcr = inb((u16)(base + UART_LCR));
	unsigned int divisor;

	outb((u8)(lcr | UART_LCR_DLAB), (u16)(base + UART_LCR));
	divisor = inb(base) | (unsigned int)inb((u16)(base + 1)) << 8;
	outb(lcr, (u16)(base + UART_LCR));
	return divisor;
}

static void serial_divisor_matches_the_speed(struct ktest *test)
{
	static const char option[] = "earlyprintk=serial,ttyS0,";
	const char *p = strstr(boot_command_line, option);
	unsigned long baud;

	if (!p)
		KTEST_SKIP(test, "the early console is not serial,ttyS0,<speed>");
	baud = simple_strtoul(p + sizeof(option) - 1, nullptr, 0);
	if (!baud)
		KTEST_SKIP(test, "no speed given");

	KTEST_EXPECT_EQ(test, uart_divisor(COM1), baud > 115200 ? 1UL : 115200 / baud);
}

static const struct ktest_case early_printk_cases[] = {
	KTEST_CASE(serial_divisor_matches_the_speed),
	{},
};
KTEST_SUITE(early_printk, early_printk_cases);
