/*
 * The test loader's work in 32-bit protected mode: find the bzImage among
 * the multiboot modules, check it the way a 64-bit loader does, choose a
 * 2 MiB-aligned address for its protected-mode part (away from where any
 * other loader puts it; with "above-4g" on the module's command line,
 * above 4 GiB, as the image's XLF_CAN_BE_LOADED_ABOVE_4G allows), fill a
 * zero page and build page tables that map only what the boot protocol
 * promises the 64-bit entry: the protected-mode part with its init_size,
 * the zero page and the command line (here: the loader's own first 16 MiB).
 * head.S copies the part into place once in long mode.
 *
 * With "stale-zero-page" on the module's command line the loader behaves
 * like one that reuses an old zero page without clearing it: every byte it
 * does not set is left as junk, and it copies the bytes before the setup
 * header (the sentinel) along with the header. The kernel must recognise
 * that by the sentinel and drop the junk extension words.
 *
 * Failures are reported on the first serial port and stop the machine.
 */
#include <asm/bootparam.h>

typedef unsigned int u32;
typedef unsigned long long u64;
typedef unsigned char u8;

static_assert(sizeof(void *) == 4, "the test loader runs in 32-bit mode");

namespace {

constexpr u32 PMD_SIZE = 0x200000;
/* Where the protected-mode part goes: no other loader in the tests uses these. */
constexpr u64 LOAD_ADDR = 0x5200000;
constexpr u64 LOAD_ADDR_HIGH = 0x140200000;
constexpr u64 GIB = 1ull << 30;
constexpr u32 LOADER_SPAN = 0x1000000;	/* the loader, its data and the modules */
constexpr u64 PTE_TABLE = 0x63;
constexpr u64 PTE_LARGE = 0xe3;
constexpr u8 STALE = 0x5a;

struct multiboot_info {
	u32 flags, mem_lower, mem_upper, boot_device, cmdline, mods_count, mods_addr;
	u32 syms[4];
	u32 mmap_length, mmap_addr;
};

struct multiboot_module {
	u32 start, end, string, reserved;
};

struct multiboot_mmap {
	u32 size;	/* of the rest of the record */
	u64 addr, len;
	u32 type;
} __attribute__((packed));

constexpr u32 MB_INFO_CMDLINE = 1 << 2;
constexpr u32 MB_INFO_MODS = 1 << 3;
constexpr u32 MB_INFO_MMAP = 1 << 6;

inline void outb(u8 v, unsigned short port)
{
	asm volatile("outb %0, %1" : : "a"(v), "Nd"(port));
}

inline u8 inb(unsigned short port)
{
	u8 v;
	asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
	return v;
}

void putc(char c)
{
	for (int i = 0; i < 65535 && !(inb(0x3fd) & 0x20); i++)
		asm volatile("pause");
	outb((u8)c, 0x3f8);
}

void puts(const char *s)
{
	for (; *s; s++) {
		if (*s == '\n')
			putc('\r');
		putc(*s);
	}
}

void puthex(u64 v)
{
	puts("0x");
	for (int shift = 60; shift >= 0; shift -= 4)
		putc("0123456789abcdef"[(v >> shift) & 0xf]);
}

u32 fail(const char *why)
{
	puts("loader64: ");
	puts(why);
	puts("\n");
	return 0;
}

void copy(void *dst, const void *src, u32 n)
{
	u8 *d = (u8 *)dst;
	const u8 *s = (const u8 *)src;

	if (d > s && d < s + n)
		while (n--)
			d[n] = s[n];
	else
		for (u32 i = 0; i < n; i++)
			d[i] = s[i];
}

void fill(void *dst, u8 v, u32 n)
{
	for (u32 i = 0; i < n; i++)
		((volatile u8 *)dst)[i] = v;
}

bool has_word(const char *s, const char *word)
{
	for (; *s; s++) {
		u32 i = 0;
		while (word[i] && s[i] == word[i])
			i++;
		if (!word[i] && (s[i] == '\0' || s[i] == ' '))
			return true;
	}
	return false;
}

template <class T> T load(const u8 *image, u32 offset)
{
	T v;
	copy(&v, image + offset, sizeof(v));
	return v;
}

} // namespace

