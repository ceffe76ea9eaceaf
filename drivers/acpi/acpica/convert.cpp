/*
 * Conversions between AML values (the implicit ones of Store and the
 * operators, and ToInteger and its kin), the objects handed to callers of
 * evaluation and back, the checks on what predefined names return, the
 * _OSI interface list and status names.
 */
#include "internal.h"

#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "ACPI: " fmt

namespace acpica {

static struct obj *deref_obj(struct obj *o)
{
	if (o && o->kind == OBJ_REF && o->ref.kind == REF_OBJ)
		return o->ref.target;
	return o;
}

static int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

acpi_status to_integer(struct obj *o, u64 *out, bool explicit_conversion)
{
	o = deref_obj(o);
	if (!o)
		return AE_AML_UNINITIALIZED;
	switch (o->kind) {
	case OBJ_INTEGER:
		*out = o->integer;
		return AE_OK;
	case OBJ_BUFFER: {
		u64 v = 0;
		u32 n = min(o->buf.len, (u32)acpi_gbl_integer_bit_width / 8);

		for (u32 i = 0; i < n; i++)
			v |= (u64)o->buf.ptr[i] << (8 * i);
		*out = v;
		return AE_OK;
	}
	case OBJ_STRING: {
		const char *s = o->str.ptr;
		u64 v = 0;
		unsigned base = 16;

		while (*s == ' ' || *s == '\t')
			s++;
		if (explicit_conversion) {
			base = 10;
			if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
				base = 16;
				s += 2;
			}
		}
		for (; *s; s++) {
			int d = hex_digit(*s);

			if (d < 0 || (unsigned)d >= base)
				break;
			v = v * base + (unsigned)d;
		}
		*out = v & integer_mask();
		return AE_OK;
	}
	case OBJ_FIELD:
	case OBJ_BUFFER_FIELD: {
		struct obj *v;
		acpi_status s = o->kind == OBJ_FIELD ? field_read(o, &v) : bfield_read(o, &v);

		if (s)
			return s;
		s = v->kind == OBJ_FIELD || v->kind == OBJ_BUFFER_FIELD ? AE_AML_OPERAND_TYPE
									 : to_integer(v, out, explicit_conversion);
		obj_put(v);
		return s;
	}
	default:
		return AE_AML_OPERAND_TYPE;
	}
}

acpi_status to_buffer(struct obj *o, struct obj **out)
{
	o = deref_obj(o);
	if (!o)
		return AE_AML_UNINITIALIZED;
	switch (o->kind) {
	case OBJ_BUFFER:
		*out = obj_get(o);
		return AE_OK;
	case OBJ_INTEGER:
		*out = obj_buffer((const u8 *)&o->integer, acpi_gbl_integer_bit_width / 8);
		break;
	case OBJ_STRING:
		/* The terminating zero comes along, unless the string is empty. */
		*out = obj_buffer((const u8 *)o->str.ptr, o->str.len ? o->str.len + 1 : 0);
		break;
	default:
		return AE_AML_OPERAND_TYPE;
	}
	return *out ? AE_OK : AE_NO_MEMORY;
}

acpi_status to_string(struct obj *o, struct obj **out, bool decimal)
{
	char tmp[24];

	o = deref_obj(o);
	if (!o)
		return AE_AML_UNINITIALIZED;
	switch (o->kind) {
	case OBJ_STRING:
		*out = obj_get(o);
		return AE_OK;
	case OBJ_INTEGER: {
		int n = decimal ? snprintf(tmp, sizeof(tmp), "%llu", o->integer)
				: snprintf(tmp, sizeof(tmp), acpi_gbl_integer_bit_width == 32 ? "%08llX" : "%016llX",
					   o->integer);

		*out = obj_string(tmp, (u32)n);
		break;
	}
	case OBJ_BUFFER: {
		/* Each byte as a number, separated by commas (decimal) or spaces. */
		u32 per = decimal ? 4 : 5;
		u64 cap = (u64)o->buf.len * per;

		if (cap > max_object_size)
			return AE_AML_BUFFER_LIMIT;
		*out = obj_string(nullptr, (u32)cap);
		if (!*out)
			return AE_NO_MEMORY;
		u32 at = 0;

		for (u32 i = 0; i < o->buf.len; i++) {
			int n = decimal ? snprintf(tmp, sizeof(tmp), "%s%u", i ? "," : "", o->buf.ptr[i])
					: snprintf(tmp, sizeof(tmp), "%s0x%02X", i ? "," : "", o->buf.ptr[i]);

			memcpy((*out)->str.ptr + at, tmp, (u32)n);
			at += (u32)n;
		}
		(*out)->str.ptr[at] = 0;
		(*out)->str.len = at;
		return AE_OK;
	}
	default:
		return AE_AML_OPERAND_TYPE;
	}
	return *out ? AE_OK : AE_NO_MEMORY;
}

