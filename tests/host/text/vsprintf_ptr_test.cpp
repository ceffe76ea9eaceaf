/*
 * Pointer conversions: every extension's bad-pointer and unknown-letter
 * texts, and the renderings of each extension.
 */
#include <vatok/err.h>
#include <vatok/ioport.h>
#include <vatok/rtc.h>
#include <vatok/sprintf.h>
#include <vatok_host/printf.h>
#include <vatok_host/shim.h>

int vsprintf_init_hashval(void);
int no_hash_pointers_enable(char *str);
int ptr_to_hashval(const void *ptr, unsigned long *hashval_out);

namespace {

std::string kfmt(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vatok_vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	EXPECT_EQ((size_t)n, std::string(buf).size()) << fmt;
	return buf;
}

} // namespace

TEST(VsprintfPtr, BadPointersEveryExtension)
{
	/* Extensions that read through their pointer check it first. */
	const char *checked[] = {"%pR",  "%pr",  "%ph",  "%pb",  "%pbl", "%pM",  "%pm",	 "%pI4", "%pi6",
				 "%pIS", "%pE",  "%pU",  "%pV",  "%pNF", "%p4cc", "%pap", "%pad", "%ptR",
				 "%ptT", "%pC",  "%pGp", "%pGv", "%pGg", "%pfw", "%pks", "%pus", "%pd",
				 "%pD",  "%pg"};
	for (const char *f : checked) {
		EXPECT_EQ(kfmt(f, nullptr), "(null)") << f;
		EXPECT_EQ(kfmt(f, (void *)16), "(efault)") << f;
		EXPECT_EQ(kfmt(f, ERR_PTR(-5)), "(efault)") << f;
	}
	/* Padded to the width, cut by a precision. */
	EXPECT_EQ(kfmt("%10pM|", nullptr), "    (null)|");
	EXPECT_EQ(kfmt("%.2pI4|", nullptr), "(n|");
	/* Unknown sub-letters. */
	struct {
		const char *fmt;
		const char *want;
	} errs[] = {
		{"%pIx", "(%pI?)"}, {"%pix", "(%pi?)"}, {"%pNx", "(%pN?)"},   {"%pGx", "(%pG?)"},
		{"%ptX", "(%pt?)"}, {"%p4c", "(%p4?)"}, {"%pfx", "(%pf?)"},   {"%pO", "(%pO?)"},
		{"%pOF", "(%pOF?)"}, {"%pkx", "(einval)"}, {"%pux", "(einval)"},
	};
	int dummy = 0;
	for (auto &e : errs)
		EXPECT_EQ(kfmt(e.fmt, &dummy), e.want) << e.fmt;
	/* Those that print their error text without looking at the pointer. */
	EXPECT_EQ(kfmt("%ptX", nullptr), "(%pt?)");
	EXPECT_EQ(kfmt("%p4x", nullptr), "(%p4?)");
	EXPECT_EQ(kfmt("%pkx", nullptr), "(einval)");
	/* 'I' checks the pointer before the sub-letter. */
	EXPECT_EQ(kfmt("%pIx", nullptr), "(null)");
}

TEST(VsprintfPtr, RawAndRestricted)
{
	EXPECT_EQ(kfmt("%px", nullptr), "0000000000000000");
	EXPECT_EQ(kfmt("%10px", (void *)0x1234), "      1234");
	EXPECT_EQ(kfmt("%px", (void *)0xffff888012345678UL), "ffff888012345678");

	kptr_restrict = 2;
	EXPECT_EQ(kfmt("%pK", (void *)0x1234), "0000000000000000");
	kptr_restrict = 1;
	vatok_host::set_syslog_capable(true);
	EXPECT_EQ(kfmt("%pK", (void *)0x1234), "0000000000001234");
	vatok_host::set_setid(true);
	EXPECT_EQ(kfmt("%pK", (void *)0x1234), "0000000000000000");
	vatok_host::set_setid(false);
	vatok_host::set_syslog_capable(false);
	EXPECT_EQ(kfmt("%pK", (void *)0x1234), "0000000000000000");
	vatok_host::set_syslog_capable(true);
	vatok_host::set_hardirq(true);
	EXPECT_EQ(kfmt("%pK", (void *)0x1234), "        pK-error");
	vatok_host::set_hardirq(false);
	kptr_restrict = 0;
}

