/*
 * The main interrupt descriptor table. At start-up it holds only the 32
 * early exception stubs; the final gates are installed by trap set-up.
 */
#include <asm/desc_defs.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <asm/traps.h>

#define IDT_ENTRIES 256

static struct gate_struct idt_table[IDT_ENTRIES] __aligned(4096);

static struct desc_ptr idt_descr = {
	.size = IDT_ENTRIES * sizeof(struct gate_struct) - 1,
	.address = 0,
};

void idt_setup_early_handler(void)
{
	for (int i = 0; i < NUM_EXCEPTION_VECTORS; i++)
		init_idt_gate(&idt_table[i], (unsigned long)early_idt_handler_array[i], __KERNEL_CS,
			      GATE_INTERRUPT, 0, 0);
	idt_descr.address = (unsigned long)idt_table;
	native_load_idt(&idt_descr);
}
