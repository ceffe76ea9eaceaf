/*
 * Netlink attribute streams from user space: validation and parsing under
 * every mode against a policy that uses each data type, nesting and every
 * further check. Whatever the parse indexes must lie inside the stream, a
 * failure must come with a negative error, and the reading helpers must
 * stay inside the attributes they are given.
 */
#include <vatok/errno.h>
#include <vatok/netlink.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include "fuzz_common.h"

namespace {

enum { MAXTYPE = 22 };

const struct netlink_range_validation u32_range = { 5, 500 };
const struct netlink_range_validation_signed s64_range = { -100, 100 };

int odd_only(const struct nlattr *nla, struct netlink_ext_ack *extack)
{
	if (nla_len(nla) & 1)
		return 0;
	NL_SET_ERR_MSG_ATTR(extack, nla, "even length");
	return -EINVAL;
}

struct nla_policy policy[MAXTYPE + 1];

void build_policy()
{
	policy[0].strict_start_type = 20;
	policy[1] = { .type = NLA_U8 };
	policy[2] = NLA_POLICY_RANGE(NLA_U16, 1, 100);
	policy[3] = NLA_POLICY_FULL_RANGE(NLA_U32, &u32_range);
	policy[4] = NLA_POLICY_MIN(NLA_U64, 7);
	policy[5] = { .type = NLA_STRING, .len = 8 };
	policy[6] = { .type = NLA_FLAG };
	policy[7] = NLA_POLICY_MAX(NLA_MSECS, 1000);
	policy[8] = NLA_POLICY_NESTED(MAXTYPE, policy);
	policy[9] = NLA_POLICY_NESTED_ARRAY(MAXTYPE, policy);
	policy[10] = { .type = NLA_NUL_STRING, .len = 6 };
	policy[11] = { .type = NLA_BINARY, .validation_type = NLA_VALIDATE_RANGE_WARN_TOO_LONG, .min = 1, .max = 9 };
	policy[12] = NLA_POLICY_RANGE(NLA_S8, -3, 3);
	policy[13] = { .type = NLA_S16 };
	policy[14] = NLA_POLICY_MAX(NLA_S32, 9);
	policy[15] = NLA_POLICY_FULL_RANGE_SIGNED(NLA_S64, &s64_range);
	policy[16] = NLA_POLICY_BITFIELD32(0x55);
	policy[17] = NLA_POLICY_REJECT("rejected");
	policy[18] = NLA_POLICY_MAX(NLA_BE16, 300);
	policy[19] = NLA_POLICY_MASK(NLA_U32, 0xf0f0);
	policy[20] = NLA_POLICY_VALIDATE_FN(NLA_BINARY, odd_only);
	policy[21] = { .type = NLA_UNSPEC, .len = 3 };
	policy[22] = NLA_POLICY_NESTED(MAXTYPE, policy);
}

bool inside(const void *p, size_t n, const unsigned char *buf, size_t len)
{
	auto a = (const unsigned char *)p;
	return a >= buf && a + n <= buf + len;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = (build_policy(), true);
	(void)ready;
	if (size < 1 || size > 65536)
		return 0;

	unsigned int mode = data[size - 1] & 0x1f;
	size_t len = size - 1;
	std::unique_ptr<unsigned char[]> buf(new unsigned char[len ? len : 1]);
	memcpy(buf.get(), data, len);
	const struct nlattr *head = (const struct nlattr *)buf.get();

	struct nlattr *tb[MAXTYPE + 1];
	struct netlink_ext_ack ack = {};
	int err = __nla_parse(tb, MAXTYPE, head, (int)len, policy, mode, &ack);
	FUZZ_CHECK(err <= 0);
	if (err < 0) {
		FUZZ_CHECK(err == -EINVAL || err == -ERANGE);
		FUZZ_CHECK(ack._msg != nullptr);
	}
	if (ack.bad_attr)
		FUZZ_CHECK(inside(ack.bad_attr, sizeof(struct nlattr), buf.get(), len));

	struct netlink_ext_ack ack2 = {};
	FUZZ_CHECK(__nla_validate(head, (int)len, MAXTYPE, policy, mode, &ack2) == err);

	for (int t = 1; t <= MAXTYPE; t++) {
		if (!tb[t])
			continue;
		FUZZ_CHECK(nla_type(tb[t]) == t);
		FUZZ_CHECK(inside(tb[t], tb[t]->nla_len, buf.get(), len));
		FUZZ_CHECK(tb[t]->nla_len >= NLA_HDRLEN);

		char small[5];
		ssize_t n = nla_strscpy(small, tb[t], sizeof(small));
		FUZZ_CHECK(n == -E2BIG || (n >= 0 && n < (ssize_t)sizeof(small)));
		FUZZ_CHECK(small[sizeof(small) - 1] == '\0');
		char *dup = nla_strdup(tb[t], GFP_KERNEL);
		if (dup) {
			FUZZ_CHECK(nla_strcmp(tb[t], dup) == 0 || memchr(nla_data(tb[t]), 0, nla_len(tb[t])));
			kfree(dup);
		}
		unsigned char copy[16];
		FUZZ_CHECK(nla_memcpy(copy, tb[t], sizeof(copy)) <= (int)sizeof(copy));
	}

	/* The first attribute of each type found by a plain walk. */
	for (int t = 0; t < 4; t++) {
		const struct nlattr *a = nla_find(head, (int)len, t);
		if (a)
			FUZZ_CHECK(inside(a, a->nla_len, buf.get(), len));
	}
	return 0;
}
