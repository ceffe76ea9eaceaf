/*
 * The interpreter's entry points: start-up and teardown, the table list
 * (the FADT with its 32/64-bit block addresses reconciled, the FACS, the
 * DSDT and SSDTs), loading definition blocks, evaluation, namespace walks,
 * attached data and notify and address-space handlers. Evaluation and
 * namespace changes are serialised by one lock; callbacks run without it.
 */
#include "internal.h"

#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "ACPI: " fmt

using namespace acpica;

struct acpi_table_fadt acpi_gbl_FADT;
bool acpi_gbl_reduced_hardware;
u8 acpi_gbl_integer_bit_width = 64;
bool acpi_gbl_enable_interpreter_slack;
bool acpi_gbl_copy_dsdt_locally;
bool acpi_gbl_auto_serialize_methods = true;
bool acpi_gbl_disable_auto_repair;
bool acpi_gbl_disable_ssdt_table_install;
bool acpi_gbl_create_osi_method = true;
bool acpi_gbl_enable_table_validation;
bool acpi_gbl_use32_bit_fadt_addresses;
u32 acpi_gbl_osi_data;
u32 acpi_gbl_aml_op_budget = 1000000;
void *acpi_gbl_xgpe0_block_logical_address;
void *acpi_gbl_xgpe1_block_logical_address;

namespace acpica {

#define MAX_TABLES 64

struct table {
	char signature[4];
	acpi_physical_address address;
	struct acpi_table_header *pointer; /* mapped, or our own copy */
	u32 length;
	bool owned;  /* pointer is a copy we free */
	bool mapped; /* pointer is a mapping we unmap */
	bool loaded;
};

static struct table tables[MAX_TABLES];
static u32 table_count;
static acpi_table_handler table_handler;
static void *table_handler_ctx;
static bool subsystem_ready;

static u8 checksum(const void *p, u32 len)
{
	u8 s = 0;

	for (u32 i = 0; i < len; i++)
		s = (u8)(s + ((const u8 *)p)[i]);
	return s;
}

static acpi_status add_table(acpi_physical_address address, struct acpi_table_header *t, bool owned, bool mapped,
			     u32 *index)
{
	if (table_count >= MAX_TABLES)
		return AE_LIMIT;
	struct table *d = &tables[table_count];

	memcpy(d->signature, t->signature, 4);
	d->address = address;
	d->pointer = t;
	d->length = t->length;
	d->owned = owned;
	d->mapped = mapped;
	d->loaded = false;
	if (index)
		*index = table_count;
	table_count++;
	return AE_OK;
}

static struct acpi_table_header *map_table(acpi_physical_address address)
{
	struct acpi_table_header *h;
	u32 len;

