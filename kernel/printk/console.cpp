/*
 * The console list. Boot consoles (flagged CON_BOOT) serve until the first
 * real console registers and are dropped then; consoles without the flag
 * stay.
 */
#include <vatok/console.h>
#include <vatok/kernel.h>

struct console *early_console;
struct console *console_drivers;

void console_replay_early_backlog(struct console *con);

static void unregister_boot_consoles(void)
{
	struct console **pp = &console_drivers;

	while (*pp) {
		if ((*pp)->flags & CON_BOOT) {
			struct console *dead = *pp;

			*pp = dead->next;
			dead->flags &= ~CON_ENABLED;
			dead->next = nullptr;
			if (early_console == dead)
				early_console = nullptr;
		} else {
			pp = &(*pp)->next;
		}
	}
}

void register_console(struct console *con)
{
	for (struct console *c = console_drivers; c; c = c->next)
		if (c == con)
			return;

	if (!(con->flags & CON_BOOT))
		unregister_boot_consoles();

	if (con->index < 0)
		con->index = 0;
	con->flags |= CON_ENABLED;
	con->next = console_drivers;
	console_drivers = con;
	if (con->flags & CON_PRINTBUFFER)
		console_replay_early_backlog(con);
}

int unregister_console(struct console *con)
{
	for (struct console **pp = &console_drivers; *pp; pp = &(*pp)->next) {
		if (*pp == con) {
			*pp = con->next;
			con->next = nullptr;
			con->flags &= ~CON_ENABLED;
			return 0;
		}
	}
	return -1;
}