TEST(VsprintfPtr, HashedPointers)
{
	/* Before the key: the placeholder; null and error values print raw at any time. */
	vatok_host::set_rng_ready(false);
	vsprintf_init_hashval();
	unsigned long h;
	EXPECT_EQ(ptr_to_hashval((void *)0x1000, &h), -16);
	EXPECT_EQ(kfmt("%p", (void *)0xffff888000001000UL), "(____ptrval____)");
	EXPECT_EQ(kfmt("%p", nullptr), "0000000000000000");
	EXPECT_EQ(kfmt("%p", ERR_PTR(-1)), "ffffffffffffffff");

	vatok_host::set_rng_ready(true);
	vsprintf_init_hashval();
	std::string a = kfmt("%p", (void *)0xffff888000001000UL);
	EXPECT_EQ(a.size(), 16u);
	EXPECT_EQ(a.substr(0, 8), "00000000");
	EXPECT_EQ(a, kfmt("%p", (void *)0xffff888000001000UL));
	EXPECT_NE(a, kfmt("%p", (void *)0xffff888000001008UL));
	EXPECT_EQ(kfmt("%pK", (void *)0xffff888000001000UL), a);
	EXPECT_EQ(ptr_to_hashval((void *)0xffff888000001000UL, &h), 0);
	EXPECT_EQ(kfmt("%016lx", h), a);
	/* An unknown extension letter is a plain '%p', and letters after 'p' never leak. */
	EXPECT_EQ(kfmt("%pZ|", (void *)0xffff888000001000UL), a + "|");
	EXPECT_EQ(kfmt("[%pSfoo]", (void *)0x10), "[0x10]");

	vatok_host::take_log();
	no_hash_pointers_enable(nullptr);
	no_hash_pointers_enable(nullptr);
	std::string log = vatok_host::take_log();
	EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 13);
	EXPECT_EQ(kfmt("%p", (void *)0xffff888000001000UL), "ffff888000001000");
	no_hash_pointers = false;
}

TEST(VsprintfPtr, Symbols)
{
	vatok_host::add_symbol(0xffffffff81000000UL, 0x80, "start_kernel");
	vatok_host::add_symbol(0xffffffffa0000000UL, 0x40, "mod_fn", "mymod");
	EXPECT_EQ(kfmt("%pS", (void *)0xffffffff81000010UL), "start_kernel+0x10/0x80");
	EXPECT_EQ(kfmt("%pSR", (void *)0xffffffff81000010UL), "start_kernel+0x10/0x80");
	EXPECT_EQ(kfmt("%ps", (void *)0xffffffff81000010UL), "start_kernel");
	EXPECT_EQ(kfmt("%pS", (void *)0xffffffffa0000004UL), "mod_fn+0x4/0x40 [mymod]");
	/* A return address just past the end is still the caller's. */
	EXPECT_EQ(kfmt("%pB", (void *)0xffffffff81000080UL), "start_kernel+0x80/0x80");
	EXPECT_EQ(kfmt("%pS", (void *)0x1234), "0x1234");
	EXPECT_EQ(kfmt("%-14ps|", (void *)0xffffffff81000010UL), "start_kernel  |");
	vatok_host::clear_symbols();
}

TEST(VsprintfPtr, Resources)
{
	struct resource mem = {0xfe000000, 0xfe0fffff, "x",
			       IORESOURCE_MEM | IORESOURCE_MEM_64 | IORESOURCE_PREFETCH | IORESOURCE_WINDOW};
	EXPECT_EQ(kfmt("%pR", &mem), "[mem 0xfe000000-0xfe0fffff 64bit pref window]");
	struct resource raw = {0xfe000000, 0xfe0fffff, "x", IORESOURCE_MEM};
	EXPECT_EQ(kfmt("%pr", &raw), "[mem 0xfe000000-0xfe0fffff flags 0x200]");
	struct resource irq = {16, 16, "x", IORESOURCE_IRQ};
	EXPECT_EQ(kfmt("%pR", &irq), "[irq 16]");
	struct resource io = {0x3f8, 0x3ff, "x", IORESOURCE_IO | IORESOURCE_DISABLED};
	EXPECT_EQ(kfmt("%pR", &io), "[io  0x03f8-0x03ff disabled]");
	struct resource bus = {0, 0xff, "x", IORESOURCE_BUS};
	EXPECT_EQ(kfmt("%pR", &bus), "[bus 00-ff]");
	struct resource unset = {0, 0xfff, "x", IORESOURCE_MEM | IORESOURCE_UNSET};
	EXPECT_EQ(kfmt("%pR", &unset), "[mem size 0x00001000]");
	struct resource none = {1, 2, "x", 0};
	EXPECT_EQ(kfmt("%pR", &none), "[??? 0x00000001-0x00000002 flags 0x0]");
	EXPECT_EQ(kfmt("%pr", nullptr), "(null)");
}

