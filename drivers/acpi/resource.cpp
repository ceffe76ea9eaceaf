/*
 * Resource decoding: the interpreter's resource records become struct
 * resource ranges (memory, I/O, bus numbers, interrupts registered on the
 * way), and a namespace object's _CRS, memory-only _CRS or _DMA becomes a
 * list of resource entries. Ranges from firmware are checked: an empty,
 * inverted or overflowing one is kept but flagged disabled and unset.
 */
#include <acpi/interp.h>
#include <acpi/resource.h>
#include <asm/acpi.h>
#include <asm/cpufeature.h>
#include <asm/io_apic.h>
#include <asm/processor.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

static bool acpi_dev_resource_len_valid(u64 start, u64 end, u64 len, bool io)
{
	u64 reslen = end - start + 1;

	/* A zero length, an inverted range or one that wraps around is not usable. */
	if (len && reslen && start <= end)
		return true;
	pr_debug("ACPI: invalid or unassigned resource %s [%016llx - %016llx] length [%016llx]\n", io ? "io" : "mem",
		 start, end, len);
	return false;
}

static void acpi_dev_memresource_flags(struct resource *res, u64 len, u8 write_protect)
{
	res->flags = IORESOURCE_MEM;
	if (!acpi_dev_resource_len_valid(res->start, res->end, len, false))
		res->flags |= IORESOURCE_DISABLED | IORESOURCE_UNSET;
	if (write_protect == ACPI_READ_WRITE_MEMORY)
		res->flags |= ACPI_RES_MEM_WRITEABLE;
}

static void acpi_dev_get_memresource(struct resource *res, u64 start, u64 len, u8 write_protect)
{
	res->start = start;
	res->end = start + len - 1;
	acpi_dev_memresource_flags(res, len, write_protect);
}

bool acpi_dev_resource_memory(struct acpi_resource *ares, struct resource *res)
{
	switch (ares->type) {
	case ACPI_RESOURCE_TYPE_MEMORY24:
		acpi_dev_get_memresource(res, (u64)ares->data.memory24.minimum << 8,
					 (u64)ares->data.memory24.address_length << 8, ares->data.memory24.write_protect);
		break;
	case ACPI_RESOURCE_TYPE_MEMORY32:
		acpi_dev_get_memresource(res, ares->data.memory32.minimum, ares->data.memory32.address_length,
					 ares->data.memory32.write_protect);
		break;
	case ACPI_RESOURCE_TYPE_FIXED_MEMORY32:
		acpi_dev_get_memresource(res, ares->data.fixed_memory32.address,
					 ares->data.fixed_memory32.address_length, ares->data.fixed_memory32.write_protect);
		break;
	default:
		res->flags = 0;
		return false;
	}
	return !(res->flags & IORESOURCE_DISABLED);
}

static void acpi_dev_ioresource_flags(struct resource *res, u64 len, u8 io_decode, u8 translation_type)
{
	res->flags = IORESOURCE_IO;
	if (!acpi_dev_resource_len_valid(res->start, res->end, len, true))
		res->flags |= IORESOURCE_DISABLED | IORESOURCE_UNSET;
	/* The port space is 64 KiB; the bound kept here is 0x10002, not 0xFFFF. */
	if (res->end >= 0x10003)
		res->flags |= IORESOURCE_DISABLED | IORESOURCE_UNSET;
	if (io_decode == ACPI_DECODE_16)
		res->flags |= ACPI_RES_IO_16BIT_ADDR;
	if (translation_type == ACPI_SPARSE_TRANSLATION)
		res->flags |= ACPI_RES_IO_SPARSE;
}

static void acpi_dev_get_ioresource(struct resource *res, u64 start, u64 len, u8 io_decode)
{
	res->start = start;
	res->end = start + len - 1;
	acpi_dev_ioresource_flags(res, len, io_decode, 0);
}

bool acpi_dev_resource_io(struct acpi_resource *ares, struct resource *res)
{
	switch (ares->type) {
	case ACPI_RESOURCE_TYPE_IO:
		acpi_dev_get_ioresource(res, ares->data.io.minimum, ares->data.io.address_length,
					ares->data.io.io_decode);
		break;
	case ACPI_RESOURCE_TYPE_FIXED_IO:
		acpi_dev_get_ioresource(res, ares->data.fixed_io.address, ares->data.fixed_io.address_length,
					ACPI_DECODE_10);
		break;
	default:
		res->flags = 0;
		return false;
	}
	return !(res->flags & IORESOURCE_DISABLED);
}

