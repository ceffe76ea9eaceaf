/*
 * Maple tree: node tables, the read walks and the node stock of a maple
 * state. Readers walk under RCU alone and check every node for death after
 * reading from it, restarting from the root when a writer replaced it.
 * Writers request every node a write may need before they touch the tree,
 * from the stock kept in their maple state.
 */
#include "maple_tree_internal.h"

struct kmem_cache *maple_node_cache;

const unsigned char mt_slots[] = {
	[maple_dense] = MAPLE_NODE_SLOTS,
	[maple_leaf_64] = MAPLE_RANGE64_SLOTS,
	[maple_range_64] = MAPLE_RANGE64_SLOTS,
	[maple_arange_64] = MAPLE_ARANGE64_SLOTS,
};

const unsigned char mt_pivots[] = {
	[maple_dense] = 0,
	[maple_leaf_64] = MAPLE_RANGE64_SLOTS - 1,
	[maple_range_64] = MAPLE_RANGE64_SLOTS - 1,
	[maple_arange_64] = MAPLE_ARANGE64_SLOTS - 1,
};

const unsigned char mt_min_slots[] = {
	[maple_dense] = MAPLE_NODE_SLOTS / 2,
	[maple_leaf_64] = (MAPLE_RANGE64_SLOTS / 2) - 2,
	[maple_range_64] = (MAPLE_RANGE64_SLOTS / 2) - 2,
	[maple_arange_64] = (MAPLE_ARANGE64_SLOTS / 2) - 1,
};

void maple_tree_init(void)
{
	maple_node_cache = kmem_cache_create("maple_node", sizeof(struct maple_node), sizeof(struct maple_node),
					     SLAB_PANIC, nullptr);
}

bool mas_is_err(struct ma_state *mas)
{
	return xa_is_err(mas->node);
}

void mt_free_rcu(struct rcu_head *head)
{
	struct maple_node *node = container_of(head, struct maple_node, rcu);

	kmem_cache_free(maple_node_cache, node);
}

/*
 * Position the state at the root. A dead root (replaced while we read it)
 * sends us back to ma_root, which the writer has already updated.
 */
void *mas_start(struct ma_state *mas)
{
	if (likely(mas_is_start(mas))) {
		void *root;

		mas->min = 0;
		mas->max = ULONG_MAX;
		mas->depth = 0;
retry:
		root = mas_root(mas);
		if (likely(xa_is_node(root))) {
			mas->depth = 1;
			mas->node = mte_safe_root(root);
			mas->offset = 0;
			if (mte_dead_node(mas->node))
				goto retry;
			return nullptr;
		}
		if (unlikely(!root)) {
			mas->node = MAS_NONE;
			mas->offset = MAPLE_NODE_SLOTS;
			return nullptr;
		}
		mas->node = MAS_ROOT;
		mas->offset = MAPLE_NODE_SLOTS;
		if (mas->index > 0)
			return nullptr;
		return root;
	}
	return nullptr;
}

/* Walk from the current node down to the leaf holding mas->index, keeping both bounds. */
void *mtree_range_walk(struct ma_state *mas)
{
	unsigned long *pivots;
	unsigned char offset;
	struct maple_node *node;
	struct maple_enode *next, *last;
	enum maple_type type;
	void __rcu **slots;
	unsigned char end;
	unsigned long max, min;
	unsigned long prev_max, prev_min;

	next = mas->node;
	min = mas->min;
	max = mas->max;
	do {
		offset = 0;
		last = next;
		node = mte_to_node(next);
		type = mte_node_type(next);
		pivots = ma_pivots(node, type);
		end = ma_data_end(node, type, pivots, max);
		if (unlikely(ma_dead_node(node)))
			goto dead_node;

		prev_max = max;
		prev_min = min;
		if (pivots[offset] >= mas->index) {
			max = pivots[offset];
			goto next;
		}
		do {
			offset++;
		} while (offset < end && pivots[offset] < mas->index);

		min = pivots[offset - 1] + 1;
		if (likely(offset < end && pivots[offset]))
			max = pivots[offset];
next:
		slots = ma_slots(node, type);
		next = (struct maple_enode *)mt_slot(mas->tree, slots, offset);
		if (unlikely(ma_dead_node(node)))
			goto dead_node;
	} while (!ma_is_leaf(type));

	mas->offset = offset;
	mas->index = min;
	mas->last = max;
	mas->min = prev_min;
	mas->max = prev_max;
	mas->node = last;
	return (void *)next;

dead_node:
	mas_reset(mas);
	return nullptr;
}