	if (!address)
		return nullptr;
	h = (struct acpi_table_header *)acpi_os_map_memory(address, sizeof(*h));
	if (!h)
		return nullptr;
	len = h->length;
	acpi_os_unmap_memory(h, sizeof(*h));
	if (len < sizeof(*h) || len > (16u << 20))
		return nullptr;
	return (struct acpi_table_header *)acpi_os_map_memory(address, len);
}

/* A 32-bit block address with its length as a generic address in I/O space. */
static void gas_from_legacy(struct acpi_generic_address *g, u32 address, u8 length, const char *name)
{
	if (!address)
		return;
	if (g->address && g->address != address && !acpi_gbl_use32_bit_fadt_addresses) {
		pr_warn("32/64X address mismatch in FADT/%s: 0x%08X/0x%016llX, using 64-bit\n", name, address,
			(unsigned long long)g->address);
		return;
	}
	if (g->address && g->address != address)
		pr_warn("32/64X address mismatch in FADT/%s: 0x%08X/0x%016llX, using 32-bit\n", name, address,
			(unsigned long long)g->address);
	g->space_id = ACPI_ADR_SPACE_SYSTEM_IO;
	g->address = address;
	g->bit_width = (u8)(length * 8);
	g->bit_offset = 0;
	g->access_width = 0;
}

void parse_fadt(const struct acpi_table_header *t)
{
	u32 len = min(t->length, (u32)sizeof(acpi_gbl_FADT));

	memset(&acpi_gbl_FADT, 0, sizeof(acpi_gbl_FADT));
	memcpy(&acpi_gbl_FADT, t, len);
	acpi_gbl_FADT.header.length = sizeof(acpi_gbl_FADT);
	struct acpi_table_fadt *f = &acpi_gbl_FADT;

	/* Fields past the firmware's table length read as zero; reconcile the block addresses. */
	gas_from_legacy(&f->xpm1a_event_block, f->pm1a_event_block, f->pm1_event_length, "Pm1aEventBlock");
	gas_from_legacy(&f->xpm1b_event_block, f->pm1b_event_block, f->pm1_event_length, "Pm1bEventBlock");
	gas_from_legacy(&f->xpm1a_control_block, f->pm1a_control_block, f->pm1_control_length, "Pm1aControlBlock");
	gas_from_legacy(&f->xpm1b_control_block, f->pm1b_control_block, f->pm1_control_length, "Pm1bControlBlock");
	gas_from_legacy(&f->xpm2_control_block, f->pm2_control_block, f->pm2_control_length, "Pm2ControlBlock");
	gas_from_legacy(&f->xpm_timer_block, f->pm_timer_block, f->pm_timer_length, "PmTimerBlock");
	gas_from_legacy(&f->xgpe0_block, f->gpe0_block, f->gpe0_block_length, "Gpe0Block");
	gas_from_legacy(&f->xgpe1_block, f->gpe1_block, f->gpe1_block_length, "Gpe1Block");
	if (!f->Xdsdt || acpi_gbl_use32_bit_fadt_addresses)
		f->Xdsdt = f->dsdt ? f->dsdt : f->Xdsdt;
	if (!f->Xfacs || acpi_gbl_use32_bit_fadt_addresses)
		f->Xfacs = f->facs ? f->facs : f->Xfacs;
	acpi_gbl_reduced_hardware = t->revision >= 5 && (f->flags & ACPI_FADT_HW_REDUCED_FLAG);
}

static acpi_status load_one(u32 index)
{
	struct table *d = &tables[index];
	const struct acpi_table_header *t = d->pointer;

	if (d->loaded)
		return AE_ALREADY_EXISTS;
	if (t->length < sizeof(*t))
		return AE_BAD_DATA;
	if (!memcmp(d->signature, "DSDT", 4))
		acpi_gbl_integer_bit_width = t->revision < 2 ? 32 : 64;
	d->loaded = true;
	pr_debug("loading %.4s (%u bytes)\n", d->signature, t->length);
	return exec_definition_block((const u8 *)(t + 1), t->length - (u32)sizeof(*t), (u8)index, ns_root);
}

static void notify_table(u32 index)
{
	if (table_handler)
		(void)table_handler(ACPI_TABLE_EVENT_LOAD, tables[index].pointer, table_handler_ctx);
}

void tables_teardown(void)
{
	for (u32 i = 0; i < table_count; i++) {
		if (tables[i].owned)
			kfree(tables[i].pointer);
		else if (tables[i].mapped)
			acpi_os_unmap_memory(tables[i].pointer, tables[i].length);
	}
	memset(tables, 0, sizeof(tables));
	table_count = 0;
}

/* Notify dispatch: handlers run later, on the notification queue. */
struct notify_work {
	acpi_notify_handler handler;
	struct node *node;
	u32 value;
	void *ctx;
};

static void notify_run(void *p)
{
	struct notify_work *w = (struct notify_work *)p;

	w->handler(w->node, w->value, w->ctx);
	kfree(w);
}

static acpi_notify_handler root_notify[2];
static void *root_notify_ctx[2];

void notify_dispatch(struct node *n, u32 value)
{
	int kind = value <= 0x7F ? 0 : 1;
	acpi_notify_handler hs[2] = { n->notify[kind], n == ns_root ? nullptr : root_notify[kind] };
	void *cs[2] = { n->notify_ctx[kind], root_notify_ctx[kind] };

	for (int i = 0; i < 2; i++) {
		if (!hs[i])
			continue;
		struct notify_work *w = (struct notify_work *)kzalloc(sizeof(*w), GFP_ATOMIC);

		if (!w)
			return;
		w->handler = hs[i];
		w->node = n;
		w->value = value;
		w->ctx = cs[i];
		if (acpi_os_execute(OSL_NOTIFY_HANDLER, notify_run, w))
			kfree(w);
	}
}

static struct node *handle_node(acpi_handle h)
{
	return h ? (struct node *)h : ns_root;
}

} // namespace acpica