/* External objects: one allocation holds the object, its elements and their data. */

static acpi_status external_size(struct obj *o, u32 depth, acpi_size *size)
{
	if (depth > 8)
		return AE_AML_NESTING;
	*size += sizeof(union acpi_object);
	if (!o)
		return AE_OK;
	switch (o->kind) {
	case OBJ_STRING:
		*size += o->str.len + 1;
		break;
	case OBJ_BUFFER:
		*size += o->buf.len;
		break;
	case OBJ_PACKAGE:
		for (u32 i = 0; i < o->pkg.count; i++) {
			acpi_status s = external_size(o->pkg.elems[i], depth + 1, size);

			if (s)
				return s;
		}
		break;
	default:
		break;
	}
	*size = (*size + 7) & ~(acpi_size)7;
	return AE_OK;
}

static struct node *resolve_namepath(struct obj *o)
{
	struct node *n;

	if (!o->namepath.scope || (o->namepath.scope->flags & NODE_DEAD))
		return nullptr;
	if (ns_lookup_path(o->namepath.scope, o->namepath.path, &n))
		return nullptr;
	return node_resolve(n);
}

static acpi_status external_fill(struct obj *o, union acpi_object *e, u8 **data)
{
	memset(e, 0, sizeof(*e));
	if (!o) {
		e->type = ACPI_TYPE_ANY;
		return AE_OK;
	}
	switch (o->kind) {
	case OBJ_INTEGER:
		e->integer.type = ACPI_TYPE_INTEGER;
		e->integer.value = o->integer;
		break;
	case OBJ_STRING:
		e->string.type = ACPI_TYPE_STRING;
		e->string.length = o->str.len;
		e->string.pointer = (char *)*data;
		memcpy(*data, o->str.ptr, o->str.len + 1);
		*data += o->str.len + 1;
		break;
	case OBJ_BUFFER:
		e->buffer.type = ACPI_TYPE_BUFFER;
		e->buffer.length = o->buf.len;
		e->buffer.pointer = *data;
		memcpy(*data, o->buf.ptr, o->buf.len);
		*data += o->buf.len;
		break;
	case OBJ_PACKAGE: {
		e->package.type = ACPI_TYPE_PACKAGE;
		e->package.count = o->pkg.count;
		*data = (u8 *)(((unsigned long)*data + 7) & ~7ul);
		e->package.elements = (union acpi_object *)*data;
		*data += sizeof(union acpi_object) * o->pkg.count;
		for (u32 i = 0; i < o->pkg.count; i++)
			external_fill(o->pkg.elems[i], &e->package.elements[i], data);
		break;
	}
	case OBJ_NAMEPATH: {
		struct node *n = resolve_namepath(o);

		e->reference.type = ACPI_TYPE_LOCAL_REFERENCE;
		e->reference.actual_type = n ? n->type : ACPI_TYPE_ANY;
		e->reference.handle = n;
		break;
	}
	case OBJ_REF: {
		struct node *n = o->ref.kind == REF_NODE && o->ref.node && !(o->ref.node->flags & NODE_DEAD)
					 ? o->ref.node
					 : nullptr;

		e->reference.type = ACPI_TYPE_LOCAL_REFERENCE;
		e->reference.actual_type = n ? n->type : ACPI_TYPE_ANY;
		e->reference.handle = n;
		break;
	}
	case OBJ_PROCESSOR:
		e->processor.type = ACPI_TYPE_PROCESSOR;
		e->processor.proc_id = o->processor.proc_id;
		e->processor.pblk_address = o->processor.pblk_address;
		e->processor.pblk_length = o->processor.pblk_length;
		break;
	case OBJ_POWER:
		e->power_resource.type = ACPI_TYPE_POWER;
		e->power_resource.system_level = o->power.system_level;
		e->power_resource.resource_order = o->power.resource_order;
		break;
	default:
		e->type = o->kind;
		break;
	}
	return AE_OK;
}

