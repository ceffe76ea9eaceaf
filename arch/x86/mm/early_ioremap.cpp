/*
 * Early mappings of device and firmware memory. Until the fixed-slot
 * mappings exist, the start-up direct map (built on demand by the early
 * page-fault handler) serves: it reaches any physical address below the
 * early limit.
 */
#include <asm/early_ioremap.h>
#include <asm/page_types.h>

void *early_ioremap(resource_size_t phys_addr, unsigned long size)
{
	if (phys_addr >> MAX_PHYSMEM_BITS)
		return nullptr;
	return __va(phys_addr);
}

void early_iounmap(void *addr, unsigned long size)
{
}

void *early_memremap(resource_size_t phys_addr, unsigned long size)
{
	return early_ioremap(phys_addr, size);
}

void early_memunmap(void *addr, unsigned long size)
{
	early_iounmap(addr, size);
}
