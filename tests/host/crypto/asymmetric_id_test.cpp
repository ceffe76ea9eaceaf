/* Asymmetric key identifiers and the "ex:", "id:" and "dn:" search forms. */
#include <gtest/gtest.h>

#include <keys/asymmetric-type.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/slab.h>
#include <vatok/string.h>

TEST(asymmetric_id, generate_and_compare)
{
	const u8 serial[] = { 0x01, 0x02 }, issuer[] = { 0xaa, 0xbb, 0xcc, 0xdd, 0xee };
	struct asymmetric_key_id *id = asymmetric_key_generate_id(serial, 2, issuer, 5);
	ASSERT_FALSE(IS_ERR(id));
	ASSERT_EQ(id->len, 7);
	EXPECT_EQ(memcmp(id->data + 2, issuer, 5), 0);

	struct asymmetric_key_id *same = asymmetric_key_generate_id(serial, 2, issuer, 5);
	struct asymmetric_key_id *tail = asymmetric_key_generate_id(nullptr, 0, issuer + 1, 4);
	EXPECT_TRUE(asymmetric_key_id_same(id, same));
	EXPECT_FALSE(asymmetric_key_id_same(id, tail));
	EXPECT_TRUE(asymmetric_key_id_partial(id, tail));
	EXPECT_FALSE(asymmetric_key_id_partial(tail, id));
	EXPECT_FALSE(asymmetric_key_id_same(id, nullptr));
	EXPECT_FALSE(asymmetric_key_id_partial(nullptr, id));
	EXPECT_EQ(PTR_ERR(asymmetric_key_generate_id(serial, 0xffff, issuer, 1)), -EINVAL);
	kfree(id);
	kfree(same);
	kfree(tail);
}

TEST(asymmetric_id, search_forms)
{
	const u8 skid[] = { 0x10, 0x20, 0x30, 0x40, 0x50, 0x60 }, name[] = { 0x31, 0x0b };
	struct asymmetric_key_ids kids = {};
	kids.id[1] = asymmetric_key_generate_id(skid, 6, nullptr, 0);
	kids.id[2] = asymmetric_key_generate_id(name, 2, nullptr, 0);

	struct {
		const char *spec;
		int ret;
		bool match;
	} cases[] = {
		{ "id:30405060", 0, true },	/* the last four bytes */
		{ "ex:30405060", 0, false },
		{ "ex:102030405060", 0, true },
		{ "ex:102030405061", 0, false },
		{ "dn:310b", 0, true },
		{ "dn:310c", 0, false },
		{ "ex:10203", -EINVAL, false },
		{ "ex:1020zz", -EINVAL, false },
		{ "ex:", -EINVAL, false },
		{ "", -EINVAL, false },
	};
	for (const auto &c : cases) {
		enum asymmetric_key_match kind;
		struct asymmetric_key_id *id;
		EXPECT_EQ(asymmetric_key_parse_match(c.spec, &kind, &id), c.ret) << c.spec;
		if (!c.ret)
			EXPECT_EQ(asymmetric_key_ids_match(&kids, kind, id), c.match) << c.spec;
		kfree(id);
	}
	enum asymmetric_key_match kind;
	struct asymmetric_key_id *id;
	ASSERT_EQ(asymmetric_key_parse_match("my key", &kind, &id), 0);
	EXPECT_EQ(kind, ASYMMETRIC_MATCH_DESCRIPTION);
	EXPECT_EQ(id, nullptr);
	EXPECT_EQ(asymmetric_key_parse_match(nullptr, &kind, &id), -EINVAL);
	kfree(kids.id[1]);
	kfree(kids.id[2]);
}
