/*
 * The namespace tree and the values stored in it. Nodes are created by
 * definition blocks and by running methods; a method's own nodes are
 * deleted when it returns, and a value that still points at one keeps it
 * allocated but dead. Values are reference counted and all sit on one
 * live list that teardown empties.
 */
#include "internal.h"

#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace acpica {

static LIST_HEAD(live_objects);
static DEFINE_MUTEX(interp_mutex);
struct node *ns_root;
static u32 live_nodes;

void interp_lock(void)
{
	mutex_lock(&interp_mutex);
}

void interp_unlock(void)
{
	mutex_unlock(&interp_mutex);
}

u64 integer_mask(void)
{
	return acpi_gbl_integer_bit_width == 32 ? 0xFFFFFFFFull : ~0ull;
}

struct obj *obj_new(u8 kind)
{
	struct obj *o = (struct obj *)kzalloc(sizeof(*o), GFP_KERNEL);

	if (!o)
		return nullptr;
	o->refs = 1;
	o->kind = kind;
	list_add(&o->live, &live_objects);
	return o;
}

struct obj *obj_get(struct obj *o)
{
	if (o)
		o->refs++;
	return o;
}

static void obj_release_contents(struct obj *o)
{
	switch (o->kind) {
	case OBJ_STRING:
		kfree(o->str.ptr);
		o->str.ptr = nullptr;
		break;
	case OBJ_BUFFER:
		kfree(o->buf.ptr);
		o->buf.ptr = nullptr;
		break;
	case OBJ_PACKAGE:
		if (o->pkg.elems) {
			for (u32 i = 0; i < o->pkg.count; i++)
				obj_put(o->pkg.elems[i]);
			kfree(o->pkg.elems);
			o->pkg.elems = nullptr;
		}
		break;
	case OBJ_BUFFER_FIELD:
		obj_put(o->bfield.target);
		o->bfield.target = nullptr;
		break;
	case OBJ_REF:
		if (o->ref.kind == REF_NODE)
			node_put(o->ref.node);
		else
			obj_put(o->ref.target);
		o->ref.node = nullptr;
		o->ref.target = nullptr;
		break;
	case OBJ_NAMEPATH:
		kfree(o->namepath.path);
		node_put(o->namepath.scope);
		o->namepath.path = nullptr;
		o->namepath.scope = nullptr;
		break;
	case OBJ_FIELD:
		node_put(o->field.region);
		node_put(o->field.reg);
		node_put(o->field.data);
		o->field.region = o->field.reg = o->field.data = nullptr;
		break;
	case OBJ_REGION:
		/* The region's node owns the region, not the other way round. */
		break;
	default:
		break;
	}
}

/*
 * Dropping the last reference queues the value; the queue is drained in a
 * loop, so freeing a long chain of packages and references built by
 * bytecode never recurses.
 */
static LIST_HEAD(dying_objects);
static bool draining;

void obj_put(struct obj *o)
{
	if (!o || --o->refs)
		return;
	list_move_tail(&o->live, &dying_objects);
	if (draining)
		return;
	draining = true;
	while (!list_empty(&dying_objects)) {
		struct obj *d = list_first_entry(&dying_objects, struct obj, live);

		list_del(&d->live);
		obj_release_contents(d);
		kfree(d);
	}
	draining = false;
}

/* Teardown: break every cycle first, then free. */
void obj_free_all(void)
{
	struct obj *o;

	list_for_each_entry(o, &live_objects, live) {
		o->refs = 1 << 30;
		switch (o->kind) {
		case OBJ_PACKAGE:
			kfree(o->pkg.elems);
			o->pkg.elems = nullptr;
			break;
		case OBJ_BUFFER_FIELD:
			o->bfield.target = nullptr;
			break;
		case OBJ_REF:
			o->ref.node = nullptr;
			o->ref.target = nullptr;
			break;
		case OBJ_NAMEPATH:
			o->namepath.scope = nullptr;
			break;
		case OBJ_FIELD:
			o->field.region = o->field.reg = o->field.data = nullptr;
			break;
		default:
			break;
		}
	}
	while (!list_empty(&live_objects)) {
		o = list_first_entry(&live_objects, struct obj, live);
		o->refs = 1;
		obj_put(o);
	}
}