extern "C" {
/* What head.S needs in long mode. */
struct {
	u64 dst, src, len;	/* the copy of the protected-mode part */
	u64 entry;		/* its 64-bit entry */
	u64 zero_page;
} handoff;

alignas(4096) u64 pml4[512];
alignas(4096) u64 pdpt[512];
alignas(4096) u64 pd[2][512];	/* the first GiB, and the kernel's when elsewhere */
alignas(4096) struct boot_params zero_page;
char command_line[2048];

/* clang may turn the loops above into calls to these. */
void *memcpy(void *dst, const void *src, u32 n)
{
	for (u32 i = 0; i < n; i++)
		((volatile u8 *)dst)[i] = ((const u8 *)src)[i];
	return dst;
}

void *memset(void *dst, int v, u32 n)
{
	fill(dst, (u8)v, n);
	return dst;
}

/*
 * Map [start, end) with 2 MiB pages, through middle table @table; the
 * range must lie in one GiB below 512 GiB.
 */
static bool map(u64 start, u64 end, unsigned int table)
{
	const u64 gib = start / GIB;

	if (end == start || (end - 1) / GIB != gib || gib >= 512)
		return false;
	if (pdpt[gib] && pdpt[gib] != ((u32)pd[table] | PTE_TABLE))
		return false;
	pdpt[gib] = (u32)pd[table] | PTE_TABLE;
	for (u64 a = start & ~(u64)(PMD_SIZE - 1); a < end; a += PMD_SIZE)
		pd[table][(a % GIB) / PMD_SIZE] = a | PTE_LARGE;
	return true;
}

u32 prepare_kernel(const struct multiboot_info *mbi)
{
	if (!(mbi->flags & MB_INFO_MODS) || mbi->mods_count < 1)
		return fail("no module: pass the bzImage with -initrd");
	if (!(mbi->flags & MB_INFO_MMAP))
		return fail("no memory map from the boot loader");

	const struct multiboot_module *mod = (const struct multiboot_module *)mbi->mods_addr;
	const u8 *image = (const u8 *)mod->start;
	const u32 size = mod->end - mod->start;
	const bool stale = mod->string && has_word((const char *)mod->string, "stale-zero-page");
	const bool high = mod->string && has_word((const char *)mod->string, "above-4g");
	const u64 load_addr = high ? LOAD_ADDR_HIGH : LOAD_ADDR;

	/* The 64-bit loader's probe. */
	if (size < 1024 || load<u32>(image, 0x202) != 0x53726448)
		return fail("not a bzImage");
	if (load<unsigned short>(image, 0x206) < 0x020c)
		return fail("boot protocol older than 2.12");
	if (!(load<unsigned short>(image, 0x236) & XLF_KERNEL_64))
		return fail("no 64-bit entry (XLF_KERNEL_64 clear)");
	if (mod->end > LOADER_SPAN)
		return fail("the module ends above 16 MiB");

	const u32 setup_size = ((image[0x1f1] ? image[0x1f1] : 4) + 1) * 512;
	const u32 header_end = 0x202 + image[0x201];
	const u32 init_size = load<u32>(image, 0x260);
	if (size <= setup_size || header_end > 0x290)
		return fail("truncated image or bad header length");
	const u32 pm_size = size - setup_size;
	if (init_size < pm_size)
		return fail("init_size smaller than the protected-mode part");

	/* The whole init_size must be RAM. */
	bool ram = false;
	for (u32 p = mbi->mmap_addr; p < mbi->mmap_addr + mbi->mmap_length;) {
		const struct multiboot_mmap *e = (const struct multiboot_mmap *)p;
		if (e->type == 1 && e->addr <= load_addr && e->addr + e->len >= load_addr + init_size)
			ram = true;
		p += e->size + 4;
	}
	if (!ram)
		return fail("no RAM for the kernel at its load address: give the machine more memory");

	/* The zero page: cleared, or left as junk like memory nobody cleared. */
	if (stale) {
		fill(&zero_page, STALE, sizeof(zero_page));
		copy((u8 *)&zero_page + 0x1ef, image + 0x1ef, header_end - 0x1ef);
	} else {
		fill(&zero_page, 0, sizeof(zero_page));
		copy(&zero_page.hdr, image + 0x1f1, header_end - 0x1f1);
	}
	zero_page.hdr.type_of_loader = 0xff;
	zero_page.hdr.code32_start = (u32)load_addr;	/* the low half, as kexec does */
	zero_page.hdr.ramdisk_image = 0;
	zero_page.hdr.ramdisk_size = 0;

	/* The kernel's command line: ours, without our own file name. */
	command_line[0] = '\0';
	if (mbi->flags & MB_INFO_CMDLINE) {
		const char *s = (const char *)mbi->cmdline;
		while (*s && *s != ' ')
			s++;
		while (*s == ' ')
			s++;
		u32 n = 0;
		while (s[n] && n < sizeof(command_line) - 1)
			n++;
		copy(command_line, s, n);
		command_line[n] = '\0';
	}
	zero_page.hdr.cmd_line_ptr = (u32)command_line;

	u32 entries = 0;
	for (u32 p = mbi->mmap_addr; p < mbi->mmap_addr + mbi->mmap_length && entries < E820_MAX_ENTRIES_ZEROPAGE;) {
		const struct multiboot_mmap *e = (const struct multiboot_mmap *)p;
		zero_page.e820_table[entries].addr = e->addr;
		zero_page.e820_table[entries].size = e->len;
		zero_page.e820_table[entries].type = e->type;
		entries++;
		p += e->size + 4;
	}
	zero_page.e820_entries = (u8)entries;

	/* Only the loader's first 16 MiB and the kernel's init_size are mapped. */
	fill(pml4, 0, sizeof(pml4));
	fill(pdpt, 0, sizeof(pdpt));
	fill(pd, 0, sizeof(pd));
	pml4[0] = (u32)pdpt | PTE_TABLE;
	if (!map(0, LOADER_SPAN, 0) || !map(load_addr, load_addr + init_size, load_addr < GIB ? 0 : 1))
		return fail("the kernel's init_size crosses a GiB boundary");

	handoff.dst = load_addr;
	handoff.src = (u32)(image + setup_size);
	handoff.len = pm_size;
	handoff.entry = load_addr + 0x200;
	handoff.zero_page = (u32)&zero_page;
	puts("loader64: entering the 64-bit entry at ");
	puthex(handoff.entry);
	puts(stale ? " with a stale zero page\n" : "\n");
	return 1;
}
}
