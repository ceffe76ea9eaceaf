/*
 * The interpreter's private records: namespace nodes, the reference-counted
 * values AML works on, and the limits that keep hostile bytecode from
 * hanging or exhausting the machine. Every value is also on one list of
 * live values, so that tearing the interpreter down frees what reference
 * cycles built by bytecode would otherwise keep alive.
 */
#ifndef _ACPICA_INTERNAL_H
#define _ACPICA_INTERNAL_H

#include <acpi/interp.h>
#include <vatok/list.h>
#include <vatok/types.h>

namespace acpica {

/* Limits on outside input. */
constexpr u32 max_method_depth = 16;	   /* nested method calls */
constexpr u32 max_nesting = 96;		   /* nested terms and blocks within all calls */
constexpr u32 max_loop_iterations = 0xFFFF; /* one While */
constexpr u32 max_object_size = 1u << 20;   /* bytes of one string or buffer */
constexpr u32 max_package_count = 4096;	   /* elements of one package */
constexpr u32 max_ns_depth = 48;		   /* levels of the namespace tree */
constexpr u32 max_sleep_ms = 1000;	   /* one Sleep */
constexpr u32 max_stall_us = 100;	   /* one Stall */

enum obj_kind : u8 {
	OBJ_UNINIT = 0,
	OBJ_INTEGER = ACPI_TYPE_INTEGER,
	OBJ_STRING = ACPI_TYPE_STRING,
	OBJ_BUFFER = ACPI_TYPE_BUFFER,
	OBJ_PACKAGE = ACPI_TYPE_PACKAGE,
	OBJ_FIELD = ACPI_TYPE_FIELD_UNIT,
	OBJ_EVENT = ACPI_TYPE_EVENT,
	OBJ_METHOD = ACPI_TYPE_METHOD,
	OBJ_MUTEX = ACPI_TYPE_MUTEX,
	OBJ_REGION = ACPI_TYPE_REGION,
	OBJ_POWER = ACPI_TYPE_POWER,
	OBJ_PROCESSOR = ACPI_TYPE_PROCESSOR,
	OBJ_BUFFER_FIELD = ACPI_TYPE_BUFFER_FIELD,
	OBJ_DDB = ACPI_TYPE_DDB_HANDLE,
	OBJ_REF = 0x20,	     /* RefOf, Index, CondRefOf results */
	OBJ_NAMEPATH = 0x21, /* a name inside a package, resolved when used */
};

enum ref_kind : u8 {
	REF_NODE,  /* a named object */
	REF_INDEX, /* an element of a package, buffer or string */
	REF_OBJ,   /* the value a local or argument held */
};

enum field_kind : u8 { FIELD_PLAIN, FIELD_INDEX, FIELD_BANK };

struct node;
struct state;
typedef acpi_status (*native_method)(struct state *st, struct obj **args, u32 argc, struct obj **ret);

struct obj {
	struct list_head live; /* on the list of live values */
	u32 refs;
	u8 kind;
	union {
		u64 integer;
		struct {
			u32 len;
			char *ptr; /* len characters and a terminating zero */
		} str;
		struct {
			u32 len;
			u8 *ptr;
		} buf;
		struct {
			u32 count;
			struct obj **elems; /* null entries are uninitialised elements */
		} pkg;
		struct {
			const u8 *aml;
			u32 len;
			u8 flags; /* arg count 0-2, serialized 3, sync level 4-7 */
			native_method native;
			u8 table; /* owning table's index */
		} method;
		struct {
			u8 space;
			u64 offset;
			u64 length;
			struct node *node;
		} region;
		struct {
			u8 kind;
			u8 access_bytes;
			u8 flags;
			u32 bit_offset;
			u32 bit_length;
			struct node *region; /* FIELD_PLAIN, FIELD_BANK */
			struct node *reg;    /* index register, or bank register */
			struct node *data;   /* data register (FIELD_INDEX) */
			u64 bank_value;
		} field;
		struct {
			struct obj *target; /* a buffer */
			u32 bit_offset;
			u32 bit_length;
		} bfield;
		struct {
			u8 kind;
			struct node *node;  /* REF_NODE */
			struct obj *target; /* REF_INDEX, REF_OBJ */
			u32 index;
		} ref;
		struct {
			u8 sync_level;
			u32 depth;
		} mutex;
		struct {
			u32 signals;
		} event;
		struct {
			u32 proc_id;
			u32 pblk_address;
			u8 pblk_length;
		} processor;
		struct {
			u8 system_level;
			u16 resource_order;
		} power;
		struct {
			char *path;	    /* as written */
			struct node *scope; /* where it was written */
		} namepath;
	};
};

#define NODE_TEMPORARY 0x1 /* created by a running method, deleted when it returns */
#define NODE_DEAD 0x2	   /* unlinked; freed when the last reference goes */
#define NODE_INI_DONE 0x4

struct node {
	u32 name;
	u8 type;
	u8 flags;
	u32 refs; /* references held by values, for temporary nodes */
	struct node *parent, *child, *next;
	struct obj *object;
	struct node *alias;
	acpi_object_handler data_handler;
	void *data;
	acpi_notify_handler notify[2]; /* system, device */
	void *notify_ctx[2];
	acpi_adr_space_handler space_handler[ACPI_NUM_ADDRESS_SPACES];
	void *space_ctx[ACPI_NUM_ADDRESS_SPACES];
};

/* Values. */
struct obj *obj_new(u8 kind);
struct obj *obj_get(struct obj *o);
void obj_put(struct obj *o);
struct obj *obj_integer(u64 v);
struct obj *obj_string(const char *s, u32 len);
struct obj *obj_buffer(const u8 *data, u32 len);
struct obj *obj_package(u32 count);
void obj_free_all(void);
u64 integer_mask(void);

/* Namespace. */
extern struct node *ns_root;
acpi_status ns_init(void);
void ns_teardown(void);
struct node *ns_child(struct node *parent, u32 name);
acpi_status ns_create(struct node *parent, u32 name, u8 type, struct node **out);
void ns_delete_children(struct node *parent);
void node_get(struct node *n);
void node_put(struct node *n);
struct node *node_resolve(struct node *n); /* follows aliases */
/* Look a path up relative to scope; single names search upwards. */
acpi_status ns_lookup_path(struct node *scope, const char *path, struct node **out);
/* Parse an AML NameString: *p advances; writes a textual path ("\\_SB_.PCI0"). */
acpi_status aml_name_string(const u8 **p, const u8 *end, char *out, u32 out_size);
u32 ns_full_path(struct node *n, char *buf, u32 size);
bool name_valid(u32 name);

/* Execution. */
struct frame {
	struct node *method;
	struct obj *args[7];
	struct obj *locals[8];
	u32 argc;
};

struct state {
	const u8 *p;
	const u8 *end;
	struct node *scope;
	struct frame *frame;
	u8 table;
	bool loading;	   /* executing a definition block */
	u8 control;	   /* CTRL_* */
	u32 nesting;	   /* shared by nested method calls */
	u32 method_depth;
	u32 *ops;	   /* counted across nested calls */
	struct obj *ret;
};
#define CTRL_NONE 0
#define CTRL_RETURN 1
#define CTRL_BREAK 2
#define CTRL_CONTINUE 3

/* Count n units of work (opcodes, region accesses); false once the evaluation's budget is spent. */
bool aml_op_charge(u32 n);

acpi_status exec_definition_block(const u8 *aml, u32 len, u8 table, struct node *scope);
acpi_status eval_node(struct node *n, struct obj **args, u32 argc, struct obj **ret);
acpi_status method_call(struct state *st, struct node *method, struct obj **args, u32 argc, struct obj **ret);

/* Conversions. */
acpi_status to_integer(struct obj *o, u64 *out, bool explicit_conversion);
acpi_status to_buffer(struct obj *o, struct obj **out);
acpi_status to_string(struct obj *o, struct obj **out, bool decimal);
acpi_status read_value(struct state *st, struct obj *o, struct obj **out); /* fields to values */

/* Regions and fields. */
acpi_status field_read(struct obj *field, struct obj **out);
acpi_status field_write(struct obj *field, struct obj *value);
acpi_status bfield_read(struct obj *bf, struct obj **out);
acpi_status bfield_write(struct obj *bf, struct obj *value);
acpi_status region_access(struct obj *region, u32 function, u64 offset, u32 bits, u64 *value);

/* External objects. */
acpi_status obj_to_external(struct obj *o, struct acpi_buffer *buf);
acpi_status obj_from_external(const union acpi_object *e, struct obj **out, u32 depth);

/* Interfaces answered by _OSI. */
acpi_status osi_init(void);
void osi_teardown(void);
acpi_status osi_method(struct state *st, struct obj **args, u32 argc, struct obj **ret);

/* Predefined-name checks on return values. */
acpi_status check_predefined(struct node *n, struct obj **ret);

/* Notify: queue the handlers of n (and the root's) for value. */
void notify_dispatch(struct node *n, u32 value);

/* Tables. */
void tables_teardown(void);

/* Serialises every evaluation and namespace change. */
void interp_lock(void);
void interp_unlock(void);

static inline u32 name_from(const char *s)
{
	return (u32)(u8)s[0] | (u32)(u8)s[1] << 8 | (u32)(u8)s[2] << 16 | (u32)(u8)s[3] << 24;
}

} // namespace acpica

#endif /* _ACPICA_INTERNAL_H */
