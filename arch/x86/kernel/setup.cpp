/*
 * Architecture set-up: turns the boot loader's parameters into kernel
 * state, reserves what must not be reused, and hands start_kernel the
 * command line it parses. The steps run in a fixed order; the steps of
 * subsystems that are not built yet have no call here until they arrive.
 *
 * Also here: the brk area (a bump allocator for early page tables, closed
 * once the early memory allocator takes over), the no-execute set-up, and
 * the image relocation report.
 */
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/desc.h>
#include <asm/e820.h>
#include <asm/early_ioremap.h>
#include <asm/page_types.h>
#include <asm/pci-direct.h>
#include <asm/pgtable_types.h>
#include <asm/probe_roms.h>
#include <asm/sections.h>
#include <asm/hypervisor.h>
#include <asm/io_apic.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/smp.h>
#include <asm/special_insns.h>
#include <asm/memtype.h>
#include <asm/mtrr.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>

void io_delay_init(void);
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/initrd.h>
#include <vatok/ioport.h>
#include <vatok/kernel.h>
#include <vatok/memblock.h>
#include <vatok/panic.h>
#include <vatok/pfn.h>
#include <vatok/printk.h>
#include <vatok/string.h>

/* Loader values kept after start-up. */
struct screen_info screen_info;
u8 edid_info[0x80];
unsigned long saved_video_mode;
int bootloader_type, bootloader_version;
int rd_image_start;

/* The brk area: handed out upwards from _brk_start; closed when _brk_start is 0. */
extern "C" char __brk_base[], __brk_limit[];
unsigned long _brk_start = (unsigned long)__brk_base;
unsigned long _brk_end = (unsigned long)__brk_base;

/* The command line as architecture set-up hands it on. */
static char command_line[COMMAND_LINE_SIZE] __initdata;

void *__init extend_brk(size_t size, size_t align)
{
	size_t mask = align - 1;
	void *ret;

	BUG_ON(_brk_start == 0);
	BUG_ON(align & mask);

	_brk_end = (_brk_end + mask) & ~mask;
	BUG_ON(size > (unsigned long)__brk_limit - _brk_end);

	ret = (void *)_brk_end;
	_brk_end += size;

	memset(ret, 0, size);
	return ret;
}

/*
 * Whether the processor has no-execute pages (extended leaf 0x80000001,
 * EDX bit 20); the entry code turned it on in EFER when present.
 */
static bool __init cpu_has_nx(void)
{
	u32 eax, ebx, ecx, edx;

	cpuid_count(0x80000000, 0, &eax, &ebx, &ecx, &edx);
	if (eax < 0x80000001)
		return false;
	cpuid_count(0x80000001, 0, &eax, &ebx, &ecx, &edx);
	return edx & (1U << 20);
}

/* Bit 63 of page-table entries is usable only when the processor has no-execute. */
void __init x86_configure_nx(void)
{
	if (cpu_has_nx())
		__supported_pte_mask |= _PAGE_NX;
	else
		__supported_pte_mask &= ~_PAGE_NX;
}

static void __init x86_report_nx(void)
{
	if (!cpu_has_nx())
		pr_notice("Notice: NX (Execute Disable) protection missing in CPU!\n");
	else
		pr_info("NX (Execute Disable) protection: active\n");
}

/* The image's parts in the memory resource tree; addresses filled at start-up. */
static struct resource code_resource = {
	.name = "Kernel code",
	.flags = IORESOURCE_BUSY | IORESOURCE_SYSTEM_RAM,
};
static struct resource rodata_resource = {
	.name = "Kernel rodata",
	.flags = IORESOURCE_BUSY | IORESOURCE_SYSTEM_RAM,
};
static struct resource data_resource = {
	.name = "Kernel data",
	.flags = IORESOURCE_BUSY | IORESOURCE_SYSTEM_RAM,
};
static struct resource bss_resource = {
	.name = "Kernel bss",
	.flags = IORESOURCE_BUSY | IORESOURCE_SYSTEM_RAM,
};

#define ISA_END_ADDRESS 0x100000UL


/* The loader's initrd, or else the one given with "initrd"/"initrdmem". */
static u64 __init get_ramdisk_image(void)
{
	u64 ramdisk_image = boot_params.hdr.ramdisk_image | (u64)boot_params.ext_ramdisk_image << 32;

	return ramdisk_image ? ramdisk_image : phys_initrd_start;
}

