/*
 * Netlink attributes: validation of an attribute stream against a family's
 * policy, indexing it by type, and reading strings and blobs out of
 * attributes. The stream comes from user space: every length is checked
 * against the bytes that remain before anything is read, and a policy
 * entry is only ever looked up by a type already clamped into the table.
 */
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/limits.h>
#include <vatok/netlink.h>
#include <vatok/printk.h>
#include <vatok/ratelimit.h>
#include <vatok/sched.h>
#include <vatok/slab.h>
#include <vatok/string.h>

/* Exact payload lengths; a different length is warned about (or refused in strict mode). */
static const u8 nla_attr_len[NLA_TYPE_MAX + 1] = {
	[NLA_U8] = sizeof(u8),	 [NLA_U16] = sizeof(u16),  [NLA_U32] = sizeof(u32),  [NLA_U64] = sizeof(u64),
	[NLA_S8] = sizeof(s8),	 [NLA_S16] = sizeof(s16),  [NLA_S32] = sizeof(s32),  [NLA_S64] = sizeof(s64),
	[NLA_BE16] = sizeof(u16), [NLA_BE32] = sizeof(u32),
};

/* Smallest payloads of the plain types when the policy gives no length. */
static const u8 nla_attr_minlen[NLA_TYPE_MAX + 1] = {
	[NLA_U8] = sizeof(u8),	  [NLA_U16] = sizeof(u16), [NLA_U32] = sizeof(u32), [NLA_U64] = sizeof(u64),
	[NLA_MSECS] = sizeof(u64), [NLA_NESTED] = NLA_HDRLEN,
	[NLA_S8] = sizeof(s8),	  [NLA_S16] = sizeof(s16), [NLA_S32] = sizeof(s32), [NLA_S64] = sizeof(s64),
	[NLA_BE16] = sizeof(u16), [NLA_BE32] = sizeof(u32),
};

