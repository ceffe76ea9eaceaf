/*
 * A B+ tree with 128-byte nodes.
 *
 * A node holds no_pairs keys of keylen words, then from word no_longs on
 * the values. Used pairs (non-NULL value) are packed at the front and
 * sorted by descending key; unused pairs have key 0 and value NULL. In
 * an inner node value i is a child and key i a lower bound of its keys,
 * so a search takes the first slot whose key is at most the search key.
 *
 * Nodes are never refilled from a neighbour: after a removal a node is
 * merged into a neighbour when both fit in one node, so the invariant is
 * that no two neighbours could be merged.
 */
#include <vatok/init.h>
#include <vatok/btree.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/slab.h>
#include <vatok/string.h>

static constexpr int NODESIZE = 128;
static constexpr int LONGS_PER_NODE = NODESIZE / (int)sizeof(long);
static constexpr int MAX_KEYLEN = 2;

const struct btree_geo btree_geo32 = { .keylen = 1, .no_pairs = LONGS_PER_NODE / 2, .no_longs = LONGS_PER_NODE / 2 };
const struct btree_geo btree_geo64 = { .keylen = 1, .no_pairs = LONGS_PER_NODE / 2, .no_longs = LONGS_PER_NODE / 2 };
const struct btree_geo btree_geo128 = { .keylen = 2,
					.no_pairs = LONGS_PER_NODE / 3,
					.no_longs = 2 * (LONGS_PER_NODE / 3) };
static_assert(LONGS_PER_NODE == 16, "geometries assume 16 words per node");

static struct kmem_cache *btree_cachep;

void *btree_alloc(gfp_t gfp_mask, void *pool_data)
{
	(void)pool_data;
	return kmem_cache_alloc(btree_cachep, gfp_mask);
}

void btree_free(void *element, void *pool_data)
{
	(void)pool_data;
	kmem_cache_free(btree_cachep, element);
}

static unsigned long *btree_node_alloc(struct btree_head *head, gfp_t gfp)
{
	unsigned long *node = (unsigned long *)mempool_alloc(head->mempool, gfp);

	if (node)
		memset(node, 0, NODESIZE);
	return node;
}

static long longcmp(const unsigned long *l1, const unsigned long *l2, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		if (l1[i] < l2[i])
			return -1;
		if (l1[i] > l2[i])
			return 1;
	}
	return 0;
}

static void longcpy(unsigned long *dest, const unsigned long *src, size_t n)
{
	for (size_t i = 0; i < n; i++)
		dest[i] = src[i];
}

static void dec_key(const struct btree_geo *geo, unsigned long *key)
{
	for (int i = geo->keylen - 1; i >= 0; i--) {
		unsigned long val = key[i];

		key[i] = val - 1;
		if (val)
			break;
	}
}

static bool keyzero(const struct btree_geo *geo, const unsigned long *key)
{
	for (int i = 0; i < geo->keylen; i++)
		if (key[i])
			return false;
	return true;
}

static unsigned long *bkey(const struct btree_geo *geo, unsigned long *node, int n)
{
	return &node[n * geo->keylen];
}

static void *bval(const struct btree_geo *geo, unsigned long *node, int n)
{
	return (void *)node[geo->no_longs + n];
}

static void setkey(const struct btree_geo *geo, unsigned long *node, int n, const unsigned long *key)
{
	longcpy(bkey(geo, node, n), key, geo->keylen);
}

static void setval(const struct btree_geo *geo, unsigned long *node, int n, void *val)
{
	node[geo->no_longs + n] = (unsigned long)val;
}

static void clearpair(const struct btree_geo *geo, unsigned long *node, int n)
{
	for (int i = 0; i < geo->keylen; i++)
		bkey(geo, node, n)[i] = 0;
	node[geo->no_longs + n] = 0;
}

static long keycmp(const struct btree_geo *geo, unsigned long *node, int pos, const unsigned long *key)
{
	return longcmp(bkey(geo, node, pos), key, geo->keylen);
}

