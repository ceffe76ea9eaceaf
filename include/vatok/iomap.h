/*
 * I/O cookies: one opaque address for device registers in the port space
 * or in memory-mapped space. Cookies from 0x40000 up are memory addresses;
 * 0x10001 to 0x3ffff are ports (cookie & 0xffff); anything lower is a bad
 * access, reported a few times and read as all ones.
 */
#ifndef _VATOK_IOMAP_H
#define _VATOK_IOMAP_H

#include <vatok/compiler.h>
#include <vatok/types.h>

/* Marks device memory: only the accessors below may touch it. */
#ifndef __iomem
#define __iomem
#endif

#define PIO_OFFSET 0x10000UL
#define PIO_MASK 0x0ffffUL
#define PIO_RESERVED 0x40000UL

void __iomem *ioport_map(unsigned long port, unsigned int nr);
void ioport_unmap(void __iomem *addr);

unsigned int ioread8(const void __iomem *addr);
unsigned int ioread16(const void __iomem *addr);
unsigned int ioread16be(const void __iomem *addr);
unsigned int ioread32(const void __iomem *addr);
unsigned int ioread32be(const void __iomem *addr);
u64 ioread64_lo_hi(const void __iomem *addr);
u64 ioread64_hi_lo(const void __iomem *addr);
u64 ioread64be_lo_hi(const void __iomem *addr);
u64 ioread64be_hi_lo(const void __iomem *addr);

void iowrite8(u8 val, void __iomem *addr);
void iowrite16(u16 val, void __iomem *addr);
void iowrite16be(u16 val, void __iomem *addr);
void iowrite32(u32 val, void __iomem *addr);
void iowrite32be(u32 val, void __iomem *addr);
void iowrite64_lo_hi(u64 val, void __iomem *addr);
void iowrite64_hi_lo(u64 val, void __iomem *addr);
void iowrite64be_lo_hi(u64 val, void __iomem *addr);
void iowrite64be_hi_lo(u64 val, void __iomem *addr);

void ioread8_rep(const void __iomem *addr, void *dst, unsigned long count);
void ioread16_rep(const void __iomem *addr, void *dst, unsigned long count);
void ioread32_rep(const void __iomem *addr, void *dst, unsigned long count);
void iowrite8_rep(void __iomem *addr, const void *src, unsigned long count);
void iowrite16_rep(void __iomem *addr, const void *src, unsigned long count);
void iowrite32_rep(void __iomem *addr, const void *src, unsigned long count);

/* Word-by-word copies between I/O memory and normal memory. */
void __ioread32_copy(void *to, const void __iomem *from, size_t count);
void __iowrite64_copy(void __iomem *to, const void *from, size_t count);

/* Whether length bytes of I/O memory equal the signature (length 0: true). */
bool check_signature(const volatile void __iomem *io_addr, const unsigned char *signature, int length);

/* Free ranges in an IOMMU's address bitmap; all ones when none fits. */
unsigned long iommu_area_alloc(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
			       unsigned long shift, unsigned long boundary_size, unsigned long align_mask);

#endif /* _VATOK_IOMAP_H */
