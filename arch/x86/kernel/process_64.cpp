/* The register dump of an oops, a warning or an NMI back-trace. */
#include <asm/kdebug.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/processor-flags.h>
#include <vatok/printk.h>

static unsigned long read_cr0_raw(void)
{
	unsigned long v;

	asm volatile("mov %%cr0, %0" : "=r"(v));
	return v;
}

static unsigned long read_dr(int n)
{
	unsigned long v = 0;

	switch (n) {
	case 0: asm volatile("mov %%db0, %0" : "=r"(v)); break;
	case 1: asm volatile("mov %%db1, %0" : "=r"(v)); break;
	case 2: asm volatile("mov %%db2, %0" : "=r"(v)); break;
	case 3: asm volatile("mov %%db3, %0" : "=r"(v)); break;
	case 6: asm volatile("mov %%db6, %0" : "=r"(v)); break;
	case 7: asm volatile("mov %%db7, %0" : "=r"(v)); break;
	}
	return v;
}

void __show_regs(struct pt_regs *regs, enum show_regs_mode mode, const char *log_lvl)
{
	unsigned long cr0, cr2, cr3, cr4, fs, gs, shadowgs;
	unsigned long d0, d1, d2, d3, d6, d7;
	unsigned int fsindex, gsindex, ds, es;

	show_iret_regs(regs, log_lvl);

	if (regs->orig_ax != ~0UL)
		pr_cont(" ORIG_RAX: %016lx\n", regs->orig_ax);
	else
		pr_cont("\n");

	printk("%sRAX: %016lx RBX: %016lx RCX: %016lx\n", log_lvl, regs->ax, regs->bx, regs->cx);
	printk("%sRDX: %016lx RSI: %016lx RDI: %016lx\n", log_lvl, regs->dx, regs->si, regs->di);
	printk("%sRBP: %016lx R08: %016lx R09: %016lx\n", log_lvl, regs->bp, regs->r8, regs->r9);
	printk("%sR10: %016lx R11: %016lx R12: %016lx\n", log_lvl, regs->r10, regs->r11, regs->r12);
	printk("%sR13: %016lx R14: %016lx R15: %016lx\n", log_lvl, regs->r13, regs->r14, regs->r15);

	if (mode == SHOW_REGS_SHORT)
		return;

	if (mode == SHOW_REGS_USER) {
		printk("%sFS:  %016lx GS:  %016lx\n", log_lvl, (unsigned long)native_read_msr(MSR_FS_BASE),
		       (unsigned long)native_read_msr(MSR_KERNEL_GS_BASE));
		return;
	}

	asm("movl %%ds, %0" : "=r"(ds));
	asm("movl %%es, %0" : "=r"(es));
	asm("movl %%fs, %0" : "=r"(fsindex));
	asm("movl %%gs, %0" : "=r"(gsindex));

	fs = native_read_msr(MSR_FS_BASE);
	gs = native_read_msr(MSR_GS_BASE);
	shadowgs = native_read_msr(MSR_KERNEL_GS_BASE);

	cr0 = read_cr0_raw();
	cr2 = read_cr2();
	cr3 = __read_cr3();
	cr4 = __read_cr4();

	printk("%sFS:  %016lx(%04x) GS:%016lx(%04x) knlGS:%016lx\n", log_lvl, fs, fsindex, gs, gsindex,
	       shadowgs);
	printk("%sCS:  %04lx DS: %04x ES: %04x CR0: %016lx\n", log_lvl, regs->cs, ds, es, cr0);
	printk("%sCR2: %016lx CR3: %016lx CR4: %016lx\n", log_lvl, cr2, cr3, cr4);

	d0 = read_dr(0);
	d1 = read_dr(1);
	d2 = read_dr(2);
	d3 = read_dr(3);
	d6 = read_dr(6);
	d7 = read_dr(7);

	/* Only when something differs from the reset values. */
	if (!((d0 | d1 | d2 | d3) == 0 && d6 == 0xffff0ff0UL && d7 == 0x400)) {
		printk("%sDR0: %016lx DR1: %016lx DR2: %016lx\n", log_lvl, d0, d1, d2);
		printk("%sDR3: %016lx DR6: %016lx DR7: %016lx\n", log_lvl, d3, d6, d7);
	}
	/* Protection keys are never enabled yet, so there is no PKRU line. */
}
