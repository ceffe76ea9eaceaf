/*
 * Hash-bucket lists whose head word doubles as the bucket's lock: bit 0 of
 * the first pointer is a spin bit, so a table of buckets costs one word per
 * bucket and still locks per bucket. Readers under RCU mask the bit off.
 */
#ifndef _VATOK_LIST_BL_H
#define _VATOK_LIST_BL_H

#include <vatok/bitops.h>
#include <vatok/compiler.h>
#include <vatok/list.h>
#include <vatok/preempt.h>
#include <vatok/atomic.h>

#define LIST_BL_LOCKMASK 1UL

struct hlist_bl_head {
	struct hlist_bl_node *first;
};

struct hlist_bl_node {
	struct hlist_bl_node *next, **pprev;
};

#define INIT_HLIST_BL_HEAD(ptr) ((ptr)->first = nullptr)

static inline void INIT_HLIST_BL_NODE(struct hlist_bl_node *h)
{
	h->next = nullptr;
	h->pprev = nullptr;
}

static inline bool hlist_bl_unhashed(const struct hlist_bl_node *h)
{
	return !h->pprev;
}

static inline struct hlist_bl_node *hlist_bl_first(const struct hlist_bl_head *h)
{
	return (struct hlist_bl_node *)((unsigned long)READ_ONCE(h->first) & ~LIST_BL_LOCKMASK);
}

static inline void hlist_bl_set_first(struct hlist_bl_head *h, struct hlist_bl_node *n)
{
	/* The lock bit stays set: only the holder changes the head. */
	WRITE_ONCE(h->first, (struct hlist_bl_node *)((unsigned long)n | LIST_BL_LOCKMASK));
}

static inline bool hlist_bl_empty(const struct hlist_bl_head *h)
{
	return !((unsigned long)READ_ONCE(h->first) & ~LIST_BL_LOCKMASK);
}

/* Insertion at the head, visible to RCU readers only once the node is complete. */
static inline void hlist_bl_add_head_rcu(struct hlist_bl_node *n, struct hlist_bl_head *h)
{
	struct hlist_bl_node *first = hlist_bl_first(h);

	n->next = first;
	if (first)
		first->pprev = &n->next;
	n->pprev = &h->first;
	smp_wmb();
	hlist_bl_set_first(h, n);
}

static inline void hlist_bl_add_head(struct hlist_bl_node *n, struct hlist_bl_head *h)
{
	hlist_bl_add_head_rcu(n, h);
}

static inline void __hlist_bl_del(struct hlist_bl_node *n)
{
	struct hlist_bl_node *next = n->next;
	struct hlist_bl_node **pprev = n->pprev;

	/* pprev may be the head itself: keep its lock bit. */
	WRITE_ONCE(*pprev, (struct hlist_bl_node *)((unsigned long)next |
						    ((unsigned long)*pprev & LIST_BL_LOCKMASK)));
	if (next)
		next->pprev = pprev;
}

/* Unlinked but still walkable by RCU readers that stand on it. */
static inline void hlist_bl_del_rcu(struct hlist_bl_node *n)
{
	__hlist_bl_del(n);
	n->pprev = nullptr;
}

static inline void hlist_bl_del_init(struct hlist_bl_node *n)
{
	if (!hlist_bl_unhashed(n)) {
		__hlist_bl_del(n);
		INIT_HLIST_BL_NODE(n);
	}
}

static inline void hlist_bl_lock(struct hlist_bl_head *b)
{
	preempt_disable();
	while (test_and_set_bit_lock(0, (volatile unsigned long *)b)) {
		while (READ_ONCE(*(volatile unsigned long *)b) & LIST_BL_LOCKMASK)
			cpu_relax();
	}
}

static inline void hlist_bl_unlock(struct hlist_bl_head *b)
{
	clear_bit_unlock(0, (volatile unsigned long *)b);
	preempt_enable();
}

#define hlist_bl_entry(ptr, type, member) container_of(ptr, type, member)

#define hlist_bl_for_each_entry(tpos, pos, head, member)                                  \
	for (pos = hlist_bl_first(head);                                                  \
	     pos && ({ tpos = hlist_bl_entry(pos, typeof(*tpos), member); 1; });          \
	     pos = READ_ONCE(pos->next))

#define hlist_bl_for_each_entry_rcu(tpos, pos, head, member) hlist_bl_for_each_entry(tpos, pos, head, member)

#define hlist_bl_for_each_entry_safe(tpos, pos, n, head, member)                          \
	for (pos = hlist_bl_first(head);                                                  \
	     pos && ({ n = pos->next; 1; }) &&                                            \
	     ({ tpos = hlist_bl_entry(pos, typeof(*tpos), member); 1; });                 \
	     pos = n)

#endif /* _VATOK_LIST_BL_H */
