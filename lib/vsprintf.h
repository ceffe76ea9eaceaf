/*
 * The formatter's internals, shared by the printer, the pointer
 * extensions, the binary printf pair and the scanner: the packed
 * conversion record, the token kinds and the output routines. Every output
 * routine takes a write position and an end, stores only below the end,
 * always advances, and returns the new position.
 */
#ifndef _VATOK_LIB_VSPRINTF_H
#define _VATOK_LIB_VSPRINTF_H

#include <vatok/compiler.h>
#include <vatok/stdarg.h>
#include <vatok/types.h>

struct dentry;
struct file;
struct block_device;
struct clk;
struct fwnode_handle;

enum format_type : u8 {
	FORMAT_TYPE_NONE,	/* a run of literal text */
	FORMAT_TYPE_WIDTH,	/* '*' width pending */
	FORMAT_TYPE_PRECISION,	/* '*' precision pending */
	FORMAT_TYPE_CHAR,
	FORMAT_TYPE_STR,
	FORMAT_TYPE_PTR,
	FORMAT_TYPE_PERCENT_CHAR,
	FORMAT_TYPE_INVALID,
	FORMAT_TYPE_LONG_LONG,
	FORMAT_TYPE_ULONG,
	FORMAT_TYPE_LONG,
	FORMAT_TYPE_UBYTE,
	FORMAT_TYPE_BYTE,
	FORMAT_TYPE_USHORT,
	FORMAT_TYPE_SHORT,
	FORMAT_TYPE_UINT,
	FORMAT_TYPE_INT,
	FORMAT_TYPE_SIZE_T,
	FORMAT_TYPE_PTRDIFF,
};

enum : u8 {
	FMT_SIGNED = 1,	     /* the value is signed */
	FMT_LEFT_ALIGN = 2,  /* '-' */
	FMT_PLUS_SIGN = 4,   /* '+' */
	FMT_SPACE_SIGN = 8,  /* ' ' */
	FMT_ZERO_PAD = 16,   /* '0'; equal to '0' - ' ' */
	FMT_LOWER_CASE = 32, /* hex digits and the prefix's 'x' in lower case */
	FMT_ALT_FORM = 64,   /* '#' */
};

/* One conversion, packed into 64 bits and passed by value. */
struct printf_spec {
	unsigned int type : 8;	       /* enum format_type */
	signed int field_width : 24;   /* -1: none */
	unsigned int flags : 8;
	unsigned int base : 8;
	signed int precision : 16;     /* -1: none */
} __packed;
static_assert(sizeof(struct printf_spec) == 8, "printf_spec is passed in one register");

#define FIELD_WIDTH_MAX ((1 << 23) - 1)
#define PRECISION_MAX ((1 << 15) - 1)

extern const struct printf_spec default_dec_spec;
extern const struct printf_spec default_dec02_spec;
extern const struct printf_spec default_dec04_spec;
extern const struct printf_spec default_flag_spec;
extern const struct printf_spec default_str_spec;

int format_decode(const char *fmt, struct printf_spec *spec);
void set_field_width(struct printf_spec *spec, int width);
void set_precision(struct printf_spec *spec, int prec);
char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec);
char *put_dec(char *buf, unsigned long long n);
char *string(char *buf, char *end, const char *s, struct printf_spec spec);
char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec);
char *widen_string(char *buf, int n, char *end, struct printf_spec spec);
char *error_string(char *buf, char *end, const char *s, struct printf_spec spec);
int check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec);
const char *check_pointer_msg(const void *ptr);
char *special_hex_number(char *buf, char *end, unsigned long long num, int size);
char *hex_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt);

/* Pointer conversions: fmt is the first extension letter (just after 'p'). */
char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec);
char *ptr_to_id(char *buf, char *end, const void *ptr, struct printf_spec spec);
char *pointer_string(char *buf, char *end, const void *ptr, struct printf_spec spec);

/* The extensions for addresses, names and times. */
char *mac_address_string(char *buf, char *end, u8 *addr, struct printf_spec spec, const char *fmt);
char *ip_addr_string(char *buf, char *end, const void *ptr, struct printf_spec spec, const char *fmt);
char *uuid_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt);
char *netdev_bits(char *buf, char *end, const void *addr, struct printf_spec spec, const char *fmt);
char *fourcc_string(char *buf, char *end, const u32 *fourcc, struct printf_spec spec, const char *fmt);
char *address_val(char *buf, char *end, const void *addr, struct printf_spec spec, const char *fmt);
char *dentry_name(char *buf, char *end, const struct dentry *d, struct printf_spec spec, const char *fmt);
char *file_dentry_name(char *buf, char *end, const struct file *f, struct printf_spec spec, const char *fmt);
char *bdev_name(char *buf, char *end, struct block_device *bdev, struct printf_spec spec, const char *fmt);
char *clock_string(char *buf, char *end, struct clk *clk, struct printf_spec spec, const char *fmt);
char *time_and_date(char *buf, char *end, void *ptr, struct printf_spec spec, const char *fmt);
char *flags_string(char *buf, char *end, void *flags_ptr, struct printf_spec spec, const char *fmt);
char *device_node_string(char *buf, char *end, void *dn, struct printf_spec spec, const char *fmt);
char *fwnode_string(char *buf, char *end, struct fwnode_handle *fwnode, struct printf_spec spec,
		    const char *fmt);

#endif /* _VATOK_LIB_VSPRINTF_H */
