/*
 * Interrupt-source entries in the multiprocessor-table layout: the form in
 * which firmware routing (from the MADT) is kept for the I/O APIC code.
 */
#ifndef _ASM_X86_MPSPEC_H
#define _ASM_X86_MPSPEC_H

#include <vatok/bitmap.h>
#include <vatok/types.h>

#define MAX_MP_BUSSES 256
/* Interrupt-source entries the table can hold. */
#define MAX_IRQ_SOURCES 1024
/* Entry type of an I/O interrupt source. */
#define MP_INTSRC 3
#define MP_IOAPIC 2
#define MPC_APIC_USABLE 1

enum mp_irq_source_types {
	mp_INT = 0,
	mp_NMI = 1,
	mp_SMI = 2,
	mp_ExtINT = 3,
};

/* irqflag: bits 0-1 polarity, bits 2-3 trigger. */
#define MP_IRQPOL_DEFAULT 0x0
#define MP_IRQPOL_ACTIVE_HIGH 0x1
#define MP_IRQPOL_RESERVED 0x2
#define MP_IRQPOL_ACTIVE_LOW 0x3
#define MP_IRQPOL_MASK 0x3
#define MP_IRQTRIG_DEFAULT 0x0
#define MP_IRQTRIG_EDGE 0x4
#define MP_IRQTRIG_RESERVED 0x8
#define MP_IRQTRIG_LEVEL 0xc
#define MP_IRQTRIG_MASK 0xc
#define MP_APIC_ALL 0xff

struct mpc_intsrc {
	u8 type;
	u8 irqtype;
	u16 irqflag;
	u8 srcbus;
	u8 srcbusirq;
	u8 dstapic;
	u8 dstirq;
};
static_assert(sizeof(struct mpc_intsrc) == 8);

struct mpc_ioapic {
	u8 type;
	u8 apicid;
	u8 apicver;
	u8 flags;
	u32 apicaddr;
};

/* A set bit marks an ISA bus, a clear one a PCI bus. */
extern unsigned long mp_bus_not_pci[BITS_TO_LONGS(MAX_MP_BUSSES)];
extern int smp_found_config;
extern int pic_mode;

#endif /* _ASM_X86_MPSPEC_H */
