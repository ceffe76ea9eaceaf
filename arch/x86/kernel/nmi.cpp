/*
 * The NMI handler. NMIs arriving while one is handled on the same
 * processor are latched and handled by one more run; CR2 and the debug
 * registers are protected from what the handlers do. Each NMI goes to the
 * registered local handlers, then to the platform's reason port (PCI SERR,
 * I/O check), and otherwise is reported as unknown.
 */
#include <asm/idtentry.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/nmi.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <vatok/bug.h>
#include <vatok/context_tracking.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/nmi.h>
#include <vatok/panic.h>
#include <vatok/cpumask.h>
#include <vatok/percpu.h>
#include <vatok/poison.h>
#include <vatok/printk.h>
#include <vatok/rcupdate.h>
#include <vatok/string.h>

struct nmi_desc {
	int lock; /* raw: serialises registration */
	struct list_head head;
};

static struct nmi_desc nmi_desc[NMI_MAX] = {
	{ 0, LIST_HEAD_INIT(nmi_desc[0].head) },
	{ 0, LIST_HEAD_INIT(nmi_desc[1].head) },
	{ 0, LIST_HEAD_INIT(nmi_desc[2].head) },
	{ 0, LIST_HEAD_INIT(nmi_desc[3].head) },
};

enum nmi_states {
	NMI_NOT_RUNNING = 0,
	NMI_EXECUTING,
	NMI_LATCHED,
};

DEFINE_PER_CPU(int, nmi_state);
DEFINE_PER_CPU(unsigned long, nmi_cr2);
DEFINE_PER_CPU(unsigned long, nmi_dr7);
DEFINE_PER_CPU(unsigned long, last_nmi_rip);
DEFINE_PER_CPU(bool, swallow_nmi);
DEFINE_PER_CPU(struct nmi_stats, nmi_stats);
DEFINE_PER_CPU(unsigned int, __nmi_count);

static int ignore_nmis;
static int nmi_reason_lock;

u64 nmi_longest_ns = 1000000;
int unknown_nmi_panic;
int panic_on_unrecovered_nmi;
int panic_on_io_nmi;

static unsigned long nmi_lock_irqsave(int *lock)
{
	unsigned long flags = native_irq_save();

	while (__atomic_exchange_n(lock, 1, __ATOMIC_ACQUIRE))
		asm volatile("pause");
	return flags;
}

static void nmi_unlock_irqrestore(int *lock, unsigned long flags)
{
	__atomic_store_n(lock, 0, __ATOMIC_RELEASE);
	native_irq_restore(flags);
}

/*
 * Runs every handler of the list, in order, even after one claimed the
 * NMI; returns the events they handled. Handler run times would be
 * measured against nmi_longest_ns once the scheduler clock exists.
 */
static int nmi_handle(unsigned int type, struct pt_regs *regs)
{
	struct nmi_desc *desc = &nmi_desc[type];
	struct nmiaction *a;
	int handled = 0;

	for (struct list_head *p = READ_ONCE(desc->head.next); p != &desc->head; p = READ_ONCE(p->next)) {
		a = container_of(p, struct nmiaction, list);
		handled += a->handler(type, regs);
	}
	return handled;
}

