/*
 * The operating-system services the ACPI interpreter runs on: a cache of
 * permanent mappings shared by the tables and register code (entries are
 * reference counted, found under RCU, removed under acpi_ioremap_lock and
 * freed after a grace period), port, memory and PCI configuration access,
 * deferred calls on CPU 0, the work queues, timing, console output, the
 * predefined-name overrides and the boot options that tune the interpreter.
 */
#include <acpi/interp.h>
#include <acpi/osi.h>
#include <asm/acpi.h>
#include <asm/delay.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/pci-direct.h>
#include <vatok/bug.h>
#include <vatok/ctype.h>
#include <vatok/delay.h>
#include <vatok/panic.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/ioport.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/list.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>
#include <vatok/rcupdate.h>
#include <vatok/sprintf.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/workqueue.h>

#undef pr_fmt
#define pr_fmt(fmt) "ACPI: OSL: " fmt

bool acpi_permanent_mmap;
static bool acpi_os_initialized;
char acpi_os_name[100];
bool acpi_rev_override;
int acpi_enforce_resources = 2;

struct acpi_ioremap {
	struct list_head list;
	void *virt;
	acpi_physical_address phys;
	acpi_size size;
	unsigned long refcount;
	bool ram;
};

static LIST_HEAD(acpi_ioremaps);
static DEFINE_MUTEX(acpi_ioremap_lock);

static struct workqueue_struct *kacpid_wq;
static struct workqueue_struct *kacpi_notify_wq;
struct workqueue_struct *kacpi_hotplug_wq;

/*
 * The list is changed under acpi_ioremap_lock only; readers walk it under
 * RCU, so links are published with release stores and read with acquire
 * loads, and an unlinked entry keeps its next pointer for readers on it.
 */
static void map_add_tail_rcu(struct list_head *n, struct list_head *head)
{
	struct list_head *prev = head->prev;

	n->next = head;
	n->prev = prev;
	__atomic_store_n(&prev->next, n, __ATOMIC_RELEASE);
	head->prev = n;
}

static void map_del_rcu(struct list_head *e)
{
	e->next->prev = e->prev;
	__atomic_store_n(&e->prev->next, e->next, __ATOMIC_RELEASE);
}

#define for_each_map_rcu(map)                                                                              \
	for (struct list_head *__p = __atomic_load_n(&acpi_ioremaps.next, __ATOMIC_ACQUIRE);                  \
	     __p != &acpi_ioremaps && ((map) = container_of(__p, struct acpi_ioremap, list), true);         \
	     __p = __atomic_load_n(&__p->next, __ATOMIC_ACQUIRE))

/* First cached mapping covering [phys, phys + size); the caller holds the lock or RCU. */
static struct acpi_ioremap *acpi_map_lookup(acpi_physical_address phys, acpi_size size)
{
	struct acpi_ioremap *map;

	for_each_map_rcu(map)
		if (map->phys <= phys && phys + size <= map->phys + map->size)
			return map;
	return nullptr;
}

static struct acpi_ioremap *acpi_map_lookup_virt(void *virt, acpi_size size)
{
	struct acpi_ioremap *map;

	for_each_map_rcu(map)
		if ((char *)map->virt <= (char *)virt && (char *)virt + size <= (char *)map->virt + map->size)
			return map;
	return nullptr;
}

