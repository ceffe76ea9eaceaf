/*
 * Boot-time patching as it left the image, and the patch passes on
 * sites in a scratch buffer: the memory primitives' entries hold the
 * variant the detected features select, feature records patch or not by
 * the bit and its negation, copied calls and jumps keep their targets,
 * padding becomes long NOPs, paravirtual slots become direct calls, and
 * static-call and jump-label sites get their exact bytes. The primitives
 * themselves are checked against a byte loop in every variant.
 */
#include <asm/alternative.h>
#include <asm/io.h>
#include <asm/page_64.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/text-patching.h>
#include <vatok/kernel.h>
#include <vatok/ktest.h>
#include <vatok/string.h>

extern "C" void *__memcpy(void *, const void *, size_t);
extern "C" void *memcpy_orig(void *, const void *, size_t);
extern "C" void *memcpy_erms(void *, const void *, size_t);
extern "C" void *memset_orig(void *, int, size_t);
extern "C" void *memset_erms(void *, int, size_t);
extern "C" void copy_page_regs(void *, void *);

namespace {

const u8 nop5[] = { 0x0f, 0x1f, 0x44, 0x00, 0x00 };

/* The destination of a jump at p, short or near; nullptr when p is no jump. */
const u8 *jump_target(const u8 *p)
{
	s32 rel;

	if (p[0] == 0xeb)
		return p + 2 + (s8)p[1];
	if (p[0] == 0xe9) {
		memcpy(&rel, p + 1, 4);
		return p + 5 + rel;
	}
	return nullptr;
}

void entries_hold_the_selected_variant(struct ktest *test)
{
	struct {
		const u8 *entry;
		const void *orig, *erms;
	} sites[] = {
		{ (const u8 *)__memcpy, (const void *)memcpy_orig, (const void *)memcpy_erms },
		{ (const u8 *)memset, (const void *)memset_orig, (const void *)memset_erms },
	};

	KTEST_EXPECT_EQ(test, alternatives_patched, 1);
	for (auto &s : sites) {
		if (boot_cpu_has(X86_FEATURE_ERMS))
			KTEST_EXPECT_EQ(test, jump_target(s.entry), (const u8 *)s.erms);
		else if (boot_cpu_has(X86_FEATURE_REP_GOOD))
			KTEST_EXPECT_EQ(test, memcmp(s.entry, nop5, 5), 0);
		else
			KTEST_EXPECT_EQ(test, jump_target(s.entry), (const u8 *)s.orig);
	}
	if (boot_cpu_has(X86_FEATURE_REP_GOOD))
		KTEST_EXPECT_EQ(test, memcmp((const void *)copy_page, nop5, 5), 0);
	else
		KTEST_EXPECT_EQ(test, jump_target((const u8 *)copy_page), (const u8 *)copy_page_regs);
}

/* Scratch sites and their records, laid out by the same macros the image uses. */
extern "C" u8 alt_test_sites[], alt_test_sites_end[];
extern "C" struct alt_instr alt_test_records[], alt_test_records_end[];
extern "C" u8 alt_test_site_present[], alt_test_site_absent[], alt_test_site_negated[],
	alt_test_site_empty[], alt_test_site_call[], alt_test_site_near[], alt_test_site_far[];
extern "C" u8 alt_test_call_target[], alt_test_near_target[], alt_test_far_target[];

asm(".pushsection .data.alt_test, \"aw\"\n"
    ".globl alt_test_sites, alt_test_sites_end, alt_test_records, alt_test_records_end\n"
    ".globl alt_test_site_present, alt_test_site_absent, alt_test_site_negated, alt_test_site_empty\n"
    ".globl alt_test_site_call, alt_test_site_near, alt_test_site_far\n"
    ".globl alt_test_call_target, alt_test_near_target, alt_test_far_target\n"
    "alt_test_sites:\n"
    "alt_test_site_present: .byte 0x90, 0x90, 0x90\n"
    "alt_test_site_absent: .byte 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90\n"
    "alt_test_site_negated: .byte 0xcc, 0xcc, 0xcc\n"
    "alt_test_site_empty: .byte 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc\n"
    "alt_test_site_call: .byte 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc\n"
    "alt_test_site_near: .byte 0xcc, 0xcc, 0xcc, 0xcc, 0xcc\n"
    "alt_test_near_target: .byte 0xcc\n"
    "alt_test_site_far: .byte 0xcc, 0xcc, 0xcc, 0xcc, 0xcc\n"
    ".skip 300, 0xcc\n"
    "alt_test_far_target: .byte 0xcc\n"
    "alt_test_call_target: .byte 0xcc\n"
    "alt_test_sites_end:\n"
    "alt_test_repl_present: .byte 0x0f, 0x0b\n"
    "alt_test_repl_call: call alt_test_call_target\n"
    "alt_test_repl_near: jmp alt_test_near_target\n"
    "alt_test_repl_far: jmp alt_test_far_target\n"
    ".balign 4\n"
    "alt_test_records:\n"
    " .long alt_test_site_present - ., alt_test_repl_present - .\n .word " __stringify(X86_FEATURE_ALWAYS) "\n .byte 3, 2\n"
    " .long alt_test_site_absent - ., alt_test_repl_present - .\n .word " __stringify(ALT_NOT(X86_FEATURE_ALWAYS)) "\n .byte 9, 2\n"
    " .long alt_test_site_negated - ., alt_test_repl_present - .\n .word " __stringify(ALT_NOT(X86_FEATURE_LA57)) "\n .byte 3, 2\n"
    " .long alt_test_site_empty - ., alt_test_repl_present - .\n .word " __stringify(X86_FEATURE_ALWAYS) "\n .byte 11, 0\n"
    " .long alt_test_site_call - ., alt_test_repl_call - .\n .word " __stringify(X86_FEATURE_ALWAYS) "\n .byte 6, 5\n"
    " .long alt_test_site_near - ., alt_test_repl_near - .\n .word " __stringify(X86_FEATURE_ALWAYS) "\n .byte 5, 5\n"
    " .long alt_test_site_far - ., alt_test_repl_far - .\n .word " __stringify(X86_FEATURE_ALWAYS) "\n .byte 5, 5\n"
    "alt_test_records_end:\n"
    ".popsection\n");

void feature_records_patch_by_bit_and_negation(struct ktest *test)
{
	static const u8 present[] = { 0x0f, 0x0b, 0x90 };
	static const u8 absent[] = { 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90 };
	static const u8 empty[] = { 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0f, 0x1f, 0x00 };
	s32 rel;

	apply_alternatives(alt_test_records, alt_test_records_end);

	KTEST_EXPECT_EQ(test, memcmp(alt_test_site_present, present, sizeof(present)), 0);
	/* Not patched, but a run of nine single NOPs became an 8-byte and a 1-byte NOP. */
	KTEST_EXPECT_EQ(test, memcmp(alt_test_site_absent, absent, sizeof(absent)), 0);
	/* Negated and the feature absent: patched. */
	KTEST_EXPECT_EQ(test, memcmp(alt_test_site_negated, present, sizeof(present)), 0);
	/* A zero-length replacement leaves nothing but NOPs. */
	KTEST_EXPECT_EQ(test, memcmp(alt_test_site_empty, empty, sizeof(empty)), 0);

	/* A copied call reaches the same target, the byte after it is a NOP. */
	KTEST_EXPECT_EQ(test, alt_test_site_call[0], 0xe8);
	memcpy(&rel, alt_test_site_call + 1, 4);
	KTEST_EXPECT_EQ(test, alt_test_site_call + 5 + rel, alt_test_call_target);
	KTEST_EXPECT_EQ(test, alt_test_site_call[5], 0x90);

	/* A near target gets the short form and a 3-byte NOP; a far one keeps the near jump. */
	KTEST_EXPECT_EQ(test, alt_test_site_near[0], 0xeb);
	KTEST_EXPECT_EQ(test, jump_target(alt_test_site_near), alt_test_near_target);
	KTEST_EXPECT_EQ(test, memcmp(alt_test_site_near + 2, x86_nops[3], 3), 0);
	KTEST_EXPECT_EQ(test, alt_test_site_far[0], 0xe9);
	KTEST_EXPECT_EQ(test, jump_target(alt_test_site_far), alt_test_far_target);
}

void paravirt_slots_become_direct_calls(struct ktest *test)
{
	/* In the image, within a 32-bit displacement of the call targets (stacks are not). */
	static u8 buf[8];
	const unsigned long site = (unsigned long)buf;
	s32 rel;

	memset(buf, 0xcc, sizeof(buf));
	KTEST_EXPECT_EQ(test, paravirt_patch(PARAVIRT_PATCH(mmu.exit_mmap), buf, site, 8), 0u);

	KTEST_EXPECT_EQ(test, paravirt_patch(PARAVIRT_PATCH(cpu.io_delay), buf, site, 8), 5u);
	memcpy(&rel, buf + 1, 4);
	KTEST_EXPECT_EQ(test, buf[0], 0xe8);
	KTEST_EXPECT_EQ(test, site + 5 + rel, (unsigned long)pv_ops.cpu.io_delay);

	/* An empty slot calls the trap. */
	KTEST_EXPECT_EQ(test, paravirt_patch(PARAVIRT_PATCH(lock.kick), buf, site, 8), 5u);
	memcpy(&rel, buf + 1, 4);
	KTEST_EXPECT_EQ(test, site + 5 + rel, (unsigned long)paravirt_BUG);

	KTEST_EXPECT_STREQ(test, pv_info.name, "bare hardware");
	KTEST_EXPECT_EQ(test, paravirt_steal_clock(3), 0ull);
	KTEST_EXPECT_EQ(test, PARAVIRT_PATCH(lock.vcpu_is_preempted), 12ul);
	KTEST_EXPECT_EQ(test, paravirt_get_lazy_mode(), PARAVIRT_LAZY_NONE);
	paravirt_enter_lazy_mmu();
	KTEST_EXPECT_EQ(test, paravirt_get_lazy_mode(), PARAVIRT_LAZY_MMU);
	paravirt_leave_lazy_mmu();
}

void static_call_and_jump_label_forms(struct ktest *test)
{
	static u8 site[16], tramp[16];
	static const u8 ret_form[] = { 0xc3, 0xcc, 0xcc, 0xcc, 0xcc };
	static const u8 xor_eax[] = { 0x2e, 0x2e, 0x2e, 0x31, 0xc0 };
	void *fn = (void *)default_banner;
	s32 rel;

	/* A normal site: call, NOP for NULL, the eax-clearing form for "return 0". */
	memcpy(site, nop5, 5);
	arch_static_call_transform(site, nullptr, fn, false);
	KTEST_EXPECT_EQ(test, site[0], 0xe8);
	memcpy(&rel, site + 1, 4);
	KTEST_EXPECT_EQ(test, site + 5 + rel, (u8 *)fn);
	arch_static_call_transform(site, nullptr, nullptr, false);
	KTEST_EXPECT_EQ(test, memcmp(site, nop5, 5), 0);
	arch_static_call_transform(site, nullptr, (void *)__static_call_return0, false);
	KTEST_EXPECT_EQ(test, memcmp(site, xor_eax, 5), 0);

	/* A trampoline: jump, then RET with INT3 padding for NULL; the signature stays. */
	memset(tramp, 0, sizeof(tramp));
	tramp[0] = 0xc3;
	tramp[5] = 0x0f;
	tramp[6] = 0xb9;
	tramp[7] = 0xcc;
	arch_static_call_transform(nullptr, tramp, fn, false);
	KTEST_EXPECT_EQ(test, jump_target(tramp), (u8 *)fn);
	arch_static_call_transform(nullptr, tramp, nullptr, false);
	KTEST_EXPECT_EQ(test, memcmp(tramp, ret_form, 5), 0);
	KTEST_EXPECT_TRUE(test, __static_call_fixup(tramp, 0xc3, nullptr));
	KTEST_EXPECT_FALSE(test, __static_call_fixup(site, 0xc3, nullptr));

	/* A conditional tail call keeps its condition and gets the return stub for NULL. */
	site[0] = 0x0f;
	site[1] = 0x85;
	memset(site + 2, 0, 4);
	arch_static_call_transform(site, nullptr, nullptr, true);
	KTEST_EXPECT_EQ(test, site[1], 0x85);
	memcpy(&rel, site + 2, 4);
	KTEST_EXPECT_EQ(test, site + 6 + rel, (u8 *)__static_call_return);

	/* Jump labels: a 2-byte site flips between 66 90 and EB disp8. */
	static u8 jl[8] = { 0x66, 0x90, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc };
	static struct jump_entry entry;
	entry.code = (s32)((long)jl - (long)&entry.code);
	entry.target = (s32)((long)(jl + 6) - (long)&entry.target);
	KTEST_EXPECT_EQ(test, arch_jump_entry_size(&entry), 2);
	arch_jump_label_transform(&entry, JUMP_LABEL_JMP);
	KTEST_EXPECT_EQ(test, jl[0], 0xeb);
	KTEST_EXPECT_EQ(test, jl[1], 4);
	arch_jump_label_transform(&entry, JUMP_LABEL_NOP);
	KTEST_EXPECT_EQ(test, jl[0], 0x66);
	KTEST_EXPECT_EQ(test, jl[1], 0x90);
}

/* A reference copy, byte by byte. */
void ref_move(u8 *d, const u8 *s, size_t n)
{
	if (d < s) {
		for (size_t i = 0; i < n; i++)
			d[i] = s[i];
	} else {
		for (size_t i = n; i-- > 0;)
			d[i] = s[i];
	}
}

u8 buf_a[2304], buf_b[2304], buf_ref[2304];

void fill_pattern(u8 *p, size_t n, unsigned int seed)
{
	for (size_t i = 0; i < n; i++)
		p[i] = (u8)(seed * 131 + i * 7 + (i >> 8));
}

const size_t sizes[] = { 0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 255, 256,
			 679, 680, 681, 1000, 1024, 2048 };

/* The variants are assembly without type hashes: called directly, never through a pointer. */
void *copy_variant(int v, void *d, const void *s, size_t n)
{
	switch (v) {
	case 0:
		return __memcpy(d, s, n);
	case 1:
		return memcpy_orig(d, s, n);
	default:
		return memcpy_erms(d, s, n);
	}
}

void *fill_variant(int v, void *d, int c, size_t n)
{
	switch (v) {
	case 0:
		return memset(d, c, n);
	case 1:
		return memset_orig(d, c, n);
	default:
		return memset_erms(d, c, n);
	}
}

void copies_match_a_byte_loop(struct ktest *test)
{
	for (int copy = 0; copy < 3; copy++) {
		for (size_t n : sizes) {
			for (size_t so = 0; so < 4; so++) {
				for (size_t doff = 0; doff < 4; doff++) {
					fill_pattern(buf_a, sizeof(buf_a), (unsigned int)n);
					memset(buf_b, 0x5a, sizeof(buf_b));
					memset(buf_ref, 0x5a, sizeof(buf_ref));
					ref_move(buf_ref + 64 + doff, buf_a + 64 + so, n);
					KTEST_EXPECT_EQ(test, copy_variant(copy, buf_b + 64 + doff, buf_a + 64 + so, n),
							(void *)(buf_b + 64 + doff));
					if (memcmp(buf_b, buf_ref, sizeof(buf_b))) {
						KTEST_FAIL(test, "copy of %zu bytes, offsets %zu/%zu", n, so, doff);
						return;
					}
				}
			}
		}
	}
}

void moves_overlap_both_ways(struct ktest *test)
{
	/* Distances include 1, 8 and multiples of 256 (the 8-byte string path past 680 bytes). */
	const long dists[] = { 1, -1, 3, -3, 8, -8, 31, -31, 256, -256, 512, -512 };

	for (size_t n : sizes) {
		for (long d : dists) {
			u8 *src = buf_a + 700, *dst = src + d;

			if (n + 700 + 600 > sizeof(buf_a))
				continue;
			fill_pattern(buf_a, sizeof(buf_a), (unsigned int)(n + d));
			memcpy(buf_ref, buf_a, sizeof(buf_a));
			ref_move(buf_ref + 700 + d, buf_ref + 700, n);
			KTEST_EXPECT_EQ(test, memmove(dst, src, n), (void *)dst);
			if (memcmp(buf_a, buf_ref, sizeof(buf_a))) {
				KTEST_FAIL(test, "move of %zu bytes by %ld", n, d);
				return;
			}
		}
	}
}

void fills_match_a_byte_loop(struct ktest *test)
{
	for (int fill = 0; fill < 3; fill++) {
		for (size_t n : sizes) {
			for (size_t off = 0; off < 9; off++) {
				memset(buf_b, 0x11, sizeof(buf_b));
				memset(buf_ref, 0x11, sizeof(buf_ref));
				for (size_t i = 0; i < n; i++)
					buf_ref[64 + off + i] = 0xff;
				/* Only the low byte of the value fills. */
				KTEST_EXPECT_EQ(test, fill_variant(fill, buf_b + 64 + off, 0x1ff, n), (void *)(buf_b + 64 + off));
				if (memcmp(buf_b, buf_ref, sizeof(buf_b))) {
					KTEST_FAIL(test, "fill of %zu bytes at offset %zu", n, off);
					return;
				}
			}
		}
	}
}

void pages_and_device_copies(struct ktest *test)
{
	static u8 page_a[4096] __aligned(4096), page_b[4096] __aligned(4096);
	for (int clear = 0; clear < 3; clear++) {
		memset(page_a, 0xa5, sizeof(page_a));
		if (clear == 0)
			clear_page_orig(page_a);
		else if (clear == 1)
			clear_page_rep(page_a);
		else
			clear_page_erms(page_a);
		for (size_t i = 0; i < sizeof(page_a); i++)
			if (page_a[i]) {
				KTEST_FAIL(test, "byte %zu not cleared", i);
				return;
			}
	}
	memset(page_a, 0xa5, sizeof(page_a));
	clear_page(page_a);
	KTEST_EXPECT_EQ(test, page_a[4095], 0);

	fill_pattern(page_a, sizeof(page_a), 9);
	copy_page(page_b, page_a);
	KTEST_EXPECT_EQ(test, memcmp(page_a, page_b, sizeof(page_a)), 0);
	memset(page_b, 0, sizeof(page_b));
	copy_page_regs(page_b, page_a);
	KTEST_EXPECT_EQ(test, memcmp(page_a, page_b, sizeof(page_a)), 0);

	/* Device-side copies of odd sizes to and from odd addresses. */
	for (size_t n : sizes) {
		for (size_t off = 0; off < 4; off++) {
			if (n + off > 3000)
				continue;
			fill_pattern(buf_a, sizeof(buf_a), (unsigned int)n);
			memset(buf_b, 0, sizeof(buf_b));
			memcpy_toio(buf_b + 1 + off, buf_a, n);
			KTEST_EXPECT_EQ(test, memcmp(buf_b + 1 + off, buf_a, n), 0);
			KTEST_EXPECT_EQ(test, buf_b[1 + off + n], 0);
			memset(buf_ref, 0, sizeof(buf_ref));
			memcpy_fromio(buf_ref, buf_b + 1 + off, n);
			KTEST_EXPECT_EQ(test, memcmp(buf_ref, buf_a, n), 0);
		}
	}
}

const struct ktest_case alternative_cases[] = {
	KTEST_CASE(entries_hold_the_selected_variant),
	KTEST_CASE(feature_records_patch_by_bit_and_negation),
	KTEST_CASE(paravirt_slots_become_direct_calls),
	KTEST_CASE(static_call_and_jump_label_forms),
	KTEST_CASE(copies_match_a_byte_loop),
	KTEST_CASE(moves_overlap_both_ways),
	KTEST_CASE(fills_match_a_byte_loop),
	KTEST_CASE(pages_and_device_copies),
	{},
};

} // namespace

KTEST_SUITE(alternative, alternative_cases);
