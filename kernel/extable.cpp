/*
 * Kernel text queries and the image's exception table. The table is
 * sorted once at start-up (the build does not guarantee order) and
 * searched by binary search; loadable modules will add their own tables.
 */
#include <asm/extable.h>
#include <vatok/kallsyms.h>
#include <vatok/kernel.h>

extern "C" {
extern struct exception_table_entry __start___ex_table[], __stop___ex_table[];
extern char _stext[], _etext[];
extern char __entry_text_start[], __entry_text_end[];
}

static bool main_extable_sorted;

/* Start-up: sorts the image's table unless it is already in order. */
void sort_main_extable(void)
{
	struct exception_table_entry *e;

	if (main_extable_sorted)
		return;
	for (e = __start___ex_table; e + 1 < __stop___ex_table; e++)
		if (ex_to_insn(e) > ex_to_insn(e + 1))
			break;
	if (e + 1 < __stop___ex_table)
		sort_extable(__start___ex_table, __stop___ex_table);
	main_extable_sorted = true;
}

const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	size_t num = __stop___ex_table - __start___ex_table;

	if (!main_extable_sorted) {
		/* Before the sort (early start-up), a linear scan. */
		for (size_t i = 0; i < num; i++)
			if (ex_to_insn(&__start___ex_table[i]) == addr)
				return &__start___ex_table[i];
		return nullptr;
	}
	return search_extable(__start___ex_table, num, addr);
}

/* The image's own text, entry stubs included. */
int core_kernel_text(unsigned long addr)
{
	return addr >= (unsigned long)_stext && addr < (unsigned long)_etext;
}

/* No modules are loaded yet: kernel text is the image's text. */
int kernel_text_address(unsigned long addr)
{
	return core_kernel_text(addr);
}