void *acpi_os_map_iomem(acpi_physical_address phys, acpi_size size)
{
	struct acpi_ioremap *map;
	void *virt;

	if (!acpi_permanent_mmap)
		return __acpi_map_table((unsigned long)phys, (unsigned long)size);

	mutex_lock(&acpi_ioremap_lock);
	map = acpi_map_lookup(phys, size);
	if (map) {
		map->refcount++;
		mutex_unlock(&acpi_ioremap_lock);
		return (char *)map->virt + (phys - map->phys);
	}
	map = (struct acpi_ioremap *)kzalloc(sizeof(*map), GFP_KERNEL);
	if (!map) {
		mutex_unlock(&acpi_ioremap_lock);
		return nullptr;
	}
	acpi_physical_address pg_off = phys & ~(acpi_physical_address)(PAGE_SIZE - 1);
	acpi_size pg_sz = ((phys + size + PAGE_SIZE - 1) & ~(acpi_physical_address)(PAGE_SIZE - 1)) - pg_off;

	if (page_is_ram((unsigned long)(phys >> PAGE_SHIFT))) {
		/* RAM is reached through the direct map, one page at most. */
		virt = size <= PAGE_SIZE && pg_sz <= PAGE_SIZE ? __va((unsigned long)pg_off) : nullptr;
		map->ram = true;
	} else {
		virt = (void *)ioremap_cache(pg_off, (unsigned long)pg_sz);
	}
	if (!virt) {
		mutex_unlock(&acpi_ioremap_lock);
		kfree(map);
		return nullptr;
	}
	map->virt = virt;
	map->phys = pg_off;
	map->size = pg_sz;
	map->refcount = 1;
	map_add_tail_rcu(&map->list, &acpi_ioremaps);
	mutex_unlock(&acpi_ioremap_lock);
	return (char *)virt + (phys - pg_off);
}

void *acpi_os_map_memory(acpi_physical_address phys, acpi_size size)
{
	return acpi_os_map_iomem(phys, size);
}

static void acpi_os_drop_map_ref(struct acpi_ioremap *map)
{
	if (--map->refcount)
		return;
	map_del_rcu(&map->list);
	/* Readers walk the list under RCU: the mapping goes only after they are done. */
	synchronize_rcu();
	if (!map->ram)
		iounmap(map->virt);
	kfree(map);
}

void acpi_os_unmap_iomem(void *virt, acpi_size size)
{
	struct acpi_ioremap *map;

	if (!acpi_permanent_mmap) {
		__acpi_unmap_table(virt, (unsigned long)size);
		return;
	}
	mutex_lock(&acpi_ioremap_lock);
	map = acpi_map_lookup_virt(virt, size);
	if (!map) {
		mutex_unlock(&acpi_ioremap_lock);
		WARN(true, "ACPI: %s: bad address %p\n", __func__, virt);
		return;
	}
	acpi_os_drop_map_ref(map);
	mutex_unlock(&acpi_ioremap_lock);
}

void acpi_os_unmap_memory(void *virt, acpi_size size)
{
	acpi_os_unmap_iomem(virt, size);
}

void *acpi_os_map_generic_address(struct acpi_generic_address *gas)
{
	if (!gas || gas->space_id != ACPI_ADR_SPACE_SYSTEM_MEMORY || !gas->address || !gas->bit_width)
		return nullptr;
	return acpi_os_map_iomem(gas->address, gas->bit_width / 8);
}

void acpi_os_unmap_generic_address(struct acpi_generic_address *gas)
{
	struct acpi_ioremap *map;

	if (!gas || gas->space_id != ACPI_ADR_SPACE_SYSTEM_MEMORY || !gas->address || !gas->bit_width)
		return;
	mutex_lock(&acpi_ioremap_lock);
	map = acpi_map_lookup(gas->address, gas->bit_width / 8);
	if (map)
		acpi_os_drop_map_ref(map);
	mutex_unlock(&acpi_ioremap_lock);
}

