/* The per-CPU descriptor tables and the instructions that load them. */
#ifndef _ASM_X86_DESC_H
#define _ASM_X86_DESC_H

#include <asm/desc_defs.h>
#include <asm/segment.h>
#include <vatok/percpu.h>

struct gdt_page {
	struct desc_struct gdt[GDT_ENTRIES];
} __aligned(4096);

DECLARE_PER_CPU(struct gdt_page, gdt_page);

static inline struct desc_struct *get_cpu_gdt_rw(unsigned int cpu)
{
	return per_cpu(gdt_page, cpu).gdt;
}

/* A 16-byte system-segment descriptor (TSS, LDT). */
struct ldttss_desc {
	u16 limit0;
	u16 base0;
	u16 base1_type;		/* base 16..23, type, dpl, p */
	u16 limit1_base2;	/* limit 16..19, avl, g, base 24..31 */
	u32 base3;
	u32 zero1;
} __attribute__((packed));
static_assert(sizeof(struct ldttss_desc) == 16, "system-segment descriptor");

#define DESC_TSS 0x9
#define DESC_LDT 0x2

static inline void set_tssldt_descriptor(void *d, unsigned long addr, unsigned int type, unsigned int size)
{
	struct ldttss_desc *desc = (struct ldttss_desc *)d;

	desc->limit0 = (u16)size;
	desc->base0 = (u16)addr;
	desc->base1_type = (u16)(((addr >> 16) & 0xff) | ((type & 0x1f) << 8) | (1 << 15));
	desc->limit1_base2 = (u16)(((size >> 16) & 0xf) | (((addr >> 24) & 0xff) << 8));
	desc->base3 = (u32)(addr >> 32);
	desc->zero1 = 0;
}

static inline void native_store_gdt(struct desc_ptr *dtr)
{
	asm volatile("sgdt %0" : "=m"(*dtr));
}
static inline void store_idt(struct desc_ptr *dtr)
{
	asm volatile("sidt %0" : "=m"(*dtr));
}
static inline unsigned short store_tr(void)
{
	unsigned short tr;
	asm volatile("str %0" : "=r"(tr));
	return tr;
}
static inline unsigned short store_ldt(void)
{
	unsigned short ldt;
	asm volatile("sldt %0" : "=r"(ldt));
	return ldt;
}

void load_direct_gdt(int cpu);
void load_fixmap_gdt(int cpu);
void switch_to_new_gdt(int cpu);
void load_percpu_segment(int cpu);

void load_current_idt(void);
void idt_setup_early_traps(void);
void idt_setup_early_pf(void);
void idt_setup_traps(void);
void idt_invalidate(void);
void set_intr_gate(unsigned int n, const void *addr);
void alloc_intr_gate(unsigned int n, const void *addr);

#endif
