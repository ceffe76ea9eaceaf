/*
 * The memory-map bases of the host build: 0, so a page descriptor is an
 * address never dereferenced and every host buffer has a page and back.
 * Tests that simulate physical memory point them at their own arrays.
 * Kept apart from the other boot-memory stand-ins so that code needing only
 * these does not pull those in.
 */
unsigned long vmemmap_base;
unsigned long vatok_host_direct_base;
/* The vmalloc range's base, as the kernel has it without randomisation. */
unsigned long vmalloc_base = 0xffffc90000000000UL;