acpi_status obj_to_external(struct obj *o, struct acpi_buffer *buf)
{
	acpi_size size = 0;
	acpi_status s = external_size(o, 0, &size);

	if (s)
		return s;
	/* Package elements start 8-byte aligned. */
	if (o && o->kind == OBJ_PACKAGE)
		size += 8;
	if (buf->length == ACPI_ALLOCATE_BUFFER) {
		buf->pointer = kzalloc(size, GFP_KERNEL);
		if (!buf->pointer)
			return AE_NO_MEMORY;
	} else if (buf->length < size || !buf->pointer) {
		buf->length = size;
		return AE_BUFFER_OVERFLOW;
	}
	buf->length = size;
	u8 *data = (u8 *)buf->pointer + sizeof(union acpi_object);

	return external_fill(o, (union acpi_object *)buf->pointer, &data);
}

acpi_status obj_from_external(const union acpi_object *e, struct obj **out, u32 depth)
{
	if (depth > 8)
		return AE_AML_NESTING;
	switch (e->type) {
	case ACPI_TYPE_INTEGER:
		*out = obj_integer(e->integer.value & integer_mask());
		break;
	case ACPI_TYPE_STRING:
		*out = obj_string(e->string.pointer, e->string.pointer ? e->string.length : 0);
		break;
	case ACPI_TYPE_BUFFER:
		*out = obj_buffer(e->buffer.pointer, e->buffer.pointer ? e->buffer.length : 0);
		break;
	case ACPI_TYPE_PACKAGE: {
		struct obj *p = obj_package(e->package.count);

		if (!p)
			return AE_NO_MEMORY;
		for (u32 i = 0; i < e->package.count; i++) {
			acpi_status s = obj_from_external(&e->package.elements[i], &p->pkg.elems[i], depth + 1);

			if (s) {
				obj_put(p);
				return s;
			}
		}
		*out = p;
		break;
	}
	case ACPI_TYPE_LOCAL_REFERENCE: {
		struct obj *r = obj_new(OBJ_REF);

		if (r) {
			r->ref.kind = REF_NODE;
			r->ref.node = (struct node *)e->reference.handle;
			node_get(r->ref.node);
		}
		*out = r;
		break;
	}
	default:
		return AE_BAD_PARAMETER;
	}
	return *out ? AE_OK : AE_NO_MEMORY;
}

/* What predefined names must return; a wrong type fails the evaluation. */
#define RT_INT (1u << ACPI_TYPE_INTEGER)
#define RT_STR (1u << ACPI_TYPE_STRING)
#define RT_BUF (1u << ACPI_TYPE_BUFFER)
#define RT_PKG (1u << ACPI_TYPE_PACKAGE)

