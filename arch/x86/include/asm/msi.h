/*
 * The x86 form of a message-signalled interrupt: a 32-bit write of the
 * data word to an address in the local APICs' 0xFEExxxxx window. The
 * address names the destination APIC, the data the vector. The words are
 * hardware formats, so they are plain u32s with accessors, not bit-fields.
 */
#ifndef _ASM_X86_MSI_H
#define _ASM_X86_MSI_H

#include <vatok/types.h>

struct irq_cfg;
struct msi_msg;

/* address_lo */
#define X86_MSI_BASE_ADDRESS_LOW 0xfee00000U
#define X86_MSI_ADDR_DEST_MODE_LOGICAL (1U << 2)
#define X86_MSI_ADDR_REDIRECT_HINT (1U << 3)
#define X86_MSI_ADDR_VIRT_DESTID_8_14_SHIFT 5
#define X86_MSI_ADDR_VIRT_DESTID_8_14_MASK (0x7fU << X86_MSI_ADDR_VIRT_DESTID_8_14_SHIFT)
#define X86_MSI_ADDR_DESTID_0_7_SHIFT 12
#define X86_MSI_ADDR_DESTID_0_7_MASK (0xffU << X86_MSI_ADDR_DESTID_0_7_SHIFT)
#define X86_MSI_ADDR_BASE_MASK 0xfff00000U

/* address_hi: bits 8-31 of the destination, for the IOMMU's own interrupts only. */
#define X86_MSI_ADDR_HI_DESTID_8_31_SHIFT 8
#define X86_MSI_ADDR_HI_DESTID_8_31_MASK 0xffffff00U

/* data */
#define X86_MSI_DATA_VECTOR_MASK 0xffU
#define X86_MSI_DATA_DELIVERY_MODE_SHIFT 8
#define X86_MSI_DATA_DELIVERY_MODE_MASK (7U << X86_MSI_DATA_DELIVERY_MODE_SHIFT)
#define X86_MSI_DATA_DEST_MODE_LOGICAL (1U << 11)
#define X86_MSI_DATA_ACTIVE_LOW (1U << 14)
#define X86_MSI_DATA_LEVEL (1U << 15)

constexpr u32 x86_msi_addr_destid_0_7(u32 address_lo)
{
	return (address_lo & X86_MSI_ADDR_DESTID_0_7_MASK) >> X86_MSI_ADDR_DESTID_0_7_SHIFT;
}

constexpr u32 x86_msi_addr_virt_destid_8_14(u32 address_lo)
{
	return (address_lo & X86_MSI_ADDR_VIRT_DESTID_8_14_MASK) >> X86_MSI_ADDR_VIRT_DESTID_8_14_SHIFT;
}

constexpr u32 x86_msi_data_vector(u32 data)
{
	return data & X86_MSI_DATA_VECTOR_MASK;
}

/* Build the message that delivers cfg's vector to cfg's destination; dmar: the IOMMU's long form. */
void __irq_msi_compose_msg(struct irq_cfg *cfg, struct msi_msg *msg, bool dmar);
/* The destination a message names: bits 0-7, plus bits 8-31 from address_hi when extid. */
u32 x86_msi_msg_get_destid(struct msi_msg *msg, bool extid);

#endif /* _ASM_X86_MSI_H */
