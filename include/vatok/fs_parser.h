/*
 * Tables of mount options and the parser that matches a parameter
 * against them, checks and converts its value and returns the option's
 * number.
 */
#ifndef _VATOK_FS_PARSER_H
#define _VATOK_FS_PARSER_H

#include <vatok/fs_context.h>

struct path;

struct constant_table {
	const char *name;
	int value;
};

struct fs_parameter_spec;
struct fs_parse_result;
typedef int fs_param_type(struct p_log *log, const struct fs_parameter_spec *spec, struct fs_parameter *param,
			  struct fs_parse_result *result);

fs_param_type fs_param_is_bool, fs_param_is_u32, fs_param_is_s32, fs_param_is_u64, fs_param_is_enum,
	fs_param_is_string, fs_param_is_blob, fs_param_is_blockdev, fs_param_is_path, fs_param_is_fd;

struct fs_parameter_spec {
	const char *name;
	fs_param_type *type;
	u8 opt;
	unsigned short flags;
#define fs_param_neg_with_no 0x0002
#define fs_param_can_be_empty 0x0004
#define fs_param_deprecated 0x0008
	const void *data;
};

struct fs_parse_result {
	bool negated;
	union {
		bool boolean;
		int int_32;
		unsigned int uint_32;
		u64 uint_64;
	};
};

int __fs_parse(struct p_log *log, const struct fs_parameter_spec *desc, struct fs_parameter *param,
	       struct fs_parse_result *result);

static inline int fs_parse(struct fs_context *fc, const struct fs_parameter_spec *desc, struct fs_parameter *param,
			   struct fs_parse_result *result)
{
	return __fs_parse(&fc->log, desc, param, result);
}

int fs_lookup_param(struct fs_context *fc, struct fs_parameter *param, bool want_bdev, unsigned int flags,
		    struct path *out);
int lookup_constant(const struct constant_table tbl[], const char *name, int not_found);
bool fs_validate_description(const char *name, const struct fs_parameter_spec *desc);

extern const struct constant_table bool_names[];

#define __fsparam(TYPE, NAME, OPT, FLAGS, DATA) \
	{ .name = NAME, .type = TYPE, .opt = OPT, .flags = FLAGS, .data = DATA }

#define fsparam_flag(NAME, OPT) __fsparam(nullptr, NAME, OPT, 0, nullptr)
#define fsparam_flag_no(NAME, OPT) __fsparam(nullptr, NAME, OPT, fs_param_neg_with_no, nullptr)
#define fsparam_bool(NAME, OPT) __fsparam(fs_param_is_bool, NAME, OPT, 0, nullptr)
#define fsparam_u32(NAME, OPT) __fsparam(fs_param_is_u32, NAME, OPT, 0, nullptr)
#define fsparam_u32oct(NAME, OPT) __fsparam(fs_param_is_u32, NAME, OPT, 0, (void *)8)
#define fsparam_u32hex(NAME, OPT) __fsparam(fs_param_is_u32, NAME, OPT, 0, (void *)16)
#define fsparam_s32(NAME, OPT) __fsparam(fs_param_is_s32, NAME, OPT, 0, nullptr)
#define fsparam_u64(NAME, OPT) __fsparam(fs_param_is_u64, NAME, OPT, 0, nullptr)
#define fsparam_enum(NAME, OPT, array) __fsparam(fs_param_is_enum, NAME, OPT, 0, array)
#define fsparam_string(NAME, OPT) __fsparam(fs_param_is_string, NAME, OPT, 0, nullptr)
#define fsparam_blob(NAME, OPT) __fsparam(fs_param_is_blob, NAME, OPT, 0, nullptr)
#define fsparam_bdev(NAME, OPT) __fsparam(fs_param_is_blockdev, NAME, OPT, 0, nullptr)
#define fsparam_path(NAME, OPT) __fsparam(fs_param_is_path, NAME, OPT, 0, nullptr)
#define fsparam_fd(NAME, OPT) __fsparam(fs_param_is_fd, NAME, OPT, 0, nullptr)

#endif /* _VATOK_FS_PARSER_H */