static const struct {
	char name[5];
	u32 types;
} predefined[] = {
	{ "_ADR", RT_INT }, { "_BBN", RT_INT }, { "_CID", RT_INT | RT_STR | RT_PKG }, { "_CLS", RT_PKG },
	{ "_CRS", RT_BUF }, { "_DDN", RT_STR }, { "_HID", RT_INT | RT_STR }, { "_HRV", RT_INT },
	{ "_MAT", RT_BUF }, { "_OSC", RT_BUF }, { "_PRS", RT_BUF }, { "_PRT", RT_PKG }, { "_PRW", RT_PKG },
	{ "_PXM", RT_INT }, { "_SEG", RT_INT }, { "_STA", RT_INT }, { "_SUB", RT_STR }, { "_SUN", RT_INT },
	{ "_UID", RT_INT | RT_STR }, { "_S0_", RT_PKG }, { "_S3_", RT_PKG }, { "_S4_", RT_PKG },
	{ "_S5_", RT_PKG }, { "_PSC", RT_INT }, { "_PLD", RT_PKG }, { "_DMA", RT_BUF },
	{ "_CCA", RT_INT }, { "_PPC", RT_INT }, { "_PSS", RT_PKG }, { "_CST", RT_PKG },
};

static const char *type_name(u32 t)
{
	static const char *const names[] = { "Untyped", "Integer", "String", "Buffer", "Package" };

	return t < ARRAY_SIZE(names) ? names[t] : "Other";
}

acpi_status check_predefined(struct node *n, struct obj **ret)
{
	if (!n || n->name == 0 || !*ret)
		return AE_OK;
	for (auto &p : predefined) {
		if (memcmp(p.name, &n->name, 4))
			continue;
		u32 kind = (*ret)->kind;

		if (kind <= ACPI_TYPE_PACKAGE && (p.types & (1u << kind)))
			return AE_OK;
		char path[64];

		ns_full_path(n, path, sizeof(path));
		pr_warn("%s: Return type mismatch - found %s\n", path, type_name(kind));
		return AE_AML_OPERAND_TYPE;
	}
	return AE_OK;
}

/* _OSI: the interfaces the kernel answers true for. */

struct osi_entry {
	char name[64];
	u8 flags;
	bool enabled;
};
#define OSI_VENDOR 1
#define OSI_FEATURE 2
#define OSI_DYNAMIC 4

static const struct {
	const char *name;
	u8 flags;
} default_interfaces[] = {
	{ "Windows 2000", OSI_VENDOR },	      { "Windows 2001", OSI_VENDOR },
	{ "Windows 2001 SP1", OSI_VENDOR },   { "Windows 2001.1", OSI_VENDOR },
	{ "Windows 2001 SP2", OSI_VENDOR },   { "Windows 2001.1 SP1", OSI_VENDOR },
	{ "Windows 2006", OSI_VENDOR },	      { "Windows 2006.1", OSI_VENDOR },
	{ "Windows 2006 SP1", OSI_VENDOR },   { "Windows 2006 SP2", OSI_VENDOR },
	{ "Windows 2009", OSI_VENDOR },	      { "Windows 2012", OSI_VENDOR },
	{ "Windows 2013", OSI_VENDOR },	      { "Windows 2015", OSI_VENDOR },
	{ "Windows 2016", OSI_VENDOR },	      { "Windows 2017", OSI_VENDOR },
	{ "Windows 2017.2", OSI_VENDOR },     { "Windows 2018", OSI_VENDOR },
	{ "Windows 2018.2", OSI_VENDOR },     { "Windows 2019", OSI_VENDOR },
	{ "Windows 2020", OSI_VENDOR },	      { "Windows 2021", OSI_VENDOR },
	{ "Windows 2022", OSI_VENDOR },	      { "Extended Address Space Descriptor", OSI_FEATURE },
	{ "Module Device", OSI_FEATURE },     { "3.0 Thermal Model", OSI_FEATURE },
	{ "3.0 _SCP Extensions", OSI_FEATURE }, { "Processor Aggregator Device", OSI_FEATURE },
};
/* The highest Windows level, by the order of the list: 2009 is Windows 7, 2012 Windows 8. */
static const u8 windows_level[] = { 1, 2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23 };

#define MAX_OSI 64
static struct osi_entry *osi_list;
static u32 osi_count;
static acpi_interface_handler osi_handler;