void *mas_state_walk(struct ma_state *mas)
{
	void *entry = mas_start(mas);

	if (mas_is_none(mas))
		return nullptr;
	if (mas_is_ptr(mas))
		return entry;
	return mtree_range_walk(mas);
}

void *mas_walk(struct ma_state *mas)
{
	void *entry;

	if (!mas_is_active(mas))
		mas_reset(mas);
retry:
	entry = mas_state_walk(mas);
	if (mas_is_start(mas))
		goto retry;

	if (mas_is_ptr(mas)) {
		if (!mas->index) {
			mas->last = 0;
		} else {
			mas->index = 1;
			mas->last = ULONG_MAX;
		}
		return entry;
	}
	if (mas_is_none(mas)) {
		mas->index = 0;
		mas->last = ULONG_MAX;
	}
	return entry;
}

void mas_rewalk(struct ma_state *mas, unsigned long index)
{
retry:
	mas_set(mas, index);
	mas_state_walk(mas);
	if (mas_is_start(mas))
		goto retry;
}

/* The lookup walk keeps only the upper bound: nothing else is needed to find one index. */
static inline void *mtree_lookup_walk(struct ma_state *mas)
{
	unsigned long *pivots;
	unsigned char offset;
	struct maple_node *node;
	struct maple_enode *next;
	enum maple_type type;
	void __rcu **slots;
	unsigned char end;
	unsigned long max;

	next = mas->node;
	max = ULONG_MAX;
	do {
		offset = 0;
		node = mte_to_node(next);
		type = mte_node_type(next);
		pivots = ma_pivots(node, type);
		end = ma_data_end(node, type, pivots, max);
		if (unlikely(ma_dead_node(node)))
			goto dead_node;
		do {
			if (pivots[offset] >= mas->index) {
				max = pivots[offset];
				break;
			}
		} while (++offset < end);

		slots = ma_slots(node, type);
		next = (struct maple_enode *)mt_slot(mas->tree, slots, offset);
		if (unlikely(ma_dead_node(node)))
			goto dead_node;
	} while (!ma_is_leaf(type));

	return (void *)next;

dead_node:
	mas_reset(mas);
	return nullptr;
}

void *mtree_load(struct maple_tree *mt, unsigned long index)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	trace_ma_read("mtree_load", &mas);
	rcu_read_lock();
retry:
	entry = mas_start(&mas);
	if (unlikely(mas_is_none(&mas)))
		goto unlock;
	if (unlikely(mas_is_ptr(&mas))) {
		if (index)
			entry = nullptr;
		goto unlock;
	}
	entry = mtree_lookup_walk(&mas);
	if (!entry && unlikely(mas_is_start(&mas)))
		goto retry;
unlock:
	rcu_read_unlock();
	if (xa_is_zero(entry))
		return nullptr;
	return entry;
}

/*
 * Move to the parent and recompute its bounds from the ancestors' pivots,
 * since nodes do not store their own. Returns 1 when a dead node was met.
 */