static void __btree_init(struct btree_head *head)
{
	head->node = nullptr;
	head->height = 0;
}

void btree_init_mempool(struct btree_head *head, mempool_t *mempool)
{
	__btree_init(head);
	head->mempool = mempool;
}

int btree_init(struct btree_head *head)
{
	__btree_init(head);
	head->mempool = mempool_create(0, btree_alloc, btree_free, nullptr);
	if (!head->mempool)
		return -ENOMEM;
	return 0;
}

void btree_destroy(struct btree_head *head)
{
	mempool_free(head->node, head->mempool);
	mempool_destroy(head->mempool);
	head->mempool = nullptr;
}

void *btree_last(struct btree_head *head, const struct btree_geo *geo, unsigned long *key)
{
	int height = head->height;
	unsigned long *node = head->node;

	if (height == 0)
		return nullptr;
	for (; height > 1; height--)
		node = (unsigned long *)bval(geo, node, 0);
	longcpy(key, bkey(geo, node, 0), geo->keylen);
	return bval(geo, node, 0);
}

/* The first slot whose key is at most key (no_pairs if none). */
static int getpos(const struct btree_geo *geo, unsigned long *node, const unsigned long *key)
{
	int i;

	for (i = 0; i < geo->no_pairs; i++)
		if (keycmp(geo, node, i, key) <= 0)
			break;
	return i;
}

/* The index of the first unused pair at or after start. */
static int getfill(const struct btree_geo *geo, unsigned long *node, int start)
{
	int i;

	for (i = start; i < geo->no_pairs; i++)
		if (!bval(geo, node, i))
			break;
	return i;
}

/* The leaf that would hold key, or NULL. */
static unsigned long *btree_lookup_node(struct btree_head *head, const struct btree_geo *geo,
					const unsigned long *key)
{
	int height = head->height;
	unsigned long *node = head->node;

	if (height == 0)
		return nullptr;
	for (; height > 1; height--) {
		int i = getpos(geo, node, key);

		if (i == geo->no_pairs)
			return nullptr;
		node = (unsigned long *)bval(geo, node, i);
		if (!node)
			return nullptr;
	}
	return node;
}

/*
 * The used slot of a leaf holding key, or -1. Unused slots carry key 0,
 * so only slots with a value count: a search for key 0 must not match an
 * empty slot.
 */
static int leaf_find(const struct btree_geo *geo, unsigned long *node, const unsigned long *key)
{
	for (int i = 0; i < geo->no_pairs; i++) {
		if (!bval(geo, node, i))
			break;
		if (keycmp(geo, node, i, key) == 0)
			return i;
	}
	return -1;
}

void *btree_lookup(struct btree_head *head, const struct btree_geo *geo, unsigned long *key)
{
	unsigned long *node = btree_lookup_node(head, geo, key);
	int i;

	if (!node)
		return nullptr;
	i = leaf_find(geo, node, key);
	return i < 0 ? nullptr : bval(geo, node, i);
}

int btree_update(struct btree_head *head, const struct btree_geo *geo, unsigned long *key, void *val)
{
	unsigned long *node = btree_lookup_node(head, geo, key);
	int i;

	if (!node)
		return -ENOENT;
	i = leaf_find(geo, node, key);
	if (i < 0)
		return -ENOENT;
	setval(geo, node, i, val);
	return 0;
}

/*
 * The largest key below *__key. When the leaf reached holds nothing below
 * the key (inner keys are only lower bounds), the search restarts below
 * the inner key of the last subtree taken, which leads to the largest key
 * of the preceding subtree.
 */
