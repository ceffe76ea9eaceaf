/*
 * The AML executor: definition blocks and method bodies are run straight
 * from their bytecode, one term at a time, without building a parse tree.
 * Names are resolved against the live namespace as they are met, which
 * tells how many arguments a method call takes. Every length, count and
 * index comes from outside and is checked; nesting, method calls, loop
 * iterations and the number of executed opcodes are bounded, so a hostile
 * table ends with a status instead of hanging or overflowing the stack.
 */
#include "internal.h"

#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "ACPI: " fmt

namespace acpica {

namespace {

enum : u8 {
	OP_ZERO = 0x00, OP_ONE = 0x01, OP_ALIAS = 0x06, OP_NAME = 0x08, OP_BYTE = 0x0A, OP_WORD = 0x0B,
	OP_DWORD = 0x0C, OP_STRING = 0x0D, OP_QWORD = 0x0E, OP_SCOPE = 0x10, OP_BUFFER = 0x11,
	OP_PACKAGE = 0x12, OP_VARPACKAGE = 0x13, OP_METHOD = 0x14, OP_EXTERNAL = 0x15,
	OP_DUAL_NAME = 0x2E, OP_MULTI_NAME = 0x2F, OP_EXT = 0x5B, OP_ROOT = 0x5C, OP_PARENT = 0x5E,
	OP_LOCAL0 = 0x60, OP_LOCAL7 = 0x67, OP_ARG0 = 0x68, OP_ARG6 = 0x6E,
	OP_STORE = 0x70, OP_REFOF = 0x71, OP_ADD = 0x72, OP_CONCAT = 0x73, OP_SUBTRACT = 0x74,
	OP_INCREMENT = 0x75, OP_DECREMENT = 0x76, OP_MULTIPLY = 0x77, OP_DIVIDE = 0x78,
	OP_SHIFT_LEFT = 0x79, OP_SHIFT_RIGHT = 0x7A, OP_AND = 0x7B, OP_NAND = 0x7C, OP_OR = 0x7D,
	OP_NOR = 0x7E, OP_XOR = 0x7F, OP_NOT = 0x80, OP_FIND_LEFT = 0x81, OP_FIND_RIGHT = 0x82,
	OP_DEREFOF = 0x83, OP_CONCATRES = 0x84, OP_MOD = 0x85, OP_NOTIFY = 0x86, OP_SIZEOF = 0x87,
	OP_INDEX = 0x88, OP_MATCH = 0x89, OP_CREATE_DWORD = 0x8A, OP_CREATE_WORD = 0x8B,
	OP_CREATE_BYTE = 0x8C, OP_CREATE_BIT = 0x8D, OP_OBJECTTYPE = 0x8E, OP_CREATE_QWORD = 0x8F,
	OP_LAND = 0x90, OP_LOR = 0x91, OP_LNOT = 0x92, OP_LEQUAL = 0x93, OP_LGREATER = 0x94,
	OP_LLESS = 0x95, OP_TOBUFFER = 0x96, OP_TODECSTRING = 0x97, OP_TOHEXSTRING = 0x98,
	OP_TOINTEGER = 0x99, OP_TOSTRING = 0x9C, OP_COPYOBJECT = 0x9D, OP_MID = 0x9E,
	OP_CONTINUE = 0x9F, OP_IF = 0xA0, OP_ELSE = 0xA1, OP_WHILE = 0xA2, OP_NOOP = 0xA3,
	OP_RETURN = 0xA4, OP_BREAK = 0xA5, OP_BREAKPOINT = 0xCC, OP_ONES = 0xFF,
};

enum : u8 {
	EXT_MUTEX = 0x01, EXT_EVENT = 0x02, EXT_CONDREFOF = 0x12, EXT_CREATEFIELD = 0x13,
	EXT_LOADTABLE = 0x1F, EXT_LOAD = 0x20, EXT_STALL = 0x21, EXT_SLEEP = 0x22, EXT_ACQUIRE = 0x23,
	EXT_SIGNAL = 0x24, EXT_WAIT = 0x25, EXT_RESET = 0x26, EXT_RELEASE = 0x27, EXT_FROMBCD = 0x28,
	EXT_TOBCD = 0x29, EXT_UNLOAD = 0x2A, EXT_REVISION = 0x30, EXT_DEBUG = 0x31, EXT_FATAL = 0x32,
	EXT_TIMER = 0x33, EXT_REGION = 0x80, EXT_FIELD = 0x81, EXT_DEVICE = 0x82, EXT_PROCESSOR = 0x83,
	EXT_POWERRES = 0x84, EXT_THERMALZONE = 0x85, EXT_INDEXFIELD = 0x86, EXT_BANKFIELD = 0x87,
	EXT_DATAREGION = 0x88,
};

constexpr u32 max_path = 64;
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AML_BIG_FRAMES 1
#endif
#endif
#ifdef AML_BIG_FRAMES
constexpr unsigned long stack_budget = 512 * 1024;
#else
/* The interpreter runs on a 16 KiB kernel stack, below its callers. */
constexpr unsigned long stack_budget = 7 * 1024;
#endif
unsigned long stack_base;

} // namespace

/* Work done by one top-level evaluation: opcodes and region accesses. */
static u32 aml_ops_used;

bool aml_op_charge(u32 n)
{
	aml_ops_used += n;
	if (aml_ops_used <= acpi_gbl_aml_op_budget)
		return true;
	if (aml_ops_used - n <= acpi_gbl_aml_op_budget)
		pr_err("Method exceeded its work budget, aborting\n");
	return false;
}

namespace {

unsigned long stack_used(void)
{
	unsigned long here = (unsigned long)__builtin_frame_address(0);

	return stack_base > here ? stack_base - here : 0;
}
constexpr u32 max_copy_depth = 24;

enum target_kind : u8 { T_NONE, T_LOCAL, T_ARG, T_NODE, T_DEBUG, T_REF };

struct target {
	u8 kind;
	u8 index;
	struct node *node;
	struct obj *ref;
};

void target_release(struct target *t)
{
	if (t->kind == T_REF)
		obj_put(t->ref);
	t->ref = nullptr;
}

bool name_lead(u8 c)
{
	return (c >= 'A' && c <= 'Z') || c == '_' || c == OP_ROOT || c == OP_PARENT || c == OP_DUAL_NAME ||
	       c == OP_MULTI_NAME;
}

acpi_status take_u8(struct state *st, u8 *v)
{
	if (st->p >= st->end)
		return AE_AML_TRUNCATED;
	*v = *st->p++;
	return AE_OK;
}

acpi_status take_bytes(struct state *st, u32 n, u64 *v)
{
	if ((u64)(st->end - st->p) < n)
		return AE_AML_TRUNCATED;
	u64 r = 0;

	for (u32 i = 0; i < n; i++)
		r |= (u64)st->p[i] << (8 * i);
	st->p += n;
	*v = r;
	return AE_OK;
}

/* PkgLength: the end of the package, which must lie inside the enclosing one. */
acpi_status pkg_length(struct state *st, const u8 **pkg_end)
{
	const u8 *start = st->p;
	u8 lead;
	u32 len;

	if (take_u8(st, &lead))
		return AE_AML_TRUNCATED;
	u32 extra = lead >> 6;

	if (!extra) {
		len = lead & 0x3F;
	} else {
		u64 rest;

		if (lead & 0x30)
			return AE_AML_BAD_OPCODE;
		if (take_bytes(st, extra, &rest))
			return AE_AML_TRUNCATED;
		len = (u32)((lead & 0x0F) | (rest << 4));
	}
	if (len < (u32)(st->p - start) || len > (u32)(st->end - start))
		return AE_AML_TRUNCATED;
	*pkg_end = start + len;
	return AE_OK;
}

acpi_status take_name(struct state *st, char *path)
{
	return aml_name_string(&st->p, st->end, path, max_path);
}

acpi_status exec_term(struct state *st, struct obj **out);

/* An operand: a term that yields a value. */
acpi_status eval_arg(struct state *st, struct obj **out)
{
	acpi_status s = exec_term(st, out);

	if (!s && !*out)
		s = AE_AML_NO_OPERAND;
	return s;
}

acpi_status eval_int(struct state *st, u64 *v)
{
	struct obj *o;
	acpi_status s = eval_arg(st, &o);

	if (s)
		return s;
	s = to_integer(o, v, false);
	obj_put(o);
	return s;
}

/* Values stored into locals, packages and named packages are copies. */
acpi_status copy_value(struct obj *o, struct obj **out, u32 depth)
{
	if (depth > max_copy_depth)
		return AE_AML_NESTING;
	switch (o->kind) {
	case OBJ_INTEGER:
		*out = obj_integer(o->integer);
		break;
	case OBJ_STRING:
		*out = obj_string(o->str.ptr, o->str.len);
		break;
	case OBJ_BUFFER:
		*out = obj_buffer(o->buf.ptr, o->buf.len);
		break;
	case OBJ_PACKAGE: {
		struct obj *p = aml_op_charge(o->pkg.count) ? obj_package(o->pkg.count) : nullptr;

		if (!p)
			return AE_NO_MEMORY;
		for (u32 i = 0; i < o->pkg.count; i++) {
			if (!o->pkg.elems[i])
				continue;
			acpi_status s = copy_value(o->pkg.elems[i], &p->pkg.elems[i], depth + 1);

			if (s) {
				obj_put(p);
				return s;
			}
		}
		*out = p;
		return AE_OK;
	}
	default:
		*out = obj_get(o);
		break;
	}
	return *out ? AE_OK : AE_NO_MEMORY;
}

struct obj *node_ref(struct node *n)
{
	struct obj *r = obj_new(OBJ_REF);