int mas_ascend(struct ma_state *mas)
{
	struct maple_enode *p_enode, *a_enode;
	struct maple_node *a_node, *p_node;
	unsigned char a_slot;
	enum maple_type a_type;
	unsigned long min, max;
	unsigned long *pivots;
	unsigned char offset;
	bool set_max = false, set_min = false;

	a_node = mas_mn(mas);
	if (ma_is_root(a_node)) {
		mas->offset = 0;
		return 0;
	}

	p_node = mte_parent(mas->node);
	if (unlikely(a_node == p_node))
		return 1;
	a_type = mas_parent_enum(mas, mas->node);
	offset = mte_parent_slot(mas->node);
	a_enode = mt_mk_node(p_node, a_type);

	if (p_node != mte_parent(mas->node))
		return 1;

	mas->node = a_enode;
	mas->offset = offset;

	if (mte_is_root(a_enode)) {
		mas->max = ULONG_MAX;
		mas->min = 0;
		return 0;
	}

	min = 0;
	max = ULONG_MAX;
	do {
		p_enode = a_enode;
		a_type = mas_parent_enum(mas, p_enode);
		a_node = mte_parent(p_enode);
		a_slot = mte_parent_slot(p_enode);
		a_enode = mt_mk_node(a_node, a_type);
		pivots = ma_pivots(a_node, a_type);

		if (unlikely(ma_dead_node(a_node)))
			return 1;
		if (!set_min && a_slot) {
			set_min = true;
			min = pivots[a_slot - 1] + 1;
		}
		if (!set_max && a_slot < mt_pivots[a_type]) {
			set_max = true;
			max = pivots[a_slot];
		}
		if (unlikely(ma_dead_node(a_node)))
			return 1;
		if (unlikely(ma_is_root(a_node)))
			break;
	} while (!set_min || !set_max);

	mas->max = max;
	mas->min = min;
	return 0;
}

void mas_descend(struct ma_state *mas)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots = ma_pivots(node, type);
	void __rcu **slots = ma_slots(node, type);

	if (mas->offset)
		mas->min = pivots[mas->offset - 1] + 1;
	mas->max = mas_safe_pivot(mas, pivots, mas->offset, type);
	mas->node = (struct maple_enode *)mas_slot(mas, slots, mas->offset);
}

/*
 * The node stock. mas->alloc is NULL, an odd value (a pending request of
 * value >> 1 nodes and no stock) or the head container, whose slots hold
 * stocked nodes; slot 0 of a container links the next container.
 */
unsigned long mas_allocated(const struct ma_state *mas)
{
	if (!mas->alloc || ((unsigned long)mas->alloc & 0x1))
		return 0;
	return mas->alloc->total;
}

void mas_set_alloc_req(struct ma_state *mas, unsigned long count)
{
	if (!mas->alloc || ((unsigned long)mas->alloc & 0x1)) {
		if (!count)
			mas->alloc = nullptr;
		else
			mas->alloc = (struct maple_alloc *)((count << 1) | 1);
		return;
	}
	mas->alloc->request_count = (unsigned int)count;
}

static inline unsigned int mas_alloc_req(const struct ma_state *mas)
{
	if ((unsigned long)mas->alloc & 0x1)
		return (unsigned int)((unsigned long)mas->alloc >> 1);
	if (mas->alloc)
		return mas->alloc->request_count;
	return 0;
}

struct maple_node *mas_pop_node(struct ma_state *mas)
{
	struct maple_alloc *ret, *node = mas->alloc;
	unsigned long total = mas_allocated(mas);
	unsigned int req = mas_alloc_req(mas);

	/* Running dry here means the request made before the write was too small. */
	if (WARN_ON(!total))
		return nullptr;

	if (total == 1) {
		mas->alloc = nullptr;
		ret = node;
		goto single_node;
	}
	if (node->node_count == 1) {
		/* The last entry of the head becomes the new head. */
		mas->alloc = node->slot[0];
		mas->alloc->total = node->total - 1;
		ret = node;
		goto single_node;
	}
	node->total--;
	ret = node->slot[--node->node_count];
	node->slot[node->node_count] = nullptr;

single_node:
	if (req)
		mas_set_alloc_req(mas, req + 1);
	memset(ret, 0, sizeof(struct maple_node));
	return (struct maple_node *)ret;
}