void *btree_get_prev(struct btree_head *head, const struct btree_geo *geo, unsigned long *__key)
{
	unsigned long key[MAX_KEYLEN];
	unsigned long *retry_key = nullptr;
	unsigned long *node, *oldnode;
	int i, height;

	if (keyzero(geo, __key))
		return nullptr;
	if (head->height == 0)
		return nullptr;
	longcpy(key, __key, geo->keylen);
retry:
	dec_key(geo, key);

	node = head->node;
	for (height = head->height; height > 1; height--) {
		i = getpos(geo, node, key);
		if (i == geo->no_pairs)
			goto miss;
		oldnode = node;
		node = (unsigned long *)bval(geo, node, i);
		if (!node)
			goto miss;
		retry_key = bkey(geo, oldnode, i);
	}

	for (i = 0; i < geo->no_pairs; i++) {
		if (keycmp(geo, node, i, key) <= 0) {
			if (bval(geo, node, i)) {
				longcpy(__key, bkey(geo, node, i), geo->keylen);
				return bval(geo, node, i);
			}
			goto miss;
		}
	}
miss:
	/*
	 * A lower bound of 0 has nothing below it; decrementing it would
	 * wrap to the largest key.
	 */
	if (retry_key && !keyzero(geo, retry_key)) {
		longcpy(key, retry_key, geo->keylen);
		retry_key = nullptr;
		goto retry;
	}
	return nullptr;
}

/*
 * The node at level on the way to key. A key below every key of a node
 * lowers the last used key to it, so inner keys stay lower bounds.
 */
static unsigned long *find_level(struct btree_head *head, const struct btree_geo *geo, const unsigned long *key,
				 int level)
{
	unsigned long *node = head->node;
	int i, height;

	for (height = head->height; height > level; height--) {
		i = getpos(geo, node, key);
		if (i == geo->no_pairs || !bval(geo, node, i)) {
			i--;
			BUG_ON(i < 0);
			setkey(geo, node, i, key);
		}
		node = (unsigned long *)bval(geo, node, i);
	}
	BUG_ON(!node);
	return node;
}

static int btree_grow(struct btree_head *head, const struct btree_geo *geo, gfp_t gfp)
{
	unsigned long *node = btree_node_alloc(head, gfp);

	if (!node)
		return -ENOMEM;
	if (head->node) {
		int fill = getfill(geo, head->node, 0);

		setkey(geo, node, 0, bkey(geo, head->node, fill - 1));
		setval(geo, node, 0, head->node);
	}
	head->node = node;
	head->height++;
	return 0;
}

static void btree_shrink(struct btree_head *head, const struct btree_geo *geo)
{
	unsigned long *node;

	if (head->height <= 1)
		return;
	node = head->node;
	BUG_ON(getfill(geo, node, 0) > 1);
	head->node = (unsigned long *)bval(geo, node, 0);
	head->height--;
	mempool_free(node, head->mempool);
}

static int btree_insert_level(struct btree_head *head, const struct btree_geo *geo, unsigned long *key, void *val,
			      int level, gfp_t gfp)
{
	unsigned long *node;
	int i, pos, fill, err;

	BUG_ON(!val);
	if (head->height < level) {
		err = btree_grow(head, geo, gfp);
		if (err)
			return err;
	}

retry:
	node = find_level(head, geo, key, level);
	pos = getpos(geo, node, key);
	fill = getfill(geo, node, pos);
	/* Two identical keys are not allowed. */
	BUG_ON(pos < fill && keycmp(geo, node, pos, key) == 0);

	if (fill == geo->no_pairs) {
		/* The node is full: split off its larger half. */
		unsigned long *new_node = btree_node_alloc(head, gfp);

		if (!new_node)
			return -ENOMEM;
		err = btree_insert_level(head, geo, bkey(geo, node, fill / 2 - 1), new_node, level + 1, gfp);
		if (err) {
			mempool_free(new_node, head->mempool);
			return err;
		}
		for (i = 0; i < fill / 2; i++) {
			setkey(geo, new_node, i, bkey(geo, node, i));
			setval(geo, new_node, i, bval(geo, node, i));
			setkey(geo, node, i, bkey(geo, node, i + fill / 2));
			setval(geo, node, i, bval(geo, node, i + fill / 2));
			clearpair(geo, node, i + fill / 2);
		}
		if (fill & 1) {
			setkey(geo, node, i, bkey(geo, node, fill - 1));
			setval(geo, node, i, bval(geo, node, fill - 1));
			clearpair(geo, node, fill - 1);
		}
		goto retry;
	}
	BUG_ON(fill >= geo->no_pairs);

	/* Shift and insert. */
	for (i = fill; i > pos; i--) {
		setkey(geo, node, i, bkey(geo, node, i - 1));
		setval(geo, node, i, bval(geo, node, i - 1));
	}
	setkey(geo, node, pos, key);
	setval(geo, node, pos, val);
	return 0;
}

