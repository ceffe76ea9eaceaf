/*
 * Generic radix trees over pages.
 *
 * The root word holds the top page and the depth (low 3 bits). Depth d
 * covers the byte offsets below 2^(12 + 9d). Growth and new children are
 * published by compare-and-exchange on zeroed pages, so readers and
 * several allocators need no lock; a page that lost a race is reused for
 * the next level or freed at the end. Nothing is freed before
 * __genradix_free().
 */
#include <vatok/atomic.h>
#include <vatok/compiler.h>
#include <vatok/errno.h>
#include <vatok/generic-radix-tree.h>

static constexpr unsigned long GENRADIX_DEPTH_MASK = 7;

static unsigned int genradix_depth_shift(unsigned int depth)
{
	return GENRADIX_PAGE_SHIFT + GENRADIX_ARY_SHIFT * depth;
}

/* Whether a tree of this depth reaches offset. */
static bool genradix_covers(size_t offset, unsigned int depth)
{
	unsigned int shift = genradix_depth_shift(depth);

	return shift >= 64 || (offset >> shift) == 0;
}

static struct genradix_node *genradix_root_to_node(struct genradix_root *r)
{
	return (struct genradix_node *)((unsigned long)r & ~GENRADIX_DEPTH_MASK);
}

static unsigned int genradix_root_to_depth(struct genradix_root *r)
{
	return (unsigned long)r & GENRADIX_DEPTH_MASK;
}

static struct genradix_root *genradix_make_root(struct genradix_node *n, unsigned int depth)
{
	return (struct genradix_root *)((unsigned long)n | depth);
}

void *__genradix_ptr(struct __genradix *radix, size_t offset)
{
	struct genradix_root *r = __atomic_load_n(&radix->root, __ATOMIC_ACQUIRE);
	struct genradix_node *n = genradix_root_to_node(r);
	unsigned int level = genradix_root_to_depth(r);

	if (!n || !genradix_covers(offset, level))
		return nullptr;

	while (level) {
		level--;
		n = __atomic_load_n(&n->children[offset >> genradix_depth_shift(level)], __ATOMIC_ACQUIRE);
		offset &= (1UL << genradix_depth_shift(level)) - 1;
		if (!n)
			return nullptr;
	}
	return &n->data[offset];
}

static struct genradix_node *genradix_alloc_node(gfp_t gfp)
{
	return (struct genradix_node *)__get_free_pages(gfp | __GFP_ZERO, 0);
}

static void genradix_free_node(struct genradix_node *n)
{
	free_pages((unsigned long)n, 0);
}

void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, gfp_t gfp)
{
	struct genradix_root *v = __atomic_load_n(&radix->root, __ATOMIC_ACQUIRE);
	struct genradix_node *n, *new_node = nullptr;
	unsigned int level;

	/* Grow until the tree reaches offset. */
	for (;;) {
		struct genradix_root *r = v, *new_root;

		n = genradix_root_to_node(r);
		level = genradix_root_to_depth(r);
		if (n && genradix_covers(offset, level))
			break;

		if (!new_node) {
			new_node = genradix_alloc_node(gfp);
			if (!new_node)
				return nullptr;
		}
		new_node->children[0] = n;
		new_root = genradix_make_root(new_node, n ? level + 1 : 0);
		if (__atomic_compare_exchange_n(&radix->root, &v, new_root, false, __ATOMIC_RELEASE,
						__ATOMIC_ACQUIRE)) {
			v = new_root;
			new_node = nullptr;
		} else {
			/* Lost: keep the page zeroed for its next use. */
			new_node->children[0] = nullptr;
		}
	}

	while (level--) {
		struct genradix_node **p = &n->children[offset >> genradix_depth_shift(level)];

		offset &= (1UL << genradix_depth_shift(level)) - 1;
		n = __atomic_load_n(p, __ATOMIC_ACQUIRE);
		if (!n) {
			if (!new_node) {
				new_node = genradix_alloc_node(gfp);
				if (!new_node)
					return nullptr;
			}
			struct genradix_node *expected = nullptr;
			if (__atomic_compare_exchange_n(p, &expected, new_node, false, __ATOMIC_RELEASE,
							__ATOMIC_ACQUIRE)) {
				n = new_node;
				new_node = nullptr;
			} else {
				n = expected;
			}
		}
	}

	if (new_node)
		genradix_free_node(new_node);

	return &n->data[offset];
}

int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp)
{
	for (size_t offset = 0; offset < size; offset += GENRADIX_PAGE_SIZE)
		if (!__genradix_ptr_alloc(radix, offset, gfp))
			return -ENOMEM;
	return 0;
}

void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page)
{
	struct genradix_root *r;
	struct genradix_node *n;
	unsigned int level;

	if (iter->offset == SIZE_MAX)
		return nullptr;
restart:
	r = __atomic_load_n(&radix->root, __ATOMIC_ACQUIRE);
	if (!r)
		return nullptr;
	n = genradix_root_to_node(r);
	level = genradix_root_to_depth(r);
	if (!genradix_covers(iter->offset, level))
		return nullptr;

	while (level) {
		level--;
		size_t bytes_per_child = 1UL << genradix_depth_shift(level);
		unsigned long i = (iter->offset >> genradix_depth_shift(level)) & (GENRADIX_ARY - 1);

		while (!__atomic_load_n(&n->children[i], __ATOMIC_ACQUIRE)) {
			size_t next = (iter->offset + bytes_per_child) & ~(bytes_per_child - 1);

			if (next < iter->offset) {
				iter->offset = SIZE_MAX;
				iter->pos = SIZE_MAX;
				return nullptr;
			}
			iter->offset = next;
			iter->pos = (iter->offset >> GENRADIX_PAGE_SHIFT) * objs_per_page;
			if (++i == GENRADIX_ARY)
				goto restart;
		}
		n = __atomic_load_n(&n->children[i], __ATOMIC_ACQUIRE);
	}

	return &n->data[iter->offset & (GENRADIX_PAGE_SIZE - 1)];
}

static void genradix_free_recurse(struct genradix_node *n, unsigned int level)
{
	if (level)
		for (unsigned long i = 0; i < GENRADIX_ARY; i++)
			if (n->children[i])
				genradix_free_recurse(n->children[i], level - 1);
	genradix_free_node(n);
}

void __genradix_free(struct __genradix *radix)
{
	struct genradix_root *r = __atomic_exchange_n(&radix->root, nullptr, __ATOMIC_ACQ_REL);

	if (r)
		genradix_free_recurse(genradix_root_to_node(r), genradix_root_to_depth(r));
}