void mas_push_node(struct ma_state *mas, struct maple_node *used)
{
	struct maple_alloc *reuse = (struct maple_alloc *)used;
	struct maple_alloc *head = mas->alloc;
	unsigned long count = mas_allocated(mas);
	unsigned int requested = mas_alloc_req(mas);

	reuse->request_count = 0;
	reuse->node_count = 0;
	if (count && head->node_count < MAPLE_ALLOC_SLOTS) {
		head->slot[head->node_count++] = reuse;
		head->total++;
		goto done;
	}

	reuse->total = 1;
	if (head && !((unsigned long)head & 0x1)) {
		reuse->slot[0] = head;
		reuse->node_count = 1;
		reuse->total += head->total;
	}
	mas->alloc = reuse;
done:
	if (requested > 1)
		mas_set_alloc_req(mas, requested - 1);
}

void mas_alloc_nodes(struct ma_state *mas, gfp_t gfp)
{
	struct maple_alloc *node;
	unsigned long allocated = mas_allocated(mas);
	unsigned int requested = mas_alloc_req(mas);
	unsigned int count, max_req = 0;
	void **slots = nullptr;

	if (!requested)
		return;

	mas_set_alloc_req(mas, 0);
	if (mas->mas_flags & MAS_FLAG_PREALLOC) {
		if (allocated)
			return;
		WARN_ON(!allocated);
	}

	if (!allocated || mas->alloc->node_count == MAPLE_ALLOC_SLOTS) {
		node = (struct maple_alloc *)kmem_cache_alloc(maple_node_cache, gfp);
		if (!node)
			goto nomem_one;
		if (allocated) {
			node->slot[0] = mas->alloc;
			node->node_count = 1;
		} else {
			node->node_count = 0;
		}
		mas->alloc = node;
		node->total = ++allocated;
		requested--;
	}

	node = mas->alloc;
	node->request_count = 0;
	while (requested) {
		if (node->node_count == MAPLE_ALLOC_SLOTS) {
			/*
			 * The container reached through slot 0 is an old, full
			 * head: start a new head above the chain instead.
			 */
			struct maple_alloc *head = (struct maple_alloc *)kmem_cache_alloc(maple_node_cache, gfp);

			if (!head)
				goto nomem_one;
			head->slot[0] = mas->alloc;
			head->node_count = 1;
			head->request_count = 0;
			mas->alloc->total = allocated;
			mas->alloc = head;
			head->total = ++allocated;
			requested--;
			node = head;
			continue;
		}
		max_req = MAPLE_ALLOC_SLOTS - node->node_count;
		slots = (void **)&node->slot[node->node_count];
		max_req = min(requested, max_req);
		count = kmem_cache_alloc_bulk(maple_node_cache, gfp, max_req, slots);
		if (!count)
			goto nomem_bulk;
		if (node->node_count == 0) {
			node->slot[0]->node_count = 0;
			node->slot[0]->request_count = 0;
		}
		node->node_count += count;
		allocated += count;
		node = node->slot[0];
		requested -= count;
	}
	mas->alloc->total = allocated;
	return;

nomem_bulk:
	memset(slots, 0, max_req * sizeof(unsigned long));
nomem_one:
	mas_set_alloc_req(mas, requested);
	if (mas->alloc && !((unsigned long)mas->alloc & 0x1))
		mas->alloc->total = allocated;
	mas_set_err(mas, -ENOMEM);
}

void mas_node_count_gfp(struct ma_state *mas, int count, gfp_t gfp)
{
	unsigned long allocated = mas_allocated(mas);

	if (allocated < (unsigned long)count) {
		mas_set_alloc_req(mas, count - allocated);
		mas_alloc_nodes(mas, gfp);
	}
}

/* Requests made under the tree's lock never sleep. */
void mas_node_count(struct ma_state *mas, int count)
{
	mas_node_count_gfp(mas, count, GFP_NOWAIT | __GFP_NOWARN);
}

