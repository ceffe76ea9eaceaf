/* Trap helpers shared by the early and the final exception handlers. */
#include <asm/page_types.h>
#include <vatok/bug.h>
#include <vatok/uaccess.h>

/* A kernel address holding ud2 (0x0f 0x0b): a warning or assertion site. */
int is_valid_bugaddr(unsigned long addr)
{
	if (addr < TASK_SIZE_MAX)
		return 0;
	return *(const unsigned short *)addr == 0x0b0f;
}
