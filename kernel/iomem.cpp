/*
 * memremap: a kernel mapping of physical memory that is used as memory
 * (firmware tables, mailboxes, persistent memory). RAM the direct map
 * covers is handed out as it is; anything else is mapped through
 * ioremap with the first caching type asked for that succeeds.
 */
#include <asm/page_types.h>
#include <vatok/bug.h>
#include <vatok/io.h>
#include <vatok/ioport.h>
#include <vatok/kernel.h>
#include <vatok/mm.h>
#include <vatok/pfn.h>
#include <vatok/vmalloc.h>

static void *try_ram_remap(resource_size_t offset, size_t size, unsigned long flags)
{
	unsigned long pfn = PHYS_PFN(offset);

	if (pfn_valid(pfn) && arch_memremap_can_ram_remap(offset, size, flags))
		return __va(offset);
	return nullptr;
}

void *memremap(resource_size_t offset, size_t size, unsigned long flags)
{
	int is_ram = region_intersects(offset, size, IORESOURCE_SYSTEM_RAM, IORES_DESC_NONE);
	void *addr = nullptr;

	if (!flags)
		return nullptr;

	if (is_ram == REGION_MIXED) {
		WARN_ONCE(1, "memremap attempted on mixed range %pa size: %#lx\n", &offset, (unsigned long)size);
		return nullptr;
	}

	if (flags & MEMREMAP_WB) {
		if (is_ram == REGION_INTERSECTS)
			addr = try_ram_remap(offset, size, flags);
		if (!addr)
			addr = (void *)ioremap_cache(offset, size);
	}

	/* RAM is never mapped a second time with another type. */
	if (!addr && is_ram == REGION_INTERSECTS && flags != MEMREMAP_WB) {
		WARN_ONCE(1, "memremap attempted on ram %pa size: %#lx\n", &offset, (unsigned long)size);
		return nullptr;
	}

	if (!addr && (flags & MEMREMAP_WT))
		addr = (void *)ioremap_wt(offset, size);
	if (!addr && (flags & MEMREMAP_WC))
		addr = (void *)ioremap_wc(offset, size);
	return addr;
}

void memunmap(void *addr)
{
	if (is_vmalloc_addr(addr))
		iounmap((volatile void __iomem *)addr);
}
