/*
 * The Page Attribute Table: the kernel's fixed layout of the eight memory
 * types a page-table entry can select, programmed into the PAT MSR of
 * every CPU, and the two translation tables between cache modes and entry
 * bits that every mapping uses. Without PAT (or with PAT switched off)
 * the tables keep the legacy meaning of the PCD and PWT bits.
 */
#include <asm/cpufeature.h>
#include <asm/memtype.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/string.h>

/* Memory types of the processor manuals, as PAT entries hold them. */
enum {
	PAT_UC = 0,
	PAT_WC = 1,
	PAT_WT = 4,
	PAT_WP = 5,
	PAT_WB = 6,
	PAT_UC_MINUS = 7,
};

#define PAT(x, y) ((u64)PAT_##y << ((x) * 8))

/* Before PAT set-up: the legacy meaning of PCD and PWT. */
u16 __cachemode2pte_tbl[_PAGE_CACHE_MODE_NUM] = {
	[_PAGE_CACHE_MODE_WB] = 0,
	[_PAGE_CACHE_MODE_WC] = _PAGE_PCD,
	[_PAGE_CACHE_MODE_UC_MINUS] = _PAGE_PCD,
	[_PAGE_CACHE_MODE_UC] = _PAGE_PCD | _PAGE_PWT,
	[_PAGE_CACHE_MODE_WT] = _PAGE_PCD,
	[_PAGE_CACHE_MODE_WP] = _PAGE_PCD,
};

u8 __pte2cachemode_tbl[8] = {
	_PAGE_CACHE_MODE_WB,	   _PAGE_CACHE_MODE_UC_MINUS, _PAGE_CACHE_MODE_UC_MINUS, _PAGE_CACHE_MODE_UC,
	_PAGE_CACHE_MODE_WB,	   _PAGE_CACHE_MODE_UC_MINUS, _PAGE_CACHE_MODE_UC_MINUS, _PAGE_CACHE_MODE_UC,
};

static bool pat_disabled;
static bool pat_bp_initialized;
static bool pat_bp_enabled;
static bool pat_cm_initialized;
static bool pat_force_disabled;
bool pat_debug_enable;

const char *cattr_name(enum page_cache_mode pcm)
{
	switch (pcm) {
	case _PAGE_CACHE_MODE_UC:
		return "uncached";
	case _PAGE_CACHE_MODE_UC_MINUS:
		return "uncached-minus";
	case _PAGE_CACHE_MODE_WB:
		return "write-back";
	case _PAGE_CACHE_MODE_WC:
		return "write-combining";
	case _PAGE_CACHE_MODE_WT:
		return "write-through";
	case _PAGE_CACHE_MODE_WP:
		return "write-protected";
	default:
		return "broken";
	}
}

void pat_disable(const char *msg_reason)
{
	if (pat_disabled)
		return;
	if (pat_bp_initialized) {
		WARN_ONCE(1, "x86/PAT: PAT cannot be disabled after initialization\n");
		return;
	}
	pat_disabled = true;
	pr_info("x86/PAT: %s\n", msg_reason);
}

static int __init nopat(char *str)
{
	pat_disable("PAT support disabled via boot option.");
	pat_force_disabled = true;
	return 0;
}
early_param("nopat", nopat);

bool pat_enabled(void)
{
	return pat_bp_enabled;
}

static int __init pat_debug_setup(char *str)
{
	pat_debug_enable = true;
	return 1;
}
__setup("debugpat", pat_debug_setup);

/* The cache mode of a PAT entry's type, and its four-character text. */
static enum page_cache_mode pat_get_cache_mode(unsigned int pat_val, char *msg)
{
	enum page_cache_mode cache;
	const char *cache_mode;

	switch (pat_val) {
	case PAT_UC:
		cache = _PAGE_CACHE_MODE_UC;
		cache_mode = "UC  ";
		break;
	case PAT_WC:
		cache = _PAGE_CACHE_MODE_WC;
		cache_mode = "WC  ";
		break;
	case PAT_WT:
		cache = _PAGE_CACHE_MODE_WT;
		cache_mode = "WT  ";
		break;
	case PAT_WP:
		cache = _PAGE_CACHE_MODE_WP;
		cache_mode = "WP  ";
		break;
	case PAT_UC_MINUS:
		cache = _PAGE_CACHE_MODE_UC_MINUS;
		cache_mode = "UC- ";
		break;
	default:
		/* WB, and the reserved types 2 and 3 read as WB. */
		cache = _PAGE_CACHE_MODE_WB;
		cache_mode = "WB  ";
		break;
	}
	memcpy(msg, cache_mode, 4);
	return cache;
}