struct obj *obj_integer(u64 v)
{
	struct obj *o = obj_new(OBJ_INTEGER);

	if (o)
		o->integer = v;
	return o;
}

/* Large values count against the evaluation's work budget by their size. */
static bool charge_size(u32 len)
{
	return len <= 4096 || aml_op_charge(len / 256);
}

struct obj *obj_string(const char *s, u32 len)
{
	if (len > max_object_size || !charge_size(len))
		return nullptr;
	struct obj *o = obj_new(OBJ_STRING);

	if (!o)
		return nullptr;
	o->str.ptr = (char *)kzalloc(len + 1, GFP_KERNEL);
	if (!o->str.ptr) {
		obj_put(o);
		return nullptr;
	}
	if (s)
		memcpy(o->str.ptr, s, len);
	o->str.len = len;
	return o;
}

struct obj *obj_buffer(const u8 *data, u32 len)
{
	if (len > max_object_size || !charge_size(len))
		return nullptr;
	struct obj *o = obj_new(OBJ_BUFFER);

	if (!o)
		return nullptr;
	o->buf.ptr = (u8 *)kzalloc(len ? len : 1, GFP_KERNEL);
	if (!o->buf.ptr) {
		obj_put(o);
		return nullptr;
	}
	if (data)
		memcpy(o->buf.ptr, data, len);
	o->buf.len = len;
	return o;
}

struct obj *obj_package(u32 count)
{
	if (count > max_package_count || !charge_size(count * 16))
		return nullptr;
	struct obj *o = obj_new(OBJ_PACKAGE);

	if (!o)
		return nullptr;
	o->pkg.elems = (struct obj **)kcalloc(count ? count : 1, sizeof(struct obj *), GFP_KERNEL);
	if (!o->pkg.elems) {
		obj_put(o);
		return nullptr;
	}
	o->pkg.count = count;
	return o;
}

/* Nodes. */

bool name_valid(u32 name)
{
	for (int i = 0; i < 4; i++) {
		char c = (char)(name >> (8 * i));

		if (!((c >= 'A' && c <= 'Z') || c == '_' || (i && c >= '0' && c <= '9')))
			return false;
	}
	return true;
}

void node_get(struct node *n)
{
	if (n)
		n->refs++;
}

static void node_free(struct node *n)
{
	live_nodes--;
	kfree(n);
}

void node_put(struct node *n)
{
	if (!n)
		return;
	if (n->refs)
		n->refs--;
	if (!n->refs && (n->flags & NODE_DEAD))
		node_free(n);
}

struct node *node_resolve(struct node *n)
{
	/* Aliases may chain, but never further than the namespace is deep. */
	for (int i = 0; n && n->alias && i < 16; i++)
		n = n->alias;
	return n && n->alias ? nullptr : n;
}

struct node *ns_child(struct node *parent, u32 name)
{
	for (struct node *c = parent ? parent->child : nullptr; c; c = c->next)
		if (c->name == name)
			return c;
	return nullptr;
}

acpi_status ns_create(struct node *parent, u32 name, u8 type, struct node **out)
{
	struct node *n, **link;

	if (!parent || !name_valid(name))
		return AE_BAD_PARAMETER;
	u32 depth = 0;

	for (struct node *up = parent; up; up = up->parent)
		depth++;
	/* Bounded depth keeps every recursive walk of the tree short. */
	if (depth >= max_ns_depth)
		return AE_AML_NESTING;
	if (ns_child(parent, name)) {
		*out = ns_child(parent, name);
		return AE_ALREADY_EXISTS;
	}
	n = (struct node *)kzalloc(sizeof(*n), GFP_KERNEL);
	if (!n)
		return AE_NO_MEMORY;
	n->name = name;
	n->type = type;
	n->parent = parent;
	/* Children keep the order in which the tables declare them. */
	for (link = &parent->child; *link; link = &(*link)->next)
		;
	*link = n;
	live_nodes++;
	*out = n;
	return AE_OK;
}

static void node_detach(struct node *n)
{
	if (n->data_handler)
		n->data_handler(n, n->data);
	n->data_handler = nullptr;
	n->data = nullptr;
	struct obj *o = n->object;

	n->object = nullptr;
	n->alias = nullptr;
	obj_put(o);
}

