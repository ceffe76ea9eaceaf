/* Port I/O. */
#ifndef _ASM_X86_IO_H
#define _ASM_X86_IO_H

#include <vatok/compiler.h>
#include <vatok/types.h>

/* Marks device memory: only the accessors may touch it. */
#ifndef __iomem
#define __iomem
#endif

static __always_inline void outb(u8 value, u16 port)
{
	asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}
static __always_inline u8 inb(u16 port)
{
	u8 v;
	asm volatile("inb %w1, %b0" : "=a"(v) : "Nd"(port));
	return v;
}
static __always_inline void outw(u16 value, u16 port)
{
	asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port));
}
static __always_inline u16 inw(u16 port)
{
	u16 v;
	asm volatile("inw %w1, %w0" : "=a"(v) : "Nd"(port));
	return v;
}
static __always_inline void outl(u32 value, u16 port)
{
	asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port));
}
static __always_inline u32 inl(u16 port)
{
	u32 v;
	asm volatile("inl %w1, %0" : "=a"(v) : "Nd"(port));
	return v;
}
static __always_inline u32 readl(const volatile void *addr)
{
	return *(const volatile u32 *)addr;
}
static __always_inline void writel(u32 v, volatile void *addr)
{
	*(volatile u32 *)addr = v;
}

/* Copies to and from device memory: the device side in aligned 4-byte units. */
void memcpy_fromio(void *to, const volatile void *from, size_t n);
void memcpy_toio(volatile void *to, const void *from, size_t n);
void memset_io(volatile void *a, int b, size_t c);
void __iowrite32_copy(void *to, const void *from, unsigned int count);

/*
 * Kernel mappings of device memory (never RAM in use) with a memory type:
 * the address of phys_addr's byte, or NULL. May sleep.
 */
void __iomem *ioremap(resource_size_t phys_addr, unsigned long size);
void __iomem *ioremap_uc(resource_size_t phys_addr, unsigned long size);
void __iomem *ioremap_wc(resource_size_t phys_addr, unsigned long size);
void __iomem *ioremap_wt(resource_size_t phys_addr, unsigned long size);
void __iomem *ioremap_cache(resource_size_t phys_addr, unsigned long size);
void __iomem *ioremap_encrypted(resource_size_t phys_addr, unsigned long size);
void __iomem *ioremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val);
void iounmap(volatile void __iomem *addr);
/* Switches the direct map's memory type over [vaddr, vaddr + size): 0 or a negative error. */
int ioremap_change_attr(unsigned long vaddr, unsigned long size, int pcm);
/* The 4 KiB page holding phys mapped write-back, at phys's offset; null when it cannot be mapped. */
void *xlate_dev_mem_ptr(phys_addr_t phys);
void unxlate_dev_mem_ptr(phys_addr_t phys, void *addr);

#endif
