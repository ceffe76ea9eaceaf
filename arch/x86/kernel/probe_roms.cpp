/*
 * The legacy BIOS area between 640 KiB and 1 MiB: keeping the boot memory
 * allocator out of the BIOS data areas, and finding the video BIOS, the
 * option ROMs of adapters and the system BIOS so that they appear in the
 * memory resource tree. Both run once during start-up, on the boot
 * processor.
 */
#include <asm/page_types.h>
#include <asm/probe_roms.h>
#include <asm/x86_init.h>
#include <vatok/init.h>
#include <vatok/ioport.h>
#include <vatok/kernel.h>
#include <vatok/memblock.h>

/* Where the BIOS data area keeps the base memory size (KiB) and the EBDA segment. */
#define BIOS_RAM_SIZE_KB_PTR 0x413
#define BIOS_EBDA_SEGMENT 0x40e
#define BIOS_START_MIN 0x20000U
#define BIOS_START_MAX 0x9f000U
#define ISA_END_ADDRESS 0x100000U

#define ROM_FLAGS (IORESOURCE_BUSY | IORESOURCE_READONLY | IORESOURCE_MEM)

static struct resource system_rom_resource = {
	.start = 0xf0000,
	.end = 0xfffff,
	.name = "System ROM",
	.flags = ROM_FLAGS,
};

static struct resource extension_rom_resource = {
	.start = 0xe0000,
	.end = 0xeffff,
	.name = "Extension ROM",
	.flags = ROM_FLAGS,
};

static struct resource adapter_rom_resources[] = {
	{ .start = 0xc8000, .end = 0, .name = "Adapter ROM", .flags = ROM_FLAGS },
	{ .start = 0, .end = 0, .name = "Adapter ROM", .flags = ROM_FLAGS },
	{ .start = 0, .end = 0, .name = "Adapter ROM", .flags = ROM_FLAGS },
	{ .start = 0, .end = 0, .name = "Adapter ROM", .flags = ROM_FLAGS },
	{ .start = 0, .end = 0, .name = "Adapter ROM", .flags = ROM_FLAGS },
	{ .start = 0, .end = 0, .name = "Adapter ROM", .flags = ROM_FLAGS },
};

static struct resource video_rom_resource = {
	.start = 0xc0000,
	.end = 0xc7fff,
	.name = "Video ROM",
	.flags = ROM_FLAGS,
};

/*
 * Low memory is read through the direct map. The start-up page-fault
 * handler maps any physical address there on demand, and the ISA range
 * reads as some value even where nothing answers, so a read cannot fail
 * here; the fault-tolerant copy takes this place once it exists.
 */
static bool read_low_byte(unsigned long phys, u8 *val)
{
	*val = *(volatile const u8 *)__va(phys);
	return true;
}

static bool read_low_word(unsigned long phys, u16 *val)
{
	u8 lo, hi;

	if (!read_low_byte(phys, &lo) || !read_low_byte(phys + 1, &hi))
		return false;
	*val = (u16)(lo | hi << 8);
	return true;
}

/*
 * Keep the allocator out of the EBDA and everything above it up to 1 MiB.
 * The base memory size and the EBDA segment come from the firmware; values
 * that cannot be right fall back to 0x9f000.
 */
void __init reserve_bios_regions(void)
{
	unsigned int bios_start, ebda_start;
	u16 word;

	if (!x86_platform.legacy.reserve_bios_regions)
		return;

	(void)read_low_word(BIOS_RAM_SIZE_KB_PTR, &word);
	bios_start = (unsigned int)word << 10;
	if (bios_start < BIOS_START_MIN || bios_start > BIOS_START_MAX)
		bios_start = BIOS_START_MAX;

	(void)read_low_word(BIOS_EBDA_SEGMENT, &word);
	ebda_start = (unsigned int)word << 4;
	if (ebda_start >= BIOS_START_MIN && ebda_start < bios_start)
		bios_start = ebda_start;

	(void)memblock_reserve(bios_start, ISA_END_ADDRESS - bios_start);
}

static bool romsignature(unsigned long rom)
{
	u16 sig;

	return read_low_word(rom, &sig) && sig == 0xaa55;
}

/* The bytes of a valid image add up to 0 modulo 256; a failed read fails the check. */
static bool romchecksum(unsigned long rom, unsigned long length)
{
	unsigned char sum = 0;
	unsigned long n;
	u8 c;

	for (n = 0; n < length && read_low_byte(rom + n, &c); n++)
		sum += c;
	return n == length && sum == 0;
}

void __init probe_roms(void)
{
	unsigned long start, length, upper;
	u8 c;
	int i;

	/* Video ROM: the first signature on a 2 KiB boundary below the adapter area. */
	for (start = video_rom_resource.start; start < adapter_rom_resources[0].start; start += 2048) {
		if (!romsignature(start))
			continue;

		video_rom_resource.start = start;

		if (!read_low_byte(start + 2, &c))
			continue;

		/* 0 < length <= 0x7f * 512, historically */
		length = c * 512;

		/* If the checksum is wrong, the default end still holds. */
		if (length && romchecksum(start, length))
			video_rom_resource.end = start + length - 1;

		(void)request_resource(&iomem_resource, &video_rom_resource);
		break;
	}

	start = round_up(video_rom_resource.end + 1, 2048UL);
	if (start < adapter_rom_resources[0].start)
		start = adapter_rom_resources[0].start;

	/* System ROM. */
	(void)request_resource(&iomem_resource, &system_rom_resource);
	upper = system_rom_resource.start;

	/* Extension ROM: the whole 64 KiB counts, whatever its length byte says. */
	if (romsignature(extension_rom_resource.start)) {
		length = resource_size(&extension_rom_resource);
		if (romchecksum(extension_rom_resource.start, length)) {
			(void)request_resource(&iomem_resource, &extension_rom_resource);
			upper = extension_rom_resource.start;
		}
	}

	/* Adapter ROMs, on 2 KiB boundaries up to the next ROM found above. */
	for (i = 0; i < (int)ARRAY_SIZE(adapter_rom_resources) && start < upper; start += 2048) {
		if (!romsignature(start))
			continue;

		if (!read_low_byte(start + 2, &c))
			continue;

		/* 0 < length <= 0x7f * 512, historically */
		length = c * 512;

		/* But accept any length that fits if the checksum is right. */
		if (!length || start + length > upper || !romchecksum(start, length))
			continue;

		adapter_rom_resources[i].start = start;
		adapter_rom_resources[i].end = start + length - 1;
		(void)request_resource(&iomem_resource, &adapter_rom_resources[i]);

		start = adapter_rom_resources[i++].end & ~2047UL;
	}
}
