/*
 * Paravirtual operations: their table with the native defaults, the
 * patching of call sites into direct calls, the platform's name, the
 * clocks a guest may replace, and the per-CPU lazy-MMU mode. Guests
 * replace entries during single-threaded start-up, before the call sites
 * are patched; nothing changes them afterwards.
 */
#include <asm/alternative.h>
#include <asm/io.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/tlbflush.h>
#include <vatok/bug.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/string.h>

/* An empty routine: call sites to a slot holding it vanish when patched. */
asm(".pushsection .text\n"
    ".global _paravirt_nop\n"
    ".type _paravirt_nop, @function\n"
    "_paravirt_nop:\n\t"
    "ret\n\t"
    "int3\n"
    ".size _paravirt_nop, . - _paravirt_nop\n"
    ".global paravirt_BUG\n"
    ".type paravirt_BUG, @function\n"
    "paravirt_BUG:\n\t"
    "ud2\n"
    ".size paravirt_BUG, . - paravirt_BUG\n"
    ".popsection\n");

void native_io_delay(void)
{
	asm volatile("outb %%al, $0x80" : : : "memory");
}

struct pv_info pv_info = {
	.name = "bare hardware",
};

struct paravirt_patch_template pv_ops = {
	.cpu = { .io_delay = native_io_delay },
	.irq = {},
	.mmu = {
		.flush_tlb_user = native_flush_tlb_local,
		.flush_tlb_kernel = native_flush_tlb_global,
		.flush_tlb_one_user = native_flush_tlb_one_user,
		.flush_tlb_multi = native_flush_tlb_multi,
		/* Freeing page-table pages through the gather comes with the address-space code. */
		.tlb_remove_table = nullptr,
		.exit_mmap = (void (*)(struct mm_struct *))_paravirt_nop,
		.notify_page_enc_status_changed = (void (*)(unsigned long, int, bool))_paravirt_nop,
	},
	.lock = {},
};

unsigned int paravirt_patch(u8 type, void *insn_buff, unsigned long addr, unsigned int len)
{
	void *opfunc;
	s32 delta;
	u8 *b = (u8 *)insn_buff;

	BUG_ON(type >= sizeof(pv_ops) / sizeof(void *));
	opfunc = *((void **)&pv_ops + type);

	/* An empty slot traps if it is ever reached. */
	if (!opfunc)
		opfunc = (void *)paravirt_BUG;
	else if (opfunc == (void *)_paravirt_nop)
		return 0;

	delta = (s32)((unsigned long)opfunc - (addr + 5));
	b[0] = 0xe8;
	memcpy(b + 1, &delta, sizeof(delta));
	(void)len;
	return 5;
}

/* The clocks a guest may retarget; static calls replace these pointers once they exist. */
static u64 native_sched_clock_fallback(void)
{
	u32 lo, hi;

	asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
	return ((u64)hi << 32) | lo;
}
static u64 (*pv_sched_clock)(void) = native_sched_clock_fallback;
static u64 (*pv_steal_clock)(int cpu) = native_steal_clock;

void paravirt_set_sched_clock(u64 (*func)(void))
{
	pv_sched_clock = func;
}

u64 paravirt_sched_clock(void)
{
	return pv_sched_clock();
}

u64 native_steal_clock(int cpu)
{
	return 0;
}

u64 paravirt_steal_clock(int cpu)
{
	return pv_steal_clock(cpu);
}

bool paravirt_steal_enabled;
bool paravirt_steal_rq_enabled;
bool virt_spin_lock_key = true;

void native_pv_lock_init(void)
{
	if (!boot_cpu_has(X86_FEATURE_HYPERVISOR))
		virt_spin_lock_key = false;
}

DEFINE_PER_CPU(enum paravirt_lazy_mode, paravirt_lazy_mode) = PARAVIRT_LAZY_NONE;

void paravirt_enter_lazy_mmu(void)
{
	BUG_ON(this_cpu_read(paravirt_lazy_mode) != PARAVIRT_LAZY_NONE);
	this_cpu_write(paravirt_lazy_mode, PARAVIRT_LAZY_MMU);
}

void paravirt_leave_lazy_mmu(void)
{
	BUG_ON(this_cpu_read(paravirt_lazy_mode) != PARAVIRT_LAZY_MMU);
	this_cpu_write(paravirt_lazy_mode, PARAVIRT_LAZY_NONE);
}

void paravirt_flush_lazy_mmu(void)
{
}

/* Interrupt handlers never see the interrupted code's mode; only NMIs can nest here yet. */
enum paravirt_lazy_mode paravirt_get_lazy_mode(void)
{
	extern bool in_nmi_style_context(void);

	if (in_nmi_style_context())
		return PARAVIRT_LAZY_NONE;
	return this_cpu_read(paravirt_lazy_mode);
}

void default_banner(void)
{
	printk(KERN_INFO "Booting paravirtualized kernel on %s\n", pv_info.name);
}