static acpi_status mem_access(acpi_physical_address phys, u64 *value, u32 width, bool write)
{
	u32 size = width / 8;
	void *virt = nullptr;
	bool temporary = false;

	if (width != 8 && width != 16 && width != 32 && width != 64)
		return AE_BAD_PARAMETER;
	rcu_read_lock();
	struct acpi_ioremap *map = acpi_map_lookup(phys, size);

	if (map && map->virt)
		virt = (char *)map->virt + (phys - map->phys);
	rcu_read_unlock();
	if (!virt) {
		virt = (void *)ioremap_cache(phys, size);
		if (!virt)
			return AE_BAD_ADDRESS;
		temporary = true;
	}
	if (write) {
		switch (width) {
		case 8: *(volatile u8 *)virt = (u8)*value; break;
		case 16: *(volatile u16 *)virt = (u16)*value; break;
		case 32: *(volatile u32 *)virt = (u32)*value; break;
		case 64: *(volatile u64 *)virt = *value; break;
		}
	} else if (value) {
		switch (width) {
		case 8: *(u8 *)value = *(volatile u8 *)virt; break;
		case 16: *(u16 *)value = *(volatile u16 *)virt; break;
		case 32: *(u32 *)value = *(volatile u32 *)virt; break;
		case 64: *value = *(volatile u64 *)virt; break;
		}
	}
	if (temporary)
		iounmap(virt);
	return AE_OK;
}

acpi_status acpi_os_read_memory(acpi_physical_address phys, u64 *value, u32 width)
{
	return mem_access(phys, value, width, false);
}

acpi_status acpi_os_write_memory(acpi_physical_address phys, u64 value, u32 width)
{
	return mem_access(phys, &value, width, true);
}

acpi_status acpi_os_read_port(unsigned long port, u32 *value, u32 width)
{
	u32 scratch;

	if (!value)
		value = &scratch;
	*value = 0;
	if (width <= 8) {
		*value = inb((u16)port);
	} else if (width <= 16) {
		*value = inw((u16)port);
	} else if (width <= 32) {
		*value = inl((u16)port);
	} else {
		pr_debug("%s: Access width %d not supported\n", __func__, width);
		return AE_BAD_PARAMETER;
	}
	return AE_OK;
}

acpi_status acpi_os_write_port(unsigned long port, u32 value, u32 width)
{
	if (width <= 8) {
		outb((u8)value, (u16)port);
	} else if (width <= 16) {
		outw((u16)value, (u16)port);
	} else if (width <= 32) {
		outl(value, (u16)port);
	} else {
		pr_debug("%s: Access width %d not supported\n", __func__, width);
		return AE_BAD_PARAMETER;
	}
	return AE_OK;
}

/* Configuration mechanism 1 reaches segment 0 and the first 256 bytes of each function. */
acpi_status acpi_os_read_pci_configuration(struct acpi_pci_id *pci_id, u32 reg, u64 *value, u32 width)
{
	u32 bytes;

	switch (width) {
	case 8: bytes = 1; break;
	case 16: bytes = 2; break;
	case 32: bytes = 4; break;
	default: return AE_ERROR;
	}
	if (!value)
		return AE_BAD_PARAMETER;
	if (pci_id->segment || reg + bytes > 256 || (reg & (bytes - 1))) {
		*value = 0;
		return AE_ERROR;
	}
	u32 dword = read_pci_config((u8)pci_id->bus, (u8)(pci_id->device % 32), (u8)(pci_id->function % 8),
				    (u8)(reg & ~3u));
	u32 v = dword >> ((reg & 3) * 8);

	*value = bytes == 4 ? v : v & ((1u << (bytes * 8)) - 1);
	return AE_OK;
}

acpi_status acpi_os_write_pci_configuration(struct acpi_pci_id *pci_id, u32 reg, u64 value, u32 width)
{
	u8 bus = (u8)pci_id->bus, dev = (u8)(pci_id->device % 32), fn = (u8)(pci_id->function % 8);

	if (width != 8 && width != 16 && width != 32)
		return AE_ERROR;
	if (pci_id->segment || reg + width / 8 > 256 || (reg & (width / 8 - 1)))
		return AE_ERROR;
	if (width == 8)
		write_pci_config_byte(bus, dev, fn, (u8)reg, (u8)value);
	else if (width == 16)
		write_pci_config_16(bus, dev, fn, (u8)reg, (u16)value);
	else
		write_pci_config(bus, dev, fn, (u8)reg, (u32)value);
	return AE_OK;
}

acpi_physical_address acpi_os_get_root_pointer(void)
{
	return x86_default_get_root_pointer();
}

