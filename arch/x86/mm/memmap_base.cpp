/*
 * The kernel's memory-map base: where the page descriptors of the virtual
 * memory map start. Set when the memory map is built.
 */
#include <vatok/mm.h>

unsigned long vmemmap_base;
