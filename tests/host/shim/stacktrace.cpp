/*
 * Host stand-ins for the stack-trace services: printing through the
 * kernel's own formatter, and an interrupt entry "section" that a test
 * places where it likes.
 */
#include <vatok/printk.h>
#include <vatok/sprintf.h>
#include <vatok/stacktrace.h>
#include <vatok_host/stacktrace.h>

namespace {
std::atomic<unsigned long> irq_start, irq_end;
} // namespace

unsigned int filter_irq_stacks(unsigned long *entries, unsigned int nr_entries)
{
	for (unsigned int i = 0; i < nr_entries; i++) {
		if (entries[i] >= irq_start && entries[i] < irq_end)
			return i + 1;
	}
	return nr_entries;
}

void stack_trace_print(const unsigned long *entries, unsigned int nr_entries, int spaces)
{
	for (unsigned int i = 0; i < nr_entries; i++)
		printk("%*c%pS\n", 1 + spaces, ' ', (void *)entries[i]);
}

int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries, int spaces)
{
	int generated, total = 0;

	for (unsigned int i = 0; i < nr_entries && size; i++) {
		generated = snprintf(buf, size, "%*c%pS\n", 1 + spaces, ' ', (void *)entries[i]);
		total += generated;
		if ((size_t)generated >= size) {
			buf += size;
			size = 0;
		} else {
			buf += generated;
			size -= generated;
		}
	}
	return total;
}

namespace vatok_host {

void set_irq_entry_range(unsigned long start, unsigned long end)
{
	irq_start = start;
	irq_end = end;
}

} // namespace vatok_host