/* Delete every descendant of parent (for a returning method's temporaries). */
void ns_delete_children(struct node *parent)
{
	while (parent->child) {
		struct node *c = parent->child;

		ns_delete_children(c);
		parent->child = c->next;
		c->next = nullptr;
		c->parent = nullptr;
		node_detach(c);
		c->flags |= NODE_DEAD;
		if (!c->refs)
			node_free(c);
	}
}

static struct node *predefined_root_objects(void)
{
	struct node *root = (struct node *)kzalloc(sizeof(*root), GFP_KERNEL);

	if (!root)
		return nullptr;
	root->name = name_from("\\___");
	root->type = ACPI_TYPE_DEVICE;
	live_nodes++;
	return root;
}

acpi_status ns_init(void)
{
	static const struct {
		const char *name;
		u8 type;
	} scopes[] = {
		{ "_GPE", ACPI_TYPE_ANY }, { "_PR_", ACPI_TYPE_ANY }, { "_SB_", ACPI_TYPE_DEVICE },
		{ "_SI_", ACPI_TYPE_ANY }, { "_TZ_", ACPI_TYPE_ANY },
	};
	struct node *n;
	acpi_status st;

	if (ns_root)
		return AE_OK;
	ns_root = predefined_root_objects();
	if (!ns_root)
		return AE_NO_MEMORY;
	for (auto &s : scopes) {
		st = ns_create(ns_root, name_from(s.name), s.type, &n);
		if (st)
			return st;
	}
	/* \_GL: the global lock, \_OS: the OS name, \_REV: the ACPI revision supported. */
	st = ns_create(ns_root, name_from("_GL_"), ACPI_TYPE_MUTEX, &n);
	if (st)
		return st;
	n->object = obj_new(OBJ_MUTEX);
	st = ns_create(ns_root, name_from("_OS_"), ACPI_TYPE_STRING, &n);
	if (st)
		return st;
	{
		static const struct acpi_predefined_names os_name = { "_OS_", ACPI_TYPE_STRING, "Microsoft Windows NT" };
		char *override = nullptr;
		const char *os = os_name.val;

		if (acpi_os_predefined_override(&os_name, &override) == AE_OK && override)
			os = override;
		n->object = obj_string(os, (u32)strlen(os));
	}
	st = ns_create(ns_root, name_from("_REV"), ACPI_TYPE_INTEGER, &n);
	if (st)
		return st;
	{
		static const struct acpi_predefined_names rev = { "_REV", ACPI_TYPE_INTEGER, nullptr };
		char *override = nullptr;
		u64 value = 2;

		if (acpi_os_predefined_override(&rev, &override) == AE_OK && override)
			value = (u64)(unsigned long)override;
		n->object = obj_integer(value);
	}
	if (acpi_gbl_create_osi_method) {
		st = ns_create(ns_root, name_from("_OSI"), ACPI_TYPE_METHOD, &n);
		if (st)
			return st;
		n->object = obj_new(OBJ_METHOD);
		if (n->object) {
			n->object->method.native = osi_method;
			n->object->method.flags = 1;
		}
	}
	return AE_OK;
}

static void ns_free_subtree(struct node *n)
{
	while (n->child) {
		struct node *c = n->child;

		n->child = c->next;
		ns_free_subtree(c);
	}
	node_free(n);
}

static void ns_drop_handlers(struct node *n)
{
	if (n->data_handler)
		n->data_handler(n, n->data);
	n->data_handler = nullptr;
	n->object = nullptr;
	for (struct node *c = n->child; c; c = c->next)
		ns_drop_handlers(c);
}

/* Free every node and value: nothing may run the interpreter concurrently. */
void ns_teardown(void)
{
	if (!ns_root)
		return;
	/* Handlers see their data once more; values are then dropped all together. */
	ns_drop_handlers(ns_root);
	obj_free_all();
	ns_free_subtree(ns_root);
	ns_root = nullptr;
}

