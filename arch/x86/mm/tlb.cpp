/* TLB state of the boot processor. */
#include <asm/tlbflush.h>
#include <vatok/compiler.h>

/* Set before the block-started-by-symbol area is cleared: kept in data. */
unsigned long cpu_tlbstate_cr4 __section(".data");
