/* Segment descriptors, gates and descriptor-table pointers. */
#ifndef _ASM_X86_DESC_DEFS_H
#define _ASM_X86_DESC_DEFS_H

#include <vatok/types.h>

struct desc_struct {
	u16 limit0;
	u16 base0;
	u16 base1_type_flags;	/* base bits 16..23, type, s, dpl, p */
	u16 limit1_flags_base2;	/* limit 16..19, avl, l, d, g, base 24..31 */
} __attribute__((packed));
static_assert(sizeof(struct desc_struct) == 8, "segment descriptor");

/* A flat descriptor (base 0, limit 0xfffff, 4 KiB granularity) from its flag word. */
#define GDT_ENTRY_INIT(flags, base, limit)                                              \
	{                                                                               \
		(u16)((limit) & 0xffff), (u16)((base) & 0xffff),                        \
		(u16)((((base) >> 16) & 0xff) | (((flags) & 0xff) << 8)),               \
		(u16)((((limit) >> 16) & 0xf) | (((flags) >> 8) & 0xf0) | (((base) >> 24) << 8)) \
	}

struct gate_struct {
	u16 offset_low;
	u16 segment;
	u16 bits;	/* ist 0..2, type 8..11, dpl 13..14, p 15 */
	u16 offset_middle;
	u32 offset_high;
	u32 reserved;
} __attribute__((packed));
static_assert(sizeof(struct gate_struct) == 16, "interrupt gate");

#define GATE_INTERRUPT 0xe
#define GATE_TRAP 0xf

struct desc_ptr {
	u16 size;
	u64 address;
} __attribute__((packed));

static inline void init_idt_gate(struct gate_struct *g, unsigned long addr, u16 seg, u8 type, u8 dpl, u8 ist)
{
	g->offset_low = (u16)addr;
	g->segment = seg;
	g->bits = (u16)(ist | (type << 8) | (dpl << 13) | (1 << 15));
	g->offset_middle = (u16)(addr >> 16);
	g->offset_high = (u32)(addr >> 32);
	g->reserved = 0;
}

static inline void native_load_idt(const struct desc_ptr *dtr)
{
	asm volatile("lidt %0" : : "m"(*dtr));
}
static inline void native_load_gdt(const struct desc_ptr *dtr)
{
	asm volatile("lgdt %0" : : "m"(*dtr));
}

#endif
