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
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/sections.h>
#include <asm/hypervisor.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/x86_init.h>
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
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

void __init setup_arch(char **cmdline_p)
{
	printk(KERN_INFO "Command line: %s\n", boot_command_line);

	copy_loader_values();

	/* The boot processor's identity comes before any other processor work. */
	early_cpu_init();

	x86_init.oem.arch_setup();

	(void)strscpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;

	x86_configure_nx();
	parse_early_param();

	x86_report_nx();

	init_hypervisor_platform();

	x86_init.timers.wallclock_init();
}
