/*
 * The two cascaded 8259A interrupt controllers (the slave on master input
 * 2), driven through the legacy_pic operations, and the null variant used
 * when a machine has none. Every register access is under i8259A_lock.
 */
#include <asm/apic.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io.h>
#include <asm/io_apic.h>
#include <asm/paravirt.h>
#include <vatok/interrupt.h>
#include <vatok/irq.h>
#include <vatok/irqdesc.h>
#include <vatok/printk.h>
#include <vatok/spinlock.h>

static DEFINE_RAW_SPINLOCK(i8259A_lock);

/* Low byte the master's mask, high byte the slave's; a set bit masks the line. */
unsigned int cached_irq_mask = 0xffff;
static int i8259A_auto_eoi;
static bool pcat_compat;
/* Lines already reported as spurious, one report each. */
static unsigned int spurious_reported;

#define cached_master_mask ((u8)cached_irq_mask)
#define cached_slave_mask ((u8)(cached_irq_mask >> 8))

static inline void outb_pic(u8 value, u16 port)
{
	outb(value, port);
	/* Old controllers need a pause between accesses. */
	native_io_delay();
}

static void mask_8259A_irq(unsigned int irq)
{
	unsigned int mask = 1U << irq;
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	cached_irq_mask |= mask;
	if (irq & 8)
		outb(cached_slave_mask, PIC_SLAVE_IMR);
	else
		outb(cached_master_mask, PIC_MASTER_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static void unmask_8259A_irq(unsigned int irq)
{
	unsigned int mask = ~(1U << irq);
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	cached_irq_mask &= mask;
	if (irq & 8)
		outb(cached_slave_mask, PIC_SLAVE_IMR);
	else
		outb(cached_master_mask, PIC_MASTER_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static void disable_8259A_irq(struct irq_data *data)
{
	mask_8259A_irq(data->irq);
}

static void enable_8259A_irq(struct irq_data *data)
{
	unmask_8259A_irq(data->irq);
}

static int i8259A_irq_pending(unsigned int irq)
{
	unsigned int mask = 1U << irq;
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	if (irq < 8)
		ret = inb(PIC_MASTER_CMD) & mask;
	else
		ret = inb(PIC_SLAVE_CMD) & (mask >> 8);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
	return ret;
}

/* Is the line really in service? Only asked about a line that should be masked. */
static inline int i8259A_irq_real(unsigned int irq)
{
	int value, irqmask = 1 << irq;

	if (irq < 8) {
		outb(0x0b, PIC_MASTER_CMD);
		value = inb(PIC_MASTER_CMD) & irqmask;
		outb(0x0a, PIC_MASTER_CMD);
		return value;
	}
	outb(0x0b, PIC_SLAVE_CMD);
	value = inb(PIC_SLAVE_CMD) & (irqmask >> 8);
	outb(0x0a, PIC_SLAVE_CMD);
	return value;
}

/* Mask the line and send the specific end of interrupt, catching spurious interrupts. */
static void mask_and_ack_8259A(struct irq_data *data)
{
	unsigned int irq = data->irq;
	unsigned int irqmask = 1U << irq;
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	if (cached_irq_mask & irqmask) {
		if (!i8259A_irq_real(irq)) {
			if (!(spurious_reported & irqmask)) {
				printk_deferred(KERN_DEBUG "spurious 8259A interrupt: IRQ%d.\n", irq);
				spurious_reported |= irqmask;
			}
			atomic_inc(&irq_err_count);
		}
	} else {
		cached_irq_mask |= irqmask;
	}
	if (irq & 8) {
		(void)inb(PIC_SLAVE_IMR);
		outb(cached_slave_mask, PIC_SLAVE_IMR);
		outb((u8)(0x60 + (irq & 7)), PIC_SLAVE_CMD);
		outb(0x60 + PIC_CASCADE_IR, PIC_MASTER_CMD);
	} else {
		(void)inb(PIC_MASTER_IMR);
		outb(cached_master_mask, PIC_MASTER_IMR);
		outb((u8)(0x60 + irq), PIC_MASTER_CMD);
	}
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

struct irq_chip i8259A_chip = {
	.name = "XT-PIC",
	.irq_disable = disable_8259A_irq,
	.irq_mask = disable_8259A_irq,
	.irq_mask_ack = mask_and_ack_8259A,
	.irq_unmask = enable_8259A_irq,
};

static void mask_8259A(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

static void unmask_8259A(void)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	outb(cached_master_mask, PIC_MASTER_IMR);
	outb(cached_slave_mask, PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

/* Hand a legacy line back to the PIC. */
static void make_8259A_irq(unsigned int irq)
{
	disable_irq_nosync(irq);
	io_apic_irqs &= ~(1UL << irq);
	irq_set_chip_and_handler(irq, &i8259A_chip, handle_level_irq);
	irq_set_status_flags(irq, IRQ_LEVEL);
	enable_irq(irq);
	lapic_assign_legacy_vector(irq, true);
}

/*
 * Is there a PIC? Write a mask and read it back: an absent controller
 * reads all ones. Without one, the null PIC takes over.
 */
static int probe_8259A(void)
{
	unsigned char new_val, probe_val = ~(1 << PIC_CASCADE_IR);
	unsigned long flags;

	if (pcat_compat)
		return nr_legacy_irqs();

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	outb(0xff, PIC_SLAVE_IMR);
	outb(probe_val, PIC_MASTER_IMR);
	new_val = inb(PIC_MASTER_IMR);
	if (new_val != probe_val) {
		printk(KERN_INFO "Using NULL legacy PIC\n");
		legacy_pic = &null_legacy_pic;
	}
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
	return nr_legacy_irqs();
}

/*
 * Program both chips: edge triggered, cascaded, vectors 0x30-0x37 and
 * 0x38-0x3f, automatic end of interrupt only if asked.
 */
static void init_8259A(int auto_eoi)
{
	unsigned long flags;

	i8259A_auto_eoi = auto_eoi;
	raw_spin_lock_irqsave(&i8259A_lock, flags);

	outb(0xff, PIC_MASTER_IMR);
	outb(0xff, PIC_SLAVE_IMR);

	outb_pic(0x11, PIC_MASTER_CMD);			/* ICW1: edge, cascade, ICW4 follows */
	outb_pic(ISA_IRQ_VECTOR(0), PIC_MASTER_IMR);	/* ICW2: vectors 0x30-0x37 */
	outb_pic(1U << PIC_CASCADE_IR, PIC_MASTER_IMR);	/* ICW3: slave on input 2 */
	outb_pic(auto_eoi ? 0x03 : 0x01, PIC_MASTER_IMR); /* ICW4: 8086 mode, auto or normal EOI */

	outb_pic(0x11, PIC_SLAVE_CMD);
	outb_pic(ISA_IRQ_VECTOR(8), PIC_SLAVE_IMR);	/* vectors 0x38-0x3f */
	outb_pic(PIC_CASCADE_IR, PIC_SLAVE_IMR);	/* slave identity 2 */
	outb_pic(0x01, PIC_SLAVE_IMR);			/* normal EOI on the slave */

	/* In automatic-EOI mode acknowledging is only masking. */
	i8259A_chip.irq_mask_ack = auto_eoi ? disable_8259A_irq : mask_and_ack_8259A;

	/* Let the controllers settle before the masks go back. */
	for (int i = 0; i < 100; i++)
		native_io_delay();
	outb(cached_master_mask, PIC_MASTER_IMR);
	outb(cached_slave_mask, PIC_SLAVE_IMR);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
}

void legacy_pic_pcat_compat(void)
{
	pcat_compat = true;
}

/* Mark a line level-triggered in the edge/level control registers. */
void elcr_set_level_irq(unsigned int irq)
{
	unsigned int port = PIC_ELCR1 + (irq >> 3);
	u8 mask = (u8)(1U << (irq & 7));
	u8 elcr = inb((u16)port);

	if (elcr & mask)
		return;
	outb(elcr | mask, (u16)port);
}

static void legacy_pic_noop(void) {}
static void legacy_pic_uint_noop(unsigned int unused) {}
static void legacy_pic_int_noop(int unused) {}
static int legacy_pic_irq_pending_noop(unsigned int irq)
{
	return 0;
}
static int legacy_pic_probe(void)
{
	return 0;
}

struct legacy_pic null_legacy_pic = {
	.nr_legacy_irqs = 0,
	.chip = &dummy_irq_chip,
	.mask = legacy_pic_uint_noop,
	.unmask = legacy_pic_uint_noop,
	.mask_all = legacy_pic_noop,
	.restore_mask = legacy_pic_noop,
	.init = legacy_pic_int_noop,
	.probe = legacy_pic_probe,
	.irq_pending = legacy_pic_irq_pending_noop,
	.make_irq = legacy_pic_uint_noop,
};

struct legacy_pic default_legacy_pic = {
	.nr_legacy_irqs = NR_IRQS_LEGACY,
	.chip = &i8259A_chip,
	.mask = mask_8259A_irq,
	.unmask = unmask_8259A_irq,
	.mask_all = mask_8259A,
	.restore_mask = unmask_8259A,
	.init = init_8259A,
	.probe = probe_8259A,
	.irq_pending = i8259A_irq_pending,
	.make_irq = make_8259A_irq,
};

struct legacy_pic *legacy_pic = &default_legacy_pic;

/* The boot-time register dump's PIC part (debug level). */
void print_PIC(void)
{
	unsigned int v;
	unsigned long flags;

	if (!nr_legacy_irqs())
		return;
	printk(KERN_DEBUG "\nprinting PIC contents\n");

	raw_spin_lock_irqsave(&i8259A_lock, flags);
	v = inb(0xa1) << 8 | inb(0x21);
	printk(KERN_DEBUG "... PIC  IMR: %04x\n", v);
	v = inb(0xa0) << 8 | inb(0x20);
	printk(KERN_DEBUG "... PIC  IRR: %04x\n", v);
	outb(0x0b, 0xa0);
	outb(0x0b, 0x20);
	v = inb(0xa0) << 8 | inb(0x20);
	outb(0x0a, 0xa0);
	outb(0x0a, 0x20);
	raw_spin_unlock_irqrestore(&i8259A_lock, flags);
	printk(KERN_DEBUG "... PIC  ISR: %04x\n", v);

	v = inb(PIC_ELCR2) << 8 | inb(PIC_ELCR1);
	printk(KERN_DEBUG "... PIC ELCR: %04x\n", v);
}
