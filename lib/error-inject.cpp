/*
 * The error-injection list: the address ranges of the functions marked as
 * safe places to force an error return, with the kind of error each
 * returns. The range of a mark runs from its address over its symbol's
 * whole size. All access is under ei_mutex; look-ups may sleep.
 */
#include <vatok/init.h>
#include <vatok/error-injection.h>
#include <vatok/kallsyms.h>
#include <vatok/list.h>
#include <vatok/module.h>
#include <vatok/mutex.h>
#include <vatok/notifier.h>
#include <vatok/printk.h>
#include <vatok/slab.h>

#ifdef VATOK_HOST
/* A host program has marks only when a test places some. */
extern struct error_injection_entry __start_error_injection_whitelist[] __attribute__((weak));
extern struct error_injection_entry __stop_error_injection_whitelist[] __attribute__((weak));
#endif

struct ei_entry {
	struct list_head list;
	unsigned long start_addr;
	unsigned long end_addr;
	int etype;
	void *priv;	/* the module that contributed it, NULL for the image */
};

static LIST_HEAD(error_injection_list);
static DEFINE_MUTEX(ei_mutex);

bool within_error_injection_list(unsigned long addr)
{
	struct ei_entry *ent;
	mutex_guard g(&ei_mutex);

	list_for_each_entry(ent, &error_injection_list, list) {
		if (addr >= ent->start_addr && addr < ent->end_addr)
			return true;
	}
	return false;
}

int get_injectable_error_type(unsigned long addr)
{
	struct ei_entry *ent;
	mutex_guard g(&ei_mutex);

	list_for_each_entry(ent, &error_injection_list, list) {
		if (addr >= ent->start_addr && addr < ent->end_addr)
			return ent->etype;
	}
	return EI_ETYPE_NONE;
}

/*
 * Registers a run of marks, in order. A mark without a known symbol is
 * reported and skipped; an allocation failure ends the run.
 */
static void populate_error_injection_list(struct error_injection_entry *start,
					  struct error_injection_entry *end, void *priv)
{
	struct error_injection_entry *iter;
	struct ei_entry *ent;
	unsigned long entry, offset = 0, size = 0;
	mutex_guard g(&ei_mutex);

	for (iter = start; iter < end; iter++) {
		entry = iter->addr;

		if (!kernel_text_address(entry) || !kallsyms_lookup_size_offset(entry, &size, &offset)) {
			pr_err("Failed to find error inject entry at %p\n", (void *)entry);
			continue;
		}

		ent = static_cast<struct ei_entry *>(kmalloc(sizeof(*ent), GFP_KERNEL));
		if (!ent)
			break;
		ent->start_addr = entry;
		ent->end_addr = entry + size;
		ent->etype = iter->etype;
		ent->priv = priv;
		INIT_LIST_HEAD(&ent->list);
		list_add_tail(&ent->list, &error_injection_list);
	}
}

const char *error_type_string(int etype)
{
	switch (etype) {
	case EI_ETYPE_NULL:
		return "NULL";
	case EI_ETYPE_ERRNO:
		return "ERRNO";
	case EI_ETYPE_ERRNO_NULL:
		return "ERRNO_NULL";
	case EI_ETYPE_TRUE:
		return "TRUE";
	default:
		return "(unknown)";
	}
}

static void module_load_ei_list(struct module *mod)
{
	if (!mod->num_ei_funcs)
		return;

	populate_error_injection_list(mod->ei_funcs, mod->ei_funcs + mod->num_ei_funcs, mod);
}

/* Exactly the module's elements go; the image's stay. */
static void module_unload_ei_list(struct module *mod)
{
	struct ei_entry *ent, *n;

	if (!mod->num_ei_funcs)
		return;

	mutex_guard g(&ei_mutex);
	list_for_each_entry_safe(ent, n, &error_injection_list, list) {
		if (ent->priv == mod) {
			list_del_init(&ent->list);
			kfree(ent);
		}
	}
}

/* Module coming or going: its marks join or leave the list. */
static int ei_module_callback(struct notifier_block *nb, unsigned long val, void *data)
{
	struct module *mod = static_cast<struct module *>(data);

	if (val == MODULE_STATE_COMING)
		module_load_ei_list(mod);
	else if (val == MODULE_STATE_GOING)
		module_unload_ei_list(mod);

	return NOTIFY_DONE;
}

static struct notifier_block ei_module_nb = {
	.notifier_call = ei_module_callback,
	.priority = 0
};

/*
 * Late initcall: the image's marks, then the module notifier. The debugfs
 * "list" file comes once debugfs and seq_file exist.
 */
int init_error_injection(void)
{
	populate_error_injection_list(__start_error_injection_whitelist, __stop_error_injection_whitelist, nullptr);
	register_module_notifier(&ei_module_nb);
	return 0;
}
late_initcall(init_error_injection);