static u64 __init get_ramdisk_size(void)
{
	u64 ramdisk_size = boot_params.hdr.ramdisk_size | (u64)boot_params.ext_ramdisk_size << 32;

	return ramdisk_size ? ramdisk_size : phys_initrd_size;
}

/*
 * The initrd's physical range, rounded up to whole pages; false when there
 * is none (an initrd counts only when a loader identified itself).
 */
static bool __init get_initrd_range(u64 *image, u64 *size, u64 *end)
{
	*image = get_ramdisk_image();
	*size = get_ramdisk_size();
	*end = ALIGN(*image + *size, PAGE_SIZE);
	return boot_params.hdr.type_of_loader && *image && *size;
}

/* Copies from memory outside the direct map, through the temporary boot-time mappings. */
static void __init copy_from_early_mem(void *dest, u64 src, u64 size)
{
	/* Whole chunks of one temporary mapping (64 pages), less the start's offset in its page. */
	const u64 chunk = 64 * PAGE_SIZE - PAGE_SIZE;

	while (size) {
		u64 len = min(size, chunk);
		void *p = early_memremap(src, (unsigned long)len);

		if (!p)
			panic("Cannot map RAMDISK at %#llx for copying\n", src);
		memcpy(dest, p, len);
		early_memunmap(p, (unsigned long)len);
		dest = (char *)dest + len;
		src += len;
		size -= len;
	}
}

/*
 * Hand the initrd to the initramfs code through the direct map. A loader
 * may have put it where the direct map does not reach (above the memory
 * kept by "mem=", in a hole): it is moved into mapped memory then, since
 * reading it through __va() would fault.
 */
static void __init reserve_initrd(void)
{
	u64 ramdisk_image, ramdisk_size, ramdisk_end, area_size, ramdisk_here;

	if (!get_initrd_range(&ramdisk_image, &ramdisk_size, &ramdisk_end))
		return;

	initrd_start = 0;
	pr_info("RAMDISK: [mem %#010llx-%#010llx]\n", ramdisk_image, ramdisk_end - 1);

	if (ramdisk_end > ramdisk_image &&
	    pfn_range_is_mapped(PFN_DOWN(ramdisk_image), PFN_DOWN(ramdisk_end))) {
		initrd_start = (unsigned long)__va(ramdisk_image);
		initrd_end = initrd_start + ramdisk_size;
		return;
	}

	area_size = ramdisk_end - ramdisk_image;
	ramdisk_here = memblock_phys_alloc_range(area_size, PAGE_SIZE, 0, PFN_PHYS(max_pfn_mapped));
	if (!ramdisk_here || ramdisk_end < ramdisk_image)
		panic("Cannot find place for new RAMDISK of size %lld\n", ramdisk_size);

	initrd_start = (unsigned long)__va(ramdisk_here);
	initrd_end = initrd_start + ramdisk_size;
	pr_info("Allocated new RAMDISK: [mem %#010llx-%#010llx]\n", ramdisk_here, ramdisk_here + ramdisk_size - 1);
	copy_from_early_mem((void *)initrd_start, ramdisk_image, ramdisk_size);
	pr_info("Move RAMDISK from [mem %#010llx-%#010llx] to [mem %#010llx-%#010llx]\n", ramdisk_image,
		ramdisk_image + ramdisk_size - 1, ramdisk_here, ramdisk_here + ramdisk_size - 1);
	(void)memblock_phys_free(ramdisk_image, area_size);
}

static void __init early_reserve_initrd(void)
{
	u64 ramdisk_image, ramdisk_size, ramdisk_end;

	if (get_initrd_range(&ramdisk_image, &ramdisk_size, &ramdisk_end))
		(void)memblock_reserve(ramdisk_image, ramdisk_end - ramdisk_image);
}

