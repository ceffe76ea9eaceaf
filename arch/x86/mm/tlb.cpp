/* TLB state of the boot processor. */
#include <asm/tlbflush.h>

unsigned long cpu_tlbstate_cr4;
