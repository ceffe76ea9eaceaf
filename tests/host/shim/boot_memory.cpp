/*
 * Host stand-ins for what the boot memory code calls: the direct map's
 * offset (tests point it at an arena of their own, so that a physical
 * address p is the arena byte p - base), the early mappings through it,
 * the zero page, and panic, which throws its message so that a test can
 * expect it.
 */
#include <asm/early_ioremap.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/sprintf.h>

#include <vatok_host/boot.h>

unsigned long page_offset_base;
/* The kernel image does not exist on the host: image addresses are never translated. */
unsigned long phys_base;
struct boot_params boot_params;

void *early_memremap(resource_size_t phys_addr, unsigned long size)
{
	return __va(phys_addr);
}

void early_memunmap(void *addr, unsigned long size)
{
}

void panic(const char *fmt, ...)
{
	char buf[1024];
	va_list args;

	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	throw vatok_host::kernel_panic(buf);
}


/* The platform's default page-table set-up; host tests build zones themselves. */
void paging_init(void)
{
}