acpi_status acpi_initialize_subsystem(void)
{
	acpi_status s = acpi_os_initialize();

	if (s)
		return s;
	interp_lock();
	s = ns_init();
	if (!s)
		s = osi_init();
	if (!s)
		subsystem_ready = true;
	interp_unlock();
	return s;
}

/*
 * The boot list is taken over by acpi_load_tables; here the FADT is read
 * already, so that the SCI and the switch into ACPI mode know their
 * registers before the namespace is loaded.
 */
acpi_status acpi_reallocate_root_table(void)
{
	for (u32 i = 0; i < acpi_initial_table_count(); i++) {
		u64 address;
		u32 length;
		char sig[4];

		if (acpi_initial_table_info(i, &address, &length, sig) || memcmp(sig, "FACP", 4))
			continue;
		struct acpi_table_header *t = map_table(address);

		if (!t)
			return AE_NO_MEMORY;
		parse_fadt(t);
		acpi_os_unmap_memory(t, t->length);
		break;
	}
	return AE_OK;
}

acpi_status acpi_install_table_handler(acpi_table_handler handler, void *context)
{
	if (!handler)
		return AE_BAD_PARAMETER;
	if (table_handler)
		return AE_ALREADY_EXISTS;
	table_handler = handler;
	table_handler_ctx = context;
	return AE_OK;
}

/* Install a table from memory (copied) and load it when it is a definition block. */
acpi_status acpi_load_table(const struct acpi_table_header *table, u32 *index)
{
	u32 idx;

	if (!table || table->length < sizeof(*table))
		return AE_BAD_PARAMETER;
	if (!subsystem_ready)
		return AE_NO_NAMESPACE;
	struct acpi_table_header *copy = (struct acpi_table_header *)kmalloc(table->length, GFP_KERNEL);

	if (!copy)
		return AE_NO_MEMORY;
	memcpy(copy, table, table->length);
	interp_lock();
	acpi_status s = add_table(0, copy, true, false, &idx);

	if (s) {
		interp_unlock();
		kfree(copy);
		return s;
	}
	if (!memcmp(copy->signature, "FACP", 4))
		parse_fadt(copy);
	else if (!memcmp(copy->signature, "DSDT", 4) || !memcmp(copy->signature, "SSDT", 4))
		s = load_one(idx);
	interp_unlock();
	if (index)
		*index = idx;
	if (!s)
		notify_table(idx);
	return s;
}

acpi_status acpi_install_physical_table(acpi_physical_address address)
{
	struct acpi_table_header *t = map_table(address);
	u32 idx;

	if (!t)
		return AE_NO_MEMORY;
	if (checksum(t, t->length)) {
		pr_warn("%.4s at 0x%llx has a bad checksum, not installed\n", t->signature, (unsigned long long)address);
		acpi_os_unmap_memory(t, t->length);
		return AE_BAD_CHECKSUM;
	}
	interp_lock();
	acpi_status s = add_table(address, t, false, true, &idx);

	if (s)
		acpi_os_unmap_memory(t, t->length);
	else if (subsystem_ready && !memcmp(t->signature, "SSDT", 4) && tables[0].loaded)
		s = load_one(idx);
	interp_unlock();
	return s;
}

/*
 * Take over the boot table list, find the FADT, the DSDT and the FACS, then
 * load the DSDT and every SSDT in the order the root table lists them.
 */
