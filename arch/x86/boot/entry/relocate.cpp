/*
 * The common long-mode step of both entry points: identity-map everything
 * the kernel touches before it has its own tables (the first 4 GiB, this
 * boot code with the kernel image behind it, the run address, the zero page
 * and the command line), switch to those tables, move the kernel image to
 * its run address and hand that address back to the entry code.
 *
 * Runs with interrupts off on this part's own stack, at whatever address
 * the loader chose: compiled position-independent, and nothing here holds
 * an absolute address.
 */
#include <asm/bootparam.h>

#include "boot.h"
#include "ident_map.h"

#pragma GCC visibility push(hidden)

namespace {

using boot::u64;
using boot::uptr;

struct boot_info_record {
	unsigned int magic;
	unsigned int payload_offset;	/* the kernel image, from startup_32 */
	unsigned int payload_size;	/* its bytes in the file */
	unsigned int payload_memsz;	/* its memory, .bss included */
	unsigned int kernel_info;
};
static_assert(sizeof(boot_info_record) == BOOT_INFO_SIZE, "boot_info layout");
static_assert(__builtin_offsetof(boot_info_record, payload_offset) == BOOT_INFO_payload_offset);
static_assert(__builtin_offsetof(boot_info_record, payload_size) == BOOT_INFO_payload_size);
static_assert(__builtin_offsetof(boot_info_record, payload_memsz) == BOOT_INFO_payload_memsz);
static_assert(__builtin_offsetof(boot_info_record, kernel_info) == BOOT_INFO_kernel_info);

constexpr u64 FOUR_GIB = 1ull << 32;
/* The kernel copies at most this much of the command line. */
constexpr u64 COMMAND_LINE_SIZE = 2048;

[[noreturn]] void boot_hang()
{
	for (;;)
		asm volatile("cli; hlt");
}

constexpr u64 X86_CR4_PGE = 1ull << 7;

/*
 * Switch to our tables. A 64-bit loader may have left global pages
 * enabled, and a global translation survives a CR3 load: turning global
 * pages off drops every cached translation of the loader's tables first.
 */
void switch_page_tables(u64 top)
{
	u64 cr4;
	asm volatile("mov %%cr4, %0" : "=r"(cr4));
	if (cr4 & X86_CR4_PGE)
		asm volatile("mov %0, %%cr4" : : "r"(cr4 & ~X86_CR4_PGE) : "memory");
	asm volatile("mov %0, %%cr3" : : "r"(top) : "memory");
}

/* memmove: backwards when the destination overlaps the source from above. */
void move_bytes(u64 dst, u64 src, u64 len)
{
	if (dst == src || len == 0)
		return;
	if (dst < src || dst >= src + len) {
		asm volatile("rep movsb"
			     : "+D"(dst), "+S"(src), "+c"(len)
			     : : "memory");
	} else {
		dst += len - 1;
		src += len - 1;
		asm volatile("std; rep movsb; cld"
			     : "+D"(dst), "+S"(src), "+c"(len)
			     : : "memory");
	}
}

} // namespace

extern "C" {
extern const boot_info_record boot_info;
extern char startup_32[];
extern u64 boot_pgt[BOOT_PGT_PAGES][boot::IDENT_PTRS_PER_TABLE];

/*
 * bp: the zero page; pgt_used: pool pages startup_32 has already filled
 * with the 0..4 GiB map (0 when entered in long mode by a loader, whose
 * tables still map this code, its stack and the zero page). Returns the
 * kernel's run address; stops the machine when the needed mappings do not
 * fit the pool or exceed the kernel's physical-address limit.
 */
u64 boot_relocate(struct boot_params *bp, unsigned int pgt_used)
{
	const u64 load_addr = reinterpret_cast<uptr>(startup_32);
	const u64 src = load_addr + boot_info.payload_offset;
	const u64 size = boot_info.payload_size;
	const u64 dest = boot::choose_destination(load_addr, boot_info.payload_offset);
	const u64 span = boot::align_up(boot_info.payload_memsz, boot::IDENT_PMD_SIZE);
	const u64 zero_page = reinterpret_cast<uptr>(bp);
	/*
	 * A set sentinel means the loader copied the image's first sector
	 * into the zero page without clearing it: the extension words are
	 * then leftovers, not addresses (the kernel drops them the same way).
	 */
	const u64 ext_cmdline = bp->sentinel ? 0 : bp->ext_cmd_line_ptr;
	const u64 cmdline = bp->hdr.cmd_line_ptr | ext_cmdline << 32;

	if (load_addr % 4096)	/* the page-table pool would be misaligned */
		boot_hang();

	boot::pgt_pool pool = { boot_pgt, BOOT_PGT_PAGES, pgt_used };
	if (pgt_used == 0) {
		for (u64 &e : boot_pgt[0])
			e = 0;
		pool.used = 1;
		if (!boot::ident_map(pool, 0, FOUR_GIB))
			boot_hang();
	}

	if (dest + span > boot::PHYS_LIMIT ||
	    !boot::ident_map(pool, load_addr, src + size) ||
	    !boot::ident_map(pool, dest, dest + span) ||
	    !boot::ident_map(pool, zero_page, zero_page + BP_SIZE) ||
	    (cmdline && !boot::ident_map(pool, cmdline, cmdline + COMMAND_LINE_SIZE)))
		boot_hang();

	switch_page_tables(reinterpret_cast<uptr>(boot_pgt));
	move_bytes(dest, src, size);
	return dest;
}
}

#pragma GCC visibility pop
