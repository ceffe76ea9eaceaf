/*
 * Walking a scatterlist page by page while copying to or from linear
 * buffers: the cursor the skcipher, AEAD and hash walks and the templates
 * use.
 */
#ifndef _CRYPTO_SCATTERWALK_H
#define _CRYPTO_SCATTERWALK_H

#include <crypto/algapi.h>
#include <vatok/kernel.h>
#include <vatok/scatterlist.h>
#include <vatok/uaccess.h>

static inline void scatterwalk_start(struct scatter_walk *walk, struct scatterlist *sg)
{
	walk->sg = sg;
	walk->offset = sg->offset;
}

/* Bytes left before the entry or the current page ends. */
static inline unsigned int scatterwalk_pagelen(struct scatter_walk *walk)
{
	unsigned int len = walk->sg->offset + walk->sg->length - walk->offset;
	unsigned int len_this_page = ((~walk->offset) & (PAGE_SIZE - 1)) + 1;

	return len_this_page > len ? len : len_this_page;
}

static inline unsigned int scatterwalk_clamp(struct scatter_walk *walk, unsigned int nbytes)
{
	unsigned int len_this_page = scatterwalk_pagelen(walk);

	return nbytes > len_this_page ? len_this_page : nbytes;
}

static inline void scatterwalk_advance(struct scatter_walk *walk, unsigned int nbytes)
{
	walk->offset += nbytes;
}

static inline struct page *scatterwalk_page(struct scatter_walk *walk)
{
	return nth_page(sg_page(walk->sg), walk->offset >> PAGE_SHIFT);
}

/* A mapping of the current position; page faults stay off until the unmap. */
static inline void *scatterwalk_map(struct scatter_walk *walk)
{
	pagefault_disable();
	return (u8 *)kmap_local_page(scatterwalk_page(walk)) + (walk->offset & (PAGE_SIZE - 1));
}

static inline void scatterwalk_unmap(void *vaddr)
{
	kunmap_local(vaddr);
	pagefault_enable();
}

static inline void scatterwalk_pagedone(struct scatter_walk *walk, int out, unsigned int more)
{
	if (out) {
		/* This processor family keeps the data cache coherent: no flush. */
		BUG_ON(sg_is_chain(walk->sg));
	}
	if (more && walk->offset >= walk->sg->offset + walk->sg->length)
		scatterwalk_start(walk, sg_next(walk->sg));
}

static inline void scatterwalk_done(struct scatter_walk *walk, int out, int more)
{
	if (!more || walk->offset >= walk->sg->offset + walk->sg->length || !(walk->offset & (PAGE_SIZE - 1)))
		scatterwalk_pagedone(walk, out, more);
}

void scatterwalk_copychunks(void *buf, struct scatter_walk *walk, size_t nbytes, int out);
void scatterwalk_map_and_copy(void *buf, struct scatterlist *sg, unsigned int start, unsigned int nbytes,
			      int out);
struct scatterlist *scatterwalk_ffwd(struct scatterlist dst[2], struct scatterlist *src, unsigned int len);

#endif