acpi_status acpi_load_tables(void)
{
	u32 i, dsdt_index = ~0u;
	acpi_status s = AE_OK;

	if (!subsystem_ready)
		return AE_NO_NAMESPACE;
	for (i = 0; i < acpi_initial_table_count() && !s; i++) {
		u64 address;
		u32 length;
		char sig[4];

		if (acpi_initial_table_info(i, &address, &length, sig))
			continue;
		if (memcmp(sig, "FACP", 4) && memcmp(sig, "SSDT", 4))
			continue;
		struct acpi_table_header *t = map_table(address);

		if (!t)
			continue;
		s = add_table(address, t, false, true, nullptr);
		if (s)
			acpi_os_unmap_memory(t, t->length);
		if (!s && !memcmp(sig, "FACP", 4)) {
			parse_fadt(t);
			struct acpi_table_header *d = map_table(acpi_gbl_FADT.Xdsdt);

			if (!d || checksum(d, d->length)) {
				if (d && !acpi_gbl_enable_table_validation) {
					pr_warn("DSDT checksum is wrong, loading it anyway\n");
				} else {
					pr_err("no valid DSDT\n");
					if (d)
						acpi_os_unmap_memory(d, d->length);
					return AE_NO_ACPI_TABLES;
				}
			}
			if (acpi_gbl_copy_dsdt_locally) {
				struct acpi_table_header *c = (struct acpi_table_header *)kmalloc(d->length, GFP_KERNEL);

				if (c) {
					memcpy(c, d, d->length);
					acpi_os_unmap_memory(d, d->length);
					pr_info("Forced DSDT copy: length 0x%05X copied locally, original unmapped\n",
						c->length);
					s = add_table(acpi_gbl_FADT.Xdsdt, c, true, false, &dsdt_index);
				} else {
					s = add_table(acpi_gbl_FADT.Xdsdt, d, false, true, &dsdt_index);
				}
			} else {
				s = add_table(acpi_gbl_FADT.Xdsdt, d, false, true, &dsdt_index);
			}
			if (acpi_gbl_FADT.Xfacs) {
				struct acpi_table_header *facs =
					(struct acpi_table_header *)acpi_os_map_memory(acpi_gbl_FADT.Xfacs, 64);

				if (facs && !memcmp(facs->signature, "FACS", 4))
					(void)add_table(acpi_gbl_FADT.Xfacs, facs, false, true, nullptr);
				else if (facs)
					acpi_os_unmap_memory(facs, 64);
			}
		}
	}
	if (s)
		return s;
	if (dsdt_index == ~0u) {
		pr_err("no FADT, so no DSDT\n");
		return AE_NO_ACPI_TABLES;
	}
	interp_lock();
	s = load_one(dsdt_index);
	u32 loaded = 1;

	for (i = 0; i < table_count && !s; i++) {
		if (memcmp(tables[i].signature, "SSDT", 4) || tables[i].loaded)
			continue;
		if (acpi_gbl_disable_ssdt_table_install) {
			pr_info("%.4s not loaded: static SSDT installation disabled\n", tables[i].signature);
			continue;
		}
		if (checksum(tables[i].pointer, tables[i].length) && acpi_gbl_enable_table_validation)
			continue;
		if (!load_one(i))
			loaded++;
	}
	interp_unlock();
	if (!s)
		pr_info("%u ACPI AML tables successfully acquired and loaded\n", loaded);
	return s;
}

acpi_status acpi_enable_subsystem(u32 flags)
{
	if (!subsystem_ready)
		return AE_NO_NAMESPACE;
	if (!(flags & ACPI_NO_ACPI_ENABLE) && !acpi_gbl_reduced_hardware) {
		struct acpi_table_fadt *f = &acpi_gbl_FADT;
		u32 pm1 = 0;

		/* SCI_EN (bit 0 of PM1 control) says the platform is already in ACPI mode. */
		if (f->xpm1a_control_block.address && f->xpm1a_control_block.space_id == ACPI_ADR_SPACE_SYSTEM_IO)
			(void)acpi_os_read_port((unsigned long)f->xpm1a_control_block.address, &pm1, 16);
		if (pm1 & 1) {
			pr_info("ACPI mode already enabled\n");
		} else if (f->smi_command && f->acpi_enable) {
			(void)acpi_os_write_port(f->smi_command, f->acpi_enable, 8);
			for (int i = 0; i < 3000 && !(pm1 & 1); i++) {
				acpi_os_stall(100);
				(void)acpi_os_read_port((unsigned long)f->xpm1a_control_block.address, &pm1, 16);
			}
			if (!(pm1 & 1)) {
				pr_err("Hardware did not enter ACPI mode\n");
				return AE_ERROR;
			}
			pr_info("Enabled ACPI mode\n");
		}
	}
	return AE_OK;
}