/*
 * After a write failed with -ENOMEM, refill the stock with the caller's
 * flags (dropping the tree's own lock when they allow sleeping) and tell
 * the caller to retry. Gives up when the refill made no progress, so that
 * a persistent failure cannot turn into an endless retry.
 */
bool mas_nomem(struct ma_state *mas, gfp_t gfp)
{
	unsigned long before;

	if (likely(mas->node != MA_ERROR(-ENOMEM))) {
		mas_destroy(mas);
		return false;
	}

	before = mas_allocated(mas);
	mas->node = MAS_START;
	if (gfpflags_allow_blocking(gfp) && !mt_external_lock(mas->tree)) {
		mtree_unlock(mas->tree);
		mas_alloc_nodes(mas, gfp);
		mtree_lock(mas->tree);
	} else {
		mas_alloc_nodes(mas, gfp);
	}

	if (!mas_allocated(mas) || (mas_is_err(mas) && mas_allocated(mas) == before)) {
		mas_set_err(mas, -ENOMEM);
		mas_destroy(mas);
		return false;
	}
	mas->node = MAS_START;
	return true;
}

int mas_preallocate(struct ma_state *mas, void *entry, gfp_t gfp)
{
	int ret;

	mas_node_count_gfp(mas, 1 + mas_mt_height(mas) * 3, gfp);
	mas->mas_flags |= MAS_FLAG_PREALLOC;
	if (likely(!mas_is_err(mas)))
		return 0;

	mas_set_alloc_req(mas, 0);
	ret = xa_err(mas->node);
	mas_reset(mas);
	mas_destroy(mas);
	mas_reset(mas);
	return ret;
}

void mas_destroy(struct ma_state *mas)
{
	struct maple_alloc *node;
	unsigned long total;

	/* A bulk load may leave its last leaf under-full: even it out with its left neighbour. */
	if (mas->mas_flags & MAS_FLAG_REBALANCE) {
		if (mas_is_start(mas))
			mas_start(mas);
		if (mas_is_active(mas)) {
			unsigned char end;

			mtree_range_walk(mas);
			if (mas_is_active(mas)) {
				end = mas_data_end(mas) + 1;
				if (end < mt_min_slot_count(mas->node) - 1)
					mas_destroy_rebalance(mas, end);
			}
		}
		mas->mas_flags &= ~MAS_FLAG_REBALANCE;
	}
	mas->mas_flags &= ~(MAS_FLAG_BULK | MAS_FLAG_PREALLOC);

	total = mas_allocated(mas);
	while (total) {
		node = mas->alloc;
		mas->alloc = node->slot[0];
		if (node->node_count > 1) {
			size_t count = node->node_count - 1;

			kmem_cache_free_bulk(maple_node_cache, count, (void **)&node->slot[1]);
			total -= count;
		}
		kmem_cache_free(maple_node_cache, node);
		total--;
	}
	mas->alloc = nullptr;
}

int mas_expected_entries(struct ma_state *mas, unsigned long nr_entries)
{
	int nonleaf_cap = MAPLE_ARANGE64_SLOTS - 2;
	struct maple_enode *enode = mas->node;
	unsigned long nr_nodes;
	int ret;

	mas->mas_flags |= MAS_FLAG_BULK;

	/* Assume a gap between every two entries; max() guards the doubling against overflow. */
	nr_nodes = max(nr_entries, nr_entries * 2 + 1);
	if (!mt_is_alloc(mas->tree))
		nonleaf_cap = MAPLE_RANGE64_SLOTS - 2;

	nr_nodes = DIV_ROUND_UP(nr_nodes, MAPLE_RANGE64_SLOTS - 2);
	nr_nodes += DIV_ROUND_UP(nr_nodes, nonleaf_cap);
	mas_node_count_gfp(mas, (int)(nr_nodes + 3), GFP_KERNEL);

	mas->mas_flags |= MAS_FLAG_PREALLOC;
	if (!mas_is_err(mas))
		return 0;

	ret = xa_err(mas->node);
	mas->node = enode;
	mas_destroy(mas);
	return ret;
}