/* Each warning site has a rate limit of its own, named in its suppression report. */
static DEFINE_RATELIMIT_STATE(validate_nla_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
static DEFINE_RATELIMIT_STATE(range_unsigned_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
static DEFINE_RATELIMIT_STATE(leftover_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

/*
 * type when it is below size, else 0, computed without a branch so that a
 * mispredicted bounds check cannot steer a speculative load past the
 * policy or the index table.
 */
static inline unsigned int clamp_index_nospec(unsigned int type, unsigned int size)
{
	unsigned long mask = (unsigned long)((long)((unsigned long)type - size) >> (BITS_PER_LONG - 1));

	asm volatile("" : "+r"(mask));
	return type & mask;
}

/*
 * Reads an integer payload of up to 8 bytes; a payload shorter than the
 * type (a policy whose `len` undercuts it) is zero-extended instead of
 * being read past its end.
 */
static u64 nla_read_uint(const struct nlattr *nla, unsigned int width)
{
	u64 v = 0;
	int len = nla_len(nla);

	memcpy(&v, nla_data(nla), min_t(int, len < 0 ? 0 : len, (int)width));
	return v;
}

static int nla_validate_mask(const struct nla_policy *pt, const struct nlattr *nla, struct netlink_ext_ack *extack)
{
	u64 value;

	switch (pt->type) {
	case NLA_U8:
		value = nla_read_uint(nla, 1);
		break;
	case NLA_U16:
		value = nla_read_uint(nla, 2);
		break;
	case NLA_U32:
		value = nla_read_uint(nla, 4);
		break;
	case NLA_U64:
		value = nla_read_uint(nla, 8);
		break;
	default:
		return -EINVAL;
	}

	if (value & ~(u64)pt->mask) {
		NL_SET_ERR_MSG_ATTR(extack, nla, "reserved bit set");
		return -EINVAL;
	}
	return 0;
}

void nla_get_range_unsigned(const struct nla_policy *pt, struct netlink_range_validation *range)
{
	WARN_ON_ONCE(pt->validation_type != NLA_VALIDATE_RANGE_PTR && (pt->min < 0 || pt->max < 0));

	range->min = 0;

	switch (pt->type) {
	case NLA_U8:
		range->max = U8_MAX;
		break;
	case NLA_U16:
	case NLA_BE16:
	case NLA_BINARY:
		range->max = U16_MAX;
		break;
	case NLA_U32:
	case NLA_BE32:
		range->max = U32_MAX;
		break;
	case NLA_U64:
	case NLA_MSECS:
		range->max = U64_MAX;
		break;
	default:
		WARN_ON_ONCE(1);
		return;
	}

	switch (pt->validation_type) {
	case NLA_VALIDATE_RANGE:
	case NLA_VALIDATE_RANGE_WARN_TOO_LONG:
		range->min = pt->min;
		range->max = pt->max;
		break;
	case NLA_VALIDATE_RANGE_PTR:
		*range = *pt->range;
		break;
	case NLA_VALIDATE_MIN:
		range->min = pt->min;
		break;
	case NLA_VALIDATE_MAX:
		range->max = pt->max;
		break;
	default:
		break;
	}
}

void nla_get_range_signed(const struct nla_policy *pt, struct netlink_range_validation_signed *range)
{
	switch (pt->type) {
	case NLA_S8:
		range->min = S8_MIN;
		range->max = S8_MAX;
		break;
	case NLA_S16:
		range->min = S16_MIN;
		range->max = S16_MAX;
		break;
	case NLA_S32:
		range->min = S32_MIN;
		range->max = S32_MAX;
		break;
	case NLA_S64:
		range->min = S64_MIN;
		range->max = S64_MAX;
		break;
	default:
		WARN_ON_ONCE(1);
		return;
	}

	switch (pt->validation_type) {
	case NLA_VALIDATE_RANGE:
		range->min = pt->min;
		range->max = pt->max;
		break;
	case NLA_VALIDATE_RANGE_PTR:
		*range = *pt->range_signed;
		break;
	case NLA_VALIDATE_MIN:
		range->min = pt->min;
		break;
	case NLA_VALIDATE_MAX:
		range->max = pt->max;
		break;
	default:
		break;
	}
}

static int nla_validate_range_unsigned(const struct nla_policy *pt, const struct nlattr *nla,
				       struct netlink_ext_ack *extack, unsigned int validate)
{
	struct netlink_range_validation range;
	u64 value;

	switch (pt->type) {
	case NLA_U8:
		value = nla_read_uint(nla, 1);
		break;
	case NLA_U16:
		value = nla_read_uint(nla, 2);
		break;
	case NLA_U32:
		value = nla_read_uint(nla, 4);
		break;
	case NLA_U64:
	case NLA_MSECS:
		value = nla_read_uint(nla, 8);
		break;
	case NLA_BE16:
		value = __builtin_bswap16((u16)nla_read_uint(nla, 2));
		break;
	case NLA_BE32:
		value = __builtin_bswap32((u32)nla_read_uint(nla, 4));
		break;
	case NLA_BINARY:
		value = nla_len(nla);
		break;
	default:
		return -EINVAL;
	}

	nla_get_range_unsigned(pt, &range);

	if (pt->validation_type == NLA_VALIDATE_RANGE_WARN_TOO_LONG && pt->type == NLA_BINARY &&
	    value > range.max) {
		if (___ratelimit(&range_unsigned_rs, "nla_validate_range_unsigned"))
			pr_warn("netlink: '%s': attribute type %d has an invalid length.\n", current_comm(),
				pt->type);
		if (validate & NL_VALIDATE_STRICT_ATTRS) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "invalid attribute length");
			return -EINVAL;
		}
		/* Too long is only a warning here, and the minimum is not checked. */
		return 0;
	}

	if (value < range.min || value > range.max) {
		if (pt->type == NLA_BINARY)
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "binary attribute size out of range");
		else
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "integer out of range");
		return -ERANGE;
	}
	return 0;
}

static int nla_validate_range_signed(const struct nla_policy *pt, const struct nlattr *nla,
				     struct netlink_ext_ack *extack)
{
	struct netlink_range_validation_signed range;
	s64 value;

	switch (pt->type) {
	case NLA_S8:
		value = (s8)nla_read_uint(nla, 1);
		break;
	case NLA_S16:
		value = (s16)nla_read_uint(nla, 2);
		break;
	case NLA_S32:
		value = (s32)nla_read_uint(nla, 4);
		break;
	case NLA_S64:
		value = (s64)nla_read_uint(nla, 8);
		break;
	default:
		return -EINVAL;
	}

	nla_get_range_signed(pt, &range);

