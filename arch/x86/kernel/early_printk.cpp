/*
 * The early console: a 16550 UART on the legacy ports or on a PCI card, or
 * the VGA text buffer, selected by "earlyprintk=". It prints from the first
 * moments of start-up, long before the real console drivers exist.
 */
#include <asm/bootparam.h>
#include <asm/early_ioremap.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/pci-direct.h>
#include <asm/setup.h>
#include <vatok/console.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/printk.h>
#include <vatok/string.h>

/* VGA text console. */
static int max_ypos = 25, max_xpos = 80;
static int current_ypos = 25, current_xpos;

static void early_vga_write(struct console *con, const char *str, unsigned int n)
{
	volatile u16 *vga = (volatile u16 *)__va(0xb8000);
	char c;
	int i, k, j;

	while ((c = *str++) != '\0' && n-- > 0) {
		if (current_ypos >= max_ypos) {
			/* scroll one line up */
			for (k = 1, j = 0; k < max_ypos; k++, j++)
				for (i = 0; i < max_xpos; i++)
					vga[max_xpos * j + i] = vga[max_xpos * k + i];
			for (i = 0; i < max_xpos; i++)
				vga[max_xpos * j + i] = 0x0720;
			current_ypos = max_ypos - 1;
		}
		if (c == '\n') {
			current_xpos = 0;
			current_ypos++;
		} else if (c != '\r') {
			vga[max_xpos * current_ypos + current_xpos++] = (u16)(0x0700 | (u8)c);
			if (current_xpos >= max_xpos) {
				current_xpos = 0;
				current_ypos++;
			}
		}
	}
}

static struct console early_vga_console = {
	.name = "earlyvga",
	.write = early_vga_write,
	.flags = CONSOLE_PRINT_BACKLOG,
	.index = -1,
};

/* Serial console. */
static unsigned long early_serial_base = 0x3f8;

#define XMTRDY 0x20
#define DLAB 0x80
#define TXR 0 /* transmit holding register */
#define RXR 0 /* receive register */
#define IER 1 /* interrupt enable */
#define IIR 2 /* interrupt identification */
#define FCR 2 /* FIFO control */
#define LCR 3 /* line control */
#define MCR 4 /* modem control */
#define LSR 5 /* line status */
#define MSR 6 /* modem status */
#define DLL 0 /* divisor latch low */
#define DLH 1 /* divisor latch high */

#define DEFAULT_BAUD 9600

/* Speeds above the UART's 115200 base would give divisor 0: use the fastest. */
static unsigned int baud_divisor(unsigned long baud)
{
	unsigned long divisor = 115200 / baud;

	return divisor ? (unsigned int)divisor : 1;
}

static unsigned int io_serial_in(unsigned long addr, int offset)
{
	return inb((u16)(addr + offset));
}

static void io_serial_out(unsigned long addr, int offset, int value)
{
	outb((u8)value, (u16)(addr + offset));
}

static unsigned int mem32_serial_in(unsigned long addr, int offset)
{
	return readl((volatile void *)(addr + ((unsigned long)offset << 2)));
}

static void mem32_serial_out(unsigned long addr, int offset, int value)
{
	writel((u32)value, (volatile void *)(addr + ((unsigned long)offset << 2)));
}

static unsigned int (*serial_in)(unsigned long addr, int offset) = io_serial_in;
static void (*serial_out)(unsigned long addr, int offset, int value) = io_serial_out;

static int early_serial_putc(unsigned char ch)
{
	unsigned int timeout = 0xffff;

	while ((serial_in(early_serial_base, LSR) & XMTRDY) == 0 && --timeout)
		__builtin_ia32_pause();
	serial_out(early_serial_base, TXR, ch);
	return timeout ? 0 : -1;
}

static void early_serial_write(struct console *con, const char *s, unsigned int n)
{
	while (*s && n-- > 0) {
		if (*s == '\n')
			early_serial_putc('\r');
		early_serial_putc(*s);
		s++;
	}
}

static struct console early_serial_console = {
	.name = "earlyser",
	.write = early_serial_write,
	.flags = CONSOLE_PRINT_BACKLOG,
	.index = -1,
};

static void early_serial_hw_init(unsigned int divisor)
{
	unsigned char c;

	serial_out(early_serial_base, LCR, 0x3); /* 8n1 */
	serial_out(early_serial_base, IER, 0);	 /* no interrupt */
	serial_out(early_serial_base, FCR, 0);	 /* no fifo */
	serial_out(early_serial_base, MCR, 0x3); /* DTR + RTS */

	c = (unsigned char)serial_in(early_serial_base, LCR);
	serial_out(early_serial_base, LCR, c | DLAB);
	serial_out(early_serial_base, DLL, divisor & 0xff);
	serial_out(early_serial_base, DLH, (divisor >> 8) & 0xff);
	serial_out(early_serial_base, LCR, c & ~DLAB);
}