struct acpi_os_dpc {
	acpi_osd_exec_callback function;
	void *context;
	struct work_struct work;
};

static void acpi_os_execute_deferred(struct work_struct *work)
{
	struct acpi_os_dpc *dpc = container_of(work, struct acpi_os_dpc, work);

	dpc->function(dpc->context);
	kfree(dpc);
}

acpi_status acpi_os_execute(enum acpi_execute_type type, acpi_osd_exec_callback function, void *context)
{
	struct workqueue_struct *wq;
	struct acpi_os_dpc *dpc;

	if (type == OSL_DEBUGGER_MAIN_THREAD) {
		pr_err("Kernel thread creation failed\n");
		return AE_ERROR;
	}
	dpc = (struct acpi_os_dpc *)kzalloc(sizeof(*dpc), GFP_ATOMIC);
	if (!dpc)
		return AE_NO_MEMORY;
	dpc->function = function;
	dpc->context = context;
	switch (type) {
	case OSL_NOTIFY_HANDLER:
		wq = kacpi_notify_wq;
		break;
	case OSL_GPE_HANDLER:
		wq = kacpid_wq;
		break;
	default:
		pr_err("Unsupported os_execute type %d.\n", type);
		kfree(dpc);
		return AE_ERROR;
	}
	INIT_WORK(&dpc->work, acpi_os_execute_deferred);
	/* Every deferred ACPI call runs on CPU 0. */
	if (!wq || !queue_work_on(0, wq, &dpc->work)) {
		pr_err("Unable to queue work\n");
		kfree(dpc);
		return AE_ERROR;
	}
	return AE_OK;
}

void acpi_os_wait_events_complete(void)
{
	if (kacpid_wq)
		flush_workqueue(kacpid_wq);
	if (kacpi_notify_wq)
		flush_workqueue(kacpi_notify_wq);
}

void acpi_os_sleep(u64 ms)
{
	msleep((unsigned int)ms);
}

void acpi_os_stall(u32 us)
{
	while (us) {
		u32 delay = min(us, 1000u);

		udelay(delay);
		us -= delay;
	}
}

u64 acpi_os_get_timer(void)
{
	return (u64)(jiffies - INITIAL_JIFFIES) * (10000000 / HZ);
}

/* Formatted per call: concurrent callers never share a buffer. */
void acpi_os_vprintf(const char *fmt, va_list args)
{
	char buffer[512];

	vscnprintf(buffer, sizeof(buffer), fmt, args);
	if (buffer[0] == '\001' && ((buffer[1] >= '0' && buffer[1] <= '7') || buffer[1] == 'c'))
		printk("%s", buffer);
	else
		pr_cont("%s", buffer);
}

void acpi_os_printf(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	acpi_os_vprintf(fmt, args);
	va_end(args);
}

acpi_status acpi_os_signal(u32 function, void *info)
{
	(void)info;
	if (function == ACPI_SIGNAL_FATAL)
		printk(KERN_ERR "ACPI: Fatal opcode executed\n");
	return AE_OK;
}

acpi_status acpi_os_predefined_override(const struct acpi_predefined_names *init_val, char **new_val)
{
	if (!init_val || !new_val)
		return AE_BAD_PARAMETER;
	*new_val = nullptr;
	if (!memcmp(init_val->name, "_OS_", 4) && acpi_os_name[0]) {
		pr_info("Overriding _OS definition to '%s'\n", acpi_os_name);
		*new_val = acpi_os_name;
	}
	if (!memcmp(init_val->name, "_REV", 4) && acpi_rev_override) {
		pr_info("Overriding _REV return value to 5\n");
		*new_val = (char *)5;
	}
	return AE_OK;
}

acpi_status acpi_os_initialize(void)
{
	acpi_os_initialized = true;
	return AE_OK;
}