/* Keep the loader's set-up data, and what indirect records point to, out of the allocator's hands. */
static void __init memblock_x86_reserve_range_setup_data(void)
{
	struct setup_indirect *indirect;
	struct setup_data *data;
	u64 pa_data, pa_next;
	u32 len;

	pa_data = boot_params.hdr.setup_data;
	while (pa_data) {
		data = (struct setup_data *)early_memremap(pa_data, sizeof(*data));
		if (!data) {
			pr_warn("setup: failed to memremap setup_data entry\n");
			return;
		}

		len = sizeof(*data);
		pa_next = data->next;

		(void)memblock_reserve(pa_data, sizeof(*data) + data->len);

		if (data->type == SETUP_INDIRECT) {
			len += data->len;
			early_memunmap(data, sizeof(*data));
			data = (struct setup_data *)early_memremap(pa_data, len);
			if (!data) {
				pr_warn("setup: failed to memremap indirect setup_data\n");
				return;
			}

			indirect = (struct setup_indirect *)data->data;
			if (indirect->type != SETUP_INDIRECT)
				(void)memblock_reserve(indirect->addr, indirect->len);
		}

		pa_data = pa_next;
		early_memunmap(data, len);
	}
}

/*
 * Reserve what is in use before anything is allocated: the image (the brk
 * area only as far as it is used, later), the first 64 KiB, the initrd,
 * the set-up data and the BIOS regions.
 */
/*
 * Sandy Bridge integrated graphics cannot reach a few pages of memory;
 * they must never be handed to it, so nobody gets them.
 */
static bool __init snb_gfx_workaround_needed(void)
{
	static const u16 snb_ids[] = { 0x0102, 0x0112, 0x0122, 0x0106, 0x0116, 0x0126, 0x010a };
	u16 vendor, devid;

	vendor = read_pci_config_16(0, 2, 0, 0x00);
	if (vendor != 0x8086)
		return false;

	devid = read_pci_config_16(0, 2, 0, 0x02);
	for (u16 id : snb_ids)
		if (devid == id)
			return true;
	return false;
}

static void __init trim_snb_memory(void)
{
	static const unsigned long bad_pages[] = {
		0x20050000, 0x20110000, 0x20130000, 0x20138000, 0x40004000,
	};

	if (!snb_gfx_workaround_needed())
		return;

	printk(KERN_DEBUG "reserving inaccessible SNB gfx pages\n");
	for (unsigned long page : bad_pages)
		if (memblock_reserve(page, PAGE_SIZE))
			printk(KERN_WARNING "failed to reserve 0x%08lx\n", page);
}

static void __init early_reserve_memory(void)
{
	(void)memblock_reserve(__pa_symbol(_text), (unsigned long)__brk_base - (unsigned long)_text);
	/* The test image's heap lies past the brk area. */
	if ((unsigned long)_end > (unsigned long)__brk_limit)
		(void)memblock_reserve(__pa_symbol(__brk_limit), (unsigned long)_end - (unsigned long)__brk_limit);

	/* Firmware is known to use the first 64 KiB. */
	(void)memblock_reserve(0, 0x10000);

	early_reserve_initrd();
	memblock_x86_reserve_range_setup_data();
	reserve_bios_regions();
	trim_snb_memory();
}

/* Extra memory-map records and other data the loader chained to the zero page. */
static void __init parse_setup_data(void)
{
	u64 pa_data = boot_params.hdr.setup_data;

	while (pa_data) {
		struct setup_data *data;
		u32 data_len, data_type;
		u64 pa_next;

		data = (struct setup_data *)early_memremap(pa_data, sizeof(*data));
		if (!data)
			return;
		data_len = data->len + sizeof(struct setup_data);
		data_type = data->type;
		pa_next = data->next;
		early_memunmap(data, sizeof(*data));

		switch (data_type) {
		case SETUP_E820_EXT:
			e820__memory_setup_extended(pa_data, data_len);
			break;
		case SETUP_IMA:
			pr_warn("Passed IMA kexec data, but CONFIG_IMA not set. Ignoring.\n");
			break;
		default:
			break;
		}
		pa_data = pa_next;
	}
}

/* The image must be RAM in the map, whatever the firmware said. */
static void __init e820_add_kernel_range(void)
{
	u64 start = __pa_symbol(_text);
	u64 size = __pa_symbol(_end) - start;

	if (e820__mapped_all(start, start + size, E820_TYPE_RAM))
		return;

	pr_warn(".text .data .bss are not marked as E820_TYPE_RAM!\n");
	e820__range_remove(start, size, E820_TYPE_RAM, false);
	e820__range_add(start, size, E820_TYPE_RAM);
}

/*
 * The first page holds firmware data even where the map calls it RAM, and
 * the legacy hole from 640 KiB to 1 MiB is never RAM.
 */
