/* Page-reclaim figures other code sizes its tables by; they belong to the page allocator. */
#ifndef _VATOK_SWAP_H
#define _VATOK_SWAP_H

/* Free pages in the zones usable for buffers, above their high watermarks. */
unsigned long nr_free_buffer_pages(void);

#endif /* _VATOK_SWAP_H */
