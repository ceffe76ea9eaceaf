/*
 * Host stand-ins for the architecture's memory-map mapper: host tests have
 * no kernel page tables, so populating a range only records the request
 * (and fails when a test asks it to); descriptors stay addresses relative
 * to the test's own memory-map base.
 */
#include <vatok/mm.h>

#include <vatok_host/shim.h>

namespace {
long populate_failures_after = -1;
unsigned long populate_calls;
constexpr unsigned long kLogged = 64;
vatok_host::memmap_request populate_log[kLogged];
} // namespace

namespace vatok_host {

void fail_vmemmap_populate_after(long n)
{
	populate_failures_after = n;
	populate_calls = 0;
}

unsigned long vmemmap_populate_calls()
{
	return populate_calls;
}

memmap_request vmemmap_populate_request(unsigned long i)
{
	return i < kLogged ? populate_log[i] : memmap_request{};
}

} // namespace vatok_host

struct page *__populate_section_memmap(unsigned long pfn, unsigned long nr_pages, int nid,
				       struct vmem_altmap *altmap, struct dev_pagemap *pgmap)
{
	bool fail = populate_failures_after >= 0 && (long)populate_calls >= populate_failures_after;

	if (populate_calls < kLogged)
		populate_log[populate_calls] = { pfn, nr_pages, nid };
	populate_calls++;
	return fail ? nullptr : pfn_to_page(pfn);
}

void vmemmap_populate_print_last(void)
{
}