static acpi_status run_ini(struct node *n, u32 depth)
{
	if (depth > max_ns_depth)
		return AE_OK;
	for (struct node *c = n->child; c; c = c->next) {
		if (c->type != ACPI_TYPE_DEVICE && c->type != ACPI_TYPE_PROCESSOR && c->type != ACPI_TYPE_THERMAL)
			continue;
		u64 sta = 0xF;
		struct node *m = ns_child(c, name_from("_STA"));
		struct obj *r = nullptr;

		if (m && !eval_node(m, nullptr, 0, &r)) {
			if (to_integer(r, &sta, false))
				sta = 0xF;
		}
		obj_put(r);
		r = nullptr;
		if (sta & 1) {
			m = ns_child(c, name_from("_INI"));
			if (m && !(c->flags & NODE_INI_DONE) && node_resolve(m) && node_resolve(m)->type == ACPI_TYPE_METHOD) {
				c->flags |= NODE_INI_DONE;
				acpi_status s = eval_node(m, nullptr, 0, &r);

				obj_put(r);
				if (s) {
					char path[64];

					ns_full_path(c, path, sizeof(path));
					pr_err("%s._INI failed: %s\n", path, acpi_format_exception(s));
				}
			}
		}
		/* Children of an absent device are initialised only when it still functions. */
		if (sta & 9)
			(void)run_ini(c, depth + 1);
	}
	return AE_OK;
}

acpi_status acpi_initialize_objects(u32 flags)
{
	if (!subsystem_ready)
		return AE_NO_NAMESPACE;
	if (flags & ACPI_NO_DEVICE_INIT)
		return AE_OK;
	interp_lock();
	struct node *sb = ns_child(ns_root, name_from("_SB_"));
	struct node *ini = sb ? ns_child(sb, name_from("_INI")) : nullptr;

	if (ini && node_resolve(ini) && node_resolve(ini)->type == ACPI_TYPE_METHOD) {
		struct obj *r = nullptr;

		(void)eval_node(ini, nullptr, 0, &r);
		obj_put(r);
	}
	if (sb)
		(void)run_ini(sb, 0);
	interp_unlock();
	return AE_OK;
}

acpi_status acpi_terminate(void)
{
	interp_lock();
	ns_teardown();
	tables_teardown();
	osi_teardown();
	memset(root_notify, 0, sizeof(root_notify));
	subsystem_ready = false;
	acpi_gbl_integer_bit_width = 64;
	interp_unlock();
	table_handler = nullptr;
	return acpi_os_terminate();
}

acpi_status acpi_get_table(const char *signature, u32 instance, struct acpi_table_header **out_table)
{
	u32 seen = 0;

	if (!signature || !out_table)
		return AE_BAD_PARAMETER;
	if (!instance)
		instance = 1;
	for (u32 i = 0; i < table_count; i++) {
		if (memcmp(tables[i].signature, signature, 4))
			continue;
		if (++seen == instance) {
			*out_table = tables[i].pointer;
			return AE_OK;
		}
	}
	return AE_NOT_FOUND;
}

void acpi_put_table(struct acpi_table_header *table)
{
	(void)table;
}

acpi_handle acpi_root_handle(void)
{
	return ns_root;
}

acpi_status acpi_get_handle(acpi_handle parent, const char *pathname, acpi_handle *ret_handle)
{
	struct node *n;

	if (!pathname || !ret_handle)
		return AE_BAD_PARAMETER;
	if (!ns_root)
		return AE_NO_NAMESPACE;
	if (!parent && pathname[0] != '\\')
		return AE_BAD_PARAMETER;
	interp_lock();
	acpi_status s = ns_lookup_path(handle_node(parent), pathname, &n);

	interp_unlock();
	if (!s)
		*ret_handle = n;
	return s;
}

