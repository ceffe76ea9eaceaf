/*
 * ioremap: kernel mappings of physical ranges that are not RAM in use
 * (device registers, frame buffers, firmware tables) with a chosen memory
 * type. A mapping refuses kernel RAM, registers its memory type so every
 * other mapping of the frames agrees, brings the direct-map alias along,
 * and maps the pages into an area of the vmalloc space. iounmap undoes
 * it. Also the direct map's memory-type switch the registry uses.
 */
#include <asm/io.h>
#include <asm/mem_encrypt.h>
#include <asm/memtype.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/set_memory.h>
#include <vatok/bug.h>
#include <vatok/io.h>
#include <vatok/ioport.h>
#include <vatok/kernel.h>
#include <vatok/mm.h>
#include <vatok/page-flags.h>
#include <vatok/printk.h>
#include <vatok/sched/debug.h>
#include <vatok/slab.h>
#include <vatok/vmalloc.h>

/* What the resources under a range say about it. */
#define IORES_MAP_SYSTEM_RAM 0x1u	/* RAM pages the kernel uses */
#define IORES_MAP_ENCRYPTED 0x2u	/* to be mapped encrypted */

struct ioremap_desc {
	unsigned int flags;
};

/* Physical address bits without the memory-encryption bit. */
static const u64 ioremap_physical_mask = (1ULL << MAX_PHYSMEM_BITS) - 1;

int ioremap_change_attr(unsigned long vaddr, unsigned long size, int pcm)
{
	int nrpages = (int)(size >> PAGE_SHIFT);

	switch (pcm) {
	case _PAGE_CACHE_MODE_WC:
		return _set_memory_wc(vaddr, nrpages);
	case _PAGE_CACHE_MODE_WT:
		return _set_memory_wt(vaddr, nrpages);
	case _PAGE_CACHE_MODE_WB:
		return _set_memory_wb(vaddr, nrpages);
	case _PAGE_CACHE_MODE_UC:
	case _PAGE_CACHE_MODE_UC_MINUS:
	default:
		return _set_memory_uc(vaddr, nrpages);
	}
}

/* System RAM with at least one whole frame that has a descriptor and is not reserved. */
static bool __ioremap_check_ram(struct resource *res)
{
	unsigned long start_pfn, stop_pfn;

	if ((res->flags & IORESOURCE_SYSTEM_RAM) != IORESOURCE_SYSTEM_RAM)
		return false;
	start_pfn = (unsigned long)((res->start + PAGE_SIZE - 1) >> PAGE_SHIFT);
	stop_pfn = (unsigned long)((res->end + 1) >> PAGE_SHIFT);
	for (unsigned long pfn = start_pfn; pfn < stop_pfn; pfn++)
		if (pfn_valid(pfn) && !PageReserved(pfn_to_page(pfn)))
			return true;
	return false;
}

static int __ioremap_collect_map_flags(struct resource *res, void *arg)
{
	struct ioremap_desc *desc = (struct ioremap_desc *)arg;

	if (!(desc->flags & IORES_MAP_SYSTEM_RAM) && __ioremap_check_ram(res))
		desc->flags |= IORES_MAP_SYSTEM_RAM;
	/*
	 * Encrypted guest memory is not supported here, so no resource asks
	 * for an encrypted mapping.
	 */
	return (desc->flags & IORES_MAP_SYSTEM_RAM) ? 1 : 0;
}

/*
 * Classifies the whole pages the mapping will cover: a part of a page is
 * mapped as the whole page, so a RAM page may not hide behind a request
 * of a few bytes.
 */
static void __ioremap_check_mem(resource_size_t addr, unsigned long size, struct ioremap_desc *desc)
{
	u64 start = addr & PAGE_MASK;
	u64 end = PAGE_ALIGN(addr + size) - 1;

	desc->flags = 0;
	walk_mem_res(start, end, desc, __ioremap_collect_map_flags);
}

/* Entry bits of a memory type in a 4 KiB entry. */
static pgprotval_t ioremap_cache_bits(enum page_cache_mode pcm)
{
	switch (pcm) {
	case _PAGE_CACHE_MODE_UC_MINUS:
	case _PAGE_CACHE_MODE_WC:
	case _PAGE_CACHE_MODE_WT:
	case _PAGE_CACHE_MODE_WB:
		return cachemode2protval(pcm);
	case _PAGE_CACHE_MODE_UC:
	default:
		return cachemode2protval(_PAGE_CACHE_MODE_UC);
	}
}