acpi_status osi_init(void)
{
	if (osi_list)
		return AE_OK;
	osi_list = (struct osi_entry *)kcalloc(MAX_OSI, sizeof(*osi_list), GFP_KERNEL);
	if (!osi_list)
		return AE_NO_MEMORY;
	for (auto &d : default_interfaces) {
		(void)strscpy(osi_list[osi_count].name, d.name, sizeof(osi_list[0].name));
		osi_list[osi_count].flags = d.flags;
		osi_list[osi_count].enabled = true;
		osi_count++;
	}
	return AE_OK;
}

void osi_teardown(void)
{
	kfree(osi_list);
	osi_list = nullptr;
	osi_count = 0;
	osi_handler = nullptr;
	acpi_gbl_osi_data = 0;
}

static struct osi_entry *osi_find(const char *name)
{
	for (u32 i = 0; i < osi_count; i++)
		if (!strcmp(osi_list[i].name, name))
			return &osi_list[i];
	return nullptr;
}

acpi_status osi_method(struct state *st, struct obj **args, u32 argc, struct obj **ret)
{
	(void)st;
	if (argc < 1 || !args[0] || args[0]->kind != OBJ_STRING)
		return AE_AML_OPERAND_TYPE;
	const char *name = args[0]->str.ptr;
	struct osi_entry *e = osi_list ? osi_find(name) : nullptr;
	u32 supported = e && e->enabled;

	if (supported && (e->flags & OSI_VENDOR)) {
		u32 idx = (u32)(e - osi_list);

		if (idx < ARRAY_SIZE(windows_level) && windows_level[idx] > acpi_gbl_osi_data)
			acpi_gbl_osi_data = windows_level[idx];
	}
	if (osi_handler)
		supported = osi_handler(name, supported);
	*ret = obj_integer(supported ? integer_mask() : 0);
	return *ret ? AE_OK : AE_NO_MEMORY;
}

} // namespace acpica

using namespace acpica;

acpi_status acpi_install_interface(const char *name)
{
	if (!name || !*name)
		return AE_BAD_PARAMETER;
	interp_lock();
	acpi_status s = osi_init();
	struct osi_entry *e = s ? nullptr : osi_find(name);

	if (!s) {
		if (e && e->enabled) {
			s = AE_ALREADY_EXISTS;
		} else if (e) {
			e->enabled = true;
		} else if (osi_count < MAX_OSI) {
			(void)strscpy(osi_list[osi_count].name, name, sizeof(osi_list[0].name));
			osi_list[osi_count].flags = OSI_DYNAMIC;
			osi_list[osi_count].enabled = true;
			osi_count++;
		} else {
			s = AE_NO_MEMORY;
		}
	}
	interp_unlock();
	return s;
}

acpi_status acpi_remove_interface(const char *name)
{
	if (!name || !*name)
		return AE_BAD_PARAMETER;
	interp_lock();
	acpi_status s = osi_init();
	struct osi_entry *e = s ? nullptr : osi_find(name);

	if (!s)
		s = e && e->enabled ? AE_OK : AE_NOT_EXIST;
	if (!s)
		e->enabled = false;
	interp_unlock();
	return s;
}

acpi_status acpi_update_interfaces(u8 action)
{
	interp_lock();
	acpi_status s = osi_init();

	for (u32 i = 0; !s && i < osi_count; i++) {
		if ((action & ACPI_VENDOR_STRINGS) && (osi_list[i].flags & OSI_VENDOR))
			osi_list[i].enabled = !(action & ACPI_DISABLE_INTERFACES);
		if ((action & ACPI_FEATURE_STRINGS) && (osi_list[i].flags & OSI_FEATURE))
			osi_list[i].enabled = !(action & ACPI_DISABLE_INTERFACES);
	}
	interp_unlock();
	return s;
}

acpi_status acpi_install_interface_handler(acpi_interface_handler handler)
{
	interp_lock();
	acpi_status s = handler && osi_handler ? AE_ALREADY_EXISTS : AE_OK;

	if (!s)
		osi_handler = handler;
	interp_unlock();
	return s;
}