acpi_status acpi_get_name(acpi_handle handle, u32 name_type, struct acpi_buffer *ret_path)
{
	struct node *n = handle_node(handle);
	char tmp[256];
	u32 len;

	if (!ret_path || !n)
		return AE_BAD_PARAMETER;
	if (name_type == ACPI_SINGLE_NAME) {
		memcpy(tmp, &n->name, 4);
		tmp[4] = 0;
		len = 4;
		if (n == ns_root)
			strcpy(tmp, "\\"), len = 1;
	} else {
		len = ns_full_path(n, tmp, sizeof(tmp));
		if (len >= sizeof(tmp))
			return AE_LIMIT;
	}
	if (ret_path->length == ACPI_ALLOCATE_BUFFER) {
		ret_path->pointer = kmalloc(len + 1, GFP_KERNEL);
		if (!ret_path->pointer)
			return AE_NO_MEMORY;
	} else if (ret_path->length < len + 1 || !ret_path->pointer) {
		ret_path->length = len + 1;
		return AE_BUFFER_OVERFLOW;
	}
	memcpy(ret_path->pointer, tmp, len + 1);
	ret_path->length = len + 1;
	return AE_OK;
}

acpi_status acpi_get_type(acpi_handle handle, acpi_object_type *ret_type)
{
	struct node *n = node_resolve(handle_node(handle));

	if (!n || !ret_type)
		return AE_BAD_PARAMETER;
	*ret_type = n->type;
	return AE_OK;
}

acpi_status acpi_get_parent(acpi_handle handle, acpi_handle *ret_handle)
{
	struct node *n = (struct node *)handle;

	if (!n || !ret_handle)
		return AE_BAD_PARAMETER;
	if (!n->parent)
		return AE_NULL_ENTRY;
	*ret_handle = n->parent;
	return AE_OK;
}

acpi_status acpi_get_next_object(acpi_object_type type, acpi_handle parent, acpi_handle child,
				 acpi_handle *ret_handle)
{
	struct node *c = child ? ((struct node *)child)->next : handle_node(parent)->child;

	for (; c; c = c->next) {
		if (type == ACPI_TYPE_ANY || c->type == type) {
			if (ret_handle)
				*ret_handle = c;
			return AE_OK;
		}
	}
	return AE_NOT_FOUND;
}

static acpi_status walk(struct node *n, acpi_object_type type, u32 level, u32 max_depth, acpi_walk_callback down,
			acpi_walk_callback up, void *context, void **ret)
{
	for (struct node *c = n->child; c; c = c->next) {
		acpi_status s = AE_OK;
		bool match = type == ACPI_TYPE_ANY || c->type == type;

		if (match && down) {
			s = down(c, level, context, ret);
			if (s == AE_CTRL_TERMINATE)
				return AE_CTRL_TERMINATE;
			if (s && s != AE_CTRL_DEPTH)
				return s;
		}
		/* A method's children exist only while it runs: never walked. */
		if (s != AE_CTRL_DEPTH && level < max_depth && c->type != ACPI_TYPE_METHOD) {
			s = walk(c, type, level + 1, max_depth, down, up, context, ret);
			if (s == AE_CTRL_TERMINATE)
				return s;
			if (s)
				return s;
		}
		if (match && up) {
			s = up(c, level, context, ret);
			if (s == AE_CTRL_TERMINATE)
				return s;
		}
	}
	return AE_OK;
}

acpi_status acpi_walk_namespace(acpi_object_type type, acpi_handle start_object, u32 max_depth,
				acpi_walk_callback descending_callback, acpi_walk_callback ascending_callback,
				void *context, void **return_value)
{
	if (!ns_root || !max_depth || (!descending_callback && !ascending_callback))
		return AE_BAD_PARAMETER;
	acpi_status s = walk(handle_node(start_object), type, 1, max_depth, descending_callback, ascending_callback,
			     context, return_value);

	return s == AE_CTRL_TERMINATE ? AE_OK : s;
}

static bool id_matches(struct node *dev, const char *hid)
{
	static const char *const names[] = { "_HID", "_CID" };

	for (auto *nm : names) {
		struct node *m = ns_child(dev, name_from(nm));
		struct obj *r = nullptr;

		if (!m || eval_node(m, nullptr, 0, &r))
			continue;
		bool hit = false;
		u32 count = r->kind == OBJ_PACKAGE ? r->pkg.count : 1;

		for (u32 i = 0; i < count && !hit; i++) {
			struct obj *e = r->kind == OBJ_PACKAGE ? r->pkg.elems[i] : r;
			char id[9];

			if (!e)
				continue;
			if (e->kind == OBJ_INTEGER) {
				acpi_eisa_id_to_string(id, (u32)e->integer);
				hit = !strcmp(id, hid);
			} else if (e->kind == OBJ_STRING) {
				hit = !strcmp(e->str.ptr, hid);
			}
		}
		obj_put(r);
		if (hit)
			return true;
	}
	return false;
}