static bool acpi_decode_space(struct resource_win *win, struct acpi_resource_address64 *addr,
			      struct acpi_address64_attribute *attr)
{
	struct resource *res = &win->res;
	u64 len = attr->address_length;
	u64 start, end, offset = 0;
	u8 iodec = attr->granularity == 0xfff ? ACPI_DECODE_10 : ACPI_DECODE_16;
	bool wp = addr->info.mem.write_protect;

	if (addr->min_address_fixed != addr->max_address_fixed && len)
		pr_debug("ACPI: Invalid address space min_addr_fix %d, max_addr_fix %d, len %llx\n",
			 addr->min_address_fixed, addr->max_address_fixed, len);
	else if (addr->min_address_fixed && addr->max_address_fixed && !len)
		pr_debug("ACPI: Invalid address space min_addr_fix %d, max_addr_fix %d, len %llx\n",
			 addr->min_address_fixed, addr->max_address_fixed, len);

	if (addr->producer_consumer == ACPI_PRODUCER)
		offset = attr->translation_offset;
	else if (attr->translation_offset)
		pr_debug("ACPI: translation_offset(%lld) is invalid for non-bridge device.\n",
			 (long long)attr->translation_offset);
	start = attr->minimum + offset;
	end = attr->maximum + offset;

	win->offset = offset;
	res->start = start;
	res->end = end;
	if (sizeof(resource_size_t) < sizeof(u64) && (offset != win->offset || start != res->start || end != res->end))
		return false;

	switch (addr->resource_type) {
	case ACPI_MEMORY_RANGE:
		acpi_dev_memresource_flags(res, len, wp);
		if (addr->info.mem.caching == ACPI_PREFETCHABLE_MEMORY)
			res->flags |= IORESOURCE_PREFETCH;
		break;
	case ACPI_IO_RANGE:
		acpi_dev_ioresource_flags(res, len, iodec, addr->info.io.translation_type);
		break;
	case ACPI_BUS_NUMBER_RANGE:
		res->flags = IORESOURCE_BUS;
		break;
	default:
		return false;
	}
	if (addr->producer_consumer == ACPI_PRODUCER)
		res->flags |= IORESOURCE_WINDOW;
	return !(res->flags & IORESOURCE_DISABLED);
}

bool acpi_dev_resource_address_space(struct acpi_resource *ares, struct resource_win *win)
{
	struct acpi_resource_address64 addr;

	win->res.flags = 0;
	if (acpi_resource_to_address64(ares, &addr))
		return false;
	return acpi_decode_space(win, &addr, &addr.address);
}

bool acpi_dev_resource_ext_address_space(struct acpi_resource *ares, struct resource_win *win)
{
	struct acpi_resource_extended_address64 *ext;
	struct acpi_resource_address64 addr = {};

	win->res.flags = 0;
	if (ares->type != ACPI_RESOURCE_TYPE_EXTENDED_ADDRESS64)
		return false;
	ext = &ares->data.ext_address64;
	addr.resource_type = ext->resource_type;
	addr.producer_consumer = ext->producer_consumer;
	addr.decode = ext->decode;
	addr.min_address_fixed = ext->min_address_fixed;
	addr.max_address_fixed = ext->max_address_fixed;
	addr.info = ext->info;
	return acpi_decode_space(win, &addr, &ext->address);
}

unsigned long acpi_dev_irq_flags(u8 triggering, u8 polarity, u8 shareable, u8 wake_capable)
{
	unsigned long flags;

	if (triggering == ACPI_LEVEL_SENSITIVE_TRIGGER)
		flags = polarity == ACPI_ACTIVE_LOW_POLARITY ? ACPI_RES_IRQ_LOWLEVEL : ACPI_RES_IRQ_HIGHLEVEL;
	else
		flags = polarity == ACPI_ACTIVE_LOW_POLARITY ? ACPI_RES_IRQ_LOWEDGE : ACPI_RES_IRQ_HIGHEDGE;
	if (shareable == 1)
		flags |= ACPI_RES_IRQ_SHAREABLE;
	if (wake_capable == 1)
		flags |= ACPI_RES_IRQ_WAKECAPABLE;
	return flags | ACPI_RES_IRQ;
}

unsigned int acpi_dev_get_irq_type(int triggering, int polarity)
{
	switch (polarity) {
	case ACPI_ACTIVE_LOW_POLARITY:
		return triggering == ACPI_EDGE_SENSITIVE_TRIGGER ? 2 : 8;
	case ACPI_ACTIVE_HIGH_POLARITY:
		return triggering == ACPI_EDGE_SENSITIVE_TRIGGER ? 1 : 4;
	case ACPI_ACTIVE_BOTH_POLARITY:
		return triggering == ACPI_EDGE_SENSITIVE_TRIGGER ? 3 : 0;
	default:
		return 0;
	}
}

