/*
 * Sorting and searching exception tables. Entries hold displacements from
 * their own fields, so moving an entry means adjusting them by the distance
 * moved; the data field is not an address and moves unchanged.
 */
#include <vatok/extable.h>
#include <vatok/module.h>
#include <vatok/sort.h>

static int cmp_ex_sort(const void *a, const void *b)
{
	const struct exception_table_entry *x = static_cast<const struct exception_table_entry *>(a);
	const struct exception_table_entry *y = static_cast<const struct exception_table_entry *>(b);

	/* Avoid overflow */
	if (ex_to_insn(x) > ex_to_insn(y))
		return 1;
	if (ex_to_insn(x) < ex_to_insn(y))
		return -1;
	return 0;
}

static void swap_ex(void *a, void *b, int size)
{
	struct exception_table_entry *x = static_cast<struct exception_table_entry *>(a);
	struct exception_table_entry *y = static_cast<struct exception_table_entry *>(b);
	struct exception_table_entry tmp;
	int delta = (char *)b - (char *)a;

	tmp = *x;
	x->insn = y->insn + delta;
	y->insn = tmp.insn - delta;
	x->fixup = y->fixup + delta;
	y->fixup = tmp.fixup - delta;
	x->data = y->data;
	y->data = tmp.data;
}

void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish)
{
	sort(start, finish - start, sizeof(*start), cmp_ex_sort, swap_ex);
}

const struct exception_table_entry *search_extable(const struct exception_table_entry *base, size_t num,
						   unsigned long value)
{
	size_t lo = 0, hi = num;

	while (lo < hi) {
		size_t mid = lo + (hi - lo) / 2;
		unsigned long insn = ex_to_insn(base + mid);

		if (value < insn)
			hi = mid;
		else if (value > insn)
			lo = mid + 1;
		else
			return base + mid;
	}
	return nullptr;
}

static bool within_module_init_text(unsigned long addr, const struct module *m)
{
	unsigned long start = (unsigned long)m->init_text;

	return addr - start < m->init_text_size;
}

void trim_init_extable(struct module *m)
{
	/* Trim the beginning */
	while (m->num_exentries && within_module_init_text(ex_to_insn(&m->extable[0]), m)) {
		m->extable++;
		m->num_exentries--;
	}
	/* Trim the end */
	while (m->num_exentries && within_module_init_text(ex_to_insn(&m->extable[m->num_exentries - 1]), m))
		m->num_exentries--;
}