struct devices_ctx {
	const char *hid;
	acpi_walk_callback fn;
	void *context;
};

static acpi_status devices_cb(acpi_handle h, u32 level, void *context, void **ret)
{
	struct devices_ctx *c = (struct devices_ctx *)context;
	struct node *n = (struct node *)h;
	struct obj *r = nullptr;
	u64 sta = 0xF;

	interp_lock();
	bool match = !c->hid || id_matches(n, c->hid);
	struct node *m = match ? ns_child(n, name_from("_STA")) : nullptr;

	if (m && !eval_node(m, nullptr, 0, &r) && to_integer(r, &sta, false))
		sta = 0xF;
	obj_put(r);
	interp_unlock();
	if (!match)
		return AE_OK;
	/* Absent devices are skipped, and so are their children unless the device functions. */
	if (!(sta & 1))
		return sta & 8 ? AE_OK : AE_CTRL_DEPTH;
	return c->fn(h, level, c->context, ret);
}

acpi_status acpi_get_devices(const char *hid, acpi_walk_callback user_function, void *context, void **return_value)
{
	struct devices_ctx c = { hid, user_function, context };

	if (!user_function)
		return AE_BAD_PARAMETER;
	return acpi_walk_namespace(ACPI_TYPE_DEVICE, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, devices_cb, nullptr, &c,
				   return_value);
}

acpi_status acpi_evaluate_object(acpi_handle handle, const char *pathname, struct acpi_object_list *params,
				 struct acpi_buffer *return_buffer)
{
	struct node *n = handle_node(handle);
	struct obj *args[7] = {};
	struct obj *ret = nullptr;
	u32 argc = 0;
	acpi_status s = AE_OK;

	if (!ns_root)
		return AE_NO_NAMESPACE;
	if (!handle && (!pathname || pathname[0] != '\\'))
		return AE_BAD_PARAMETER;
	if (params && params->count > 7)
		return AE_LIMIT;
	interp_lock();
	if (pathname && *pathname)
		s = ns_lookup_path(n, pathname, &n);
	if (!s && params) {
		for (; argc < params->count && !s; argc++)
			s = obj_from_external(&params->pointer[argc], &args[argc], 0);
	}
	if (!s)
		s = eval_node(n, args, argc, &ret);
	if (!s)
		s = check_predefined(node_resolve(n), &ret);
	if (!s && return_buffer) {
		if (!ret)
			return_buffer->length = 0;
		else
			s = obj_to_external(ret, return_buffer);
	}
	obj_put(ret);
	for (u32 i = 0; i < argc; i++)
		obj_put(args[i]);
	interp_unlock();
	return s;
}

acpi_status acpi_attach_data(acpi_handle handle, acpi_object_handler handler, void *data)
{
	struct node *n = (struct node *)handle;

	if (!n || !handler || !data)
		return AE_BAD_PARAMETER;
	if (n->data_handler)
		return AE_ALREADY_EXISTS;
	n->data_handler = handler;
	n->data = data;
	return AE_OK;
}

acpi_status acpi_detach_data(acpi_handle handle, acpi_object_handler handler)
{
	struct node *n = (struct node *)handle;

	if (!n || !handler)
		return AE_BAD_PARAMETER;
	if (n->data_handler != handler)
		return AE_NOT_FOUND;
	n->data_handler = nullptr;
	n->data = nullptr;
	return AE_OK;
}

acpi_status acpi_get_data(acpi_handle handle, acpi_object_handler handler, void **data)
{
	struct node *n = (struct node *)handle;

	if (!n || !handler || !data)
		return AE_BAD_PARAMETER;
	if (n->data_handler != handler)
		return AE_NOT_FOUND;
	*data = n->data;
	return AE_OK;
}