	if (value < range.min || value > range.max) {
		NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "integer out of range");
		return -ERANGE;
	}
	return 0;
}

static int nla_validate_int_range(const struct nla_policy *pt, const struct nlattr *nla,
				  struct netlink_ext_ack *extack, unsigned int validate)
{
	switch (pt->type) {
	case NLA_U8:
	case NLA_U16:
	case NLA_U32:
	case NLA_U64:
	case NLA_MSECS:
	case NLA_BINARY:
	case NLA_BE16:
	case NLA_BE32:
		return nla_validate_range_unsigned(pt, nla, extack, validate);
	case NLA_S8:
	case NLA_S16:
	case NLA_S32:
	case NLA_S64:
		return nla_validate_range_signed(pt, nla, extack);
	default:
		WARN_ON(1);
		return -EINVAL;
	}
}

static int validate_nla_bitfield32(const struct nlattr *nla, u32 valid_flags_mask)
{
	struct nla_bitfield32 bf;

	memcpy(&bf, nla_data(nla), sizeof(bf));

	if (!valid_flags_mask)
		return -EINVAL;
	/* Only bits the family knows may be selected or carried. */
	if ((bf.selector & valid_flags_mask) != bf.selector)
		return -EINVAL;
	if ((bf.value & valid_flags_mask) != bf.value)
		return -EINVAL;
	/* A value bit must also be selected. */
	if (bf.value & ~bf.selector)
		return -EINVAL;
	return 0;
}

static int __nla_validate_parse(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
				unsigned int validate, struct netlink_ext_ack *extack, struct nlattr **tb,
				unsigned int depth);

static int nla_validate_array(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
			      struct netlink_ext_ack *extack, unsigned int validate, unsigned int depth)
{
	const struct nlattr *entry;
	int rem;

	/* Element types are not checked, and bytes after the last whole element are ignored. */
	nla_for_each_attr(entry, head, len, rem) {
		int ret;

		if (nla_len(entry) == 0)
			continue;
		if (nla_len(entry) < NLA_HDRLEN) {
			NL_SET_ERR_MSG_ATTR_POL(extack, entry, policy, "Array element too short");
			return -ERANGE;
		}
		ret = __nla_validate_parse((const struct nlattr *)nla_data(entry), nla_len(entry), maxtype, policy,
					   validate, extack, nullptr, depth + 1);
		if (ret < 0)
			return ret;
	}
	return 0;
}

