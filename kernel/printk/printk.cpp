/*
 * Kernel messages until the log buffer exists: each message is formatted
 * and written straight to every enabled console, the level prefix
 * stripped. The ring buffer, /dev/kmsg and the log levels' console filter
 * replace this path when the log subsystem arrives.
 */
#include <vatok/console.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

static char printk_buf[1024];

/*
 * Messages printed before any console exists (the banner, for one) are
 * kept here and replayed to the first console that asks for the buffer.
 */
static char early_backlog[4096];
static unsigned int early_backlog_len;

static void write_consoles(const char *text, unsigned int len)
{
	bool written = false;

	for (struct console *con = console_drivers; con; con = con->next) {
		if ((con->flags & CON_ENABLED) && con->write) {
			con->write(con, text, len);
			written = true;
		}
	}
	if (!written && len <= sizeof(early_backlog) - early_backlog_len) {
		memcpy(early_backlog + early_backlog_len, text, len);
		early_backlog_len += len;
	}
}

void console_replay_early_backlog(struct console *con)
{
	if (early_backlog_len && con->write)
		con->write(con, early_backlog, early_backlog_len);
	early_backlog_len = 0;
}

int vprintk(const char *fmt, va_list args)
{
	int len = vscnprintf(printk_buf, sizeof(printk_buf), fmt, args);
	const char *text = printk_buf;

	if (len >= 2 && text[0] == KERN_SOH_ASCII && text[1]) {
		text += 2;
		len -= 2;
	}
	write_consoles(text, len);
	return len;
}

int _printk(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk(fmt, args);
	va_end(args);
	return r;
}

int _printk_deferred(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk(fmt, args);
	va_end(args);
	return r;
}

void __warn_printk(const char *fmt, ...)
{
	va_list args;

	printk(KERN_WARNING "------------[ cut here ]------------\n");
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

/* Straight to the early console, for reports that may come before any real console. */
void early_printk(const char *fmt, ...)
{
	char buf[512];
	va_list args;
	int n;

	if (!early_console)
		return;
	va_start(args, fmt);
	n = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	early_console->write(early_console, buf, n);
}

/* Nothing to unblank or wake while messages go straight to the consoles. */
void console_unblank(void)
{
}

void console_verbose(void)
{
}

void wake_up_klogd(void)
{
}
