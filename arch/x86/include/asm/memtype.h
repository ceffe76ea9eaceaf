/*
 * Memory types of mappings: the cache modes the kernel can express in
 * page-table entries, their translation to and from the entry bits through
 * the Page Attribute Table, and the PAT set-up.
 */
#ifndef _ASM_X86_MEMTYPE_H
#define _ASM_X86_MEMTYPE_H

#include <asm/pgtable_types.h>
#include <vatok/types.h>

enum page_cache_mode {
	_PAGE_CACHE_MODE_WB = 0,
	_PAGE_CACHE_MODE_WC = 1,
	_PAGE_CACHE_MODE_UC_MINUS = 2,
	_PAGE_CACHE_MODE_UC = 3,
	_PAGE_CACHE_MODE_WT = 4,
	_PAGE_CACHE_MODE_WP = 5,
	_PAGE_CACHE_MODE_NUM = 8,
};

#define MSR_IA32_CR_PAT 0x00000277

/* Entry bits per cache mode, and cache mode per 3-bit PAT index. */
extern u16 __cachemode2pte_tbl[_PAGE_CACHE_MODE_NUM];
extern u8 __pte2cachemode_tbl[8];

/* Programs the PAT MSR with the kernel's layout (boot CPU first, then each CPU). */
void pat_init(void);
/* Builds the translation tables from the PAT as found, when pat_init did not. */
void init_cache_modes(void);
void pat_disable(const char *msg_reason);
bool pat_enabled(void);

static inline unsigned long cachemode2protval(enum page_cache_mode pcm)
{
	if (pcm == _PAGE_CACHE_MODE_WB)
		return 0;
	return __cachemode2pte_tbl[pcm];
}

static inline enum page_cache_mode pgprot2cachemode(unsigned long prot)
{
	unsigned long masked = prot & _PAGE_CACHE_MASK;

	if (!masked)
		return _PAGE_CACHE_MODE_WB;
	return (enum page_cache_mode)__pte2cachemode_tbl[(masked & _PAGE_PWT ? 1 : 0) | (masked & _PAGE_PCD ? 2 : 0) |
							 (masked & _PAGE_PAT ? 4 : 0)];
}

/*
 * Records that [start, end) is mapped with req_type: 0, -EINVAL (empty or
 * mixed RAM/non-RAM range, WP on RAM), -EBUSY (a conflicting type is
 * recorded), -ENOMEM. With new_type, an overlapping record's type is
 * taken instead of failing and reported there.
 */
int memtype_reserve(u64 start, u64 end, enum page_cache_mode req_type, enum page_cache_mode *new_type);
/* Ends a reservation (or the tail of one): 0 or -EINVAL when none matches. */
int memtype_free(u64 start, u64 end);
/* The type the page at paddr is mapped with. */
enum page_cache_mode lookup_memtype(u64 paddr);

/*
 * Whether a mapping that asked for pcm may go on with the new_pcm the
 * registry granted: not when UC-, WC or WT asked and WB was granted, nor
 * WT asked and WC granted; anything goes in the ISA hole.
 */
bool is_new_memtype_allowed(u64 paddr, unsigned long size, enum page_cache_mode pcm,
			    enum page_cache_mode new_pcm);
/* Brings the direct-map alias of [base, base + size) to pcm where RAM is mapped there: 0 or -EINVAL. */
int memtype_kernel_map_sync(u64 base, unsigned long size, enum page_cache_mode pcm);

/*
 * A device range for a driver's own mappings: reserves [start, end) as
 * *type and reports the type granted there, which must be one the request
 * can live with; the direct map follows. 0, or the reservation's error, or
 * -EBUSY for a grant that will not do.
 */
int memtype_reserve_io(resource_size_t start, resource_size_t end, enum page_cache_mode *type);
void memtype_free_io(resource_size_t start, resource_size_t end);
/* [start, start + size) reserved write-combining for a driver, and freed again. */
int arch_io_reserve_memtype_wc(resource_size_t start, resource_size_t size);
void arch_io_free_memtype_wc(resource_size_t start, resource_size_t size);

/* The name of a cache mode in messages. */
const char *cattr_name(enum page_cache_mode pcm);

#endif /* _ASM_X86_MEMTYPE_H */
