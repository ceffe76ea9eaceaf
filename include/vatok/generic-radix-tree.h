/*
 * Generic radix trees: sparse arrays of fixed-size objects built from
 * zeroed 4 KiB pages. Leaves hold the objects, interior pages 512 child
 * pointers. Objects never move once allocated, lookups take no lock and
 * growth is lock-free, so allocators may race. Pages are freed only with
 * the whole tree.
 *
 * The core works on byte offsets; the typed wrappers below place objects
 * so that none straddles a page (objects per page = 4096 / size).
 */
#ifndef _VATOK_GENERIC_RADIX_TREE_H
#define _VATOK_GENERIC_RADIX_TREE_H

#include <vatok/gfp.h>
#include <vatok/limits.h>
#include <vatok/types.h>

struct genradix_root;

struct __genradix {
	/* The top page with the tree depth (0 to 7) in its low 3 bits. */
	struct genradix_root *root;
};

#define GENRADIX_PAGE_SHIFT	12
#define GENRADIX_PAGE_SIZE	(1UL << GENRADIX_PAGE_SHIFT)
#define GENRADIX_ARY_SHIFT	9
#define GENRADIX_ARY		(1UL << GENRADIX_ARY_SHIFT)

struct genradix_node {
	union {
		/* Interior page. */
		struct genradix_node *children[GENRADIX_ARY];
		/* Leaf. */
		u8 data[GENRADIX_PAGE_SIZE];
	};
};
static_assert(sizeof(struct genradix_node) == GENRADIX_PAGE_SIZE, "one page per node");

struct genradix_iter {
	size_t offset; /* byte offset of the current object; all ones at the end */
	size_t pos;    /* object index */
};

/* Lock-free; NULL when the page holding offset does not exist. */
void *__genradix_ptr(struct __genradix *radix, size_t offset);
/* Allocates the levels and pages needed; NULL on allocation failure. */
void *__genradix_ptr_alloc(struct __genradix *radix, size_t offset, gfp_t gfp);
[[nodiscard]] int __genradix_prealloc(struct __genradix *radix, size_t size, gfp_t gfp);
void *__genradix_iter_peek(struct genradix_iter *iter, struct __genradix *radix, size_t objs_per_page);
/* Not concurrently with any other use of the tree. */
void __genradix_free(struct __genradix *radix);

/* Typed use: a tree of T objects addressed by index. */
template <typename T>
struct genradix {
	struct __genradix tree;
};

template <typename T>
constexpr size_t genradix_objs_per_page()
{
	static_assert(sizeof(T) <= GENRADIX_PAGE_SIZE, "objects fit in a page");
	return GENRADIX_PAGE_SIZE / sizeof(T);
}

template <typename T>
constexpr size_t genradix_idx_to_offset(size_t idx)
{
	return (idx / genradix_objs_per_page<T>()) * GENRADIX_PAGE_SIZE +
	       (idx % genradix_objs_per_page<T>()) * sizeof(T);
}

template <typename T>
static inline void genradix_init(struct genradix<T> *radix)
{
	radix->tree.root = nullptr;
}

template <typename T>
static inline T *genradix_ptr(struct genradix<T> *radix, size_t idx)
{
	return (T *)__genradix_ptr(&radix->tree, genradix_idx_to_offset<T>(idx));
}

template <typename T>
static inline T *genradix_ptr_alloc(struct genradix<T> *radix, size_t idx, gfp_t gfp)
{
	return (T *)__genradix_ptr_alloc(&radix->tree, genradix_idx_to_offset<T>(idx), gfp);
}

template <typename T>
[[nodiscard]] static inline int genradix_prealloc(struct genradix<T> *radix, size_t nr, gfp_t gfp)
{
	return __genradix_prealloc(&radix->tree, genradix_idx_to_offset<T>(nr), gfp);
}

template <typename T>
static inline void genradix_free(struct genradix<T> *radix)
{
	__genradix_free(&radix->tree);
}

template <typename T>
static inline struct genradix_iter genradix_iter_init(struct genradix<T> *radix, size_t idx)
{
	(void)radix;
	return { genradix_idx_to_offset<T>(idx), idx };
}

template <typename T>
static inline T *genradix_iter_peek(struct genradix_iter *iter, struct genradix<T> *radix)
{
	return (T *)__genradix_iter_peek(iter, &radix->tree, genradix_objs_per_page<T>());
}

/* Step to the next object; the first object of a page follows the last one of the previous page. */
template <typename T>
static inline void genradix_iter_advance(struct genradix_iter *iter, struct genradix<T> *radix)
{
	(void)radix;
	if (iter->offset + sizeof(T) < iter->offset) {
		iter->offset = SIZE_MAX;
		iter->pos = SIZE_MAX;
		return;
	}
	iter->pos++;
	iter->offset += sizeof(T);
	if ((iter->offset & (GENRADIX_PAGE_SIZE - 1)) + sizeof(T) > GENRADIX_PAGE_SIZE)
		iter->offset = (iter->offset + GENRADIX_PAGE_SIZE - 1) & ~(GENRADIX_PAGE_SIZE - 1);
}

#endif /* _VATOK_GENERIC_RADIX_TREE_H */