static void __iomem *__ioremap_caller(resource_size_t phys_addr, unsigned long size, enum page_cache_mode pcm,
				      const void *caller, bool encrypted)
{
	const resource_size_t unaligned_phys_addr = phys_addr;
	const unsigned long unaligned_size = size;
	enum page_cache_mode new_pcm;
	struct ioremap_desc io_desc;
	struct vm_struct *area;
	unsigned long offset, vaddr;
	resource_size_t last_addr;
	pgprotval_t prot;
	int retval;

	last_addr = phys_addr + size - 1;
	if (!size || last_addr < phys_addr)
		return nullptr;

	if (last_addr >> boot_cpu_data.x86_phys_bits) {
		pr_warn("ioremap: invalid physical address %llx\n", (unsigned long long)phys_addr);
		WARN_ON_ONCE(1);
		return nullptr;
	}

	__ioremap_check_mem(phys_addr, size, &io_desc);

	/* Kernel RAM would get a second mapping of another type. */
	if (io_desc.flags & IORES_MAP_SYSTEM_RAM) {
		WARN_ONCE(1, "ioremap on RAM at %pa - %pa\n", &phys_addr, &last_addr);
		return nullptr;
	}

	offset = (unsigned long)(phys_addr & ~PAGE_MASK);
	phys_addr &= PAGE_MASK;
	size = (unsigned long)(PAGE_ALIGN(last_addr + 1) - phys_addr);
	phys_addr &= ioremap_physical_mask;

	retval = memtype_reserve(phys_addr, (u64)phys_addr + size, pcm, &new_pcm);
	if (retval) {
		pr_err("ioremap memtype_reserve failed %d\n", retval);
		return nullptr;
	}

	if (pcm != new_pcm) {
		if (!is_new_memtype_allowed(phys_addr, size, pcm, new_pcm)) {
			pr_err("ioremap error for 0x%llx-0x%llx, requested 0x%x, got 0x%x\n",
			       (unsigned long long)phys_addr, (unsigned long long)(phys_addr + size), pcm, new_pcm);
			goto err_free_memtype;
		}
		pcm = new_pcm;
	}

	prot = (__PAGE_KERNEL & __default_kernel_pte_mask);
	if ((io_desc.flags & IORES_MAP_ENCRYPTED) || encrypted)
		prot |= sme_me_mask;
	prot |= ioremap_cache_bits(pcm);

	area = get_vm_area_caller(size, AREA_IOREMAP, caller);
	if (!area)
		goto err_free_memtype;
	area->phys_addr = phys_addr;
	vaddr = (unsigned long)area->addr;

	if (memtype_kernel_map_sync(phys_addr, size, pcm))
		goto err_free_area;
	if (ioremap_page_range(vaddr, vaddr + size, phys_addr, __pgprot(prot)))
		goto err_free_area;

	if (iomem_map_sanity_check(unaligned_phys_addr, unaligned_size))
		pr_warn("caller %pS mapping multiple BARs\n", caller);

	return (void __iomem *)(vaddr + offset);

err_free_area:
	free_vm_area(area);
err_free_memtype:
	memtype_free(phys_addr, (u64)phys_addr + size);
	return nullptr;
}

void __iomem *ioremap(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_UC_MINUS, __builtin_return_address(0), false);
}

void __iomem *ioremap_uc(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_UC, __builtin_return_address(0), false);
}

void __iomem *ioremap_wc(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WC, __builtin_return_address(0), false);
}

void __iomem *ioremap_wt(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WT, __builtin_return_address(0), false);
}

void __iomem *ioremap_cache(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WB, __builtin_return_address(0), false);
}

void __iomem *ioremap_encrypted(resource_size_t phys_addr, unsigned long size)
{
	return __ioremap_caller(phys_addr, size, _PAGE_CACHE_MODE_WB, __builtin_return_address(0), true);
}

void __iomem *ioremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val)
{
	return __ioremap_caller(phys_addr, size, pgprot2cachemode(prot_val), __builtin_return_address(0), false);
}

void iounmap(volatile void __iomem *addr)
{
	struct vm_struct *p, *o;

	/* Direct-map addresses were never ioremapped. */
	if ((unsigned long)addr <= (unsigned long)high_memory)
		return;

	addr = (volatile void __iomem *)((unsigned long)addr & PAGE_MASK);
	p = find_vm_area((const void *)addr);
	if (!p || p->addr != (const void *)addr) {
		pr_err("iounmap: bad address %p\n", (const void *)addr);
		dump_stack();
		return;
	}

	memtype_free(p->phys_addr, p->phys_addr + get_vm_area_size(p));

	o = remove_vm_area((const void *)addr);
	BUG_ON(p != o || o == nullptr);
	kfree(p);
}

/*
 * RAM reached through the direct map is encrypted wherever memory is; a
 * range asked for decrypted must be mapped on its own. Without memory
 * encryption the direct map always serves.
 */
bool arch_memremap_can_ram_remap(resource_size_t phys_addr, unsigned long size, unsigned long flags)
{
	if (!sme_me_mask)
		return true;
	if (flags & MEMREMAP_ENC)
		return true;
	/* Firmware data placed before encryption was on would need a decrypted map: not the direct map. */
	return false;
}

void *xlate_dev_mem_ptr(phys_addr_t phys)
{
	unsigned long start = (unsigned long)(phys & PAGE_MASK);
	unsigned long offset = (unsigned long)(phys & ~PAGE_MASK);
	void *vaddr = memremap(start, PAGE_SIZE, MEMREMAP_WB);

	if (vaddr)
		vaddr = (char *)vaddr + offset;
	return vaddr;
}

void unxlate_dev_mem_ptr(phys_addr_t phys, void *addr)
{
	memunmap((void *)((unsigned long)addr & PAGE_MASK));
}
