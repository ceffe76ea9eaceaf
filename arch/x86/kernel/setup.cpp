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
#include <asm/e820.h>
#include <asm/early_ioremap.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/x86_init.h>
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/ioport.h>
#include <vatok/kernel.h>
#include <vatok/memblock.h>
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

/*
 * The physical ranges of the image, shown in the I/O memory tree. They are
 * filled once the image's load address is known.
 */
extern "C" char _sdata[], _edata[];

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

/* The legacy devices' port ranges, claimed so that nothing else takes them. */
#define LEGACY_IO(_name, _start, _end) \
	{ .start = (_start), .end = (_end), .name = (_name), .flags = IORESOURCE_BUSY | IORESOURCE_IO }

static struct resource standard_io_resources[] = {
	LEGACY_IO("dma1", 0x00, 0x1f),
	LEGACY_IO("pic1", 0x20, 0x21),
	LEGACY_IO("timer0", 0x40, 0x43),
	LEGACY_IO("timer1", 0x50, 0x53),
	LEGACY_IO("keyboard", 0x60, 0x60),
	LEGACY_IO("keyboard", 0x64, 0x64),
	LEGACY_IO("dma page reg", 0x80, 0x8f),
	LEGACY_IO("pic2", 0xa0, 0xa1),
	LEGACY_IO("dma2", 0xc0, 0xdf),
	LEGACY_IO("fpu", 0xf0, 0xff),
};

void __init reserve_standard_io_resources(void)
{
	for (auto &res : standard_io_resources)
		request_resource(&ioport_resource, &res);
}

/* The address width assumed until the processor is identified. */
#define BOOT_PHYS_ADDR_BITS 46

/* The first 64 KiB are never handed out: firmware and loaders leave data there. */
#define LOW_RESERVE_SIZE (64 * 1024)
#define ISA_END_ADDRESS 0x100000
#define BIOS_BEGIN 0x000a0000
#define BIOS_END 0x00100000

static void __init early_reserve_initrd(void)
{
	const struct setup_header *hdr = &boot_params.hdr;
	u64 ramdisk_image = hdr->ramdisk_image | ((u64)boot_params.ext_ramdisk_image << 32);
	u64 ramdisk_size = hdr->ramdisk_size | ((u64)boot_params.ext_ramdisk_size << 32);

	if (!hdr->type_of_loader || !ramdisk_image || !ramdisk_size)
		return;
	memblock_reserve(ramdisk_image, ALIGN(ramdisk_image + ramdisk_size, PAGE_SIZE) - ramdisk_image);
}

/*
 * Reserve every set-up data node of the loader's list, and the data an
 * indirect node points at, before the early allocator can hand them out.
 */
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

		memblock_reserve(pa_data, sizeof(*data) + data->len);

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
				memblock_reserve(indirect->addr, indirect->len);
		}

		pa_data = pa_next;
		early_memunmap(data, len);
	}
}

static void __init early_reserve_memory(void)
{
	/* The image, from its first byte to the end of everything it occupies. */
	memblock_reserve(__pa_symbol(_text), (unsigned long)_end - (unsigned long)_text);
	memblock_reserve(0, LOW_RESERVE_SIZE);
	early_reserve_initrd();
	memblock_x86_reserve_range_setup_data();
}

static void __init parse_setup_data(void)
{
	struct setup_data *data;
	u64 pa_data, pa_next;

	pa_data = boot_params.hdr.setup_data;
	while (pa_data) {
		u32 data_len, data_type;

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

static void __init fill_kernel_resources(void)
{
	code_resource.start = __pa_symbol(_text);
	code_resource.end = __pa_symbol(_etext) - 1;
	rodata_resource.start = __pa_symbol(__start_rodata);
	rodata_resource.end = __pa_symbol(__end_rodata) - 1;
	data_resource.start = __pa_symbol(_sdata);
	data_resource.end = __pa_symbol(_edata) - 1;
	bss_resource.start = __pa_symbol(__bss_start);
	bss_resource.end = __pa_symbol(__bss_stop) - 1;
}

/*
 * The image must be RAM in the memory map, whatever the firmware said;
 * the first page and the legacy BIOS range are never RAM to the kernel.
 */
static void __init e820_add_kernel_range(void)
{
	u64 start = __pa_symbol(_text);
	u64 size = __pa_symbol(_end) - start;

	if (e820__mapped_all(start, start + size, E820_TYPE_RAM))
		return;

	pr_warn(".text .data .bss are not marked as E820_TYPE_RAM!\n");
	e820__range_remove(start, size, E820_TYPE_RAM, 0);
	e820__range_add(start, size, E820_TYPE_RAM);
}

static void __init trim_bios_range(void)
{
	e820__range_update(0, PAGE_SIZE, E820_TYPE_RAM, E820_TYPE_RESERVED);
	e820__range_remove(BIOS_BEGIN, BIOS_END - BIOS_BEGIN, E820_TYPE_RAM, 1);
	e820__update_table(e820_table);
}

/* The part of the brk area in use stays reserved; nothing more is handed out of it. */
static void __init reserve_brk(void)
{
	if (_brk_end > _brk_start)
		memblock_reserve(__pa_symbol((void *)_brk_start), _brk_end - _brk_start);
	_brk_start = 0;
}

void __init setup_arch(char **cmdline_p)
{
	printk(KERN_INFO "Command line: %s\n", boot_command_line);

	copy_loader_values();

	x86_init.oem.arch_setup();

	early_reserve_memory();

	iomem_resource.end = (1ULL << BOOT_PHYS_ADDR_BITS) - 1;
	e820__memory_setup();
	parse_setup_data();

	fill_kernel_resources();

	(void)strscpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;

	x86_configure_nx();
	parse_early_param();

	x86_report_nx();

	e820__reserve_setup_data();
	e820__finish_early_params();

	if (x86_init.resources.probe_roms)
		x86_init.resources.probe_roms();

	insert_resource(&iomem_resource, &code_resource);
	insert_resource(&iomem_resource, &rodata_resource);
	insert_resource(&iomem_resource, &data_resource);
	insert_resource(&iomem_resource, &bss_resource);

	e820_add_kernel_range();
	trim_bios_range();

	max_pfn = e820__end_of_ram_pfn();
	max_possible_pfn = max_pfn;

	if (max_pfn > (1UL << (32 - PAGE_SHIFT)))
		max_low_pfn = e820__end_of_low_ram_pfn();
	else
		max_low_pfn = max_pfn;

	x86_init.mpparse.find_smp_config();

	reserve_brk();

	/* Until the direct map is built, early allocations stay below 1 MiB. */
	memblock_set_current_limit(ISA_END_ADDRESS);
	e820__memblock_setup();

	if (x86_platform.realmode_reserve)
		x86_platform.realmode_reserve();

	/*
	 * The direct map is built on demand by the early page-fault handler,
	 * so all RAM is reachable through it: early allocations may use it.
	 */
	memblock_set_current_limit((phys_addr_t)max_pfn << PAGE_SHIFT);

	x86_init.mpparse.get_smp_config(0);

	x86_init.hyper.guest_late_init();

	e820__reserve_resources();
	e820__register_nosave_regions(max_pfn);

	if (x86_init.resources.reserve_resources)
		x86_init.resources.reserve_resources();

	e820__setup_pci_gap();

	x86_init.timers.wallclock_init();
}