static void __init trim_bios_range(void)
{
	e820__range_update(0, PAGE_SIZE, E820_TYPE_RAM, E820_TYPE_RESERVED);
	e820__range_remove(0xa0000, ISA_END_ADDRESS - 0xa0000, E820_TYPE_RAM, true);
	e820__update_table(e820_table);
}

static void __init reserve_brk(void)
{
	if (_brk_end > _brk_start)
		(void)memblock_reserve(__pa_symbol((void *)_brk_start), _brk_end - _brk_start);

	/* Nothing may extend the brk area from here on. */
	_brk_start = 0;
}

static void __init copy_loader_values(void)
{
	const struct setup_header *hdr = &boot_params.hdr;

	screen_info = boot_params.screen_info;
	memcpy(edid_info, boot_params.edid_info, sizeof(edid_info));
	saved_video_mode = hdr->vid_mode;
	bootloader_type = hdr->type_of_loader;
	if ((bootloader_type >> 4) == 0xe) {
		bootloader_type &= 0xf;
		bootloader_type |= (hdr->ext_loader_type + 0x10) << 4;
	}
	bootloader_version = bootloader_type & 0xf;
	bootloader_version |= hdr->ext_loader_ver << 4;
	rd_image_start = hdr->ram_size & 0x7ff;
}

void __init setup_arch(char **cmdline_p)
{
	printk(KERN_INFO "Command line: %s\n", boot_command_line);

	idt_setup_early_traps();

	copy_loader_values();

	/* The boot processor's identity comes before any other processor work. */
	early_cpu_init();
	early_ioremap_init();

	x86_init.oem.arch_setup();

	early_reserve_memory();

	iomem_resource.end = (1ULL << MAX_PHYSMEM_BITS) - 1;
	e820__memory_setup();
	parse_setup_data();

	code_resource.start = __pa_symbol(_text);
	code_resource.end = __pa_symbol(_etext) - 1;
	rodata_resource.start = __pa_symbol(__start_rodata);
	rodata_resource.end = __pa_symbol(__end_rodata) - 1;
	data_resource.start = __pa_symbol(_sdata);
	data_resource.end = __pa_symbol(_edata) - 1;
	bss_resource.start = __pa_symbol(__bss_start);
	bss_resource.end = __pa_symbol(__bss_stop) - 1;

	(void)strscpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;

	x86_configure_nx();
	parse_early_param();

	x86_report_nx();

	e820__reserve_setup_data();
	e820__finish_early_params();

	init_hypervisor_platform();
	tsc_early_init();

	x86_init.resources.probe_roms();

	(void)insert_resource(&iomem_resource, &code_resource);
	(void)insert_resource(&iomem_resource, &rodata_resource);
	(void)insert_resource(&iomem_resource, &data_resource);
	(void)insert_resource(&iomem_resource, &bss_resource);

	e820_add_kernel_range();
	trim_bios_range();

	max_pfn = e820__end_of_ram_pfn();
	max_possible_pfn = max_pfn;

	check_x2apic();

	if (max_pfn > (1UL << (32 - PAGE_SHIFT)))
		max_low_pfn = e820__end_of_low_ram_pfn();
	else
		max_low_pfn = max_pfn;

	/*
	 * Memory types: the MTRR set-up programs the PAT on the boot CPU; the
	 * fallback builds the translation tables when that did not happen.
	 */
	mtrr_bp_init();
	init_cache_modes();

	x86_init.mpparse.find_smp_config();

	early_alloc_pgt_buf();
	reserve_brk();
	cleanup_highmap();

	memblock_set_current_limit(ISA_END_ADDRESS);
	e820__memblock_setup();

	x86_platform.realmode_reserve();

	init_mem_mapping();

	idt_setup_early_pf();

	/* Early allocations may come from anywhere the direct map reaches. */
	memblock_set_current_limit(PFN_PHYS(max_pfn_mapped));

	setup_log_buf(1);

	reserve_initrd();

	acpi_boot_table_init();
	io_delay_init();
	early_acpi_boot_init();

	x86_init.paging.pagetable_init();

	acpi_boot_init();

	x86_init.mpparse.get_smp_config(0);

	init_apic_mappings();
	prefill_possible_map();
	io_apic_init_mappings();

	x86_init.hyper.guest_late_init();

	e820__reserve_resources();
	e820__register_nosave_regions(max_pfn);

	x86_init.resources.reserve_resources();

	e820__setup_pci_gap();

	x86_init.timers.wallclock_init();
}