	if (r) {
		r->ref.kind = REF_NODE;
		r->ref.node = n;
		node_get(n);
	}
	return r;
}

/* The value of a named object met as an operand. */
acpi_status node_value(struct state *st, struct node *n, struct obj **out)
{
	n = node_resolve(n);
	if (!n)
		return AE_NOT_FOUND;
	struct obj *o = n->object;

	switch (n->type) {
	case ACPI_TYPE_FIELD_UNIT:
		return o ? field_read(o, out) : AE_AML_UNINITIALIZED;
	case ACPI_TYPE_BUFFER_FIELD:
		return o ? bfield_read(o, out) : AE_AML_UNINITIALIZED;
	case ACPI_TYPE_INTEGER:
	case ACPI_TYPE_STRING:
	case ACPI_TYPE_BUFFER:
	case ACPI_TYPE_PACKAGE:
		if (!o)
			return AE_AML_UNINITIALIZED;
		*out = obj_get(o);
		return AE_OK;
	default:
		if (o && (o->kind == OBJ_INTEGER || o->kind == OBJ_STRING || o->kind == OBJ_BUFFER ||
			  o->kind == OBJ_PACKAGE || o->kind == OBJ_REF)) {
			*out = obj_get(o);
			return AE_OK;
		}
		*out = node_ref(n);
		return *out ? AE_OK : AE_NO_MEMORY;
	}
	(void)st;
}

struct obj *deref(struct obj *o)
{
	if (o && o->kind == OBJ_REF && o->ref.kind == REF_OBJ)
		return o->ref.target;
	return o;
}

/* The object a reference names, as a value (a new reference). */
acpi_status ref_value(struct state *st, struct obj *r, struct obj **out)
{
	if (r->kind != OBJ_REF)
		return AE_AML_OPERAND_TYPE;
	switch (r->ref.kind) {
	case REF_NODE:
		if (!r->ref.node || (r->ref.node->flags & NODE_DEAD))
			return AE_NOT_EXIST;
		return node_value(st, r->ref.node, out);
	case REF_OBJ:
		*out = obj_get(r->ref.target);
		return *out ? AE_OK : AE_AML_UNINITIALIZED;
	case REF_INDEX: {
		struct obj *t = r->ref.target;

		if (!t)
			return AE_AML_UNINITIALIZED;
		if (t->kind == OBJ_PACKAGE) {
			if (r->ref.index >= t->pkg.count)
				return AE_AML_PACKAGE_LIMIT;
			if (!t->pkg.elems[r->ref.index])
				return AE_AML_UNINITIALIZED;
			*out = obj_get(t->pkg.elems[r->ref.index]);
			return AE_OK;
		}
		if (t->kind == OBJ_BUFFER) {
			if (r->ref.index >= t->buf.len)
				return AE_AML_BUFFER_LIMIT;
			*out = obj_integer(t->buf.ptr[r->ref.index]);
		} else if (t->kind == OBJ_STRING) {
			if (r->ref.index >= t->str.len)
				return AE_AML_BUFFER_LIMIT;
			*out = obj_integer((u8)t->str.ptr[r->ref.index]);
		} else {
			return AE_AML_OPERAND_TYPE;
		}
		return *out ? AE_OK : AE_NO_MEMORY;
	}
	}
	return AE_AML_OPERAND_TYPE;
}

/* Target := NullName | SuperName; SuperName := SimpleName | DebugObj | a term giving a reference. */
acpi_status parse_target(struct state *st, struct target *t, bool may_be_missing)
{
	char path[max_path];

	*t = {};
	if (st->p >= st->end)
		return AE_AML_TRUNCATED;
	u8 op = *st->p;

	if (op == OP_ZERO) {
		st->p++;
		t->kind = T_NONE;
		return AE_OK;
	}
	if (op >= OP_LOCAL0 && op <= OP_LOCAL7) {
		st->p++;
		t->kind = T_LOCAL;
		t->index = (u8)(op - OP_LOCAL0);
		return st->frame ? AE_OK : AE_AML_BAD_OPCODE;
	}
	if (op >= OP_ARG0 && op <= OP_ARG6) {
		st->p++;
		t->kind = T_ARG;
		t->index = (u8)(op - OP_ARG0);
		return st->frame ? AE_OK : AE_AML_BAD_OPCODE;
	}
	if (op == OP_EXT && st->p + 1 < st->end && st->p[1] == EXT_DEBUG) {
		st->p += 2;
		t->kind = T_DEBUG;
		return AE_OK;
	}
	if (name_lead(op)) {
		const u8 *save = st->p;
		acpi_status s = take_name(st, path);

		if (s)
			return s;
		s = ns_lookup_path(st->scope, path, &t->node);
		if (s) {
			if (may_be_missing) {
				t->kind = T_NONE;
				t->node = nullptr;
				return AE_NOT_FOUND;
			}
			return AE_AML_NAME_NOT_FOUND;
		}
		/* A method named as a target is called, and its result must be a reference. */
		if (node_resolve(t->node) && node_resolve(t->node)->type == ACPI_TYPE_METHOD)
			st->p = save;
		else {
			t->kind = T_NODE;
			return AE_OK;
		}
	}
	struct obj *r;
	acpi_status s = eval_arg(st, &r);

	if (s)
		return s;
	if (r->kind != OBJ_REF) {
		obj_put(r);
		return AE_AML_OPERAND_TYPE;
	}
	t->kind = T_REF;
	t->ref = r;
	return AE_OK;
}

acpi_status store_to_node(struct state *st, struct node *n, struct obj *v, bool copy_object);

/* Store with the implicit conversion that ACPI defines for it. */
acpi_status store(struct state *st, struct obj *v, struct target *t)
{
	struct obj *c;
	acpi_status s;

	switch (t->kind) {
	case T_NONE:
		return AE_OK;
	case T_DEBUG:
		if (v->kind == OBJ_INTEGER)
			pr_debug("[Debug] Integer 0x%llx\n", v->integer);
		else if (v->kind == OBJ_STRING)
			pr_debug("[Debug] String [%u] \"%s\"\n", v->str.len, v->str.ptr);
		else
			pr_debug("[Debug] object of type %u\n", v->kind);
		return AE_OK;
	case T_LOCAL:
		s = copy_value(v, &c, 0);
		if (s)
			return s;
		obj_put(st->frame->locals[t->index]);
		st->frame->locals[t->index] = c;
		return AE_OK;
	case T_ARG: {
		struct obj *cur = st->frame->args[t->index];

		/* An argument holding a reference stores through it. */
		if (cur && cur->kind == OBJ_REF && cur->ref.kind == REF_NODE) {
			struct target inner = { T_NODE, 0, cur->ref.node, nullptr };

			if (cur->ref.node->flags & NODE_DEAD)
				return AE_NOT_EXIST;
			return store(st, v, &inner);
		}
		s = copy_value(v, &c, 0);
		if (s)
			return s;
		obj_put(cur);
		st->frame->args[t->index] = c;
		return AE_OK;
	}
	case T_NODE:
		return store_to_node(st, t->node, v, false);
	case T_REF: {
		struct obj *r = t->ref;

		if (r->ref.kind == REF_NODE) {
			if (!r->ref.node || (r->ref.node->flags & NODE_DEAD))
				return AE_NOT_EXIST;
			return store_to_node(st, r->ref.node, v, false);
		}
		if (r->ref.kind == REF_OBJ)
			return AE_AML_OPERAND_TYPE;
		struct obj *tg = r->ref.target;

		if (!tg)
			return AE_AML_UNINITIALIZED;
		if (tg->kind == OBJ_PACKAGE) {
			if (r->ref.index >= tg->pkg.count)
				return AE_AML_PACKAGE_LIMIT;
			s = copy_value(v, &c, 1);
			if (s)
				return s;
			obj_put(tg->pkg.elems[r->ref.index]);
			tg->pkg.elems[r->ref.index] = c;
			return AE_OK;
		}
		u64 iv;

		s = to_integer(v, &iv, false);
		if (s)
			return s;
		if (tg->kind == OBJ_BUFFER) {
			if (r->ref.index >= tg->buf.len)
				return AE_AML_BUFFER_LIMIT;
			tg->buf.ptr[r->ref.index] = (u8)iv;
			return AE_OK;
		}
		if (tg->kind == OBJ_STRING) {
			if (r->ref.index >= tg->str.len)
				return AE_AML_BUFFER_LIMIT;
			tg->str.ptr[r->ref.index] = (char)iv;
			return AE_OK;
		}
		return AE_AML_OPERAND_TYPE;
	}
	}
	return AE_AML_OPERAND_TYPE;
}

acpi_status store_to_node(struct state *st, struct node *n, struct obj *v, bool copy_object)
{
	struct obj *c;
	acpi_status s;

	n = node_resolve(n);
	if (!n)
		return AE_NOT_FOUND;
	struct obj *cur = n->object;

	if (n->type == ACPI_TYPE_FIELD_UNIT && cur)
		return field_write(cur, v);
	if (n->type == ACPI_TYPE_BUFFER_FIELD && cur)
		return bfield_write(cur, v);
	if (!copy_object && cur) {
		/* Integers, strings and buffers keep their type and their object. */
		if (n->type == ACPI_TYPE_INTEGER && cur->kind == OBJ_INTEGER) {
			u64 iv;

			s = to_integer(v, &iv, false);
			if (!s)
				cur->integer = iv & integer_mask();
			return s;
		}
		if (n->type == ACPI_TYPE_BUFFER && cur->kind == OBJ_BUFFER) {
			struct obj *b;

			s = to_buffer(v, &b);
			if (s)
				return s;
			u32 len = min(b->buf.len, cur->buf.len);

			memset(cur->buf.ptr, 0, cur->buf.len);
			memcpy(cur->buf.ptr, b->buf.ptr, len);
			obj_put(b);
			return AE_OK;
		}
		if (n->type == ACPI_TYPE_STRING && cur->kind == OBJ_STRING) {
			s = to_string(v, &c, false);
			if (s)
				return s;
			n->object = c;
			obj_put(cur);
			return AE_OK;
		}
	}
	switch (n->type) {
	case ACPI_TYPE_ANY:
	case ACPI_TYPE_INTEGER:
	case ACPI_TYPE_STRING:
	case ACPI_TYPE_BUFFER:
	case ACPI_TYPE_PACKAGE:
		break;
	default:
		if (!copy_object)
			return AE_AML_OPERAND_TYPE;
		/* Methods, devices and regions are not replaced by bytecode. */
		if (n->type != ACPI_TYPE_FIELD_UNIT && n->type != ACPI_TYPE_BUFFER_FIELD)
			return AE_AML_OPERAND_TYPE;
		break;
	}
	if (v->kind == OBJ_REF && n->object == v)
		return AE_OK;
	s = copy_value(v, &c, 0);
	if (s)
		return s;
	switch (c->kind) {
	case OBJ_INTEGER:
	case OBJ_STRING:
	case OBJ_BUFFER:
	case OBJ_PACKAGE:
		n->type = c->kind;
		break;
	default:
		n->type = ACPI_TYPE_ANY;
		break;
	}
	n->object = c;
	obj_put(cur);
	(void)st;
	return AE_OK;
}

/* A named object is created in the current scope, or where its path says. */
acpi_status create_named(struct state *st, const char *path, u8 type, struct node **out)
{
	const char *last = path;
	char parent_path[max_path];
	struct node *parent = st->scope;
	u32 name;
	acpi_status s;

	for (const char *q = path; *q; q++)
		if (*q == '.' || *q == '\\' || *q == '^')
			last = q + 1;
	size_t plen = (size_t)(last - path);

	if (plen) {
		memcpy(parent_path, path, plen);
		if (parent_path[plen - 1] == '.')
			plen--;
		parent_path[plen] = 0;
		s = ns_lookup_path(st->scope, parent_path, &parent);
		if (s)
			return AE_AML_NAME_NOT_FOUND;
		/* "\\FOO" has an empty parent path after the root. */
	}
	parent = node_resolve(parent);
	if (!parent || strlen(last) != 4)
		return AE_AML_BAD_NAME;
	memcpy(&name, last, 4);
	s = ns_create(parent, name, type, out);
	if (s == AE_ALREADY_EXISTS)
		pr_err("Failure creating named object [%s], AE_ALREADY_EXISTS\n", path);
	if (!s && st->frame)
		(*out)->flags |= NODE_TEMPORARY;
	return s;
}

acpi_status exec_term_list(struct state *st, const u8 *end);

/* Scope, Device, Processor, PowerResource, ThermalZone: the block runs in the object's scope. */
acpi_status run_scope_block(struct state *st, struct node *n, const u8 *end)
{
	struct node *saved = st->scope;

	st->scope = n;
	acpi_status s = exec_term_list(st, end);

	st->scope = saved;
	st->p = end;
	return s;
}

acpi_status op_named_block(struct state *st, u8 ext)
{
	const u8 *end;
	char path[max_path];
	struct node *n = nullptr;
	acpi_status s = pkg_length(st, &end);

	if (s)
		return s;
	const u8 *outer_end = st->end;

	st->end = end;
	s = take_name(st, path);
	if (s)
		goto out;
	if (ext == 0) {
		/* Scope: the object must exist. */
		s = ns_lookup_path(st->scope, path, &n);
		if (s) {
			pr_err("Scope [%s] not found\n", path);
			s = AE_AML_NAME_NOT_FOUND;
			goto out;
		}
		n = node_resolve(n);
		if (!n) {
			s = AE_AML_NAME_NOT_FOUND;
			goto out;
		}
	} else {
		u8 type = ext == EXT_DEVICE ? ACPI_TYPE_DEVICE
			  : ext == EXT_PROCESSOR ? ACPI_TYPE_PROCESSOR
			  : ext == EXT_POWERRES ? ACPI_TYPE_POWER
					       : ACPI_TYPE_THERMAL;
		struct obj *info = nullptr;

		if (ext == EXT_PROCESSOR) {
			u8 id, len;
			u64 addr;

			if ((s = take_u8(st, &id)) || (s = take_bytes(st, 4, &addr)) || (s = take_u8(st, &len)))
				goto out;
			info = obj_new(OBJ_PROCESSOR);
			if (!info) {
				s = AE_NO_MEMORY;
				goto out;
			}
			info->processor.proc_id = id;
			info->processor.pblk_address = (u32)addr;
			info->processor.pblk_length = len;
		} else if (ext == EXT_POWERRES) {
			u8 level;
			u64 order;

			if ((s = take_u8(st, &level)) || (s = take_bytes(st, 2, &order)))
				goto out;
			info = obj_new(OBJ_POWER);
			if (!info) {
				s = AE_NO_MEMORY;
				goto out;
			}
			info->power.system_level = level;
			info->power.resource_order = (u16)order;
		}
		s = create_named(st, path, type, &n);
		if (s) {
			obj_put(info);
			goto out;
		}
		n->object = info;
	}
	s = run_scope_block(st, n, end);
out:
	st->end = outer_end;
	if (!s || st->loading)
		st->p = end;
	return s;
}

acpi_status op_method(struct state *st)
{
	const u8 *end;
	char path[max_path];
	struct node *n;
	u8 flags;
	acpi_status s = pkg_length(st, &end);

	if (s)
		return s;
	const u8 *outer_end = st->end;

	st->end = end;
	if ((s = take_name(st, path)) || (s = take_u8(st, &flags))) {
		st->end = outer_end;
		return s;
	}
	st->end = outer_end;
	struct obj *m = obj_new(OBJ_METHOD);

	if (!m)
		return AE_NO_MEMORY;
	m->method.aml = st->p;
	m->method.len = (u32)(end - st->p);
	m->method.flags = flags;
	m->method.table = st->table;
	st->p = end;
	s = create_named(st, path, ACPI_TYPE_METHOD, &n);
	if (s) {
		obj_put(m);
		return s;
	}
	n->object = m;
	return AE_OK;
}

/* Package elements: names stay names until used; everything else is evaluated. */
acpi_status op_package(struct state *st, bool var, struct obj **out)
{
	const u8 *end;
	u64 count;
	acpi_status s = pkg_length(st, &end);

	if (s)
		return s;
	const u8 *outer_end = st->end;

	st->end = end;
	if (var) {
		s = eval_int(st, &count);
	} else {
		u8 c;

		s = take_u8(st, &c);
		count = c;
	}
	if (s)
		goto out;
	if (count > max_package_count) {
		s = AE_AML_PACKAGE_LIMIT;
		goto out;
	}
	{
		struct obj *pkg = obj_package((u32)count);

		if (!pkg) {
			s = AE_NO_MEMORY;
			goto out;
		}
		for (u32 i = 0; st->p < end; i++) {
			struct obj *e = nullptr;

			if (name_lead(*st->p)) {
				char path[max_path];

				s = take_name(st, path);
				if (!s) {
					e = obj_new(OBJ_NAMEPATH);
					if (e) {
						e->namepath.path = (char *)kmalloc(strlen(path) + 1, GFP_KERNEL);
						if (e->namepath.path)
							strcpy(e->namepath.path, path);
						e->namepath.scope = st->scope;
						node_get(st->scope);
					}
					if (!e || !e->namepath.path)
						s = AE_NO_MEMORY;
				}
			} else {
				struct obj *v;

				s = eval_arg(st, &v);
				if (!s) {
					s = copy_value(v, &e, 1);
					obj_put(v);
				}
			}
			if (s) {
				obj_put(e);
				obj_put(pkg);
				goto out;
			}
			if (i < pkg->pkg.count)
				pkg->pkg.elems[i] = e;
			else
				obj_put(e);
		}
		*out = pkg;
	}
out:
	st->end = outer_end;
	if (!s)
		st->p = end;
	return s;
}

acpi_status op_buffer(struct state *st, struct obj **out)
{
	const u8 *end;
	u64 size;
	acpi_status s = pkg_length(st, &end);

	if (s)
		return s;
	const u8 *outer_end = st->end;

	st->end = end;
	s = eval_int(st, &size);
	st->end = outer_end;
	if (s)
		return s;
	u32 init = (u32)(end - st->p);

	if (size > max_object_size)
		return AE_AML_BUFFER_LIMIT;
	u32 len = max((u32)size, init);

	*out = obj_buffer(nullptr, len);
	if (!*out)
		return AE_NO_MEMORY;
	memcpy((*out)->buf.ptr, st->p, init);
	st->p = end;
	return AE_OK;
}

/* Field lists of Field, IndexField and BankField. */
acpi_status field_list(struct state *st, const u8 *end, u8 flags, u8 kind, struct node *region, struct node *reg,
		       struct node *data, u64 bank_value)
{
	u32 bit = 0;
	u8 access = flags & 0xF;

