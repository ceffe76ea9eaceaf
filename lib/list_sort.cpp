/*
 * Bottom-up merge sort of a list_head list. The list is opened into a
 * NULL-terminated chain; pending sublists of power-of-two sizes are kept on
 * a stack threaded through prev, and a pair is merged as soon as as many
 * elements follow it as it holds, so every merge is at worst 2 : 1.
 */
#include <vatok/list.h>
#include <vatok/list_sort.h>

/* Merge two NULL-terminated lists; ties take from a, which keeps the sort stable. */
static struct list_head *merge(void *priv, list_cmp_func_t cmp, struct list_head *a, struct list_head *b)
{
	struct list_head *head = nullptr, **tail = &head;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			*tail = a;
			tail = &a->next;
			a = a->next;
			if (!a) {
				*tail = b;
				break;
			}
		} else {
			*tail = b;
			tail = &b->next;
			b = b->next;
			if (!b) {
				*tail = a;
				break;
			}
		}
	}
	return head;
}

/* The last merge, which also rebuilds the prev links and the circular list at head. */
static void merge_final(void *priv, list_cmp_func_t cmp, struct list_head *head, struct list_head *a,
			struct list_head *b)
{
	struct list_head *tail = head;
	u8 count = 0;

	for (;;) {
		if (cmp(priv, a, b) <= 0) {
			tail->next = a;
			a->prev = tail;
			tail = a;
			a = a->next;
			if (!a)
				break;
		} else {
			tail->next = b;
			b->prev = tail;
			tail = b;
			b = b->next;
			if (!b) {
				b = a;
				break;
			}
		}
	}

	/* Link the rest. Every 256 links call cmp once, so a callback that yields keeps yielding. */
	tail->next = b;
	do {
		if (unlikely(!++count))
			cmp(priv, b, b);
		b->prev = tail;
		tail = b;
		b = b->next;
	} while (b);

	tail->next = head;
	head->prev = tail;
}

void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp)
{
	struct list_head *list = head->next, *pending = nullptr;
	size_t count = 0;

	if (list == head->prev) /* zero or one element */
		return;

	head->prev->next = nullptr;

	do {
		size_t bits;
		struct list_head **tail = &pending;

		/* Find the lowest clear bit of count, stepping down one pending sublist per set bit. */
		for (bits = count; bits & 1; bits >>= 1)
			tail = &(*tail)->prev;
		/* Bits remain above it: merge the sublist there with the one before it. */
		if (likely(bits)) {
			struct list_head *a = *tail, *b = a->prev;

			a = merge(priv, cmp, b, a);
			a->prev = b->prev;
			*tail = a;
		}

		/* Push the next element as a sublist of one. */
		list->prev = pending;
		pending = list;
		list = list->next;
		pending->next = nullptr;
		count++;
	} while (list);

	/* Merge everything pending, smallest first. */
	list = pending;
	pending = pending->prev;
	for (;;) {
		struct list_head *next = pending->prev;

		if (!next)
			break;
		list = merge(priv, cmp, pending, list);
		pending = next;
	}
	merge_final(priv, cmp, head, pending, list);
}
