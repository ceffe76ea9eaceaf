/*
 * Host stand-ins for the stack-trace services: an interrupt entry "section" that a test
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

namespace vatok_host {

void set_irq_entry_range(unsigned long start, unsigned long end)
{
	irq_start = start;
	irq_end = end;
}

} // namespace vatok_host
