/*
 * Netlink attributes: the policy tables by which a message family declares
 * what each attribute type may hold, the validating parser, and the helpers
 * that read attributes. The wire format is in <uapi/vatok/netlink.h>.
 */
#ifndef _VATOK_NETLINK_H
#define _VATOK_NETLINK_H

#include <uapi/vatok/netlink.h>
#include <vatok/compiler.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/types.h>

struct nla_policy;

/*
 * Extended acknowledgement: the text, attribute and policy entry that
 * explain to user space why a message was refused. The netlink layer owns
 * the record; attribute validation fills it.
 */
struct netlink_ext_ack {
	const char *_msg;
	const struct nlattr *bad_attr;
	const struct nla_policy *policy;
};

/*
 * The trace event of an acknowledgement text; the caller stores the text
 * too when it has a record. No trace consumer exists yet.
 */
static inline void do_trace_netlink_extack(const char *msg) {}

#define NL_SET_ERR_MSG(extack, msg)                        \
	do {                                               \
		struct netlink_ext_ack *__extack = (extack); \
		do_trace_netlink_extack(msg);              \
		if (__extack)                              \
			__extack->_msg = (msg);            \
	} while (0)

#define NL_SET_ERR_MSG_ATTR_POL(extack, attr, pol, msg)    \
	do {                                               \
		struct netlink_ext_ack *__extack = (extack); \
		do_trace_netlink_extack(msg);              \
		if (__extack) {                            \
			__extack->_msg = (msg);            \
			__extack->bad_attr = (attr);       \
			__extack->policy = (pol);          \
		}                                          \
	} while (0)

#define NL_SET_ERR_MSG_ATTR(extack, attr, msg) NL_SET_ERR_MSG_ATTR_POL(extack, attr, nullptr, msg)

/* Attribute data types (nla_policy.type). */
enum {
	NLA_UNSPEC,
	NLA_U8,
	NLA_U16,
	NLA_U32,
	NLA_U64,
	NLA_STRING,
	NLA_FLAG,
	NLA_MSECS,
	NLA_NESTED,
	NLA_NESTED_ARRAY,
	NLA_NUL_STRING,
	NLA_BINARY,
	NLA_S8,
	NLA_S16,
	NLA_S32,
	NLA_S64,
	NLA_BITFIELD32,
	NLA_REJECT,
	NLA_BE16,
	NLA_BE32,
	__NLA_TYPE_MAX,
};
#define NLA_TYPE_MAX (__NLA_TYPE_MAX - 1)

/* The further check an entry asks for (nla_policy.validation_type). */
enum nla_policy_validation {
	NLA_VALIDATE_NONE,
	NLA_VALIDATE_RANGE,
	NLA_VALIDATE_RANGE_WARN_TOO_LONG,
	NLA_VALIDATE_MIN,
	NLA_VALIDATE_MAX,
	NLA_VALIDATE_MASK,
	NLA_VALIDATE_RANGE_PTR,
	NLA_VALIDATE_FUNCTION,
};

/* Validation mode flags; strict families pass all of them. */
enum netlink_validation {
	NL_VALIDATE_LIBERAL = 0,
	NL_VALIDATE_TRAILING = 1 << 0,
	NL_VALIDATE_MAXTYPE = 1 << 1,
	NL_VALIDATE_UNSPEC = 1 << 2,
	NL_VALIDATE_STRICT_ATTRS = 1 << 3,
	NL_VALIDATE_NESTED = 1 << 4,
};
#define NL_VALIDATE_DEPRECATED_STRICT (NL_VALIDATE_TRAILING | NL_VALIDATE_MAXTYPE)
#define NL_VALIDATE_STRICT                                                              \
	(NL_VALIDATE_TRAILING | NL_VALIDATE_MAXTYPE | NL_VALIDATE_UNSPEC |              \
	 NL_VALIDATE_STRICT_ATTRS | NL_VALIDATE_NESTED)

/* Deepest nesting of policies the parser follows. */
#define MAX_POLICY_RECURSION_DEPTH 10

struct netlink_range_validation {
	u64 min, max;
};

struct netlink_range_validation_signed {
	s64 min, max;
};

struct nla_policy {
	u8 type;
	u8 validation_type;
	u16 len;
	union {
		u16 strict_start_type;			/* entry 0 only */
		u32 bitfield32_valid;
		u32 mask;
		const char *reject_message;
		const struct nla_policy *nested_policy;
		const struct netlink_range_validation *range;
		const struct netlink_range_validation_signed *range_signed;
		struct {
			s16 min, max;
		};
		int (*validate)(const struct nlattr *attr, struct netlink_ext_ack *extack);
	};
};
static_assert(sizeof(struct nla_policy) == 16, "policy entries are 16 bytes");

/* Policy entries with their further checks. */
#define NLA_POLICY_RANGE(tp, _min, _max) \
	{ .type = (tp), .validation_type = NLA_VALIDATE_RANGE, .min = (_min), .max = (_max) }
#define NLA_POLICY_MIN(tp, _min) { .type = (tp), .validation_type = NLA_VALIDATE_MIN, .min = (_min) }
#define NLA_POLICY_MAX(tp, _max) { .type = (tp), .validation_type = NLA_VALIDATE_MAX, .max = (_max) }
#define NLA_POLICY_MASK(tp, _mask) { .type = (tp), .validation_type = NLA_VALIDATE_MASK, .mask = (_mask) }
#define NLA_POLICY_FULL_RANGE(tp, _range) \
	{ .type = (tp), .validation_type = NLA_VALIDATE_RANGE_PTR, .range = (_range) }