/* Path text: "\\", "^", and four-character segments separated by dots (trailing '_' may be dropped). */
static bool take_segment(const char **s, u32 *name)
{
	char seg[4] = { '_', '_', '_', '_' };
	int i = 0;

	while (**s && **s != '.') {
		if (i >= 4)
			return false;
		char c = **s;

		if (c >= 'a' && c <= 'z')
			c = (char)(c - 'a' + 'A');
		seg[i++] = c;
		(*s)++;
	}
	if (!i)
		return false;
	if (**s == '.')
		(*s)++;
	*name = name_from(seg);
	return name_valid(*name);
}

acpi_status ns_lookup_path(struct node *scope, const char *path, struct node **out)
{
	struct node *n = scope ? scope : ns_root;
	bool search_up = true;
	u32 segments = 0;

	if (!path || !n)
		return AE_BAD_PARAMETER;
	if (*path == '\\') {
		n = ns_root;
		path++;
		search_up = false;
	}
	while (*path == '^') {
		if (!n->parent)
			return AE_NOT_FOUND;
		n = n->parent;
		path++;
		search_up = false;
	}
	if (!*path) {
		*out = n;
		return AE_OK;
	}
	for (const char *q = path; *q; q++)
		if (*q == '.')
			search_up = false;

	while (*path) {
		u32 name;

		if (!take_segment(&path, &name))
			return AE_BAD_PATHNAME;
		struct node *start = node_resolve(n);

		if (!start)
			return AE_NOT_FOUND;
		struct node *c = ns_child(start, name);

		if (!c && search_up && !segments) {
			for (struct node *up = start->parent; up && !c; up = up->parent)
				c = ns_child(up, name);
		}
		if (!c)
			return AE_NOT_FOUND;
		n = c;
		segments++;
	}
	*out = n;
	return AE_OK;
}

static int append(char *buf, u32 size, u32 at, const char *s, u32 len)
{
	for (u32 i = 0; i < len; i++)
		if (at + i < size)
			buf[at + i] = s[i];
	return (int)len;
}

/* The full path, e.g. "\\_SB_.PCI0"; returns the length (the buffer may be too small). */
u32 ns_full_path(struct node *n, char *buf, u32 size)
{
	struct node *chain[64];
	u32 depth = 0, at = 0;

	for (struct node *c = n; c && c != ns_root && depth < 64; c = c->parent)
		chain[depth++] = c;
	at += (u32)append(buf, size, at, "\\", 1);
	for (u32 i = depth; i-- > 0;) {
		char seg[4];

		memcpy(seg, &chain[i]->name, 4);
		at += (u32)append(buf, size, at, seg, 4);
		if (i)
			at += (u32)append(buf, size, at, ".", 1);
	}
	if (size)
		buf[at < size ? at : size - 1] = 0;
	return at;
}

/* NameString := [\ | ^*] (NameSeg | DualNamePrefix 2seg | MultiNamePrefix n seg* | NullName) */
acpi_status aml_name_string(const u8 **pp, const u8 *end, char *out, u32 out_size)
{
	const u8 *p = *pp;
	u32 at = 0, segs;

	if (out_size < 2)
		return AE_BAD_PARAMETER;
	if (p < end && *p == '\\') {
		out[at++] = '\\';
		p++;
	} else {
		while (p < end && *p == '^') {
			if (at + 1 >= out_size)
				return AE_AML_BAD_NAME;
			out[at++] = '^';
			p++;
		}
	}
	if (p >= end)
		return AE_AML_TRUNCATED;
	if (*p == 0x00) {
		segs = 0;
		p++;
	} else if (*p == 0x2E) {
		segs = 2;
		p++;
	} else if (*p == 0x2F) {
		if (p + 1 >= end)
			return AE_AML_TRUNCATED;
		segs = p[1];
		p += 2;
		if (!segs)
			return AE_AML_BAD_NAME;
	} else {
		segs = 1;
	}
	for (u32 i = 0; i < segs; i++) {
		u32 name;

		if (end - p < 4)
			return AE_AML_TRUNCATED;
		memcpy(&name, p, 4);
		if (!name_valid(name))
			return AE_AML_BAD_NAME;
		if (at + 6 >= out_size)
			return AE_AML_BAD_NAME;
		if (i)
			out[at++] = '.';
		memcpy(out + at, p, 4);
		at += 4;
		p += 4;
	}
	out[at] = 0;
	*pp = p;
	return AE_OK;
}

} // namespace acpica
