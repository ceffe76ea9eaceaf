/* What the machine-check files share among themselves. */
#ifndef _ARCH_X86_KERNEL_CPU_MCE_INTERNAL_H
#define _ARCH_X86_KERNEL_CPU_MCE_INTERNAL_H

#include <asm/mce.h>
#include <vatok/llist.h>
#include <vatok/notifier.h>

struct work_struct;

/* A pooled record: a lock-free list link and the record, 136 bytes. */
struct mce_evt_llist {
	struct llist_node llnode;
	struct mce mce;
};
static_assert(sizeof(struct mce_evt_llist) == 136, "pooled record");

enum mce_notifier_prios {
	MCE_PRIO_LOWEST = 0,
	MCE_PRIO_MCELOG = 1,
	MCE_PRIO_EDAC = 2,
	MCE_PRIO_NFIT = 3,
	MCE_PRIO_EXTLOG = 4,
	MCE_PRIO_UC = 5,
	MCE_PRIO_EARLY = 6,
	MCE_PRIO_CEC = 7,
	MCE_PRIO_HIGHEST = MCE_PRIO_CEC,
};

extern struct blocking_notifier_head x86_mce_decoder_chain;

int mce_gen_pool_init(void);
int mce_gen_pool_add(struct mce *mce);
bool mce_gen_pool_empty(void);
void mce_gen_pool_process(struct work_struct *work);
struct llist_node *mce_gen_pool_prepare_records(void);

bool filter_mce(struct mce *m);
void mce_register_decode_chain(struct notifier_block *nb);
void mce_unregister_decode_chain(struct notifier_block *nb);
int mce_notify_irq(void);
void mce_register_builtin_decoders(void);
void __print_mce(struct mce *m);
void print_mce(struct mce *m);
bool mce_is_memory_error(struct mce *m);
bool mce_usable_address(struct mce *m);
bool mce_is_correctable(struct mce *m);

#endif