TEST(VsprintfPtr, HexBitmapEscape)
{
	u8 bytes[100];
	for (int i = 0; i < 100; i++)
		bytes[i] = i + 1;
	EXPECT_EQ(kfmt("%*ph|", 0, nullptr), "|");
	EXPECT_EQ(kfmt("%*phC", 3, bytes), "01:02:03");
	EXPECT_EQ(kfmt("%*phD", 2, bytes), "01-02");
	EXPECT_EQ(kfmt("%phN", bytes), "01");
	EXPECT_EQ(kfmt("%*ph", 3, bytes), "01 02 03");
	EXPECT_EQ(kfmt("%*phN", 100, bytes).size(), 128u);

	unsigned long bm[2] = {1UL | (1UL << 35), 0};
	EXPECT_EQ(kfmt("%*pb", 40, bm), "08,00000001");
	EXPECT_EQ(kfmt("%*pb|", 0, bm), "|");
	unsigned long l[1] = {0xfd0f}; /* 0-3, 8, 10-15 */
	EXPECT_EQ(kfmt("%*pbl", 16, l), "0-3,8,10-15");
	unsigned long empty[1] = {0};
	EXPECT_EQ(kfmt("%*pbl|", 64, empty), "|");
	unsigned long all[2] = {~0UL, 1};
	EXPECT_EQ(kfmt("%*pb", 65, all), "1,ffffffff,ffffffff");

	const char esc[] = "a\tb\x01\"";
	EXPECT_EQ(kfmt("%*pE", 5, esc), "a\\tb\\001\"");
	EXPECT_EQ(kfmt("%*pEc", 5, esc), "a\tb\x01\\\"");
	EXPECT_EQ(kfmt("%*pEh", 2, esc), "\\x61\\x09");
	EXPECT_EQ(kfmt("%*pEs", 3, esc), "a\\tb");
	EXPECT_EQ(kfmt("%*pE|", 0, nullptr), "|");
	/* Truncated escaping still counts the full length. */
	char small[4];
	EXPECT_EQ(vatok_snprintf(small, sizeof(small), "%*pE", 5, esc), 9);
	EXPECT_STREQ(small, "a\\t");
}

namespace {
std::string nested(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	struct va_format vaf = {fmt, &ap};
	std::string s = kfmt("<%pV>", &vaf);
	va_end(ap);
	return s;
}
} // namespace

TEST(VsprintfPtr, NestedErrorAndStrings)
{
	EXPECT_EQ(nested("%s=%d", "x", 5), "<x=5>");
	EXPECT_EQ(kfmt("%pe", ERR_PTR(-2)), "-ENOENT");
	EXPECT_EQ(kfmt("%pe", ERR_PTR(-28)), "-ENOSPC");
	EXPECT_EQ(kfmt("%pe", ERR_PTR(-1234)), "-1234");
	EXPECT_EQ(kfmt("%10pe|", ERR_PTR(-2)), "   -ENOENT|");
	EXPECT_EQ(kfmt("%pks", "kern"), "kern");
	EXPECT_EQ(kfmt("%6pus|", "u"), "     u|");
	EXPECT_EQ(kfmt("%pks", nullptr), "(null)");

	vatok_host::reset_warnings();
	EXPECT_EQ(kfmt("%pA", nullptr), "(%pA?)");
	EXPECT_EQ(kfmt("%pA", nullptr), "(%pA?)");
	EXPECT_EQ(vatok_host::warning_count(), 1);
}