static const unsigned long bases[] = { 0x3f8, 0x2f8 };

static void early_serial_init(char *s)
{
	unsigned long baud = DEFAULT_BAUD;
	char *e;

	if (*s == ',')
		++s;

	if (*s) {
		unsigned int port;

		if (!strncmp(s, "0x", 2)) {
			early_serial_base = simple_strtoul(s, &e, 16);
		} else {
			if (!strncmp(s, "ttyS", 4))
				s += 4;
			port = (unsigned int)simple_strtoul(s, &e, 10);
			if (port > 1 || s == e)
				port = 0;
			early_serial_base = bases[port];
		}
		while (*s && *s != ',')
			s++;
		if (*s == ',')
			s++;
	}

	if (*s) {
		baud = simple_strtoull(s, &e, 0);
		if (baud == 0 || s == e)
			baud = DEFAULT_BAUD;
	}

	serial_in = io_serial_in;
	serial_out = io_serial_out;
	early_serial_hw_init(baud_divisor(baud));
}

/*
 * A 16550 on a PCI card: "pciserial[,force],bus:slot.func[,baud|nocfg]",
 * numbers in hexadecimal.
 */
static void early_pci_serial_init(char *s)
{
	unsigned long baud = DEFAULT_BAUD;
	u8 bus, slot, func;
	u32 classcode, bar0;
	u16 cmdreg;
	char *e;
	int force = 0;

	if (*s == ',')
		++s;
	if (*s == 0)
		return;

	if (!strncmp(s, "force,", 6)) {
		force = 1;
		s += 6;
	}

	bus = (u8)simple_strtoul(s, &e, 16);
	s = e;
	if (*s != ':')
		return;
	++s;
	slot = (u8)simple_strtoul(s, &e, 16);
	s = e;
	if (*s != '.')
		return;
	++s;
	func = (u8)simple_strtoul(s, &e, 16);
	s = e;

	if (*s == ',')
		s++;

	cmdreg = (u16)read_pci_config(bus, slot, func, 0x04);
	classcode = read_pci_config(bus, slot, func, 0x08);
	bar0 = read_pci_config(bus, slot, func, 0x10);

	if (((classcode >> 16 != 0x0703) && (classcode >> 16 != 0x0700)) ||
	    (((classcode >> 8) & 0xff) != 0x02)) {
		if (!force)
			return;
	}

	if (bar0 & 0x01) {
		serial_in = io_serial_in;
		serial_out = io_serial_out;
		early_serial_base = bar0 & 0xfffffffc;
		write_pci_config(bus, slot, func, 0x04, cmdreg | 0x1);
	} else {
		serial_in = mem32_serial_in;
		serial_out = mem32_serial_out;
		early_serial_base = (unsigned long)early_ioremap(bar0 & 0xfffffff0, 0x10);
		write_pci_config(bus, slot, func, 0x04, cmdreg | 0x2);
	}

	if (*s) {
		if (!strncmp(s, "nocfg", 5))
			return;
		if (kstrtoul(s, 0, &baud) < 0 || baud == 0)
			baud = DEFAULT_BAUD;
	}

	early_serial_hw_init(baud_divisor(baud));
}

static void early_console_register(struct console *con, int keep_early)
{
	if (con->index != -1) {
		printk(KERN_CRIT "ERROR: earlyprintk= %s already used\n", con->name);
		return;
	}
	early_console = con;
	if (keep_early)
		early_console->flags &= ~CONSOLE_BOOT;
	else
		early_console->flags |= CONSOLE_BOOT;
	register_console(early_console);
}

int setup_early_printk(char *buf)
{
	int keep;

	if (!buf)
		return 0;

	if (early_console)
		return 0;

	keep = (strstr(buf, "keep") != NULL);

	while (*buf != '\0') {
		if (!strncmp(buf, "serial", 6)) {
			buf += 6;
			early_serial_init(buf);
			early_console_register(&early_serial_console, keep);
			if (!strncmp(buf, ",ttyS", 5))
				buf += 5;
		}
		if (!strncmp(buf, "ttyS", 4)) {
			early_serial_init(buf + 4);
			early_console_register(&early_serial_console, keep);
		}
		if (!strncmp(buf, "pciserial", 9)) {
			early_pci_serial_init(buf + 9);
			early_console_register(&early_serial_console, keep);
			buf += 9;
		}
		if (!strncmp(buf, "vga", 3) && boot_params.screen_info.orig_video_isVGA == 1) {
			max_xpos = boot_params.screen_info.orig_video_cols;
			max_ypos = boot_params.screen_info.orig_video_lines;
			current_ypos = boot_params.screen_info.orig_y;
			early_console_register(&early_vga_console, keep);
		}
		buf++;
	}
	return 0;
}

early_param("earlyprintk", setup_early_printk);
