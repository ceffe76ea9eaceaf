/*
 * Lock-less list pushes and pops. The compare-and-exchange operations are
 * fully ordered, so a consumer that obtains a node sees its producer's
 * writes to it.
 */
#include <vatok/llist.h>

/* Push the pre-linked chain new_first..new_last; true when the list was empty. */
bool llist_add_batch(struct llist_node *new_first, struct llist_node *new_last, struct llist_head *head)
{
	struct llist_node *first = READ_ONCE(head->first);

	do {
		new_last->next = first;
	} while (!try_cmpxchg(&head->first, &first, new_first));

	return !first;
}

/*
 * Pop the first node. Only one caller at a time may pop (or take all):
 * a node popped and pushed again between our read of its next and our
 * exchange would otherwise be lost.
 */
struct llist_node *llist_del_first(struct llist_head *head)
{
	struct llist_node *entry = READ_ONCE(head->first), *next;

	do {
		if (!entry)
			return nullptr;
		next = READ_ONCE(entry->next);
	} while (!try_cmpxchg(&head->first, &entry, next));

	return entry;
}

struct llist_node *llist_reverse_order(struct llist_node *head)
{
	struct llist_node *new_head = nullptr;

	while (head) {
		struct llist_node *tmp = head;

		head = head->next;
		tmp->next = new_head;
		new_head = tmp;
	}
	return new_head;
}
