/*
 * Consoles: the sinks the kernel log is printed on. A driver fills a
 * struct console and registers it; the log prints every stored record to
 * every enabled console, in order, each console keeping its own place.
 */
#ifndef _VATOK_CONSOLE_H
#define _VATOK_CONSOLE_H

#include <vatok/types.h>

/* Console flags. */
#define CONSOLE_PRINT_BACKLOG 1 /* on registration, print the log not yet read by syslog readers */
#define CONSOLE_PREFERRED 2     /* the preferred console (behind /dev/console): the list head */
#define CONSOLE_ENABLED 4       /* receives output */
#define CONSOLE_BOOT 8          /* a boot console, replaced when a real one registers */
#define CONSOLE_ANY_CPU 16      /* may be called on a processor that is not yet online */
#define CONSOLE_BRAILLE 32      /* registered but never given log output */
#define CONSOLE_EXTENDED 64     /* receives the extended record format */

/* console_flush_on_panic modes. */
#define CONSOLE_FLUSH_PENDING 0
#define CONSOLE_REPLAY_ALL 1

struct tty_driver;

struct console {
	char name[16];
	/* Print len bytes: with interrupts off, without sleeping. */
	void (*write)(struct console *con, const char *text, unsigned int len);
	int (*read)(struct console *con, char *buf, unsigned int len);
	struct tty_driver *(*device)(struct console *con, int *index);
	void (*unblank)(void);
	int (*setup)(struct console *con, char *options);
	int (*exit)(struct console *con);
	int (*match)(struct console *con, char *name, int idx, char *options);
	short flags;
	short index;
	int cflag;
	unsigned int ispeed;
	unsigned int ospeed;
	u64 seq;               /* the next record this console prints */
	unsigned long dropped; /* records lost before this console printed them, not yet reported */
	void *data;
	struct console *next;
};

/* One "console=" option or platform default. */
struct console_cmdline {
	char name[16];
	int index;
	bool user_specified;
	char *options;
};

#define MAX_CMDLINECONSOLES 8

extern struct console *early_console;
extern struct console *console_drivers;
extern int console_set_on_cmdline;
extern bool console_suspend_enabled;

void register_console(struct console *newcon);
int unregister_console(struct console *con);
int add_preferred_console(const char *name, int idx, char *options);

void console_lock(void);
int console_trylock(void);
void console_unlock(void);
int is_console_locked(void);
void console_conditional_schedule(void);

void console_stop(struct console *con);
void console_start(struct console *con);
void suspend_console(void);
void resume_console(void);
void console_unblank(void);
void console_flush_on_panic(int mode);
struct tty_driver *console_device(int *index);
void console_init(void);

#endif
