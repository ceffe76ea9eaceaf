/* Page sizes and the fixed addresses of the kernel's virtual layout. */
#ifndef _ASM_X86_PAGE_TYPES_H
#define _ASM_X86_PAGE_TYPES_H

#ifdef __ASSEMBLER__
#define _AC(x, y) x
#else
#define __AC(x, y) (x##y)
#define _AC(x, y) __AC(x, y)
#endif

#define PAGE_SHIFT 12
#define PAGE_SIZE (_AC(1, UL) << PAGE_SHIFT)
#define PAGE_MASK (~(PAGE_SIZE - 1))
#define PMD_SHIFT 21
#define PMD_SIZE (_AC(1, UL) << PMD_SHIFT)
#define PMD_MASK (~(PMD_SIZE - 1))
#define PUD_SHIFT 30
#define PUD_SIZE (_AC(1, UL) << PUD_SHIFT)
#define PUD_MASK (~(PUD_SIZE - 1))
#define PGDIR_SHIFT 39
#define PTRS_PER_PGD 512
#define PTRS_PER_PUD 512
#define PTRS_PER_PMD 512
#define PTRS_PER_PTE 512

#define __START_KERNEL_map _AC(0xffffffff80000000, UL)
#define __PHYSICAL_START _AC(0x1000000, UL)
#define __START_KERNEL (__START_KERNEL_map + __PHYSICAL_START)
#define __PAGE_OFFSET_BASE_L4 _AC(0xffff888000000000, UL)
/* The memory map's 1 TiB region, above vmalloc's and below the CPU entry area. */
#define __VMEMMAP_BASE_L4 _AC(0xffffea0000000000, UL)
#define MAX_PHYSMEM_BITS 46
#define KERNEL_IMAGE_SIZE (_AC(512, UL) * 1024 * 1024)

#define THREAD_SIZE (_AC(16384, UL))
#define PTREGS_SIZE 168

#define __KERNEL32_CS 0x08
#define __KERNEL_CS 0x10
#define __KERNEL_DS 0x18

#ifndef __ASSEMBLER__
extern unsigned long page_offset_base;
extern unsigned long phys_base;

static inline void *__va(unsigned long pa)
{
	return (void *)(pa + page_offset_base);
}

static inline unsigned long __pa_direct(const void *va)
{
	return (unsigned long)va - page_offset_base;
}

/* The order of the smallest block of pages that holds size bytes (size >= 1). */
static constexpr inline unsigned int get_order(unsigned long size)
{
	size = (size - 1) >> PAGE_SHIFT;
	return size ? 64 - (unsigned int)__builtin_clzl(size) : 0;
}

/* Physical address of a kernel address in the image mapping or the direct map. */
static inline unsigned long __pa(const void *va)
{
	unsigned long x = (unsigned long)va;

	if (x >= __START_KERNEL_map)
		return x - __START_KERNEL_map + phys_base;
	return x - page_offset_base;
}

/* Physical address of a symbol in the kernel image. */
static inline unsigned long __pa_symbol(const void *va)
{
	return (unsigned long)va - __START_KERNEL_map + phys_base;
}
#endif

#endif