static void acpi_dev_irqresource_disabled(struct resource *res, u32 gsi)
{
	res->start = gsi;
	res->end = gsi;
	res->flags = ACPI_RES_IRQ | IORESOURCE_DISABLED | IORESOURCE_UNSET;
}

/*
 * Whether the MADT's override replaces what _CRS says about a legacy line.
 * Machine-specific exceptions are matched by DMI, which this kernel does
 * not read yet: none matches, so only the processor family decides.
 */
__weak bool acpi_dev_irq_override_wanted(u32 gsi, u8 triggering, u8 polarity, u8 shareable)
{
	(void)gsi;
	(void)triggering;
	(void)polarity;
	(void)shareable;
	return !boot_cpu_has(X86_FEATURE_ZEN);
}

static void acpi_dev_get_irqresource(struct resource *res, u32 gsi, u8 triggering, u8 polarity, u8 shareable,
				     u8 wake_capable, bool check_override)
{
	int irq, p, t;

	if (gsi == 0 || gsi == 2) {
		acpi_dev_irqresource_disabled(res, gsi);
		return;
	}
	if (check_override && acpi_dev_irq_override_wanted(gsi, triggering, polarity, shareable) &&
	    !acpi_get_override_irq(gsi, &t, &p)) {
		u8 trig = t ? ACPI_LEVEL_SENSITIVE_TRIGGER : ACPI_EDGE_SENSITIVE_TRIGGER;
		u8 pol = p ? ACPI_ACTIVE_LOW_POLARITY : ACPI_ACTIVE_HIGH_POLARITY;

		if (triggering != trig || polarity != pol) {
			pr_warn("ACPI: IRQ %d override to %s%s, %s%s\n", gsi, t ? "level" : "edge",
				trig == triggering ? "" : "(!)", p ? "low" : "high", pol == polarity ? "" : "(!)");
			triggering = trig;
			polarity = pol;
		}
	}
	res->flags = acpi_dev_irq_flags(triggering, polarity, shareable, wake_capable);
	irq = acpi_register_gsi(nullptr, gsi, triggering, polarity);
	if (irq >= 0) {
		res->start = (resource_size_t)irq;
		res->end = (resource_size_t)irq;
	} else {
		acpi_dev_irqresource_disabled(res, gsi);
	}
}

bool acpi_dev_resource_interrupt(struct acpi_resource *ares, int index, struct resource *res)
{
	switch (ares->type) {
	case ACPI_RESOURCE_TYPE_IRQ: {
		struct acpi_resource_irq *irq = &ares->data.irq;

		if (index < 0 || index >= irq->interrupt_count) {
			acpi_dev_irqresource_disabled(res, 0);
			return false;
		}
		acpi_dev_get_irqresource(res, irq->interrupts[index], irq->triggering, irq->polarity, irq->shareable,
					 irq->wake_capable, true);
		return true;
	}
	case ACPI_RESOURCE_TYPE_EXTENDED_IRQ: {
		struct acpi_resource_extended_irq *ext = &ares->data.extended_irq;

		if (index < 0 || index >= ext->interrupt_count) {
			acpi_dev_irqresource_disabled(res, 0);
			return false;
		}
		acpi_dev_get_irqresource(res, ext->interrupts[index], ext->triggering, ext->polarity, ext->shareable,
					 ext->wake_capable, false);
		return true;
	}
	default:
		res->flags = 0;
		return false;
	}
}

