/* Saved call stacks as text: one symbolised address per line. */
#include <vatok/bug.h>
#include <vatok/printk.h>
#include <vatok/sprintf.h>
#include <vatok/stacktrace.h>

void stack_trace_print(const unsigned long *entries, unsigned int nr_entries, int spaces)
{
	if (WARN_ON(!entries))
		return;
	for (unsigned int i = 0; i < nr_entries; i++)
		printk("%*c%pS\n", 1 + spaces, ' ', (void *)entries[i]);
}

/*
 * The sum of the full lengths of the lines formatted, the one that did not
 * fit included; formatting stops after that line.
 */
int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries, int spaces)
{
	int generated, total = 0;

	if (WARN_ON(!entries))
		return 0;

	for (unsigned int i = 0; i < nr_entries && size; i++) {
		generated = snprintf(buf, size, "%*c%pS\n", 1 + spaces, ' ', (void *)entries[i]);
		total += generated;
		if ((size_t)generated >= size) {
			buf += size;
			size = 0;
		} else {
			buf += generated;
			size -= (size_t)generated;
		}
	}
	return total;
}