acpi_status acpi_install_notify_handler(acpi_handle handle, u32 type, acpi_notify_handler handler, void *context)
{
	struct node *n = handle_node(handle);

	if (!n || !handler || !type || type > ACPI_ALL_NOTIFY)
		return AE_BAD_PARAMETER;
	for (int i = 0; i < 2; i++) {
		if (!(type & (1u << i)))
			continue;
		acpi_notify_handler *slot = n == ns_root ? &root_notify[i] : &n->notify[i];
		void **ctx = n == ns_root ? &root_notify_ctx[i] : &n->notify_ctx[i];

		if (*slot)
			return AE_ALREADY_EXISTS;
		*slot = handler;
		*ctx = context;
	}
	return AE_OK;
}

acpi_status acpi_remove_notify_handler(acpi_handle handle, u32 type, acpi_notify_handler handler)
{
	struct node *n = handle_node(handle);

	if (!n || !handler || !type || type > ACPI_ALL_NOTIFY)
		return AE_BAD_PARAMETER;
	for (int i = 0; i < 2; i++) {
		if (!(type & (1u << i)))
			continue;
		acpi_notify_handler *slot = n == ns_root ? &root_notify[i] : &n->notify[i];

		if (*slot == handler)
			*slot = nullptr;
	}
	return AE_OK;
}

acpi_status acpi_install_address_space_handler(acpi_handle device, u8 space_id, acpi_adr_space_handler handler,
					       void *context)
{
	struct node *n = handle_node(device);

	if (!n || !handler || space_id >= ACPI_NUM_ADDRESS_SPACES)
		return AE_BAD_PARAMETER;
	if (n->space_handler[space_id])
		return AE_ALREADY_EXISTS;
	n->space_handler[space_id] = handler;
	n->space_ctx[space_id] = context;
	return AE_OK;
}

acpi_status acpi_remove_address_space_handler(acpi_handle device, u8 space_id, acpi_adr_space_handler handler)
{
	struct node *n = handle_node(device);

	if (!n || space_id >= ACPI_NUM_ADDRESS_SPACES || n->space_handler[space_id] != handler)
		return AE_BAD_PARAMETER;
	n->space_handler[space_id] = nullptr;
	return AE_OK;
}

static acpi_status range_cb(struct node *n, u8 space, u64 start, u64 end, u32 depth, bool warn)
{
	acpi_status s = AE_OK;

	if (depth > max_ns_depth)
		return AE_OK;
	for (struct node *c = n->child; c; c = c->next) {
		struct obj *o = c->object;

		if (c->type == ACPI_TYPE_REGION && o && o->kind == OBJ_REGION && o->region.space == space &&
		    o->region.length && o->region.offset < end && o->region.offset + o->region.length > start) {
			if (warn) {
				char path[64];

				ns_full_path(c, path, sizeof(path));
				pr_info("%s: region [0x%llx-0x%llx] conflicts with the request\n", path, o->region.offset,
					o->region.offset + o->region.length - 1);
			}
			s = AE_ALREADY_EXISTS;
		}
		if (c->type != ACPI_TYPE_METHOD && range_cb(c, space, start, end, depth + 1, warn))
			s = AE_ALREADY_EXISTS;
	}
	return s;
}

acpi_status acpi_check_address_range(u8 space_id, acpi_physical_address address, acpi_size length, bool warn)
{
	if (!ns_root || !length)
		return AE_OK;
	interp_lock();
	acpi_status s = range_cb(ns_root, space_id, address, address + length, 0, warn);

	interp_unlock();
	return s;
}

void acpi_eisa_id_to_string(char out[8], u32 id)
{
	static const char hex[] = "0123456789ABCDEF";
	u32 v = __builtin_bswap32(id);

	out[0] = (char)('@' + ((v >> 26) & 0x1F));
	out[1] = (char)('@' + ((v >> 21) & 0x1F));
	out[2] = (char)('@' + ((v >> 16) & 0x1F));
	out[3] = hex[(v >> 12) & 0xF];
	out[4] = hex[(v >> 8) & 0xF];
	out[5] = hex[(v >> 4) & 0xF];
	out[6] = hex[v & 0xF];
	out[7] = 0;
}