int acpi_dev_filter_resource_type(struct acpi_resource *ares, unsigned long types)
{
	unsigned long type = 0;

	switch (ares->type) {
	case ACPI_RESOURCE_TYPE_MEMORY24:
	case ACPI_RESOURCE_TYPE_MEMORY32:
	case ACPI_RESOURCE_TYPE_FIXED_MEMORY32:
		type = IORESOURCE_MEM;
		break;
	case ACPI_RESOURCE_TYPE_IO:
	case ACPI_RESOURCE_TYPE_FIXED_IO:
		type = IORESOURCE_IO;
		break;
	case ACPI_RESOURCE_TYPE_IRQ:
	case ACPI_RESOURCE_TYPE_EXTENDED_IRQ:
		type = ACPI_RES_IRQ;
		break;
	case ACPI_RESOURCE_TYPE_DMA:
	case ACPI_RESOURCE_TYPE_FIXED_DMA:
		type = ACPI_RES_DMA;
		break;
	case ACPI_RESOURCE_TYPE_GENERIC_REGISTER:
		type = ACPI_RES_REG;
		break;
	case ACPI_RESOURCE_TYPE_ADDRESS16:
	case ACPI_RESOURCE_TYPE_ADDRESS32:
	case ACPI_RESOURCE_TYPE_ADDRESS64:
	case ACPI_RESOURCE_TYPE_EXTENDED_ADDRESS64: {
		u8 rt = ares->type == ACPI_RESOURCE_TYPE_EXTENDED_ADDRESS64 ? ares->data.ext_address64.resource_type
									      : ares->data.address64.resource_type;

		if (rt == ACPI_MEMORY_RANGE)
			type = IORESOURCE_MEM;
		else if (rt == ACPI_IO_RANGE)
			type = IORESOURCE_IO;
		else if (rt == ACPI_BUS_NUMBER_RANGE)
			type = IORESOURCE_BUS;
		break;
	}
	default:
		break;
	}
	return (type & types) ? 0 : 1;
}

struct res_proc_context {
	struct list_head *list;
	int (*preproc)(struct acpi_resource *, void *);
	void *preproc_data;
	int count;
	int error;
};

static acpi_status acpi_dev_new_resource_entry(struct resource_win *win, struct res_proc_context *c)
{
	struct resource_entry *rentry = resource_list_create_entry(nullptr, 0);

	if (!rentry) {
		c->error = -ENOMEM;
		return AE_NO_MEMORY;
	}
	*rentry->res = win->res;
	rentry->offset = win->offset;
	resource_list_add_tail(rentry, c->list);
	c->count++;
	return AE_OK;
}

static acpi_status acpi_dev_process_resource(struct acpi_resource *ares, void *context)
{
	struct res_proc_context *c = (struct res_proc_context *)context;
	struct resource_win win = {};
	struct resource *res = &win.res;

	if (c->preproc) {
		int ret = c->preproc(ares, c->preproc_data);

		if (ret < 0) {
			c->error = ret;
			return AE_ABORT_METHOD;
		}
		if (ret > 0)
			return AE_OK;
	}
	if (acpi_dev_resource_memory(ares, res) || acpi_dev_resource_io(ares, res) ||
	    acpi_dev_resource_address_space(ares, &win) || acpi_dev_resource_ext_address_space(ares, &win))
		return acpi_dev_new_resource_entry(&win, c);
	for (int i = 0; acpi_dev_resource_interrupt(ares, i, res); i++) {
		acpi_status status = acpi_dev_new_resource_entry(&win, c);

		if (status)
			return status;
	}
	return AE_OK;
}

/* Collect the records of method (_CRS, _DMA) below handle into list. */
int __acpi_dev_get_resources(acpi_handle handle, struct list_head *list,
			     int (*preproc)(struct acpi_resource *, void *), void *preproc_data, const char *method)
{
	struct res_proc_context c;
	acpi_handle h;

	if (!handle || !list || !list_empty(list))
		return -EINVAL;
	if (acpi_get_handle(handle, method, &h))
		return 0;
	c.list = list;
	c.preproc = preproc;
	c.preproc_data = preproc_data;
	c.count = 0;
	c.error = 0;
	acpi_status status = acpi_walk_resources(handle, method, acpi_dev_process_resource, &c);

	if (status) {
		acpi_dev_free_resource_list(list);
		return c.error ? c.error : -EIO;
	}
	return c.count;
}

int acpi_dev_get_resources_handle(acpi_handle handle, struct list_head *list,
				  int (*preproc)(struct acpi_resource *, void *), void *preproc_data)
{
	return __acpi_dev_get_resources(handle, list, preproc, preproc_data, "_CRS");
}

static int is_memory(struct acpi_resource *ares, void *not_used)
{
	struct resource_win win = {};
	struct resource *res = &win.res;

	(void)not_used;
	if (acpi_dev_resource_memory(ares, res) || acpi_dev_resource_address_space(ares, &win) ||
	    acpi_dev_resource_ext_address_space(ares, &win))
		return !(res->flags & IORESOURCE_MEM);
	return 1;
}

int acpi_dev_get_memory_resources_handle(acpi_handle handle, struct list_head *list)
{
	return __acpi_dev_get_resources(handle, list, is_memory, nullptr, "_CRS");
}

int acpi_dev_get_dma_resources_handle(acpi_handle handle, struct list_head *list)
{
	return __acpi_dev_get_resources(handle, list, is_memory, nullptr, "_DMA");
}

void acpi_dev_free_resource_list(struct list_head *list)
{
	resource_list_free(list);
}
