/*
 * The image's symbol table: the text symbols of the image, sorted by
 * address, linked in by the build's second link (scripts/kallsyms.py).
 * A symbol ends where the next one starts; text after the last symbol
 * ends at _etext. Loaded modules will add their own tables.
 */
#include <vatok/kallsyms.h>
#include <vatok/kernel.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

extern "C" {
extern const unsigned long kallsyms_num_syms;
extern const unsigned int kallsyms_offsets[];
extern const unsigned int kallsyms_names[];
extern const char kallsyms_strtab[];
extern char _text[], _stext[], _etext[];
}

static unsigned long sym_address(unsigned long idx)
{
	return (unsigned long)_text + kallsyms_offsets[idx];
}

static const char *sym_name(unsigned long idx)
{
	return kallsyms_strtab + kallsyms_names[idx];
}

/* Index of the last symbol at or below addr, or -1. */
static long get_symbol_pos(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	unsigned long low = 0, high = kallsyms_num_syms, start, end;

	if (!high || addr < (unsigned long)_stext || addr >= (unsigned long)_etext || addr < sym_address(0))
		return -1;

	while (high - low > 1) {
		unsigned long mid = low + (high - low) / 2;

		if (sym_address(mid) <= addr)
			low = mid;
		else
			high = mid;
	}
	start = sym_address(low);
	end = low + 1 < kallsyms_num_syms ? sym_address(low + 1) : (unsigned long)_etext;
	if (symbolsize)
		*symbolsize = end - start;
	if (offset)
		*offset = addr - start;
	return (long)low;
}

bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset)
{
	return get_symbol_pos(addr, symbolsize, offset) >= 0;
}

unsigned long kallsyms_lookup_name(const char *name)
{
	if (!*name)
		return 0;
	for (unsigned long i = 0; i < kallsyms_num_syms; i++)
		if (!strcmp(sym_name(i), name))
			return sym_address(i);
	return 0;
}

/*
 * symbol+offset/size, or "0x" and the address when no symbol holds it.
 * A return address is looked up one byte back (a call at a function's end
 * returns past it) and its offset shown from the real address.
 */
static int __sprint_symbol(char *buffer, unsigned long address, int symbol_offset, int add_offset)
{
	unsigned long size, offset;
	long pos;

	address += symbol_offset;
	pos = get_symbol_pos(address, &size, &offset);
	if (pos < 0)
		return sprintf(buffer, "0x%lx", address - symbol_offset);

	if (add_offset)
		return sprintf(buffer, "%s+%#lx/%#lx", sym_name(pos), offset - symbol_offset, size);
	return sprintf(buffer, "%s", sym_name(pos));
}

int sprint_symbol(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, 1);
}

/* Build IDs are not recorded in this configuration. */
int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, 1);
}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, 0, 0);
}

int sprint_backtrace(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, -1, 1);
}

int sprint_backtrace_build_id(char *buffer, unsigned long address)
{
	return __sprint_symbol(buffer, address, -1, 1);
}
