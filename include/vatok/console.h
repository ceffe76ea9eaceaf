/* Console records: the sinks that kernel messages are written to. */
#ifndef _VATOK_CONSOLE_H
#define _VATOK_CONSOLE_H

#include <vatok/types.h>

#define CON_PRINTBUFFER (1)
#define CON_CONSDEV (2)
#define CON_ENABLED (4)
#define CON_BOOT (8)
#define CON_ANYTIME (16)

struct console {
	char name[16];
	void (*write)(struct console *con, const char *s, unsigned int count);
	int (*setup)(struct console *con, char *options);
	short flags;
	short index;
	int cflag;
	void *data;
	struct console *next;
};

extern struct console *early_console;
extern struct console *console_drivers;

void register_console(struct console *con);
int unregister_console(struct console *con);

#endif
