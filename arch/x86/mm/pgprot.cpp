/*
 * The hardware protection of user mappings: one entry per combination of
 * read, write, execute and shared. Private writable mappings start
 * read-only, so that the first write faults and copies.
 */
#include <asm/mem_encrypt.h>
#include <asm/pgtable.h>
#include <vatok/mm_types.h>

pgprot_t protection_map[16] = {
	{ 0x120 },
	{ 0x8000000000000025ULL },
	{ 0x8000000000000025ULL },
	{ 0x8000000000000025ULL },
	{ 0x25 },
	{ 0x25 },
	{ 0x25 },
	{ 0x25 },
	{ 0x120 },
	{ 0x8000000000000025ULL },
	{ 0x8000000000000027ULL },
	{ 0x8000000000000027ULL },
	{ 0x25 },
	{ 0x25 },
	{ 0x27 },
	{ 0x27 },
};

pgprot_t vm_get_page_prot(unsigned long vm_flags)
{
	pgprotval_t val = pgprot_val(protection_map[vm_flags & (VM_READ | VM_WRITE | VM_EXEC | VM_SHARED)]);

	/* The protection key moves from bits 32-35 of the flags to bits 59-62 of the entry. */
	val |= ((vm_flags & VM_PKEY_MASK) >> VM_PKEY_SHIFT) << 59;
	val |= sme_me_mask;
	if (val & _PAGE_PRESENT)
		val &= __supported_pte_mask;
	return __pgprot(val);
}