int btree_insert(struct btree_head *head, const struct btree_geo *geo, unsigned long *key, void *val, gfp_t gfp)
{
	BUG_ON(!val);
	return btree_insert_level(head, geo, key, val, 1, gfp);
}

static void *btree_remove_level(struct btree_head *head, const struct btree_geo *geo, unsigned long *key,
				int level);

static void merge(struct btree_head *head, const struct btree_geo *geo, int level, unsigned long *left, int lfill,
		  unsigned long *right, int rfill, unsigned long *parent, int lpos)
{
	for (int i = 0; i < rfill; i++) {
		/* Move all keys to the left. */
		setkey(geo, left, lfill + i, bkey(geo, right, i));
		setval(geo, left, lfill + i, bval(geo, right, i));
	}
	/* Exchange left and right child in the parent... */
	setval(geo, parent, lpos, right);
	setval(geo, parent, lpos + 1, left);
	/*
	 * ...and remove the now empty one under the larger key. The removal
	 * shifts the parent's pairs, so it gets a copy of the key rather than
	 * a pointer into the parent.
	 */
	unsigned long key[MAX_KEYLEN];
	longcpy(key, bkey(geo, parent, lpos), geo->keylen);
	btree_remove_level(head, geo, key, level + 1);
	mempool_free(right, head->mempool);
}

static void rebalance(struct btree_head *head, const struct btree_geo *geo, unsigned long *key, int level,
		      unsigned long *child, int fill)
{
	unsigned long *parent, *left = nullptr, *right = nullptr;
	int i, no_left, no_right;

	if (fill == 0) {
		/*
		 * Possible because entries are never taken from a neighbour:
		 * the empty node simply leaves its parent.
		 */
		btree_remove_level(head, geo, key, level + 1);
		mempool_free(child, head->mempool);
		return;
	}

	parent = find_level(head, geo, key, level + 1);
	i = getpos(geo, parent, key);
	BUG_ON(bval(geo, parent, i) != child);

	if (i > 0) {
		left = (unsigned long *)bval(geo, parent, i - 1);
		no_left = getfill(geo, left, 0);
		if (fill + no_left <= geo->no_pairs) {
			merge(head, geo, level, left, no_left, child, fill, parent, i - 1);
			return;
		}
	}
	if (i + 1 < getfill(geo, parent, i)) {
		right = (unsigned long *)bval(geo, parent, i + 1);
		no_right = getfill(geo, right, 0);
		if (fill + no_right <= geo->no_pairs) {
			merge(head, geo, level, child, fill, right, no_right, parent, i);
			return;
		}
	}
}

static void *btree_remove_level(struct btree_head *head, const struct btree_geo *geo, unsigned long *key,
				int level)
{
	unsigned long *node;
	int i, pos, fill;
	void *ret;

	if (level > head->height) {
		/* Recursed all the way up: the tree is empty. */
		head->height = 0;
		head->node = nullptr;
		return nullptr;
	}

	node = find_level(head, geo, key, level);
	pos = getpos(geo, node, key);
	fill = getfill(geo, node, pos);
	/*
	 * An unused slot also carries key 0: without the fill check a missing
	 * key 0 would drop the leaf's last pair (or write before an empty
	 * root leaf).
	 */
	if (level == 1 && (pos >= fill || keycmp(geo, node, pos, key) != 0))
		return nullptr;
	ret = bval(geo, node, pos);

	/* Remove and shift. */
	for (i = pos; i < fill - 1; i++) {
		setkey(geo, node, i, bkey(geo, node, i + 1));
		setval(geo, node, i, bval(geo, node, i + 1));
	}
	clearpair(geo, node, fill - 1);

	if (fill - 1 < geo->no_pairs / 2) {
		if (level < head->height)
			rebalance(head, geo, key, level, node, fill - 1);
		else if (fill - 1 == 1)
			btree_shrink(head, geo);
	}
	return ret;
}