const char *acpi_format_exception(acpi_status status)
{
	static const struct {
		acpi_status status;
		const char *name;
	} names[] = {
		{ AE_OK, "AE_OK" },
		{ AE_ERROR, "AE_ERROR" },
		{ AE_NO_ACPI_TABLES, "AE_NO_ACPI_TABLES" },
		{ AE_NO_NAMESPACE, "AE_NO_NAMESPACE" },
		{ AE_NO_MEMORY, "AE_NO_MEMORY" },
		{ AE_NOT_FOUND, "AE_NOT_FOUND" },
		{ AE_NOT_EXIST, "AE_NOT_EXIST" },
		{ AE_ALREADY_EXISTS, "AE_ALREADY_EXISTS" },
		{ AE_TYPE, "AE_TYPE" },
		{ AE_NULL_OBJECT, "AE_NULL_OBJECT" },
		{ AE_NULL_ENTRY, "AE_NULL_ENTRY" },
		{ AE_BUFFER_OVERFLOW, "AE_BUFFER_OVERFLOW" },
		{ AE_STACK_OVERFLOW, "AE_STACK_OVERFLOW" },
		{ AE_NOT_IMPLEMENTED, "AE_NOT_IMPLEMENTED" },
		{ AE_SUPPORT, "AE_SUPPORT" },
		{ AE_LIMIT, "AE_LIMIT" },
		{ AE_TIME, "AE_TIME" },
		{ AE_NOT_ACQUIRED, "AE_NOT_ACQUIRED" },
		{ AE_ALREADY_ACQUIRED, "AE_ALREADY_ACQUIRED" },
		{ AE_ABORT_METHOD, "AE_ABORT_METHOD" },
		{ AE_BAD_PARAMETER, "AE_BAD_PARAMETER" },
		{ AE_BAD_CHARACTER, "AE_BAD_CHARACTER" },
		{ AE_BAD_PATHNAME, "AE_BAD_PATHNAME" },
		{ AE_BAD_DATA, "AE_BAD_DATA" },
		{ AE_BAD_HEX_CONSTANT, "AE_BAD_HEX_CONSTANT" },
		{ AE_BAD_CHECKSUM, "AE_BAD_CHECKSUM" },
		{ AE_BAD_ADDRESS, "AE_BAD_ADDRESS" },
		{ AE_AML_BAD_OPCODE, "AE_AML_BAD_OPCODE" },
		{ AE_AML_NO_OPERAND, "AE_AML_NO_OPERAND" },
		{ AE_AML_OPERAND_TYPE, "AE_AML_OPERAND_TYPE" },
		{ AE_AML_OPERAND_VALUE, "AE_AML_OPERAND_VALUE" },
		{ AE_AML_UNINITIALIZED, "AE_AML_UNINITIALIZED_ELEMENT" },
		{ AE_AML_DIVIDE_BY_ZERO, "AE_AML_DIVIDE_BY_ZERO" },
		{ AE_AML_PACKAGE_LIMIT, "AE_AML_PACKAGE_LIMIT" },
		{ AE_AML_BUFFER_LIMIT, "AE_AML_BUFFER_LIMIT" },
		{ AE_AML_REGION_LIMIT, "AE_AML_REGION_LIMIT" },
		{ AE_AML_NO_HANDLER, "AE_AML_NO_HANDLER" },
		{ AE_AML_TRUNCATED, "AE_AML_TRUNCATED" },
		{ AE_AML_NESTING, "AE_AML_NESTING" },
		{ AE_AML_LOOP_TIMEOUT, "AE_AML_LOOP_TIMEOUT" },
		{ AE_AML_NOT_OWNER, "AE_AML_NOT_OWNER" },
		{ AE_AML_FATAL, "AE_AML_FATAL" },
		{ AE_AML_NAME_NOT_FOUND, "AE_NOT_FOUND" },
		{ AE_AML_BAD_NAME, "AE_AML_BAD_NAME" },
		{ AE_CTRL_TERMINATE, "AE_CTRL_TERMINATE" },
		{ AE_CTRL_DEPTH, "AE_CTRL_DEPTH" },
	};

	for (auto &n : names)
		if (n.status == status)
			return n.name;
	return "AE_UNKNOWN_STATUS";
}