acpi_status acpi_os_initialize1(void)
{
	kacpid_wq = alloc_workqueue("kacpid", 0, 1);
	kacpi_notify_wq = alloc_workqueue("kacpi_notify", 0, 1);
	kacpi_hotplug_wq = alloc_ordered_workqueue("kacpi_hotplug", 0);
	if (!kacpid_wq || !kacpi_notify_wq || !kacpi_hotplug_wq)
		panic("ACPI: could not create the ACPI work queues\n");
	acpi_osi_init();
	return AE_OK;
}

acpi_status acpi_os_terminate(void)
{
	if (kacpid_wq)
		destroy_workqueue(kacpid_wq);
	if (kacpi_notify_wq)
		destroy_workqueue(kacpi_notify_wq);
	if (kacpi_hotplug_wq)
		destroy_workqueue(kacpi_hotplug_wq);
	kacpid_wq = kacpi_notify_wq = kacpi_hotplug_wq = nullptr;
	return AE_OK;
}

acpi_status acpi_os_table_override(struct acpi_table_header *existing_table, struct acpi_table_header **new_table)
{
	if (!existing_table || !new_table)
		return AE_BAD_PARAMETER;
	*new_table = nullptr;
	return AE_OK;
}

acpi_status acpi_os_physical_table_override(struct acpi_table_header *existing_table, acpi_physical_address *address,
					    u32 *table_length)
{
	(void)existing_table;
	*address = 0;
	*table_length = 0;
	return AE_OK;
}

static int __init acpi_os_name_setup(char *str)
{
	char *p = acpi_os_name;
	int count = sizeof(acpi_os_name) - 1;

	if (!str || !*str)
		return 0;
	for (; count-- && *str; str++) {
		if (isalnum((unsigned char)*str) || *str == ' ' || *str == ':')
			*p++ = *str;
		else if (*str == '\'' || *str == '"')
			continue;
		else
			break;
	}
	*p = 0;
	return 1;
}
__setup("acpi_os_name=", acpi_os_name_setup);

static int __init acpi_rev_override_setup(char *str)
{
	(void)str;
	acpi_rev_override = true;
	return 1;
}
__setup("acpi_rev_override", acpi_rev_override_setup);

static int __init acpi_no_auto_serialize_setup(char *str)
{
	(void)str;
	acpi_gbl_auto_serialize_methods = false;
	pr_info("Auto-serialization disabled\n");
	return 1;
}
__setup("acpi_no_auto_serialize", acpi_no_auto_serialize_setup);

static int __init acpi_no_static_ssdt_setup(char *s)
{
	(void)s;
	acpi_gbl_disable_ssdt_table_install = true;
	pr_info("Static SSDT installation disabled\n");
	return 0;
}
early_param("acpi_no_static_ssdt", acpi_no_static_ssdt_setup);

static int __init acpi_disable_return_repair(char *s)
{
	(void)s;
	pr_notice("Predefined validation mechanism disabled\n");
	acpi_gbl_disable_auto_repair = true;
	return 1;
}
__setup("acpica_no_return_repair", acpi_disable_return_repair);

static int __init acpi_enforce_resources_setup(char *str)
{
	if (!str || !*str)
		return 0;
	if (!strcmp("strict", str))
		acpi_enforce_resources = 2;
	else if (!strcmp("lax", str))
		acpi_enforce_resources = 1;
	else if (!strcmp("no", str))
		acpi_enforce_resources = 0;
	return 1;
}
__setup("acpi_enforce_resources=", acpi_enforce_resources_setup);

bool acpi_resources_are_enforced(void)
{
	return acpi_enforce_resources == 2;
}

int acpi_check_region(resource_size_t start, resource_size_t n, const char *name)
{
	(void)name;
	if (!acpi_enforce_resources || !n)
		return 0;
	if (acpi_check_address_range(ACPI_ADR_SPACE_SYSTEM_IO, start, n, true) == AE_OK)
		return 0;
	pr_info("Resource conflict; ACPI support missing from driver?\n");
	if (acpi_enforce_resources == 2)
		return -EBUSY;
	pr_notice("Resource conflict: System may be unstable or behave erratically\n");
	return 0;
}
