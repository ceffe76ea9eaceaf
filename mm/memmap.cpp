/*
 * The base of the memory map, the array of page descriptors indexed by
 * frame number. Address-space randomisation may move it at boot.
 */
#include <vatok/mm.h>

unsigned long vmemmap_base = 0xffffea0000000000UL;