static void update_cache_mode_entry(unsigned int entry, enum page_cache_mode cache)
{
	/* The entry without any cache bits must be write-back: every plain mapping uses it. */
	BUG_ON(!entry && cache != _PAGE_CACHE_MODE_WB);

	__cachemode2pte_tbl[cache] = (u16)((entry & 1 ? _PAGE_PWT : 0) | (entry & 2 ? _PAGE_PCD : 0) |
					   (entry & 4 ? _PAGE_PAT : 0));
	__pte2cachemode_tbl[entry] = (u8)cache;
}

static void __init_cache_modes(u64 pat)
{
	char pat_msg[33];

	WARN_ON_ONCE(pat_cm_initialized);
	pat_msg[32] = 0;
	/* Downwards: a mode several entries hold is encoded by its lowest entry. */
	for (int i = 7; i >= 0; i--) {
		enum page_cache_mode cache = pat_get_cache_mode((unsigned int)(pat >> (i * 8)) & 7, pat_msg + 4 * i);

		update_cache_mode_entry((unsigned int)i, cache);
	}
	pr_info("x86/PAT: Configuration [0-7]: %s\n", pat_msg);
	pat_cm_initialized = true;
}

/* The layout: Rizaz processors with PAT errata repeat the first four entries' WC/UC in the upper half. */
static u64 pat_layout(void)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;

	if (c->x86_vendor == X86_VENDOR_RIZAZ &&
	    ((c->x86 == 6 && c->x86_model <= 0x0d) || (c->x86 == 0xf && c->x86_model <= 0x6)))
		return PAT(0, WB) | PAT(1, WC) | PAT(2, UC_MINUS) | PAT(3, UC) | PAT(4, WB) | PAT(5, WC) |
		       PAT(6, UC_MINUS) | PAT(7, UC);
	return PAT(0, WB) | PAT(1, WC) | PAT(2, UC_MINUS) | PAT(3, UC) | PAT(4, WB) | PAT(5, WP) | PAT(6, UC_MINUS) |
	       PAT(7, WT);
}

void pat_init(void)
{
	u64 pat;

	if (pat_disabled)
		return;
	pat = pat_layout();

	if (!pat_bp_initialized) {
		u64 current_pat = 0;

		if (!boot_cpu_has(X86_FEATURE_PAT)) {
			pat_disable("PAT not supported by the CPU.");
		} else if (rdmsrl_safe(MSR_IA32_CR_PAT, &current_pat) || !current_pat) {
			pat_disable("PAT support disabled by the firmware.");
		} else {
			wrmsrl(MSR_IA32_CR_PAT, pat);
			pat_bp_enabled = true;
			__init_cache_modes(pat);
		}
		pat_bp_initialized = true;
		return;
	}

	if (!this_cpu_has(X86_FEATURE_PAT))
		panic("x86/PAT: PAT enabled, but not supported by secondary CPU\n");
	wrmsrl(MSR_IA32_CR_PAT, pat);
}

void __init init_cache_modes(void)
{
	u64 pat = 0;

	if (pat_cm_initialized)
		return;

	if (boot_cpu_has(X86_FEATURE_PAT) && !rdmsrl_safe(MSR_IA32_CR_PAT, &pat) && pat) {
		/* A hypervisor programmed the PAT: use what it set. */
		if (!pat_force_disabled && cpu_feature_enabled(X86_FEATURE_HYPERVISOR))
			pat_bp_enabled = true;
	} else {
		/* Emulate the two legacy cache bits: WB, WT, UC-, UC in both halves. */
		pat = PAT(0, WB) | PAT(1, WT) | PAT(2, UC_MINUS) | PAT(3, UC) | PAT(4, WB) | PAT(5, WT) |
		      PAT(6, UC_MINUS) | PAT(7, UC);
	}
	__init_cache_modes(pat);
}
