/*
 * The reverse map of anonymous and file memory: anon_vma objects and the
 * links that tie mappings to them, the interval trees that find every
 * mapping of a page offset, and the mapping counts of pages.
 */
#ifndef _VATOK_RMAP_H
#define _VATOK_RMAP_H

#include <vatok/mm.h>
#include <vatok/mm_types.h>
#include <vatok/rbtree.h>
#include <vatok/rwsem.h>

/* The file-mapping tree (VMAs through vma->shared). */
void vma_interval_tree_insert(struct vm_area_struct *node, struct rb_root_cached *root);
void vma_interval_tree_insert_after(struct vm_area_struct *node, struct vm_area_struct *prev,
				    struct rb_root_cached *root);
void vma_interval_tree_remove(struct vm_area_struct *node, struct rb_root_cached *root);
struct vm_area_struct *vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long first,
						    unsigned long last);
struct vm_area_struct *vma_interval_tree_iter_next(struct vm_area_struct *node, unsigned long first,
						   unsigned long last);

/* The anonymous tree (anon_vma_chain links of one anon_vma). */
void anon_vma_interval_tree_insert(struct anon_vma_chain *node, struct rb_root_cached *root);
void anon_vma_interval_tree_remove(struct anon_vma_chain *node, struct rb_root_cached *root);
struct anon_vma_chain *anon_vma_interval_tree_iter_first(struct rb_root_cached *root, unsigned long first,
							 unsigned long last);
struct anon_vma_chain *anon_vma_interval_tree_iter_next(struct anon_vma_chain *node, unsigned long first,
							unsigned long last);

/* anon_vma objects and their chains. */
void anon_vma_init(void);
[[nodiscard]] int __anon_vma_prepare(struct vm_area_struct *vma);
static inline int anon_vma_prepare(struct vm_area_struct *vma)
{
	return vma->anon_vma ? 0 : __anon_vma_prepare(vma);
}
[[nodiscard]] int anon_vma_clone(struct vm_area_struct *dst, struct vm_area_struct *src);
[[nodiscard]] int anon_vma_fork(struct vm_area_struct *vma, struct vm_area_struct *pvma);
void unlink_anon_vmas(struct vm_area_struct *vma);
void __put_anon_vma(struct anon_vma *anon_vma);
static inline void get_anon_vma(struct anon_vma *anon_vma) { atomic_inc(&anon_vma->refcount); }
static inline void put_anon_vma(struct anon_vma *anon_vma)
{
	if (atomic_dec_and_test(&anon_vma->refcount))
		__put_anon_vma(anon_vma);
}
static inline void anon_vma_lock_write(struct anon_vma *anon_vma) { down_write(&anon_vma->root->rwsem); }
static inline void anon_vma_unlock_write(struct anon_vma *anon_vma) { up_write(&anon_vma->root->rwsem); }
static inline void anon_vma_lock_read(struct anon_vma *anon_vma) { down_read(&anon_vma->root->rwsem); }
static inline void anon_vma_unlock_read(struct anon_vma *anon_vma) { up_read(&anon_vma->root->rwsem); }
static inline int anon_vma_trylock_read(struct anon_vma *anon_vma) { return down_read_trylock(&anon_vma->root->rwsem); }
/* The anon_vma of an anonymous page (its mapping word without the type bit), or null. */
static inline struct anon_vma *page_anon_vma(const struct page *page)
{
	unsigned long mapping = (unsigned long)compound_head(page)->mapping;

	if ((mapping & PAGE_MAPPING_FLAGS) != PAGE_MAPPING_ANON)
		return nullptr;
	return (struct anon_vma *)(mapping - PAGE_MAPPING_ANON);
}

/* Mapping counts. */
#define RMAP_NONE 0
#define RMAP_EXCLUSIVE 1
#define RMAP_COMPOUND 2
void page_add_new_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address);
void page_add_anon_rmap(struct page *page, struct vm_area_struct *vma, unsigned long address, int flags);
void page_add_file_rmap(struct page *page, struct vm_area_struct *vma, bool compound);
void page_remove_rmap(struct page *page, struct vm_area_struct *vma, bool compound);
void page_move_anon_rmap(struct page *page, struct vm_area_struct *vma);
static inline void page_dup_file_rmap(struct page *page, bool compound)
{
	atomic_inc(&page->_mapcount);
}

#endif /* _VATOK_RMAP_H */