	while (st->p < end) {
		u8 c = *st->p;
		u64 bits;

		if (c == 0x00 || c == 0x01 || c == 0x02 || c == 0x03) {
			st->p++;
			if (c == 0x00) {
				const u8 *dummy;
				const u8 *save_end = st->end;

				/* ReservedField: a PkgLength that is a bit count, not a length. */
				st->end = end;
				const u8 *start = st->p;
				u8 lead;

				if (take_u8(st, &lead)) {
					st->end = save_end;
					return AE_AML_TRUNCATED;
				}
				u32 extra = lead >> 6;
				u64 rest = 0;

				if (extra && take_bytes(st, extra, &rest)) {
					st->end = save_end;
					return AE_AML_TRUNCATED;
				}
				st->end = save_end;
				bits = extra ? ((lead & 0x0F) | (rest << 4)) : (lead & 0x3F);
				(void)dummy;
				(void)start;
				bit += (u32)bits;
			} else if (c == 0x01) {
				if (end - st->p < 2)
					return AE_AML_TRUNCATED;
				access = st->p[0] & 0xF;
				st->p += 2;
			} else if (c == 0x03) {
				if (end - st->p < 3)
					return AE_AML_TRUNCATED;
				access = st->p[0] & 0xF;
				st->p += 3;
			} else {
				/* Connection: a name or a buffer; skip either. */
				char path[max_path];
				const u8 *save_end = st->end;

				st->end = end;
				if (st->p < end && name_lead(*st->p)) {
					acpi_status s = take_name(st, path);

					st->end = save_end;
					if (s)
						return s;
				} else {
					struct obj *b;
					acpi_status s = eval_arg(st, &b);

					st->end = save_end;
					if (s)
						return s;
					obj_put(b);
				}
			}
			continue;
		}
		if (end - st->p < 5)
			return AE_AML_TRUNCATED;
		u32 name;

		memcpy(&name, st->p, 4);
		if (!name_valid(name))
			return AE_AML_BAD_NAME;
		st->p += 4;
		const u8 *save_end = st->end;
		u8 lead;
		u64 rest = 0;

		st->end = end;
		if (take_u8(st, &lead)) {
			st->end = save_end;
			return AE_AML_TRUNCATED;
		}
		u32 extra = lead >> 6;

		if (extra && take_bytes(st, extra, &rest)) {
			st->end = save_end;
			return AE_AML_TRUNCATED;
		}
		st->end = save_end;
		bits = extra ? ((lead & 0x0F) | (rest << 4)) : (lead & 0x3F);

		struct obj *f = obj_new(OBJ_FIELD);

		if (!f)
			return AE_NO_MEMORY;
		f->field.kind = kind;
		f->field.flags = (u8)((flags & 0xF0) | access);
		f->field.access_bytes = access == 2 ? 2 : access == 3 ? 4 : access == 4 ? 8 : 1;
		f->field.bit_offset = bit;
		f->field.bit_length = (u32)bits;
		f->field.region = region;
		f->field.reg = reg;
		f->field.data = data;
		f->field.bank_value = bank_value;
		node_get(region);
		node_get(reg);
		node_get(data);
		bit += (u32)bits;

		struct node *n;
		acpi_status s = ns_create(node_resolve(st->scope), name, ACPI_TYPE_FIELD_UNIT, &n);

		if (s) {
			obj_put(f);
			if (s == AE_ALREADY_EXISTS)
				continue;
			return s;
		}
		if (st->frame)
			n->flags |= NODE_TEMPORARY;
		n->object = f;
	}
	return AE_OK;
}

acpi_status op_field(struct state *st, u8 ext)
{
	const u8 *end;
	char p1[max_path], p2[max_path];
	struct node *n1 = nullptr, *n2 = nullptr;
	u64 bank = 0;
	u8 flags;
	acpi_status s = pkg_length(st, &end);

	if (s)
		return s;
	const u8 *outer_end = st->end;

	st->end = end;
	s = take_name(st, p1);
	if (!s && ext != EXT_FIELD)
		s = take_name(st, p2);
	if (!s)
		s = ns_lookup_path(st->scope, p1, &n1) ? AE_AML_NAME_NOT_FOUND : AE_OK;
	if (!s && ext != EXT_FIELD)
		s = ns_lookup_path(st->scope, p2, &n2) ? AE_AML_NAME_NOT_FOUND : AE_OK;
	if (!s && ext == EXT_BANKFIELD)
		s = eval_int(st, &bank);
	if (!s)
		s = take_u8(st, &flags);
	if (!s) {
		n1 = node_resolve(n1);
		n2 = n2 ? node_resolve(n2) : nullptr;
		if (!n1 || (ext != EXT_FIELD && !n2))
			s = AE_AML_NAME_NOT_FOUND;
	}
	if (!s) {
		if (ext == EXT_FIELD) {
			s = n1->type == ACPI_TYPE_REGION ? field_list(st, end, flags, FIELD_PLAIN, n1, nullptr, nullptr, 0)
							 : AE_AML_OPERAND_TYPE;
		} else if (ext == EXT_INDEXFIELD) {
			s = n1->type == ACPI_TYPE_FIELD_UNIT && n2->type == ACPI_TYPE_FIELD_UNIT
				    ? field_list(st, end, flags, FIELD_INDEX, nullptr, n1, n2, 0)
				    : AE_AML_OPERAND_TYPE;
		} else {
			s = n1->type == ACPI_TYPE_REGION && n2->type == ACPI_TYPE_FIELD_UNIT
				    ? field_list(st, end, flags, FIELD_BANK, n1, n2, nullptr, bank)
				    : AE_AML_OPERAND_TYPE;
		}
	}
	st->end = outer_end;
	if (!s || st->loading)
		st->p = end;
	return s;
}

acpi_status op_region(struct state *st)
{
	char path[max_path];
	u8 space;
	u64 offset, length;
	struct node *n;
	acpi_status s;

	if ((s = take_name(st, path)) || (s = take_u8(st, &space)) || (s = eval_int(st, &offset)) ||
	    (s = eval_int(st, &length)))
		return s;
	struct obj *r = obj_new(OBJ_REGION);

	if (!r)
		return AE_NO_MEMORY;
	r->region.space = space;
	r->region.offset = offset;
	r->region.length = length;
	s = create_named(st, path, ACPI_TYPE_REGION, &n);
	if (s) {
		obj_put(r);
		return s;
	}
	r->region.node = n;
	n->object = r;
	return AE_OK;
}

acpi_status op_data_region(struct state *st)
{
	char path[max_path];
	struct obj *args[3] = {};
	struct node *n;
	acpi_status s = take_name(st, path);

	for (int i = 0; i < 3 && !s; i++)
		s = eval_arg(st, &args[i]);
	if (!s) {
		struct obj *sig;

		s = to_string(args[0], &sig, false);
		if (!s) {
			struct acpi_table_header *t = nullptr;

			s = sig->str.len == 4 ? acpi_get_table(sig->str.ptr, 1, &t) : AE_NOT_FOUND;
			obj_put(sig);
			if (!s) {
				struct obj *r = obj_new(OBJ_REGION);

				if (!r) {
					s = AE_NO_MEMORY;
				} else {
					r->region.space = ACPI_ADR_SPACE_SYSTEM_MEMORY;
					r->region.offset = (u64)(unsigned long)t; /* tables are read in place */
					r->region.length = t->length;
					r->region.space = 0x80; /* a table region: addresses are kernel addresses */
					s = create_named(st, path, ACPI_TYPE_REGION, &n);
					if (s) {
						obj_put(r);
					} else {
						r->region.node = n;
						n->object = r;
					}
				}
			}
		}
	}
	for (auto *a : args)
		obj_put(a);
	return s;
}

acpi_status op_create_field(struct state *st, u8 op)
{
	struct obj *src = nullptr;
	u64 index, bits;
	char path[max_path];
	acpi_status s = eval_arg(st, &src);

	if (s)
		return s;
	s = eval_int(st, &index);
	if (!s) {
		switch (op) {
		case OP_CREATE_BIT:
			bits = 1;
			break;
		case OP_CREATE_BYTE:
			bits = 8, index *= 8;
			break;
		case OP_CREATE_WORD:
			bits = 16, index *= 8;
			break;
		case OP_CREATE_DWORD:
			bits = 32, index *= 8;
			break;
		case OP_CREATE_QWORD:
			bits = 64, index *= 8;
			break;
		default:
			s = eval_int(st, &bits);
			break;
		}
	}
	if (!s)
		s = take_name(st, path);
	if (!s && src->kind != OBJ_BUFFER)
		s = AE_AML_OPERAND_TYPE;
	if (!s && (!bits || index > (u64)src->buf.len * 8 || bits > (u64)src->buf.len * 8 - index))
		s = AE_AML_BUFFER_LIMIT;
	if (!s) {
		struct obj *f = obj_new(OBJ_BUFFER_FIELD);
		struct node *n;

		if (!f) {
			s = AE_NO_MEMORY;
		} else {
			f->bfield.target = obj_get(src);
			f->bfield.bit_offset = (u32)index;
			f->bfield.bit_length = (u32)bits;
			s = create_named(st, path, ACPI_TYPE_BUFFER_FIELD, &n);
			if (s)
				obj_put(f);
			else
				n->object = f;
		}
	}
	obj_put(src);
	return s;
}

u32 find_left(u64 v)
{
	return v ? 64 - (u32)__builtin_clzll(v) : 0;
}

u32 find_right(u64 v)
{
	return v ? (u32)__builtin_ctzll(v) + 1 : 0;
}

/* Compare for LEqual, LGreater and LLess: integers, or strings and buffers byte by byte. */
acpi_status compare(struct obj *a, struct obj *b, int *result)
{
	a = deref(a);
	if (a && a->kind == OBJ_INTEGER) {
		u64 bv;
		acpi_status s = to_integer(b, &bv, false);

		if (s)
			return s;
		*result = a->integer < bv ? -1 : a->integer > bv;
		return AE_OK;
	}
	if (!a || (a->kind != OBJ_STRING && a->kind != OBJ_BUFFER))
		return AE_AML_OPERAND_TYPE;
	struct obj *bc;
	acpi_status s = a->kind == OBJ_STRING ? to_string(b, &bc, false) : to_buffer(b, &bc);

	if (s)
		return s;
	const u8 *ap = a->kind == OBJ_STRING ? (const u8 *)a->str.ptr : a->buf.ptr;
	const u8 *bp = bc->kind == OBJ_STRING ? (const u8 *)bc->str.ptr : bc->buf.ptr;
	u32 al = a->kind == OBJ_STRING ? a->str.len : a->buf.len;
	u32 bl = bc->kind == OBJ_STRING ? bc->str.len : bc->buf.len;
	int c = memcmp(ap, bp, min(al, bl));

	*result = c ? (c < 0 ? -1 : 1) : (al < bl ? -1 : al > bl);
	obj_put(bc);
	return AE_OK;
}

acpi_status op_binary(struct state *st, u8 op, struct obj **out)
{
	u64 a, b, r = 0;
	struct target t;
	acpi_status s;

	if ((s = eval_int(st, &a)) || (s = eval_int(st, &b)) || (s = parse_target(st, &t, false)))
		return s;
	u32 width = acpi_gbl_integer_bit_width;

	switch (op) {
	case OP_ADD: r = a + b; break;
	case OP_SUBTRACT: r = a - b; break;
	case OP_MULTIPLY: r = a * b; break;
	case OP_SHIFT_LEFT: r = b >= width ? 0 : a << b; break;
	case OP_SHIFT_RIGHT: r = b >= width ? 0 : (a & integer_mask()) >> b; break;
	case OP_AND: r = a & b; break;
	case OP_NAND: r = ~(a & b); break;
	case OP_OR: r = a | b; break;
	case OP_NOR: r = ~(a | b); break;
	case OP_XOR: r = a ^ b; break;
	case OP_MOD:
		if (!b) {
			target_release(&t);
			return AE_AML_DIVIDE_BY_ZERO;
		}
		r = a % b;
		break;
	}
	r &= integer_mask();
	*out = obj_integer(r);
	s = *out ? store(st, *out, &t) : AE_NO_MEMORY;
	target_release(&t);
	return s;
}

acpi_status concat(struct obj *a, struct obj *b, struct obj **out)
{
	struct obj *x = nullptr, *y = nullptr;
	acpi_status s;

	a = deref(a);
	if (a->kind == OBJ_INTEGER) {
		u64 bv;
		u32 w = acpi_gbl_integer_bit_width / 8;

		s = to_integer(b, &bv, false);
		if (s)
			return s;
		*out = obj_buffer(nullptr, 2 * w);
		if (!*out)
			return AE_NO_MEMORY;
		memcpy((*out)->buf.ptr, &a->integer, w);
		memcpy((*out)->buf.ptr + w, &bv, w);
		return AE_OK;
	}
	if (a->kind == OBJ_STRING) {
		s = to_string(b, &y, false);
		if (s)
			return s;
		*out = obj_string(nullptr, a->str.len + y->str.len);
		if (*out) {
			memcpy((*out)->str.ptr, a->str.ptr, a->str.len);
			memcpy((*out)->str.ptr + a->str.len, y->str.ptr, y->str.len);
		}
	} else {
		s = to_buffer(a, &x);
		if (!s)
			s = to_buffer(b, &y);
		if (s) {
			obj_put(x);
			return s;
		}
		*out = obj_buffer(nullptr, x->buf.len + y->buf.len);
		if (*out) {
			memcpy((*out)->buf.ptr, x->buf.ptr, x->buf.len);
			memcpy((*out)->buf.ptr + x->buf.len, y->buf.ptr, y->buf.len);
		}
	}
	obj_put(x);
	obj_put(y);
	return *out ? AE_OK : AE_NO_MEMORY;
}

/* The length of a resource template without its end tag (which must be there). */
acpi_status template_length(struct obj *b, u32 *len)
{
	u32 at = 0;

	while (at < b->buf.len) {
		u8 tag = b->buf.ptr[at];
		u32 l;

		if (tag & 0x80) {
			if (at + 3 > b->buf.len)
				return AE_AML_BUFFER_LIMIT;
			l = 3 + (b->buf.ptr[at + 1] | (u32)b->buf.ptr[at + 2] << 8);
		} else {
			if ((tag >> 3) == 0x0F) {
				*len = at;
				return AE_OK;
			}
			l = 1 + (tag & 7);
		}
		at += l;
	}
	return AE_AML_OPERAND_VALUE;
}

acpi_status op_concatres(struct obj *a, struct obj *b, struct obj **out)
{
	u32 la, lb;
	acpi_status s;

	a = deref(a);
	b = deref(b);
	if (a->kind != OBJ_BUFFER || b->kind != OBJ_BUFFER)
		return AE_AML_OPERAND_TYPE;
	if ((s = template_length(a, &la)) || (s = template_length(b, &lb)))
		return s;
	*out = obj_buffer(nullptr, la + lb + 2);
	if (!*out)
		return AE_NO_MEMORY;
	memcpy((*out)->buf.ptr, a->buf.ptr, la);
	memcpy((*out)->buf.ptr + la, b->buf.ptr, lb);
	(*out)->buf.ptr[la + lb] = 0x79;
	u8 sum = 0;

	for (u32 i = 0; i < la + lb + 1; i++)
		sum = (u8)(sum + (*out)->buf.ptr[i]);
	(*out)->buf.ptr[la + lb + 1] = (u8)-sum;
	return AE_OK;
}

bool match_one(u8 op, struct obj *elem, struct obj *operand)
{
	int c;

	if (op == 0)
		return true;
	if (!elem || elem->kind == OBJ_PACKAGE || compare(elem, operand, &c))
		return false;
	switch (op) {
	case 1: return c == 0;
	case 2: return c <= 0;
	case 3: return c < 0;
	case 4: return c >= 0;
	case 5: return c > 0;
	}
	return false;
}

acpi_status op_match(struct state *st, struct obj **out)
{
	struct obj *pkg = nullptr, *o1 = nullptr, *o2 = nullptr;
	u8 m1 = 0, m2 = 0;
	u64 start = 0;
	acpi_status s = eval_arg(st, &pkg);

	if (!s)
		s = take_u8(st, &m1);
	if (!s)
		s = eval_arg(st, &o1);
	if (!s)
		s = take_u8(st, &m2);
	if (!s)
		s = eval_arg(st, &o2);
	if (!s)
		s = eval_int(st, &start);
	if (!s && (pkg->kind != OBJ_PACKAGE || m1 > 5 || m2 > 5))
		s = AE_AML_OPERAND_TYPE;
	if (!s && start >= pkg->pkg.count)
		s = AE_AML_PACKAGE_LIMIT;
	if (!s) {
		u64 found = integer_mask();

		for (u64 i = start; i < pkg->pkg.count; i++) {
			struct obj *e = pkg->pkg.elems[i];

			if (match_one(m1, e, o1) && match_one(m2, e, o2)) {
				found = i;
				break;
			}
		}
		*out = obj_integer(found);
		if (!*out)
			s = AE_NO_MEMORY;
	}
	obj_put(pkg);
	obj_put(o1);
	obj_put(o2);
	return s;
}

u8 object_type_of(struct obj *o)
{
	if (!o)
		return 0;
	if (o->kind == OBJ_REF)
		return ACPI_TYPE_LOCAL_REFERENCE;
	return o->kind <= ACPI_TYPE_DEBUG_OBJECT ? o->kind : 0;
}

acpi_status op_objecttype_or_sizeof(struct state *st, u8 op, struct obj **out)
{
	struct target t;
	acpi_status s = parse_target(st, &t, false);
	struct obj *v = nullptr;
	u64 r = 0;

	if (s)
		return s;
	switch (t.kind) {
	case T_LOCAL:
		v = obj_get(st->frame->locals[t.index]);
		break;
	case T_ARG:
		v = obj_get(st->frame->args[t.index]);
		break;
	case T_NODE: {
		struct node *n = node_resolve(t.node);

		if (!n) {
			s = AE_NOT_FOUND;
			break;
		}
		if (op == OP_OBJECTTYPE) {
			r = n->type;
			goto done;
		}
		v = obj_get(n->object);
		break;
	}
	case T_DEBUG:
		r = ACPI_TYPE_DEBUG_OBJECT;
		goto done;
	case T_REF:
		if (t.ref->ref.kind == REF_NODE && op == OP_OBJECTTYPE) {
			r = t.ref->ref.node && !(t.ref->ref.node->flags & NODE_DEAD) ? t.ref->ref.node->type : 0;
			goto done;
		}
		s = ref_value(st, t.ref, &v);
		break;
	default:
		s = AE_AML_OPERAND_TYPE;
		break;
	}
	if (s)
		goto out;
	v = deref(v) == v ? v : (obj_get(deref(v)), obj_put(v), deref(v));
	if (op == OP_OBJECTTYPE) {
		r = object_type_of(v);
	} else if (!v) {
		s = AE_AML_UNINITIALIZED;
	} else if (v->kind == OBJ_STRING) {
		r = v->str.len;
	} else if (v->kind == OBJ_BUFFER) {
		r = v->buf.len;
	} else if (v->kind == OBJ_PACKAGE) {
		r = v->pkg.count;
	} else {
		s = AE_AML_OPERAND_TYPE;
	}
done:
	if (!s) {
		*out = obj_integer(r);
		if (!*out)
			s = AE_NO_MEMORY;
	}
out:
	obj_put(v);
	target_release(&t);
	return s;
}

/* Acquire, Release, Signal, Wait, Reset: one evaluation runs at a time, so these only keep counts. */
acpi_status sync_object(struct state *st, u8 type, struct obj **obj)
{
	struct target t;
	acpi_status s = parse_target(st, &t, false);

	if (s)
		return s;
	struct node *n = nullptr;

	if (t.kind == T_NODE)
		n = node_resolve(t.node);
	else if (t.kind == T_REF && t.ref->ref.kind == REF_NODE)
		n = node_resolve(t.ref->ref.node);
	target_release(&t);
	if (!n || n->type != type || !n->object)
		return AE_AML_OPERAND_TYPE;
	*obj = n->object;
	return AE_OK;
}

acpi_status op_ext(struct state *st, struct obj **out)
{
	u8 ext;
	acpi_status s = take_u8(st, &ext);
	char path[max_path];
	struct node *n;

	if (s)
		return s;
	switch (ext) {
	case EXT_MUTEX: {
		u8 sync;

		if ((s = take_name(st, path)) || (s = take_u8(st, &sync)))
			return s;
		struct obj *m = obj_new(OBJ_MUTEX);

		if (!m)
			return AE_NO_MEMORY;
		m->mutex.sync_level = sync & 0xF;
		s = create_named(st, path, ACPI_TYPE_MUTEX, &n);
		if (s)
			obj_put(m);
		else
			n->object = m;
		return s;
	}
	case EXT_EVENT: {
		if ((s = take_name(st, path)))
			return s;
		struct obj *e = obj_new(OBJ_EVENT);

		if (!e)
			return AE_NO_MEMORY;
		s = create_named(st, path, ACPI_TYPE_EVENT, &n);
		if (s)
			obj_put(e);
		else
			n->object = e;
		return s;
	}
	case EXT_CONDREFOF: {
		struct target src, dst;

		s = parse_target(st, &src, true);
		bool found = !s && src.kind == T_NODE;

		if (s && s != AE_NOT_FOUND)
			return s;
		s = parse_target(st, &dst, false);
		if (!s && found) {
			struct obj *r = node_ref(src.node);

			s = r ? store(st, r, &dst) : AE_NO_MEMORY;
			obj_put(r);
		}
		target_release(&src);
		target_release(&dst);
		if (!s)
			*out = obj_integer(found ? integer_mask() : 0);
		return s ? s : (*out ? AE_OK : AE_NO_MEMORY);
	}
	case EXT_CREATEFIELD:
		return op_create_field(st, 0);
	case EXT_LOADTABLE: {
		struct obj *a[6] = {};

		for (int i = 0; i < 6 && !s; i++)
			s = eval_arg(st, &a[i]);
		for (auto *o : a)
			obj_put(o);
		/* Only the boot tables are loaded; bytecode asking for more is told there is none. */
		if (!s)
			*out = obj_integer(0);
		return s;
	}
	case EXT_LOAD: {
		struct target t;

		if ((s = take_name(st, path)) || (s = parse_target(st, &t, false)))
			return s;
		target_release(&t);
		return AE_SUPPORT;
	}
	case EXT_UNLOAD: {
		struct target t;

		s = parse_target(st, &t, false);
		target_release(&t);
		return s ? s : AE_SUPPORT;
	}
	case EXT_STALL:
	case EXT_SLEEP: {
		u64 v;

		s = eval_int(st, &v);
		if (s)
			return s;
		if (ext == EXT_STALL)
			acpi_os_stall((u32)min(v, (u64)max_stall_us));
		else
			acpi_os_sleep(min(v, (u64)max_sleep_ms));
		return AE_OK;
	}
	case EXT_ACQUIRE: {
		struct obj *m;
		u64 timeout;

		if ((s = sync_object(st, ACPI_TYPE_MUTEX, &m)) || (s = take_bytes(st, 2, &timeout)))
			return s;
		m->mutex.depth++;
		*out = obj_integer(0);
		return *out ? AE_OK : AE_NO_MEMORY;
	}
	case EXT_RELEASE: {
		struct obj *m;

		if ((s = sync_object(st, ACPI_TYPE_MUTEX, &m)))
			return s;
		if (!m->mutex.depth)
			return AE_AML_NOT_OWNER;
		m->mutex.depth--;
		return AE_OK;
	}
	case EXT_SIGNAL:
	case EXT_RESET:
	case EXT_WAIT: {
		struct obj *e;
		u64 timeout = 0;

		if ((s = sync_object(st, ACPI_TYPE_EVENT, &e)))
			return s;
		if (ext == EXT_SIGNAL) {
			e->event.signals++;
			return AE_OK;
		}
		if (ext == EXT_RESET) {
			e->event.signals = 0;
			return AE_OK;
		}
		if ((s = eval_int(st, &timeout)))
			return s;
		bool got = e->event.signals > 0;

		if (got)
			e->event.signals--;
		*out = obj_integer(got ? 0 : integer_mask());
		return *out ? AE_OK : AE_NO_MEMORY;
	}
	case EXT_FROMBCD:
	case EXT_TOBCD: {
		u64 v, r = 0;
		struct target t;

		if ((s = eval_int(st, &v)) || (s = parse_target(st, &t, false)))
			return s;
		if (ext == EXT_FROMBCD) {
			for (u64 m = 1; v; v >>= 4, m *= 10) {
				if ((v & 0xF) > 9) {
					target_release(&t);
					return AE_AML_OPERAND_VALUE;
				}
				r += (v & 0xF) * m;
			}
		} else {
			for (u32 sh = 0; v && sh < 64; v /= 10, sh += 4)
				r |= (v % 10) << sh;
		}
		*out = obj_integer(r & integer_mask());
		s = *out ? store(st, *out, &t) : AE_NO_MEMORY;
		target_release(&t);
		return s;
	}
	case EXT_REVISION:
		*out = obj_integer(ACPI_CA_VERSION);
		return *out ? AE_OK : AE_NO_MEMORY;
	case EXT_DEBUG:
		return AE_AML_OPERAND_TYPE;
	case EXT_FATAL: {
		u8 type;
		u64 code, arg;

		if ((s = take_u8(st, &type)) || (s = take_bytes(st, 4, &code)) || (s = eval_int(st, &arg)))
			return s;
		pr_err("Fatal opcode: type 0x%x code 0x%llx argument 0x%llx\n", type, code, arg);
		(void)acpi_os_signal(ACPI_SIGNAL_FATAL, nullptr);
		return AE_AML_FATAL;
	}
	case EXT_TIMER:
		*out = obj_integer(acpi_os_get_timer());
		return *out ? AE_OK : AE_NO_MEMORY;
	case EXT_REGION:
		return op_region(st);
	case EXT_FIELD:
	case EXT_INDEXFIELD:
	case EXT_BANKFIELD:
		return op_field(st, ext);
	case EXT_DEVICE:
	case EXT_PROCESSOR:
	case EXT_POWERRES:
	case EXT_THERMALZONE:
		return op_named_block(st, ext);
	case EXT_DATAREGION:
		return op_data_region(st);
	}
	return AE_AML_BAD_OPCODE;
}

acpi_status call_by_name(struct state *st, struct obj **out)
{
	char path[max_path];
	struct node *n;
	acpi_status s = take_name(st, path);

	if (s)
		return s;
	if (!path[0] || !strcmp(path, "\\"))
		return AE_OK; /* NullName: nothing */
	if (ns_lookup_path(st->scope, path, &n)) {
		pr_err("Could not resolve symbol [%s], AE_NOT_FOUND\n", path);
		return AE_AML_NAME_NOT_FOUND;
	}
	n = node_resolve(n);
	if (!n)
		return AE_AML_NAME_NOT_FOUND;
	if (n->type != ACPI_TYPE_METHOD)
		return node_value(st, n, out);
	if (!n->object)
		return AE_AML_UNINITIALIZED;
	u32 argc = n->object->method.flags & 7;
	struct obj *args[7] = {};

	for (u32 i = 0; i < argc && !s; i++)
		s = eval_arg(st, &args[i]);
	if (!s)
		s = method_call(st, n, args, argc, out);
	for (u32 i = 0; i < argc; i++)
		obj_put(args[i]);
	return s;
}

acpi_status op_if(struct state *st)
{
	const u8 *end;
	u64 pred;
	acpi_status s = pkg_length(st, &end);

	if (s)
		return s;
	const u8 *outer_end = st->end;

	st->end = end;
	s = eval_int(st, &pred);
	st->end = outer_end;
	if (s)
		return s;
	if (pred) {
		s = exec_term_list(st, end);
		if (s || st->control)
			return s;
		st->p = end;
		/* Skip an Else that follows. */
		if (st->p < st->end && *st->p == OP_ELSE) {
			st->p++;
			if ((s = pkg_length(st, &end)))
				return s;
			st->p = end;
		}
		return AE_OK;
	}
	st->p = end;
	if (st->p < st->end && *st->p == OP_ELSE) {
		st->p++;
		if ((s = pkg_length(st, &end)))
			return s;
		s = exec_term_list(st, end);
		if (!s && !st->control)
			st->p = end;
	}
	return s;
}

acpi_status op_while(struct state *st)
{
	const u8 *end;
	acpi_status s = pkg_length(st, &end);

	if (s)
		return s;
	const u8 *pred_start = st->p;
	const u8 *outer_end = st->end;

	for (u32 iter = 0;; iter++) {
		u64 pred;

		if (iter >= max_loop_iterations) {
			pr_err("Infinite loop detected in a While, aborting the method\n");
			return AE_AML_LOOP_TIMEOUT;
		}
		st->p = pred_start;
		st->end = end;
		s = eval_int(st, &pred);
		st->end = outer_end;
		if (s)
			return s;
		if (!pred)
			break;
		s = exec_term_list(st, end);
		if (s)
			return s;
		if (st->control == CTRL_BREAK) {
			st->control = CTRL_NONE;
			break;
		}
		if (st->control == CTRL_CONTINUE)
			st->control = CTRL_NONE;
		if (st->control == CTRL_RETURN)
			return AE_OK;
	}
	st->p = end;
	return AE_OK;
}

acpi_status exec_op(struct state *st, u8 op, struct obj **out)
{
	acpi_status s = AE_OK;
	struct target t;
	u64 v;

	switch (op) {
	case OP_ZERO:
		*out = obj_integer(0);
		break;
	case OP_ONE:
		*out = obj_integer(1);
		break;
	case OP_ONES:
		*out = obj_integer(integer_mask());
		break;
	case OP_BYTE:
	case OP_WORD:
	case OP_DWORD:
	case OP_QWORD:
		s = take_bytes(st, op == OP_BYTE ? 1 : op == OP_WORD ? 2 : op == OP_DWORD ? 4 : 8, &v);
		if (!s)
			*out = obj_integer(v);
		break;
	case OP_STRING: {
		const u8 *z = st->p;

		while (z < st->end && *z)
			z++;
		if (z >= st->end)
			return AE_AML_TRUNCATED;
		*out = obj_string((const char *)st->p, (u32)(z - st->p));
		st->p = z + 1;
		break;
	}
	case OP_ALIAS: {
		char src[max_path], dst[max_path];
		struct node *sn, *an;

		if ((s = take_name(st, src)) || (s = take_name(st, dst)))
			return s;
		if (ns_lookup_path(st->scope, src, &sn))
			return AE_AML_NAME_NOT_FOUND;
		s = create_named(st, dst, sn->type, &an);
		if (!s)
			an->alias = sn;
		return s;
	}
	case OP_NAME: {
		char path[max_path];
		struct node *n;
		struct obj *val;

		if ((s = take_name(st, path)) || (s = eval_arg(st, &val)))
			return s;
		struct obj *c;

		s = copy_value(val, &c, 0);
		obj_put(val);
		if (s)
			return s;
		s = create_named(st, path, c->kind <= ACPI_TYPE_PACKAGE ? c->kind : ACPI_TYPE_ANY, &n);
		if (s) {
			obj_put(c);
			return s;
		}
		n->object = c;
		return AE_OK;
	}
	case OP_SCOPE:
		return op_named_block(st, 0);
	case OP_BUFFER:
		return op_buffer(st, out);
	case OP_PACKAGE:
	case OP_VARPACKAGE:
		return op_package(st, op == OP_VARPACKAGE, out);
	case OP_METHOD:
		return op_method(st);
	case OP_EXTERNAL: {
		char path[max_path];

		if ((s = take_name(st, path)) || (s = take_bytes(st, 2, &v)))
			return s;
		return AE_OK;
	}
	case OP_EXT:
		return op_ext(st, out);
	case OP_STORE:
	case OP_COPYOBJECT: {
		struct obj *val;

		if ((s = eval_arg(st, &val)))
			return s;
		if ((s = parse_target(st, &t, false))) {
			obj_put(val);
			return s;
		}
		if (op == OP_COPYOBJECT && t.kind == T_NODE)
			s = store_to_node(st, t.node, val, true);
		else
			s = store(st, val, &t);
		target_release(&t);
		if (s)
			obj_put(val);
		else
			*out = val;
		return s;
	}
	case OP_REFOF: {
		if ((s = parse_target(st, &t, false)))
			return s;
		switch (t.kind) {
		case T_NODE:
			*out = node_ref(t.node);
			break;
		case T_LOCAL:
		case T_ARG: {
			struct obj *cur = t.kind == T_LOCAL ? st->frame->locals[t.index] : st->frame->args[t.index];

			if (cur && cur->kind == OBJ_REF) {
				*out = obj_get(cur);
				break;
			}
			*out = obj_new(OBJ_REF);
			if (*out) {
				(*out)->ref.kind = REF_OBJ;
				(*out)->ref.target = obj_get(cur);
			}
			break;
		}
		case T_REF:
			*out = obj_get(t.ref);
			break;
		default:
			s = AE_AML_OPERAND_TYPE;
			break;
		}
		target_release(&t);
		if (!s && !*out)
			s = AE_NO_MEMORY;
		return s;
	}
	case OP_ADD: case OP_SUBTRACT: case OP_MULTIPLY: case OP_SHIFT_LEFT: case OP_SHIFT_RIGHT:
	case OP_AND: case OP_NAND: case OP_OR: case OP_NOR: case OP_XOR: case OP_MOD:
		return op_binary(st, op, out);
	case OP_CONCAT:
	case OP_CONCATRES: {
		struct obj *a = nullptr, *b = nullptr;

		if ((s = eval_arg(st, &a)))
			return s;
		if ((s = eval_arg(st, &b))) {
			obj_put(a);
			return s;
		}
		if (!(s = parse_target(st, &t, false))) {
			s = op == OP_CONCAT ? concat(a, b, out) : op_concatres(a, b, out);
			if (!s)
				s = store(st, *out, &t);
			target_release(&t);
		}
		obj_put(a);
		obj_put(b);
		return s;
	}
	case OP_INCREMENT:
	case OP_DECREMENT: {
		struct obj *cur = nullptr;

		if ((s = parse_target(st, &t, false)))
			return s;
		switch (t.kind) {
		case T_LOCAL:
			cur = obj_get(st->frame->locals[t.index]);
			break;
		case T_ARG:
			cur = obj_get(st->frame->args[t.index]);
			break;
		case T_NODE:
			s = node_value(st, t.node, &cur);
			break;
		case T_REF:
			s = ref_value(st, t.ref, &cur);
			break;
		default:
			s = AE_AML_OPERAND_TYPE;
			break;
		}
		if (!s && !cur)
			s = AE_AML_UNINITIALIZED;
		if (!s)
			s = to_integer(cur, &v, false);
		obj_put(cur);
		if (!s) {
			v = (op == OP_INCREMENT ? v + 1 : v - 1) & integer_mask();
			*out = obj_integer(v);
			s = *out ? store(st, *out, &t) : AE_NO_MEMORY;
		}
		target_release(&t);
		return s;
	}
	case OP_DIVIDE: {
		u64 a, b;
		struct target rem, quo;

		if ((s = eval_int(st, &a)) || (s = eval_int(st, &b)))
			return s;
		if ((s = parse_target(st, &rem, false)))
			return s;
		if ((s = parse_target(st, &quo, false))) {
			target_release(&rem);
			return s;
		}
		if (!b) {
			s = AE_AML_DIVIDE_BY_ZERO;
		} else {
			struct obj *r = obj_integer((a % b) & integer_mask());

			*out = obj_integer((a / b) & integer_mask());
			s = r && *out ? store(st, r, &rem) : AE_NO_MEMORY;
			if (!s)
				s = store(st, *out, &quo);
			obj_put(r);
		}
		target_release(&rem);
		target_release(&quo);
		return s;
	}
	case OP_NOT:
	case OP_FIND_LEFT:
	case OP_FIND_RIGHT:
	case OP_TOBUFFER:
	case OP_TODECSTRING:
	case OP_TOHEXSTRING:
	case OP_TOINTEGER: {
		struct obj *a;

		if ((s = eval_arg(st, &a)))
			return s;
		if ((s = parse_target(st, &t, false))) {
			obj_put(a);
			return s;
		}
		if (op == OP_TOBUFFER) {
			s = to_buffer(a, out);
		} else if (op == OP_TODECSTRING || op == OP_TOHEXSTRING) {
			s = to_string(a, out, op == OP_TODECSTRING);
		} else {
			s = to_integer(a, &v, op == OP_TOINTEGER);
			if (!s) {
				if (op == OP_NOT)
					v = ~v;
				else if (op == OP_FIND_LEFT)
					v = find_left(v & integer_mask());
				else if (op == OP_FIND_RIGHT)
					v = find_right(v & integer_mask());
				*out = obj_integer(v & integer_mask());
			}
		}
		if (!s && !*out)
			s = AE_NO_MEMORY;
		if (!s)
			s = store(st, *out, &t);
		target_release(&t);
		obj_put(a);
		return s;
	}
	case OP_TOSTRING:
	case OP_MID: {
		struct obj *a, *src = nullptr;
		u64 i1 = 0, i2;

		if ((s = eval_arg(st, &a)))
			return s;
		if (op == OP_MID)
			s = eval_int(st, &i1);
		if (!s)
			s = eval_int(st, &i2);
		if (!s)
			s = parse_target(st, &t, false);
		if (s) {
			obj_put(a);
			return s;
		}
		a = deref(a) == a ? a : (obj_get(deref(a)), obj_put(a), deref(a));
		if (op == OP_TOSTRING) {
			s = to_buffer(a, &src);
			if (!s) {
				u32 len = 0;

				while (len < src->buf.len && len < i2 && src->buf.ptr[len])
					len++;
				*out = obj_string((const char *)src->buf.ptr, len);
			}
		} else if (a->kind == OBJ_STRING || a->kind == OBJ_BUFFER) {
			u32 total = a->kind == OBJ_STRING ? a->str.len : a->buf.len;
			u32 from = (u32)min(i1, (u64)total);
			u32 len = (u32)min(i2, (u64)(total - from));

			*out = a->kind == OBJ_STRING ? obj_string(a->str.ptr + from, len)
						     : obj_buffer(a->buf.ptr + from, len);
		} else {
			s = AE_AML_OPERAND_TYPE;
		}
		if (!s && !*out)
			s = AE_NO_MEMORY;
		if (!s)
			s = store(st, *out, &t);
		obj_put(src);
		obj_put(a);
		target_release(&t);
		return s;
	}
	case OP_DEREFOF: {
		struct obj *r;

		if ((s = eval_arg(st, &r)))
			return s;
		if (r->kind == OBJ_REF) {
			s = ref_value(st, r, out);
		} else if (r->kind == OBJ_STRING) {
			struct node *n;

			s = ns_lookup_path(st->scope, r->str.ptr, &n) ? AE_AML_NAME_NOT_FOUND
								      : node_value(st, n, out);
		} else {
			s = AE_AML_OPERAND_TYPE;
		}
		obj_put(r);
		return s;
	}
	case OP_NOTIFY: {
		if ((s = parse_target(st, &t, false)))
			return s;
		s = eval_int(st, &v);
		struct node *n = t.kind == T_NODE ? node_resolve(t.node)
				 : t.kind == T_REF && t.ref->ref.kind == REF_NODE ? node_resolve(t.ref->ref.node)
										   : nullptr;
		target_release(&t);
		if (s)
			return s;
		if (!n)
			return AE_AML_OPERAND_TYPE;
		notify_dispatch(n, (u32)v);
		return AE_OK;
	}
	case OP_SIZEOF:
	case OP_OBJECTTYPE:
		return op_objecttype_or_sizeof(st, op, out);
	case OP_INDEX: {
		struct obj *src;

		if ((s = eval_arg(st, &src)))
			return s;
		s = eval_int(st, &v);
		if (!s)
			s = parse_target(st, &t, false);
		if (s) {
			obj_put(src);
			return s;
		}
		struct obj *tg = deref(src);
		u32 limit = tg->kind == OBJ_PACKAGE  ? tg->pkg.count
			    : tg->kind == OBJ_BUFFER ? tg->buf.len
			    : tg->kind == OBJ_STRING ? tg->str.len
						     : 0;

		if (tg->kind != OBJ_PACKAGE && tg->kind != OBJ_BUFFER && tg->kind != OBJ_STRING)
			s = AE_AML_OPERAND_TYPE;
		else if (v >= limit)
			s = tg->kind == OBJ_PACKAGE ? AE_AML_PACKAGE_LIMIT : AE_AML_BUFFER_LIMIT;
		if (!s) {
			*out = obj_new(OBJ_REF);
			if (*out) {
				(*out)->ref.kind = REF_INDEX;
				(*out)->ref.target = obj_get(tg);
				(*out)->ref.index = (u32)v;
				s = store(st, *out, &t);
			} else {
				s = AE_NO_MEMORY;
			}
		}
		target_release(&t);
		obj_put(src);
		return s;
	}
	case OP_MATCH:
		return op_match(st, out);
	case OP_CREATE_BIT:
	case OP_CREATE_BYTE:
	case OP_CREATE_WORD:
	case OP_CREATE_DWORD:
	case OP_CREATE_QWORD:
		return op_create_field(st, op);
	case OP_LAND:
	case OP_LOR: {
		u64 a, b;

		if ((s = eval_int(st, &a)) || (s = eval_int(st, &b)))
			return s;
		bool r = op == OP_LAND ? (a && b) : (a || b);

		*out = obj_integer(r ? integer_mask() : 0);
		break;
	}
	case OP_LNOT: {
		/* LNotEqual, LLessEqual and LGreaterEqual are LNot of the comparison. */
		if ((s = eval_int(st, &v)))
			return s;
		*out = obj_integer(v ? 0 : integer_mask());
		break;
	}
	case OP_LEQUAL:
	case OP_LGREATER:
	case OP_LLESS: {
		struct obj *a, *b;
		int c;

		if ((s = eval_arg(st, &a)))
			return s;
		if ((s = eval_arg(st, &b))) {
			obj_put(a);
			return s;
		}
		s = compare(a, b, &c);
		obj_put(a);
		obj_put(b);
		if (s)
			return s;
		bool r = op == OP_LEQUAL ? c == 0 : op == OP_LGREATER ? c > 0 : c < 0;

		*out = obj_integer(r ? integer_mask() : 0);
		break;
	}
	case OP_IF:
		return op_if(st);
	case OP_ELSE: {
		/* An Else whose If was taken is skipped by the If; a stray one is skipped here. */
		const u8 *end;

		if ((s = pkg_length(st, &end)))
			return s;
		st->p = end;
		return AE_OK;
	}
	case OP_WHILE:
		return op_while(st);
	case OP_NOOP:
	case OP_BREAKPOINT:
		return AE_OK;
	case OP_RETURN: {
		struct obj *r;

		if (!st->frame)
			return AE_AML_BAD_OPCODE;
		if ((s = eval_arg(st, &r)))
			return s;
		obj_put(st->ret);
		st->ret = r;
		st->control = CTRL_RETURN;
		return AE_OK;
	}
	case OP_BREAK:
	case OP_CONTINUE:
		if (!st->frame)
			return AE_AML_BAD_OPCODE;
		st->control = op == OP_BREAK ? CTRL_BREAK : CTRL_CONTINUE;
		return AE_OK;
	default:
		if (op >= OP_LOCAL0 && op <= OP_LOCAL7) {
			if (!st->frame)
				return AE_AML_BAD_OPCODE;
			struct obj *o = st->frame->locals[op - OP_LOCAL0];

			if (!o)
				return AE_AML_UNINITIALIZED;
			*out = obj_get(o);
			return AE_OK;
		}
		if (op >= OP_ARG0 && op <= OP_ARG6) {
			if (!st->frame)
				return AE_AML_BAD_OPCODE;
			struct obj *o = st->frame->args[op - OP_ARG0];

			if (!o)
				return AE_AML_UNINITIALIZED;
			*out = obj_get(o);
			return AE_OK;
		}
		return AE_AML_BAD_OPCODE;
	}
	if (!s && !*out)
		s = AE_NO_MEMORY;
	return s;
}

acpi_status exec_term(struct state *st, struct obj **out)
{
	*out = nullptr;
	if (st->p >= st->end)
		return AE_AML_NO_OPERAND;
	if (!aml_op_charge(1))
		return AE_AML_LOOP_TIMEOUT;
	if (++st->nesting > max_nesting || stack_used() > stack_budget) {
		st->nesting--;
		return AE_AML_NESTING;
	}
	acpi_status s;
	u8 op = *st->p;

	if (name_lead(op) && op != OP_ROOT + 0x100) {
		s = call_by_name(st, out);
	} else {
		st->p++;
		s = exec_op(st, op, out);
	}
	st->nesting--;
	if (s) {
		obj_put(*out);
		*out = nullptr;
	}
	return s;
}

acpi_status exec_term_list(struct state *st, const u8 *end)
{
	const u8 *outer_end = st->end;
	const u8 *block_start = st->p;
	acpi_status s = AE_OK;

	st->end = end;
	while (st->p < end && !st->control) {
		struct obj *r;
		const u8 *at = st->p;

		s = exec_term(st, &r);
		obj_put(r);
		if (s) {
			if (st->loading) {
				/* A bad term in a table: report it and go on after the enclosing block. */
				pr_err("AML error %s in a definition block at byte 0x%lx of its block, rest of the block skipped\n",
				       acpi_format_exception(s), (unsigned long)(at - block_start));
				st->p = end;
				s = AE_OK;
			}
			break;
		}
	}
	st->end = outer_end;
	return s;
}

} // namespace

acpi_status method_call(struct state *st, struct node *method, struct obj **args, u32 argc, struct obj **ret)
{
	struct obj *m = method->object;
	acpi_status s;

	*ret = nullptr;
	if (!m || m->kind != OBJ_METHOD)
		return AE_AML_OPERAND_TYPE;
	if (st && st->method_depth >= max_method_depth)
		return AE_AML_NESTING;
	if (m->method.native)
		return m->method.native(st, args, argc, ret);

	struct frame *f = (struct frame *)kzalloc(sizeof(*f), GFP_KERNEL);
	u32 ops = 0;

	bool top = !stack_base;

	if (top) {
		stack_base = (unsigned long)__builtin_frame_address(0);
		aml_ops_used = 0;
	}

	if (!f)
		return AE_NO_MEMORY;
	f->method = method;
	f->argc = argc;
	for (u32 i = 0; i < argc && i < 7; i++)
		f->args[i] = obj_get(args[i]);

	struct state cs = {};

	cs.p = m->method.aml;
	cs.end = m->method.aml + m->method.len;
	cs.scope = method;
	cs.frame = f;
	cs.table = m->method.table;
	cs.nesting = st ? st->nesting : 0;
	cs.method_depth = st ? st->method_depth + 1 : 1;
	cs.ops = st ? st->ops : &ops;
	node_get(method);
	s = exec_term_list(&cs, cs.end);
	if (s)
		obj_put(cs.ret);
	else
		*ret = cs.ret;
	for (auto *o : f->args)
		obj_put(o);
	for (auto *o : f->locals)
		obj_put(o);
	kfree(f);
	/* Objects the method created live only while it runs. */
	if (!(method->flags & NODE_DEAD))
		ns_delete_children(method);
	node_put(method);
	if (top)
		stack_base = 0;
	return s;
}

acpi_status exec_definition_block(const u8 *aml, u32 len, u8 table, struct node *scope)
{
	u32 ops = 0;
	struct state st = {};

	bool top = !stack_base;

	if (top) {
		stack_base = (unsigned long)__builtin_frame_address(0);
		aml_ops_used = 0;
	}
	st.p = aml;
	st.end = aml + len;
	st.scope = scope ? scope : ns_root;
	st.table = table;
	st.loading = true;
	st.ops = &ops;
	acpi_status s = exec_term_list(&st, st.end);

	if (top)
		stack_base = 0;
	return s;
}

/* Evaluate a node as a value: a method is run, a field read, data returned. */
acpi_status eval_node(struct node *n, struct obj **args, u32 argc, struct obj **ret)
{
	n = node_resolve(n);
	if (!n)
		return AE_NOT_FOUND;
	if (n->type == ACPI_TYPE_METHOD) {
		if (!n->object)
			return AE_AML_UNINITIALIZED;
		return method_call(nullptr, n, args, argc, ret);
	}
	/* Evaluating a processor or power resource yields its declaration's data. */
	if ((n->type == ACPI_TYPE_PROCESSOR || n->type == ACPI_TYPE_POWER) && n->object) {
		*ret = obj_get(n->object);
		return AE_OK;
	}
	u32 ops = 0;
	struct state st = {};

	st.scope = n->parent;
	st.ops = &ops;
	acpi_status s = node_value(&st, n, ret);

	if (!s && (*ret)->kind == OBJ_REF && (*ret)->ref.kind == REF_NODE && (*ret)->ref.node == n) {
		/* Devices and other non-data objects have no value to hand back. */
		obj_put(*ret);
		*ret = nullptr;
	}
	return s;
}

} // namespace acpica
