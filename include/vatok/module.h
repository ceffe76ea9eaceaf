/*
 * What library code sees of a loaded module: the record's tables that the
 * library walks, and the module notifier. The loader owns the record and
 * fills the rest of it.
 */
#ifndef _VATOK_MODULE_H
#define _VATOK_MODULE_H

#include <vatok/compiler.h>
#include <vatok/types.h>

struct bug_entry;
struct error_injection_entry;
struct exception_table_entry;
struct notifier_block;

enum module_state {
	MODULE_STATE_LIVE,	/* Normal state. */
	MODULE_STATE_COMING,	/* Full formed, running module_init. */
	MODULE_STATE_GOING,	/* Going away. */
	MODULE_STATE_UNFORMED,	/* Still setting it up. */
};

struct module {
	enum module_state state;
	/* The module's error-injection marks. */
	struct error_injection_entry *ei_funcs;
	unsigned int num_ei_funcs;
	/* The module's exception table, sorted, and its start-up text. */
	struct exception_table_entry *extable;
	unsigned int num_exentries;
	void *init_text;
	unsigned int init_text_size;
};

/* Registers for module state changes; the data of each call is the module record. */
int register_module_notifier(struct notifier_block *nb);
int unregister_module_notifier(struct notifier_block *nb);

/* Takes a reference unless the module is going away; a null module (built-in code) always succeeds. */
bool try_module_get(struct module *module);
/* Drops a reference taken by try_module_get; null is ignored. */
void module_put(struct module *module);
/* Asks user space to load the named module, waiting for it when wait is set; 0 or an error. */
__printf(2, 3) int __request_module(bool wait, const char *fmt, ...);

#endif