static int validate_nla(const struct nlattr *nla, int maxtype, const struct nla_policy *policy,
			unsigned int validate, struct netlink_ext_ack *extack, unsigned int depth)
{
	u16 strict_start_type = policy[0].strict_start_type;
	const struct nla_policy *pt;
	int minlen = 0, attrlen = nla_len(nla);
	unsigned int type = nla_type(nla);
	int err = -ERANGE;

	if (type == 0 || (int)type > maxtype)
		return 0;
	type = clamp_index_nospec(type, maxtype + 1);
	pt = &policy[type];

	BUG_ON(pt->type > NLA_TYPE_MAX);

	if (strict_start_type && type >= strict_start_type)
		validate |= NL_VALIDATE_STRICT;

	if (nla_attr_len[pt->type] && attrlen != nla_attr_len[pt->type]) {
		if (___ratelimit(&validate_nla_rs, "validate_nla"))
			pr_warn("netlink: '%s': attribute type %d has an invalid length.\n", current_comm(), type);
		if (validate & NL_VALIDATE_STRICT_ATTRS) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "invalid attribute length");
			return -EINVAL;
		}
	}

	if (validate & NL_VALIDATE_NESTED) {
		if ((pt->type == NLA_NESTED || pt->type == NLA_NESTED_ARRAY) && !(nla->nla_type & NLA_F_NESTED)) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "NLA_F_NESTED is missing");
			return -EINVAL;
		}
		if (pt->type != NLA_NESTED && pt->type != NLA_NESTED_ARRAY && pt->type != NLA_UNSPEC &&
		    (nla->nla_type & NLA_F_NESTED)) {
			NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "NLA_F_NESTED not expected");
			return -EINVAL;
		}
	}

	switch (pt->type) {
	case NLA_REJECT:
		if (extack && pt->reject_message) {
			/* The family's own text, stored without the trace event. */
			extack->bad_attr = nla;
			extack->policy = nullptr;
			extack->_msg = pt->reject_message;
			return -EINVAL;
		}
		err = -EINVAL;
		goto out_err;

	case NLA_FLAG:
		if (attrlen > 0)
			goto out_err;
		break;

	case NLA_BITFIELD32:
		if (attrlen != sizeof(struct nla_bitfield32))
			goto out_err;
		err = validate_nla_bitfield32(nla, pt->bitfield32_valid);
		if (err)
			goto out_err;
		break;

	case NLA_NUL_STRING:
		if (pt->len)
			minlen = min_t(int, attrlen, pt->len + 1);
		else
			minlen = attrlen;
		if (minlen <= 0 || !memchr(nla_data(nla), '\0', minlen)) {
			err = -EINVAL;
			goto out_err;
		}
		fallthrough;

	case NLA_STRING:
		if (attrlen < 1)
			goto out_err;
		if (pt->len) {
			const char *buf = (const char *)nla_data(nla);

			if (buf[attrlen - 1] == '\0')
				attrlen--;
			if (attrlen > pt->len)
				goto out_err;
		}
		break;

	case NLA_BINARY:
		if (pt->len && attrlen > pt->len)
			goto out_err;
		break;

	case NLA_NESTED:
		if (attrlen == 0)
			break;
		if (attrlen < NLA_HDRLEN)
			goto out_err;
		if (pt->nested_policy) {
			err = __nla_validate_parse((const struct nlattr *)nla_data(nla), nla_len(nla), pt->len,
						   pt->nested_policy, validate, extack, nullptr, depth + 1);
			if (err < 0)
				return err; /* keeps the inner text */
		}
		break;

	case NLA_NESTED_ARRAY:
		if (attrlen == 0)
			break;
		if (attrlen < NLA_HDRLEN)
			goto out_err;
		if (pt->nested_policy) {
			err = nla_validate_array((const struct nlattr *)nla_data(nla), nla_len(nla), pt->len,
						 pt->nested_policy, extack, validate, depth);
			if (err < 0)
				return err;
		}
		break;

	case NLA_UNSPEC:
		if (validate & NL_VALIDATE_UNSPEC) {
			NL_SET_ERR_MSG_ATTR(extack, nla, "Unsupported attribute");
			return -EINVAL;
		}
		if (attrlen < pt->len)
			goto out_err;
		break;

	default:
		if (pt->len)
			minlen = pt->len;
		else
			minlen = nla_attr_minlen[pt->type];
		if (attrlen < minlen)
			goto out_err;
	}

	switch (pt->validation_type) {
	case NLA_VALIDATE_NONE:
		break;
	case NLA_VALIDATE_RANGE_PTR:
	case NLA_VALIDATE_RANGE:
	case NLA_VALIDATE_RANGE_WARN_TOO_LONG:
	case NLA_VALIDATE_MIN:
	case NLA_VALIDATE_MAX:
		err = nla_validate_int_range(pt, nla, extack, validate);
		if (err)
			return err;
		break;
	case NLA_VALIDATE_MASK:
		err = nla_validate_mask(pt, nla, extack);
		if (err)
			return err;
		break;
	case NLA_VALIDATE_FUNCTION:
		if (pt->validate) {
			err = pt->validate(nla, extack);
			if (err < 0)
				return err;
		}
		break;
	}
	return 0;

out_err:
	NL_SET_ERR_MSG_ATTR_POL(extack, nla, pt, "Attribute failed policy validation");
	return err;
}

