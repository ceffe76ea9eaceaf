/*
 * Low memory for the real-mode trampoline. It must be found before the
 * allocators hand low memory to anyone else, so architecture set-up asks
 * for it right after loading the boot memory allocator; the whole first
 * MiB is then kept away from every other user, since firmware is known to
 * scribble on it.
 *
 * The blob itself (the 16-bit start-up code of secondary processors) comes
 * with processor bring-up. Until an image carries it, its length is 0 and
 * nothing is reserved here, and nothing copies or relocates it either.
 */
#include <asm/page_types.h>
#include <asm/realmode.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/memblock.h>
#include <vatok/printk.h>

struct real_mode_header *real_mode_header;

/* Weak: an image without the blob links, and the blob is empty. */
extern "C" {
__weak extern const unsigned char real_mode_blob[];
__weak extern const unsigned char real_mode_blob_end[];
}

size_t real_mode_size_needed(void)
{
	if (real_mode_header)
		return 0;
	return ALIGN((size_t)(real_mode_blob_end - real_mode_blob), PAGE_SIZE);
}

void set_real_mode_mem(phys_addr_t mem)
{
	real_mode_header = (struct real_mode_header *)__va(mem);
}

void __init reserve_real_mode(void)
{
	phys_addr_t mem;
	size_t size = real_mode_size_needed();

	if (!size)
		return;

	mem = memblock_phys_alloc_range(size, PAGE_SIZE, 0, 1 << 20);
	if (!mem)
		pr_info("No sub-1M memory is available for the trampoline\n");
	else
		set_real_mode_mem(mem);

	/*
	 * Whatever the trampoline got, nothing else below 1 MiB is used:
	 * firmware on many machines corrupts it.
	 */
	(void)memblock_reserve(0, 1 << 20);
}