int __register_nmi_handler(unsigned int type, struct nmiaction *action)
{
	struct nmi_desc *desc;
	unsigned long flags;

	if (type >= NMI_MAX || WARN_ON_ONCE(!action->handler) ||
	    WARN_ON_ONCE(action->list.next && !list_empty(&action->list)))
		return -EINVAL;

	desc = &nmi_desc[type];
	flags = nmi_lock_irqsave(&desc->lock);

	/* One handler per platform line is expected. */
	WARN_ON_ONCE(type == NMI_SERR && !list_empty(&desc->head));
	WARN_ON_ONCE(type == NMI_IO_CHECK && !list_empty(&desc->head));

	/* Published with a release store: NMI-context readers walk the list without the lock. */
	if (action->flags & NMI_FLAG_FIRST) {
		action->list.next = desc->head.next;
		action->list.prev = &desc->head;
		desc->head.next->prev = &action->list;
		__atomic_store_n(&desc->head.next, &action->list, __ATOMIC_RELEASE);
	} else {
		action->list.next = &desc->head;
		action->list.prev = desc->head.prev;
		__atomic_store_n(&desc->head.prev->next, &action->list, __ATOMIC_RELEASE);
		desc->head.prev = &action->list;
	}

	nmi_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

/*
 * Not from NMI context; may sleep. NMI-context walkers read the list
 * without the lock, as RCU readers: the unlinked entry keeps its forward
 * link until a grace period has passed, so a walker standing on it goes
 * on to the rest of the list instead of looping on an entry reset to
 * point at itself. Only then may the entry be registered again.
 */
void unregister_nmi_handler(unsigned int type, const char *name)
{
	struct nmi_desc *desc;
	struct nmiaction *found = nullptr;
	unsigned long flags;

	if (type >= NMI_MAX)
		return;
	if (in_nmi_style_context()) {
		WARN(1, "Trying to free NMI (%s) from NMI context!\n", name);
		return;
	}

	desc = &nmi_desc[type];
	flags = nmi_lock_irqsave(&desc->lock);
	for (struct list_head *p = desc->head.next; p != &desc->head; p = p->next) {
		struct nmiaction *n = container_of(p, struct nmiaction, list);

		if (!strcmp(n->name, name)) {
			found = n;
			__atomic_store_n(&p->prev->next, p->next, __ATOMIC_RELEASE);
			p->next->prev = p->prev;
			p->prev = (struct list_head *)LIST_POISON2;
			break;
		}
	}
	nmi_unlock_irqrestore(&desc->lock, flags);

	if (found) {
		synchronize_rcu();
		INIT_LIST_HEAD(&found->list);
	}
}

void stop_nmi(void)
{
	ignore_nmis++;
}

void restart_nmi(void)
{
	ignore_nmis--;
}

void local_touch_nmi(void)
{
	this_cpu_write(last_nmi_rip, 0);
}

const struct nmi_stats *this_cpu_nmi_stats(void)
{
	return this_cpu_ptr(&nmi_stats);
}

unsigned int this_cpu_nmi_count(void)
{
	return this_cpu_read(__nmi_count);
}

/* System control port B: SERR (bit 7) and I/O check (bit 6). */
#define NMI_REASON_PORT 0x61
#define NMI_REASON_SERR 0x80
#define NMI_REASON_IOCHK 0x40
#define NMI_REASON_CLEAR_SERR 0x04
#define NMI_REASON_CLEAR_IOCHK 0x08
#define NMI_REASON_CLEAR_MASK 0x0f

static unsigned char get_nmi_reason(void)
{
	return inb(NMI_REASON_PORT);
}

static void pci_serr_error(unsigned char reason, struct pt_regs *regs)
{
	if (nmi_handle(NMI_SERR, regs))
		return;

	pr_emerg("NMI: PCI system error (SERR) for reason %02x on CPU %d.\n", reason, raw_smp_processor_id());
	if (panic_on_unrecovered_nmi)
		nmi_panic(regs, "NMI: Not continuing");
	pr_emerg("Dazed and confused, but trying to continue\n");

	reason = (reason & NMI_REASON_CLEAR_MASK) | NMI_REASON_CLEAR_SERR;
	outb(reason, NMI_REASON_PORT);
}

static void io_check_error(unsigned char reason, struct pt_regs *regs)
{
	if (nmi_handle(NMI_IO_CHECK, regs))
		return;

	pr_emerg("NMI: IOCK error (debug interrupt?) for reason %02x on CPU %d.\n", reason,
		 raw_smp_processor_id());
	show_regs(regs);

	if (panic_on_io_nmi) {
		nmi_panic(regs, "NMI IOCK error: Not continuing");
		return;
	}

	/* Mask the line for about two seconds, then let it through again. */
	reason = (reason & NMI_REASON_CLEAR_MASK) | NMI_REASON_CLEAR_IOCHK;
	outb(reason, NMI_REASON_PORT);
	for (int i = 19999; i; i--)
		for (int j = 0; j < 10000; j++)
			asm volatile("pause");
	reason &= ~NMI_REASON_CLEAR_IOCHK;
	outb(reason, NMI_REASON_PORT);
}

static void unknown_nmi_error(unsigned char reason, struct pt_regs *regs)
{
	int handled = nmi_handle(NMI_UNKNOWN, regs);

	if (handled) {
		this_cpu_add(nmi_stats.unknown, handled);
		return;
	}
	this_cpu_add(nmi_stats.unknown, 1);

	pr_emerg("Uhhuh. NMI received for unknown reason %02x on CPU %d.\n", reason, raw_smp_processor_id());
	if (unknown_nmi_panic || panic_on_unrecovered_nmi)
		nmi_panic(regs, "NMI: Not continuing");
	pr_emerg("Dazed and confused, but trying to continue\n");
}

static void default_do_nmi(struct pt_regs *regs)
{
	unsigned char reason = 0;
	int handled;
	bool b2b = false;

	/* Back-to-back NMIs at the same ip may be the second half of a double event. */
	if (regs->ip == this_cpu_read(last_nmi_rip))
		b2b = true;
	else
		this_cpu_write(swallow_nmi, false);
	this_cpu_write(last_nmi_rip, regs->ip);

	handled = nmi_handle(NMI_LOCAL, regs);
	this_cpu_add(nmi_stats.normal, handled);
	if (handled) {
		if (handled > 1)
			this_cpu_write(swallow_nmi, true);
		return;
	}

	/* One processor reads and handles the platform's reason. */
	while (__atomic_exchange_n(&nmi_reason_lock, 1, __ATOMIC_ACQUIRE))
		asm volatile("pause");
	reason = get_nmi_reason();
	if (reason & (NMI_REASON_SERR | NMI_REASON_IOCHK)) {
		if (reason & NMI_REASON_SERR)
			pci_serr_error(reason, regs);
		else
			io_check_error(reason, regs);
		this_cpu_add(nmi_stats.external, 1);
		__atomic_store_n(&nmi_reason_lock, 0, __ATOMIC_RELEASE);
		return;
	}
	__atomic_store_n(&nmi_reason_lock, 0, __ATOMIC_RELEASE);

	if (b2b && this_cpu_read(swallow_nmi))
		this_cpu_add(nmi_stats.swallow, 1);
	else
		unknown_nmi_error(reason, regs);
}

void exc_nmi(struct pt_regs *regs, long unused)
{
	unsigned long dr7;

	/* An offline processor (parked, or still coming up) handles nothing. */
	if (!cpu_online((unsigned int)smp_processor_id()))
		return;

	if (this_cpu_read(nmi_state) != NMI_NOT_RUNNING) {
		this_cpu_write(nmi_state, NMI_LATCHED);
		return;
	}
	this_cpu_write(nmi_state, NMI_EXECUTING);
	this_cpu_write(nmi_cr2, read_cr2());

nmi_restart:
	asm volatile("mov %%db7, %0" : "=r"(dr7));
	dr7 &= ~0x400UL;
	if (dr7)
		asm volatile("mov %0, %%db7" : : "r"(0UL));
	this_cpu_write(nmi_dr7, dr7);

	nmi_style_enter();
	/* An NMI may land in the idle loop's halt, where RCU does not watch. */
	ct_nmi_enter();
	this_cpu_inc(__nmi_count);

	if (!ignore_nmis)
		default_do_nmi(regs);

	ct_nmi_exit();
	nmi_style_exit();

	dr7 = this_cpu_read(nmi_dr7);
	if (dr7)
		asm volatile("mov %0, %%db7" : : "r"(dr7));

	if (this_cpu_read(nmi_cr2) != read_cr2())
		asm volatile("mov %0, %%cr2" : : "r"(this_cpu_read(nmi_cr2)));

	if (this_cpu_add_return(nmi_state, -1))
		goto nmi_restart;
}

/* The same handler, entered on the kernel stack by a hypervisor module. */
void exc_nmi_noist(struct pt_regs *regs)
{
	exc_nmi(regs, -1);
}