static int __nla_validate_parse(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
				unsigned int validate, struct netlink_ext_ack *extack, struct nlattr **tb,
				unsigned int depth)
{
	const struct nlattr *nla;
	int rem;

	if (depth >= MAX_POLICY_RECURSION_DEPTH) {
		NL_SET_ERR_MSG(extack, "allowed policy recursion depth exceeded");
		return -EINVAL;
	}

	if (tb)
		memset(tb, 0, sizeof(struct nlattr *) * (maxtype + 1));

	nla_for_each_attr(nla, head, len, rem) {
		unsigned int type = nla_type(nla);

		if (type == 0 || (int)type > maxtype) {
			if (validate & NL_VALIDATE_MAXTYPE) {
				NL_SET_ERR_MSG_ATTR(extack, nla, "Unknown attribute type");
				return -EINVAL;
			}
			continue;
		}
		type = clamp_index_nospec(type, maxtype + 1);
		if (policy) {
			int err = validate_nla(nla, maxtype, policy, validate, extack, depth);

			if (err < 0)
				return err;
		}
		if (tb)
			tb[type] = (struct nlattr *)nla;
	}

	if (unlikely(rem > 0)) {
		if (___ratelimit(&leftover_rs, "__nla_validate_parse"))
			pr_warn("netlink: %d bytes leftover after parsing attributes in process `%s'.\n", rem,
				current_comm());
		NL_SET_ERR_MSG(extack, "bytes leftover after parsing attributes");
		if (validate & NL_VALIDATE_TRAILING)
			return -EINVAL;
	}
	return 0;
}

int __nla_validate(const struct nlattr *head, int len, int maxtype, const struct nla_policy *policy,
		   unsigned int validate, struct netlink_ext_ack *extack)
{
	return __nla_validate_parse(head, len, maxtype, policy, validate, extack, nullptr, 0);
}

int __nla_parse(struct nlattr **tb, int maxtype, const struct nlattr *head, int len, const struct nla_policy *policy,
		unsigned int validate, struct netlink_ext_ack *extack)
{
	return __nla_validate_parse(head, len, maxtype, policy, validate, extack, tb, 0);
}

int nla_policy_len(const struct nla_policy *p, int n)
{
	int i, len = 0;

	for (i = 0; i < n; i++, p++) {
		if (p->len)
			len += nla_total_size(p->len);
		else if (p->type <= NLA_TYPE_MAX && nla_attr_len[p->type])
			len += nla_total_size(nla_attr_len[p->type]);
		else if (p->type <= NLA_TYPE_MAX && nla_attr_minlen[p->type])
			len += nla_total_size(nla_attr_minlen[p->type]);
	}
	return len;
}

struct nlattr *nla_find(const struct nlattr *head, int len, int attrtype)
{
	const struct nlattr *nla;
	int rem;

	nla_for_each_attr(nla, head, len, rem)
		if (nla_type(nla) == attrtype)
			return (struct nlattr *)nla;
	return nullptr;
}

ssize_t nla_strscpy(char *dst, const struct nlattr *nla, size_t dstsize)
{
	size_t srclen = nla_len(nla);
	const char *src = (const char *)nla_data(nla);
	ssize_t ret;
	size_t len;

	if (dstsize == 0 || WARN_ON_ONCE(dstsize > U16_MAX))
		return -E2BIG;

	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;

	if (srclen >= dstsize) {
		len = dstsize - 1;
		ret = -E2BIG;
	} else {
		len = srclen;
		ret = len;
	}

	memcpy(dst, src, len);
	/* Zero the rest so no stale bytes of the destination leak on. */
	memset(dst + len, 0, dstsize - len);
	return ret;
}

char *nla_strdup(const struct nlattr *nla, gfp_t flags)
{
	size_t srclen = nla_len(nla);
	const char *src = (const char *)nla_data(nla);
	char *dst;

	if (srclen > 0 && src[srclen - 1] == '\0')
		srclen--;

	dst = (char *)kmalloc(srclen + 1, flags);
	if (dst) {
		memcpy(dst, src, srclen);
		dst[srclen] = '\0';
	}
	return dst;
}

int nla_memcpy(void *dest, const struct nlattr *src, int count)
{
	int minlen = min_t(int, count, nla_len(src));

	memcpy(dest, nla_data(src), minlen);
	if (count > minlen)
		memset((char *)dest + minlen, 0, count - minlen);
	return minlen;
}

int nla_memcmp(const struct nlattr *nla, const void *data, size_t size)
{
	int d = nla_len(nla) - (int)size;

	if (d == 0)
		d = memcmp(nla_data(nla), data, size);
	return d;
}

int nla_strcmp(const struct nlattr *nla, const char *str)
{
	int len = strlen(str);
	const char *buf = (const char *)nla_data(nla);
	int attrlen = nla_len(nla);
	int d;

	while (attrlen > 0 && buf[attrlen - 1] == '\0')
		attrlen--;

	d = attrlen - len;
	if (d == 0)
		d = memcmp(nla_data(nla), str, len);
	return d;
}
