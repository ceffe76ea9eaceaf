/* The two cascaded 8259A interrupt controllers behind the legacy_pic operations. */
#ifndef _ASM_X86_I8259_H
#define _ASM_X86_I8259_H

#include <vatok/types.h>

struct irq_chip;

#define PIC_MASTER_CMD 0x20
#define PIC_MASTER_IMR 0x21
#define PIC_SLAVE_CMD 0xa0
#define PIC_SLAVE_IMR 0xa1
#define PIC_CASCADE_IR 2
#define PIC_ELCR1 0x4d0
#define PIC_ELCR2 0x4d1

struct legacy_pic {
	int nr_legacy_irqs;
	struct irq_chip *chip;
	void (*mask)(unsigned int irq);
	void (*unmask)(unsigned int irq);
	void (*mask_all)(void);
	void (*restore_mask)(void);
	void (*init)(int auto_eoi);
	int (*probe)(void);
	int (*irq_pending)(unsigned int irq);
	void (*make_irq)(unsigned int irq);
};

extern struct legacy_pic *legacy_pic;
void print_PIC(void);
extern struct legacy_pic default_legacy_pic;
extern struct legacy_pic null_legacy_pic;
extern struct irq_chip i8259A_chip;
extern unsigned int cached_irq_mask;

static inline int nr_legacy_irqs(void)
{
	return legacy_pic->nr_legacy_irqs;
}

void legacy_pic_pcat_compat(void);
void elcr_set_level_irq(unsigned int irq);

#endif /* _ASM_X86_I8259_H */
