/* The algorithm listing: one block per record, larvals included, type lines by kind. */
#include <vatok/crypto_proc.h>
#include <vatok/seq_file.h>
#include <vatok/sprintf.h>

#include "crypto_fixture.h"

namespace crypto_test {
namespace {

using ProcTest = CryptoTest;

std::string listing()
{
	static char buf[1 << 20];
	struct seq_file m = { buf, sizeof(buf), 0, nullptr };
	loff_t pos = 0;
	void *p = c_start(&m, &pos);
	while (p) {
		c_show(&m, p);
		p = c_next(&m, p, &pos);
	}
	c_stop(&m, p);
	return std::string(buf, m.count);
}

std::string block_of(const std::string &all, const std::string &driver, bool larval = false)
{
	size_t at = 0;
	for (;;) {
		at = all.find("driver       : " + driver + "\n", at);
		if (at == std::string::npos)
			return "";
		size_t start = all.rfind("name ", at);
		size_t end = all.find("\n\n", at);
		std::string b = all.substr(start, end + 2 - start);
		if ((b.find("type         : larval") != std::string::npos) == larval)
			return b;
		at = end;
	}
}

TEST_F(ProcTest, BlocksForHashesCiphersAndLarvals)
{
	__atomic_store_n(&crypto_boot_test_finished, false, __ATOMIC_RELEASE);
	TestHash h("pc-sum", "pc-sum-generic", 123);
	ASSERT_EQ(h.reg(), 0);
	struct crypto_alg cipher = {};
	strcpy(cipher.cra_name, "pc-blk");
	strcpy(cipher.cra_driver_name, "pc-blk-generic");
	cipher.cra_flags = CRA_TYPE_CIPHER | CRA_F_INTERNAL;
	cipher.cra_blocksize = 16;
	cipher.cra_u.cipher.cia_min_keysize = 16;
	cipher.cra_u.cipher.cia_max_keysize = 32;
	ASSERT_EQ(crypto_register_alg(&cipher), 0);

	std::string all = listing();
	EXPECT_EQ(block_of(all, "pc-sum-generic"),
		  "name         : pc-sum\n"
		  "driver       : pc-sum-generic\n"
		  "module       : kernel\n"
		  "priority     : 123\n"
		  "refcnt       : 2\n"
		  "selftest     : unknown\n"
		  "internal     : no\n"
		  "type         : shash\n"
		  "blocksize    : 1\n"
		  "digestsize   : 8\n\n");
	std::string larval = block_of(all, "pc-sum-generic", true);
	char flags[64];
	snprintf(flags, sizeof(flags), "flags        : 0x%x\n", CRA_F_LARVAL | CRA_F_TESTED | CRA_TYPE_SHASH);
	EXPECT_NE(larval.find(flags), std::string::npos) << larval;
	EXPECT_NE(larval.find("selftest     : passed\n"), std::string::npos);

	crypto_start_tests();
	all = listing();
	EXPECT_EQ(block_of(all, "pc-sum-generic", true), "") << "the test larval is gone";
	EXPECT_NE(block_of(all, "pc-sum-generic").find("selftest     : passed\n"), std::string::npos);
	EXPECT_EQ(block_of(all, "pc-blk-generic"),
		  "name         : pc-blk\n"
		  "driver       : pc-blk-generic\n"
		  "module       : kernel\n"
		  "priority     : 0\n"
		  "refcnt       : 1\n"
		  "selftest     : passed\n"
		  "internal     : yes\n"
		  "type         : cipher\n"
		  "blocksize    : 16\n"
		  "min keysize  : 16\n"
		  "max keysize  : 32\n\n");
	crypto_unregister_alg(&cipher);
}

} // namespace
} // namespace crypto_test