#define NLA_POLICY_FULL_RANGE_SIGNED(tp, _range) \
	{ .type = (tp), .validation_type = NLA_VALIDATE_RANGE_PTR, .range_signed = (_range) }
#define NLA_POLICY_VALIDATE_FN(tp, fn) \
	{ .type = (tp), .validation_type = NLA_VALIDATE_FUNCTION, .validate = (fn) }
#define NLA_POLICY_NESTED(maxattr, policy) \
	{ .type = NLA_NESTED, .len = (maxattr), .nested_policy = (policy) }
#define NLA_POLICY_NESTED_ARRAY(maxattr, policy) \
	{ .type = NLA_NESTED_ARRAY, .len = (maxattr), .nested_policy = (policy) }
#define NLA_POLICY_BITFIELD32(valid) { .type = NLA_BITFIELD32, .bitfield32_valid = (valid) }
#define NLA_POLICY_REJECT(msg) { .type = NLA_REJECT, .reject_message = (msg) }

/* Walking a stream of attributes. */
static inline int nla_type(const struct nlattr *nla)
{
	return nla->nla_type & NLA_TYPE_MASK;
}

static inline void *nla_data(const struct nlattr *nla)
{
	return (char *)nla + NLA_HDRLEN;
}

static inline int nla_len(const struct nlattr *nla)
{
	return nla->nla_len - NLA_HDRLEN;
}

static inline int nla_attr_size(int payload)
{
	return NLA_HDRLEN + payload;
}

static inline int nla_total_size(int payload)
{
	return NLA_ALIGN(nla_attr_size(payload));
}

static inline int nla_padlen(int payload)
{
	return nla_total_size(payload) - nla_attr_size(payload);
}

/* Whether at least one well-formed attribute starts here within the remaining bytes. */
static inline bool nla_ok(const struct nlattr *nla, int remaining)
{
	return remaining >= (int)sizeof(*nla) && nla->nla_len >= sizeof(*nla) && nla->nla_len <= remaining;
}

static inline struct nlattr *nla_next(const struct nlattr *nla, int *remaining)
{
	unsigned int totlen = NLA_ALIGN(nla->nla_len);

	*remaining -= totlen;
	return (struct nlattr *)((char *)nla + totlen);
}

#define nla_for_each_attr(pos, head, len, rem) \
	for (pos = head, rem = len; nla_ok(pos, rem); pos = nla_next(pos, &(rem)))

#define nla_for_each_nested(pos, nla, rem) nla_for_each_attr(pos, (struct nlattr *)nla_data(nla), nla_len(nla), rem)

static inline bool nla_is_nested(const struct nlattr *nla)
{
	return nla->nla_type & NLA_F_NESTED;
}

/* Validation and parsing. */
[[nodiscard]] int __nla_validate(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
				 unsigned int validate, struct netlink_ext_ack *extack);
[[nodiscard]] int __nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
			      const struct nla_policy *policy, unsigned int validate,
			      struct netlink_ext_ack *extack);
int nla_policy_len(const struct nla_policy *p, int n);
struct nlattr *nla_find(const struct nlattr *head, int len, int attrtype);
void nla_get_range_unsigned(const struct nla_policy *pt, struct netlink_range_validation *range);
void nla_get_range_signed(const struct nla_policy *pt, struct netlink_range_validation_signed *range);

static inline int nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
			    const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, head, len, policy, NL_VALIDATE_STRICT, extack);
}

static inline int nla_parse_deprecated(struct nlattr **tb, int maxtype, const struct nlattr *head, int len,
				       const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, maxtype, head, len, policy, NL_VALIDATE_LIBERAL, extack);
}

static inline int nla_parse_nested(struct nlattr **tb, int maxtype, const struct nlattr *nla,
				   const struct nla_policy *policy, struct netlink_ext_ack *extack)
{
	if (!(nla->nla_type & NLA_F_NESTED)) {
		NL_SET_ERR_MSG_ATTR(extack, nla, "NLA_F_NESTED is missing");
		return -EINVAL;
	}
	return __nla_parse(tb, maxtype, (const struct nlattr *)nla_data(nla), nla_len(nla), policy,
			   NL_VALIDATE_STRICT, extack);
}

/* Reading payloads. */
int nla_memcpy(void *dest, const struct nlattr *src, int count);
int nla_memcmp(const struct nlattr *nla, const void *data, size_t size);
ssize_t nla_strscpy(char *dst, const struct nlattr *nla, size_t dstsize);
char *nla_strdup(const struct nlattr *nla, gfp_t flags);
int nla_strcmp(const struct nlattr *nla, const char *str);

static inline u8 nla_get_u8(const struct nlattr *nla)
{
	return *(const u8 *)nla_data(nla);
}

static inline u16 nla_get_u16(const struct nlattr *nla)
{
	u16 v;

	__builtin_memcpy(&v, nla_data(nla), sizeof(v));
	return v;
}

static inline u32 nla_get_u32(const struct nlattr *nla)
{
	u32 v;

	__builtin_memcpy(&v, nla_data(nla), sizeof(v));
	return v;
}

static inline u64 nla_get_u64(const struct nlattr *nla)
{
	u64 v = 0;

	nla_memcpy(&v, nla, sizeof(v));
	return v;
}

static inline bool nla_get_flag(const struct nlattr *nla)
{
	return !!nla;
}

#endif /* _VATOK_NETLINK_H */