void *btree_remove(struct btree_head *head, const struct btree_geo *geo, unsigned long *key)
{
	if (head->height == 0)
		return nullptr;
	return btree_remove_level(head, geo, key, 1);
}

int btree_merge(struct btree_head *target, struct btree_head *victim, const struct btree_geo *geo, gfp_t gfp)
{
	unsigned long key[MAX_KEYLEN];
	unsigned long dup[MAX_KEYLEN];
	void *val;
	int err;

	BUG_ON(target == victim);

	if (!target->node) {
		/* An empty target takes over the victim's nodes. */
		target->node = victim->node;
		target->height = victim->height;
		__btree_init(victim);
		return 0;
	}

	for (;;) {
		if (!btree_last(victim, geo, key))
			break;
		val = btree_lookup(victim, geo, key);
		err = btree_insert(target, geo, key, val, gfp);
		if (err)
			return err;
		/* The removal rewrites inner keys it passes: give it a copy. */
		longcpy(dup, key, geo->keylen);
		btree_remove(victim, geo, dup);
	}
	return 0;
}

static size_t __btree_for_each(struct btree_head *head, const struct btree_geo *geo, unsigned long *node,
			       unsigned long opaque, visitor_t func, void *func2, bool reap, int height, size_t count)
{
	for (int i = 0; i < geo->no_pairs; i++) {
		void *child = bval(geo, node, i);

		if (!child)
			break;
		if (height > 1)
			count = __btree_for_each(head, geo, (unsigned long *)child, opaque, func, func2, reap,
						 height - 1, count);
		else
			func(child, opaque, bkey(geo, node, i), count++, func2);
	}
	if (reap)
		mempool_free(node, head->mempool);
	return count;
}

size_t btree_visitor(struct btree_head *head, const struct btree_geo *geo, unsigned long opaque, visitor_t func,
		     void *func2)
{
	if (!head->node)
		return 0;
	return __btree_for_each(head, geo, head->node, opaque, func, func2, false, head->height, 0);
}

size_t btree_grim_visitor(struct btree_head *head, const struct btree_geo *geo, unsigned long opaque,
			  visitor_t func, void *func2)
{
	size_t count = 0;

	if (head->node)
		count = __btree_for_each(head, geo, head->node, opaque, func, func2, true, head->height, 0);
	__btree_init(head);
	return count;
}

void visitorl(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *__func)
{
	btree_visitorl_fn func = (btree_visitorl_fn)__func;

	func(elem, opaque, *key, index);
}

void visitor32(void *elem, unsigned long opaque, unsigned long *__key, size_t index, void *__func)
{
	btree_visitor32_fn func = (btree_visitor32_fn)__func;

	func(elem, opaque, (u32)*__key, index);
}

void visitor64(void *elem, unsigned long opaque, unsigned long *__key, size_t index, void *__func)
{
	btree_visitor64_fn func = (btree_visitor64_fn)__func;

	func(elem, opaque, (u64)*__key, index);
}

void visitor128(void *elem, unsigned long opaque, unsigned long *__key, size_t index, void *__func)
{
	btree_visitor128_fn func = (btree_visitor128_fn)__func;

	func(elem, opaque, __key[0], __key[1], index);
}

void empty(void *elem, unsigned long opaque, unsigned long *key, size_t index, void *func2)
{
	(void)elem;
	(void)opaque;
	(void)key;
	(void)index;
	(void)func2;
}

int btree_module_init(void)
{
	btree_cachep = kmem_cache_create("btree_node", NODESIZE, 0, SLAB_HWCACHE_ALIGN, nullptr);
	return 0;
}
device_initcall(btree_module_init);

void btree_module_exit(void)
{
	kmem_cache_destroy(btree_cachep);
}
