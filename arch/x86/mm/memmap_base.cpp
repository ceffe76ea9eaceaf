/*
 * The kernel's memory-map base: where the page descriptors of the virtual
 * memory map start. Its pages are backed section by section as memory is
 * found.
 */
#include <vatok/mm.h>

unsigned long vmemmap_base = __VMEMMAP_BASE_L4;
