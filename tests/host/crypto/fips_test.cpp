/*
 * The crypto manager's name parser, the FIPS switch and its failure chain,
 * the module's report listener, and the integrity byte-code.
 */
#include <crypto/cryptomgr.h>
#include <crypto/fips_integrity.h>
#include <crypto/fips_module.h>
#include <vatok/fips.h>
#include <vatok/init.h>
#include <vatok/notifier.h>

#include "crypto_fixture.h"

#include <vatok_host/boot.h>

namespace {

struct Parsed {
	bool ok;
	std::string tmpl;
	std::vector<std::string> params;
};

Parsed parse(const std::string &name, u32 flags = 0, u32 mask = 0)
{
	struct crypto_larval larval = {};
	(void)strscpy(larval.alg.cra_name, name.c_str(), CRYPTO_MAX_ALG_NAME);
	larval.alg.cra_flags = flags;
	larval.mask = mask;
	auto *param = new cryptomgr_param{};
	Parsed r{ cryptomgr_parse_request(param, &larval), param->template_, {} };
	if (r.ok) {
		EXPECT_EQ(param->tb[0], &param->type.attr);
		EXPECT_EQ(param->type.attr.rta_len, 12);
		EXPECT_EQ(param->type.attr.rta_type, TMPL_ATTR_TYPE);
		EXPECT_EQ(param->type.data.type, flags & ~CRA_F_TESTED);
		EXPECT_EQ(param->type.data.mask, mask & ~CRA_F_TESTED);
		EXPECT_EQ(param->otype, flags);
		EXPECT_EQ(param->omask, mask);
		for (int i = 1; param->tb[i]; i++) {
			EXPECT_EQ(param->tb[i]->rta_len, 132);
			EXPECT_EQ(param->tb[i]->rta_type, TMPL_ATTR_ALG);
			r.params.push_back(((struct crypto_attr_alg *)RTA_DATA(param->tb[i]))->name);
		}
	}
	delete param;
	return r;
}

std::string params_of(int n)
{
	std::string s = "t(";
	for (int i = 0; i < n; i++)
		s += (i ? "," : "") + std::string("a") + std::to_string(i);
	return s + ")";
}

TEST(CryptoMgr, ParsesTemplateExpressions)
{
	Parsed p = parse("cbc(aes)", CRA_TYPE_SKCIPHER | CRA_F_TESTED, CRA_TYPE_MASK | CRA_F_TESTED);
	EXPECT_TRUE(p.ok);
	EXPECT_EQ(p.tmpl, "cbc");
	EXPECT_EQ(p.params, std::vector<std::string>{ "aes" });

	p = parse("gcm_base(ctr(aes-generic),ghash-generic)");
	EXPECT_TRUE(p.ok);
	EXPECT_EQ(p.tmpl, "gcm_base");
	EXPECT_EQ(p.params, (std::vector<std::string>{ "ctr(aes-generic)", "ghash-generic" }));

	/* Text after the closing parenthesis is not looked at. */
	p = parse("cbc(aes)tail,x");
	EXPECT_TRUE(p.ok);
	EXPECT_EQ(p.params, std::vector<std::string>{ "aes" });

	p = parse("a(b(c(d)),e)");
	EXPECT_TRUE(p.ok);
	EXPECT_EQ(p.params, (std::vector<std::string>{ "b(c(d))", "e" }));

	EXPECT_EQ(parse(params_of(31)).params.size(), 31u);

	const char *bad[] = { "aes", "cbc(aes", "cbc()", "cbc(aes,)", "cbc(,aes)", "(aes)", "cbc(ctr(aes)", "cbc(a b)",
			      "" };
	for (const char *name : bad)
		EXPECT_FALSE(parse(name).ok) << name;
	/* The 32nd parameter already fails, and so do 33. */
	EXPECT_FALSE(parse(params_of(32)).ok);
	EXPECT_FALSE(parse(params_of(33)).ok);
}

TEST(Fips, BootOptionAndFailureChain)
{
	struct {
		const char *word;
		int enabled;
		const char *line;
	} cases[] = {
		{ "fips=1", 1, "fips mode: enabled" },
		{ "fips=0", 0, "fips mode: disabled" },
		{ "fips=2", 1, "fips mode: enabled" },
		{ "fips=0x1", 1, "fips mode: enabled" },
		{ "fips=yes", 0, "fips mode: disabled" },
		{ "fips=", 0, "fips mode: disabled" },
	};
	vatok_host::take_log();
	for (auto &c : cases) {
		char word[32];
		strcpy(word, c.word);
		EXPECT_TRUE(obsolete_checksetup(word)) << c.word;
		EXPECT_EQ(fips_enabled, c.enabled) << c.word;
		EXPECT_NE(vatok_host::take_log().find(c.line), std::string::npos) << c.word;
	}
	EXPECT_STREQ(fips_name, "Vatok Kernel Cryptographic API");
	EXPECT_STREQ(fips_version, "6.1.83-2.zq5-secure");

	static int calls;
	static unsigned long seen = 99;
	struct notifier_block nb = {};
	nb.notifier_call = [](struct notifier_block *, unsigned long ev, void *data) {
		calls++;
		seen = ev;
		EXPECT_EQ(data, nullptr);
		return NOTIFY_DONE;
	};
	ASSERT_EQ(atomic_notifier_chain_register(&fips_fail_notif_chain, &nb), 0);
	fips_fail_notify();
	EXPECT_EQ(calls, 0);
	fips_enabled = 1;
	fips_fail_notify();
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(seen, 0u);
	fips_enabled = 0;
	atomic_notifier_chain_unregister(&fips_fail_notif_chain, &nb);
}

TEST(Fips, ReportListener)
{
	struct crypto_alg alg = {};
	strcpy(alg.cra_name, "sha256");
	strcpy(alg.cra_driver_name, "sha256-generic");
	struct crypto_alg other = {};
	strcpy(other.cra_name, "md5");
	strcpy(other.cra_driver_name, "md5-generic");
	vatok_host::take_log();

	/* Only the exact value 1 reports, and only drivers off the list. */
	for (int mode : { 0, 1, 2 }) {
		fips_enabled = mode;
		EXPECT_EQ(crypto_msg_notify(nullptr, CRA_MSG_REGISTER, &alg), NOTIFY_DONE);
		EXPECT_EQ(crypto_msg_notify(nullptr, CRA_MSG_REGISTER, &other), NOTIFY_DONE);
		std::string log = vatok_host::take_log();
		EXPECT_EQ(log.find("sha256-generic"), std::string::npos);
		EXPECT_EQ(log.find("alg: md5-generic (md5) not certified") != std::string::npos, mode == 1) << mode;
	}
	fips_enabled = 0;
	EXPECT_TRUE(fips_canister_approved("drbg_nopr_hmac_sha512"));
	EXPECT_TRUE(fips_canister_approved("jitterentropy_rng"));
	EXPECT_FALSE(fips_canister_approved("SHA256-generic"));

	/* Lookup misses are reported only on request, FIPS mode or not. */
	struct crypto_larval larval = {};
	strcpy(larval.alg.cra_name, "nosuch");
	crypto_msg_notify(nullptr, CRA_MSG_REQUEST, &larval);
	EXPECT_EQ(vatok_host::take_log().find("alg request"), std::string::npos);
	char word[] = "alg_request_report";
	EXPECT_TRUE(obsolete_checksetup(word));
	crypto_msg_notify(nullptr, CRA_MSG_REQUEST, &larval);
	EXPECT_NE(vatok_host::take_log().find("alg request:  (nosuch) by "), std::string::npos);
	alg_request_report = false;
}

/* Two runs of 256 bytes "linked" at made-up addresses, and a symbol table. */
struct Image {
	std::vector<u8> run0 = std::vector<u8>(256), run1 = std::vector<u8>(256);
	struct canister_section sections[2] = { { 0xffffffff81000000ull, nullptr, 256 },
						{ 0xffffffff82000000ull, nullptr, 256 } };
	u64 symtab[3] = { 0xffffffff81000000ull, 0xffffffff81234560ull, 0xffffffff83000000ull };
	Image()
	{
		sections[0].copy = run0.data();
		sections[1].copy = run1.data();
	}
	u32 u32_at(int run, unsigned int pos)
	{
		u32 v;
		memcpy(&v, (run ? run1 : run0).data() + pos, 4);
		return v;
	}
	u64 u64_at(int run, unsigned int pos)
	{
		u64 v;
		memcpy(&v, (run ? run1 : run0).data() + pos, 8);
		return v;
	}
	void put32(int run, unsigned int pos, u32 v) { memcpy((run ? run1 : run0).data() + pos, &v, 4); }
	void put64(int run, unsigned int pos, u64 v) { memcpy((run ? run1 : run0).data() + pos, &v, 8); }
	int run(std::vector<u8> code) { return canister_bytecode_run(code.data(), code.size(), sections, 2, symtab, 3); }
};

TEST(FipsIntegrity, ByteCodeUndoesRelocations)
{
	Image im;
	/* As linked: a 64-bit absolute at 100, a PC-relative at 120 (pending offsets 100 and 20), then in run 1 a 32-bit absolute at 8. */
	u64 S1 = im.symtab[1];
	im.put64(0, 100, S1 + 0x10);
	u64 P = im.sections[0].start + 120;
	im.put32(0, 120, (u32)(S1 - 4 - P));
	im.put32(1, 8, (u32)(im.symtab[2] + 4));
	std::vector<u8> code = {
		0x40, 100,               /* pending 100: the two-byte form */
		0xe0 | (0 << 3) | 0, 1 << 3, 0x00, 0x10, /* type 0, symbol 1, addend 0x10 */
		20,                      /* pending 20: position 120 */
		0xc0, 0x16,              /* symbol 1, short form 6: type 1, addend -4 */
		0xd1, 8,                 /* next section, pending 8: absolute again */
		0xc0, 0x2e,              /* symbol 2, short form 14: type 2, addend 4 */
	};
	ASSERT_EQ(im.run(code), 0);
	EXPECT_EQ(im.u64_at(0, 100), 0u);
	EXPECT_EQ(im.u32_at(0, 120), 0u);
	EXPECT_EQ(im.u32_at(1, 8), 0u);
}

TEST(FipsIntegrity, AddendAdjustmentsAndRefusals)
{
	/* 0x80 with bit 0x10 and a zero value lowers the addend by 4096, 0xB0 by 16. */
	Image im;
	u64 S = im.symtab[0];
	im.put64(0, 0, S);
	im.put64(0, 8, S - 4096);
	im.put64(0, 16, S - 4096 - 16);
	im.put64(0, 24, S - 4096 - 16 + 0x345);
	std::vector<u8> code = { 0xc0, 0x00, 8, 0x90, 0x00, 8, 0xb0, 8, 0x83, 0x45 };
	ASSERT_EQ(im.run(code), 0);
	for (unsigned int pos : { 0u, 8u, 16u, 24u })
		EXPECT_EQ(im.u64_at(0, pos), 0u) << pos;

	/* Offsets and section steps only: nothing changes. */
	Image quiet;
	quiet.put64(0, 0, 0x1234);
	EXPECT_EQ(quiet.run({ 0x3f, 0x40, 0x01, 0xd1, 0x05 }), 0);
	EXPECT_EQ(quiet.u64_at(0, 0), 0x1234u);

	struct {
		std::vector<u8> code;
		const char *why;
	} bad[] = {
		{ { 0xc0, 0x08 }, "short-form code 8" },
		{ { 0xc0, 0x0b }, "short-form code 11" },
		{ { 0xe0 | (3 << 3), 0x00, 0x00, 0x00 }, "type 3" },
		{ { 0xe0, 0x00, 0x00 }, "cut short" },
		{ { 0x40 }, "cut short offset" },
		{ { 0x7f, 0xff, 0xc0, 0x00 }, "field past the run" },
		{ { 0xd2, 0xc0, 0x00 }, "no such section" },
		{ { 0xe0 | 0, 0x18, 0x00, 0x00 }, "no such symbol" },
	};
	for (auto &b : bad) {
		Image i;
		EXPECT_EQ(i.run(b.code), -ENOENT) << b.why;
	}
}

/* Without a rebuilt image, FIPS mode stops the kernel instead of serving unproven code. */
TEST(FipsIntegrity, CheckWithoutImageStopsInFipsMode)
{
	EXPECT_EQ(fips_integrity_check(), 0);
	fips_enabled = 1;
	try {
		fips_integrity_check();
		ADD_FAILURE() << "no panic";
	} catch (const vatok_host::kernel_panic &e) {
		EXPECT_STREQ(e.what(), "FIPS canister verification failed!");
	}
	EXPECT_NE(vatok_host::take_log().find("FIPS(fips_integrity_check): canister image not found"), std::string::npos);
	fips_enabled = 0;
}

} // namespace
