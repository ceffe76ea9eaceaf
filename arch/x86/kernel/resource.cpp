/*
 * Keeping allocations of free address space out of firmware ranges: the
 * system BIOS image in the 2 MiB below 4 GiB, and (when PCI follows the
 * firmware memory map) every range of that map.
 */
#include <asm/e820.h>
#include <vatok/ioport.h>
#include <vatok/printk.h>

/*
 * Cut [start, end] out of a window. Only one side of the window can stay:
 * the larger remainder; the other is lost.
 */
static void resource_clip(struct resource *res, resource_size_t start, resource_size_t end)
{
	resource_size_t low = 0, high = 0;

	if (res->end < start || res->start > end)
		return;

	if (res->start < start)
		low = start - res->start;
	if (res->end > end)
		high = res->end - end;

	if (low > high)
		res->end = start - 1;
	else
		res->start = end + 1;
}

/*
 * Whether PCI resource allocation avoids the firmware map's ranges is PCI's
 * choice; PCI is not built yet, so only the BIOS image is kept out.
 */
static bool pci_follows_e820;

static void remove_e820_regions(struct resource *avail)
{
	struct resource orig = *avail;

	if (!pci_follows_e820)
		return;

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		u64 e820_start = entry->addr;
		u64 e820_end = entry->addr + entry->size - 1;

		resource_clip(avail, e820_start, e820_end);
		if (orig.start != avail->start || orig.end != avail->end) {
			pr_info("clipped %pR to %pR for e820 entry [mem %#010Lx-%#010Lx]\n", &orig, avail, e820_start,
				e820_end);
			orig = *avail;
		}
	}
}

void arch_remove_reservations(struct resource *avail)
{
	/* Only memory windows; I/O-port windows are left alone. */
	if (avail->flags & IORESOURCE_MEM) {
		resource_clip(avail, 0xffe00000, 0xffffffff);
		remove_e820_regions(avail);
	}
}