TEST(VsprintfPtr, NetworkAddresses)
{
	u8 mac[6] = {0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x5e};
	EXPECT_EQ(kfmt("%pM", mac), "00:1b:21:3a:4f:5e");
	EXPECT_EQ(kfmt("%pMF", mac), "00-1b-21-3a-4f-5e");
	EXPECT_EQ(kfmt("%pm", mac), "001b213a4f5e");
	EXPECT_EQ(kfmt("%pMR", mac), "5e:4f:3a:21:1b:00");
	EXPECT_EQ(kfmt("%pmR", mac), "5e4f3a211b00");

	u8 v4[4] = {127, 0, 0, 1};
	EXPECT_EQ(kfmt("%pI4", v4), "127.0.0.1");
	EXPECT_EQ(kfmt("%pI4h", v4), "1.0.0.127");
	EXPECT_EQ(kfmt("%pi4", v4), "127.000.000.001");
	EXPECT_EQ(kfmt("%-12pI4|", v4), "127.0.0.1   |");

	struct {
		u16 g[8];
		const char *want;
	} v6[] = {
		{{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
		{{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
		{{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
		{{1, 0, 0, 1, 0, 0, 0, 1}, "1:0:0:1::1"},
		{{1, 0, 0, 1, 0, 0, 1, 1}, "1::1:0:0:1:1"},
		{{1, 0, 1, 0, 1, 0, 1, 0}, "1:0:1:0:1:0:1:0"},
		{{1, 2, 3, 4, 5, 6, 7, 8}, "1:2:3:4:5:6:7:8"},
		{{0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x0101}, "::ffff:192.168.1.1"},
		{{0xfe80, 0, 0, 0, 0, 0x5efe, 0x0a00, 0x0001}, "fe80::5efe:10.0.0.1"},
		{{0x1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
	};
	for (auto &c : v6) {
		u8 a[16];
		for (int i = 0; i < 8; i++) {
			a[2 * i] = c.g[i] >> 8;
			a[2 * i + 1] = c.g[i] & 0xff;
		}
		EXPECT_EQ(kfmt("%pI6c", a), c.want);
	}
	u8 a6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	EXPECT_EQ(kfmt("%pI6", a6), "2001:0db8:0000:0000:0000:0000:0000:0001");
	EXPECT_EQ(kfmt("%pi6", a6), "20010db8000000000000000000000001");

	struct {
		u16 family;
		u16 port;
		u32 flow;
		u8 addr[16];
		u32 scope;
	} sa6 = {10, 0xbb01 /* 443 big-endian */, 0x78563412, {}, 3};
	std::copy_n(a6, 16, sa6.addr);
	EXPECT_EQ(kfmt("%pISpc", &sa6), "[2001:db8::1]:443");
	EXPECT_EQ(kfmt("%pISpcfs", &sa6), "[2001:db8::1]:443/36984440%3");
	struct {
		u16 family;
		u16 port;
		u8 addr[4];
		u8 pad[8];
	} sa4 = {2, 0x5000 /* 80 */, {10, 0, 0, 1}, {}};
	EXPECT_EQ(kfmt("%pISp", &sa4), "10.0.0.1:80");
	EXPECT_EQ(kfmt("%piS", &sa4), "010.000.000.001");
	/*
	 * Width and precision apply to the whole address text, as the C
	 * library applies them to the same text given as a string: the port,
	 * flow and scope are never cut or padded on their own.
	 */
	struct {
		u16 family;
		u16 port;
		u32 flow;
		u8 addr[16];
		u32 scope;
	} big6 = {10, 0xffff, 0xffffffff, {}, 0xffffffff};
	std::fill_n(big6.addr, 16, 0xff);
	struct {
		const char *fmt;
		const void *sa;
		const char *text;
	} const widths[] = {
		{ "%30pISp", &sa4, "10.0.0.1:80" },
		{ "%5pISp", &sa4, "10.0.0.1:80" },
		{ "%-30pISp", &sa4, "10.0.0.1:80" },
		{ "%.40pISp", &sa4, "10.0.0.1:80" },
		{ "%.5pISp", &sa4, "10.0.0.1:80" },
		{ "%-300pISp", &sa4, "10.0.0.1:80" },
		{ "%30pISpc", &sa6, "[2001:db8::1]:443" },
		{ "%.40pISp", &sa6, "[2001:0db8:0000:0000:0000:0000:0000:0001]:443" },
		{ "%60pISpfsc", &sa6, "[2001:db8::1]:443/36984440%3" },
		{ "%-80pISpfs", &sa6, "[2001:0db8:0000:0000:0000:0000:0000:0001]:443/36984440%3" },
		{ "%.20pISpfsc", &sa6, "[2001:db8::1]:443/36984440%3" },
		{ "%90pISpfs", &big6, "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535/268435455%4294967295" },
	};
	for (const auto &c : widths) {
		std::string libc_fmt = std::string(c.fmt).replace(std::string(c.fmt).find('p'), std::string::npos, "s");
		char expect[512];
		/* The C library's own printer (the plain name is the kernel's here). */
		__builtin_snprintf(expect, sizeof(expect), libc_fmt.c_str(), c.text);
		EXPECT_EQ(kfmt(c.fmt, c.sa), expect) << c.fmt;
	}
	sa4.family = 1;
	EXPECT_EQ(kfmt("%pISp", &sa4), "(einval)");
}

/*
 * Pending: conversions whose records belong to subsystems this image does
 * not have yet (the list is in lib/vsprintf_services.h). They print the
 * placeholder now; whoever builds the VFS or the block layer replaces
 * these rows with the real renderings.
 */
TEST(VsprintfPtr, WaitingForLaterSubsystems)
{
	char record[64] = {};
	for (const char *f : { "%pd", "%pd2", "%pd4", "%pD", "%pD3", "%pg" }) {
		EXPECT_EQ(kfmt(f, record), "(einval)") << f;
		EXPECT_EQ(kfmt(f, nullptr), "(null)") << f;
	}
}

TEST(VsprintfPtr, UuidFourccAddresses)
{
	u8 u[16];
	for (int i = 0; i < 16; i++)
		u[i] = i;
	EXPECT_EQ(kfmt("%pUb", u), "00010203-0405-0607-0809-0a0b0c0d0e0f");
	EXPECT_EQ(kfmt("%pU", u), "00010203-0405-0607-0809-0a0b0c0d0e0f");
	EXPECT_EQ(kfmt("%pUl", u), "03020100-0504-0706-0809-0a0b0c0d0e0f");
	EXPECT_EQ(kfmt("%pUB", u), "00010203-0405-0607-0809-0A0B0C0D0E0F");
	EXPECT_EQ(kfmt("%pUL", u), "03020100-0504-0706-0809-0A0B0C0D0E0F");

	u32 cc = 0x34324241;
	EXPECT_EQ(kfmt("%p4cc", &cc), "AB24 little-endian (0x34324241)");
	cc |= 0x80000000u;
	EXPECT_EQ(kfmt("%p4cc", &cc), "AB24 big-endian (0xb4324241)");
	u32 np = 0x01020341;
	EXPECT_EQ(kfmt("%p4cc", &np), "A... little-endian (0x01020341)");

	u64 feat = 0x1234;
	EXPECT_EQ(kfmt("%pNF", &feat), "0x0000000000001234");
	u64 phys = 0xfee00000;
	EXPECT_EQ(kfmt("%pa", &phys), "0x00000000fee00000");
	EXPECT_EQ(kfmt("%pad", &phys), "0x00000000fee00000");
}

TEST(VsprintfPtr, TimesFlagsNames)
{
	struct rtc_time tm = {9, 7, 14, 5, 2, 124, 0, 0, 0};
	EXPECT_EQ(kfmt("%ptR", &tm), "2024-03-05T14:07:09");
	EXPECT_EQ(kfmt("%ptRs", &tm), "2024-03-05 14:07:09");
	EXPECT_EQ(kfmt("%ptRd", &tm), "2024-03-05");
	EXPECT_EQ(kfmt("%ptRt", &tm), "14:07:09");
	EXPECT_EQ(kfmt("%ptRr", &tm), "0124-02-05T14:07:09");
	time64_t t = 0;
	EXPECT_EQ(kfmt("%ptT", &t), "1970-01-01T00:00:00");
	t = 1709647629; /* 2024-03-05 14:07:09 UTC */
	EXPECT_EQ(kfmt("%ptTs", &t), "2024-03-05 14:07:09");
	EXPECT_EQ(kfmt("%ptTd", &t), "2024-03-05");

	unsigned int gfp = 0;
	EXPECT_EQ(kfmt("%pGg|", &gfp), "|");
	gfp = 0x400 | 0x800 | 0x1 | 0x10000;
	EXPECT_EQ(kfmt("%pGg", &gfp), "GFP_KERNEL_TEST|__GFP_DMA|0x10000");
	unsigned long vma = 1 | 4;
	EXPECT_EQ(kfmt("%pGv", &vma), "read|exec");
	unsigned long page = (1UL << 0) | (1UL << 4) | (2UL << 52);
	EXPECT_EQ(kfmt("%pGp", &page), "0x20000000000011(locked|dirty|node=0|zone=2)");
	unsigned long bare = 3UL << 54;
	EXPECT_EQ(kfmt("%pGp", &bare), "0xc0000000000000(node=3|zone=0)");

	EXPECT_EQ(kfmt("%pC", (void *)"osc24m"), "osc24m");
	EXPECT_EQ(kfmt("%pCn", (void *)"osc24m"), "osc24m");

	struct fwnode_handle root = {"", "", nullptr, 0};
	struct fwnode_handle bus = {"bus@0", "/", &root, 0};
	struct fwnode_handle dev = {"dev@1", "/", &bus, 0};
	EXPECT_EQ(kfmt("%pfw", &dev), "/bus@0/dev@1");
	EXPECT_EQ(kfmt("%pfwf", &dev), "/bus@0/dev@1");
	EXPECT_EQ(kfmt("%pfwP", &dev), "dev@1");
	EXPECT_EQ(kfmt("%8pfwP|", &dev), "   dev@1|");
	EXPECT_EQ(root.refs + bus.refs + dev.refs, 0);
}
