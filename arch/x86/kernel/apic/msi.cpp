/*
 * How this architecture encodes a message-signalled interrupt from the
 * vector domain's (destination APIC ID, vector) choice. Destinations
 * above 255 need either the IOMMU's long form or a hypervisor that reads
 * bits 8-14 from the address's otherwise reserved field.
 */
#include <asm/apic.h>
#include <asm/irqdomain.h>
#include <asm/msi.h>
#include <vatok/bug.h>
#include <vatok/msi.h>
#include <vatok/string.h>

void __irq_msi_compose_msg(struct irq_cfg *cfg, struct msi_msg *msg, bool dmar)
{
	memset(msg, 0, sizeof(*msg));

	msg->address_lo = X86_MSI_BASE_ADDRESS_LOW;
	if (apic && apic->dest_mode_logical)
		msg->address_lo |= X86_MSI_ADDR_DEST_MODE_LOGICAL;
	msg->address_lo |= (cfg->dest_apicid & 0xff) << X86_MSI_ADDR_DESTID_0_7_SHIFT;
	/* Fixed delivery, edge, active high: data holds the vector alone. */
	msg->data = cfg->vector & X86_MSI_DATA_VECTOR_MASK;

	if (dmar)
		msg->address_hi = (cfg->dest_apicid >> 8) << X86_MSI_ADDR_HI_DESTID_8_31_SHIFT;
	else if (virt_ext_dest_id && cfg->dest_apicid < 0x8000)
		msg->address_lo |= ((cfg->dest_apicid >> 8) << X86_MSI_ADDR_VIRT_DESTID_8_14_SHIFT) &
				   X86_MSI_ADDR_VIRT_DESTID_8_14_MASK;
	else
		WARN_ON_ONCE(cfg->dest_apicid > 0xff);
}

u32 x86_msi_msg_get_destid(struct msi_msg *msg, bool extid)
{
	u32 dest = x86_msi_addr_destid_0_7(msg->address_lo);

	if (extid)
		dest |= msg->address_hi & X86_MSI_ADDR_HI_DESTID_8_31_MASK;
	return dest;
}
