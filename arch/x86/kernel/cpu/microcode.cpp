/*
 * Early microcode for the boot processor. No update images are carried
 * yet, so the processor keeps the revision the firmware loaded.
 */
#include <asm/mem_encrypt.h>

void load_ucode_bsp(void)
{
}
