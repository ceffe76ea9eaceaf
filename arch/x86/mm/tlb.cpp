/* TLB state of the boot processor. */
#include <asm/tlbflush.h>
#include <vatok/compiler.h>

/* Read from the register before the .bss is cleared: kept in .data. */
unsigned long cpu_tlbstate_cr4 __section(".data");
