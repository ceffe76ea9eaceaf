/*
 * The machine-check record pool: a fixed 8 KiB of 128-byte units, taken
 * and given back without locks, and a lock-free list of pooled records,
 * newest first. Logging may run in the machine-check handler, which is
 * like an NMI: it only allocates from the pool and pushes on the list.
 * The list is drained later, oldest first, through the decoder chain.
 */
#include <asm/mce.h>
#include <vatok/errno.h>
#include <vatok/genalloc.h>
#include <vatok/jiffies.h>
#include <vatok/llist.h>
#include <vatok/printk.h>
#include <vatok/ratelimit.h>
#include <vatok/string.h>

#include "internal.h"

#define MCE_POOLSZ 8192
#define MCE_POOL_MIN_ORDER 7 /* 128-byte units */

static struct gen_pool *mce_evt_pool;
static LLIST_HEAD(mce_event_llist);
static char gen_pool_buf[MCE_POOLSZ];

static bool is_duplicate_mce_record(struct mce_evt_llist *t, struct mce_evt_llist *l)
{
	struct mce *m1 = &t->mce, *m2;
	for (struct llist_node *n = &l->llnode; n; n = n->next) {
		m2 = &llist_entry(n, struct mce_evt_llist, llnode)->mce;
		if (m1->bank == m2->bank && m1->status == m2->status && m1->addr == m2->addr && m1->misc == m2->misc)
			return true;
	}
	return false;
}

/*
 * For a panic: the pending records, oldest first, with repeats of one
 * error (the same bank, status, address and MISC seen by several CPUs)
 * kept once. Nothing is freed: the system is going down.
 */
struct llist_node *mce_gen_pool_prepare_records(void)
{
	struct llist_node *head = llist_del_all(&mce_event_llist);
	if (!head)
		return nullptr;
	LLIST_HEAD(new_head);
	struct llist_node *n = head;
	while (n) {
		struct llist_node *next = n->next;
		struct mce_evt_llist *node = llist_entry(n, struct mce_evt_llist, llnode);
		/* Older records come later in the list; keep this one only if none of them equals it. */
		if (!next || !is_duplicate_mce_record(node, llist_entry(next, struct mce_evt_llist, llnode)))
			llist_add(&node->llnode, &new_head);
		n = next;
	}
	return new_head.first;
}

void mce_gen_pool_process(struct work_struct *work)
{
	(void)work;
	struct llist_node *head = llist_del_all(&mce_event_llist);
	if (!head)
		return;
	head = llist_reverse_order(head);
	while (head) {
		struct llist_node *next = head->next;
		struct mce_evt_llist *node = llist_entry(head, struct mce_evt_llist, llnode);
		blocking_notifier_call_chain(&x86_mce_decoder_chain, 0, &node->mce);
		gen_pool_free(mce_evt_pool, (unsigned long)node, sizeof(*node));
		head = next;
	}
}

bool mce_gen_pool_empty(void)
{
	return llist_empty(&mce_event_llist);
}

int mce_gen_pool_add(struct mce *mce)
{
	static DEFINE_RATELIMIT_STATE(mce_pool_rs, 5 * HZ, 10);

	if (filter_mce(mce))
		return -EINVAL;
	if (!mce_evt_pool)
		return -EINVAL;
	struct mce_evt_llist *node =
		(struct mce_evt_llist *)gen_pool_alloc(mce_evt_pool, sizeof(*node));
	if (!node) {
		if (__ratelimit(&mce_pool_rs))
			pr_warn("mce: MCE records pool full!\n");
		return -ENOMEM;
	}
	memcpy(&node->mce, mce, sizeof(*mce));
	llist_add(&node->llnode, &mce_event_llist);
	return 0;
}

static int mce_gen_pool_create(void)
{
	struct gen_pool *tmpp = gen_pool_create(MCE_POOL_MIN_ORDER, -1);
	if (!tmpp)
		return -ENOMEM;
	int ret = gen_pool_add(tmpp, (unsigned long)gen_pool_buf, MCE_POOLSZ, -1);
	if (ret) {
		gen_pool_destroy(tmpp);
		return ret;
	}
	mce_evt_pool = tmpp;
	return 0;
}

int mce_gen_pool_init(void)
{
	/* Just init mce_evt_pool once. */
	if (mce_evt_pool)
		return 0;
	return mce_gen_pool_create();
}
