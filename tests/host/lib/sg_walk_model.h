/*
 * A randomised scatter-list session checked against a flat model: the
 * bytes a list describes, in order, as addresses in one arena. Entries get
 * offsets beyond their first page, empty entries land anywhere, tables are
 * chained in small chunks, and walks may cover only the first entries.
 * Copies, zeroing, the mapping iterator (consuming pieces in part), skips,
 * the page walk and the entry counts must all agree with the model, and
 * nothing outside the entries may change. Shared by the host test (random
 * choices) and the fuzz target (choices from the fuzzed input).
 */
#ifndef VATOK_TESTS_HOST_LIB_SG_WALK_MODEL_H
#define VATOK_TESTS_HOST_LIB_SG_WALK_MODEL_H

#include <vatok/scatterlist.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace sg_model {

constexpr size_t arena_pages = 96;

inline struct scatterlist *alloc_chunk(unsigned int nents, gfp_t gfp)
{
	return sg_kmalloc(nents, gfp);
}

inline void free_chunk(struct scatterlist *sgl, unsigned int nents)
{
	kfree(sgl);
}

/*
 * Runs one session. pick(lo, hi) returns a choice in [lo, hi]. Returns an
 * empty string when every check held, else what broke.
 */
template <class Pick> std::string session(Pick &&pick)
{
	const size_t arena_size = arena_pages * 4096;
	u8 *arena = (u8 *)aligned_alloc(4096, arena_size);
	std::vector<u8> shadow(arena_size);
	std::string err;

	for (size_t i = 0; i < arena_size; i++)
		arena[i] = shadow[i] = (u8)(i * 31 + 7);

	unsigned int nents = (unsigned int)pick(1, 24);
	unsigned int max_ents = (unsigned int)pick(2, 9);
	struct sg_table table;
	if (__sg_alloc_table(&table, nents, max_ents, nullptr, 0, GFP_KERNEL, alloc_chunk)) {
		free(arena);
		return "table allocation failed";
	}

	/* Lay the entries out one after another, so they never overlap. */
	std::vector<std::vector<size_t>> bytes_of; /* arena offsets of each entry's bytes */
	std::vector<unsigned int> pages_of;
	size_t cursor = 0;
	struct scatterlist *sg;
	unsigned int i;
	for_each_sg(table.sgl, sg, nents, i) {
		size_t start = cursor + (size_t)pick(0, 6000);
		unsigned int len = 0;
		switch (pick(0, 3)) {
		case 0: /* empty, often at a page boundary */
			start = pick(0, 1) ? (start + 4095) & ~(size_t)4095 : start;
			break;
		case 1:
			len = (unsigned int)pick(1, 64);
			break;
		default:
			len = (unsigned int)pick(1, 9000);
			break;
		}
		if (start + len + 3 * 4096 > arena_size) {
			start = cursor;
			len = 0;
		}
		/* Describe the start from up to two pages before it, so offsets reach past a page. */
		size_t back = std::min((size_t)pick(0, 2), start / 4096);
		size_t page_start = (start & ~(size_t)4095) - back * 4096;
		sg_set_page(sg, virt_to_page(arena + page_start), len, (unsigned int)(start - page_start));
		std::vector<size_t> b(len);
		for (unsigned int k = 0; k < len; k++)
			b[k] = start + k;
		bytes_of.push_back(b);
		pages_of.push_back((unsigned int)((start - page_start + len + 4095) / 4096));
		cursor = start + len;
	}

	/* Checked after every step up to a page past the entries, and whole at the end. */
	const size_t used = std::min(arena_size, cursor + 4096);
	unsigned int ops = (unsigned int)pick(1, 12);
	for (unsigned int op = 0; op < ops && err.empty(); op++) {
		/* A walk may be told to cover only the first entries. */
		unsigned int walk = pick(0, 2) ? nents : (unsigned int)pick(1, nents);
		std::vector<size_t> model;
		unsigned int model_pages = 0;
		for (unsigned int e = 0; e < walk; e++) {
			model.insert(model.end(), bytes_of[e].begin(), bytes_of[e].end());
			model_pages += pages_of[e];
		}
		size_t total = model.size();
		size_t skip = pick(0, 3) ? (size_t)pick(0, total + 2) : 0;
		size_t buflen = (size_t)pick(0, total + 20);
		size_t expect = skip > total ? 0 : std::min(buflen, total - skip);
		std::vector<u8> buf(buflen + 1, 0x5a);

		unsigned int kind = (unsigned int)pick(0, 5);
		switch (kind) {
		case 0: {
			size_t got = sg_pcopy_to_buffer(table.sgl, walk, buf.data(), buflen, skip);
			if (got != expect)
				err = "copy to buffer: " + std::to_string(got) + " bytes, model " + std::to_string(expect);
			for (size_t k = 0; k < got && k < expect && err.empty(); k++)
				if (buf[k] != shadow[model[skip + k]])
					err = "copy to buffer: byte " + std::to_string(k) + " differs";
			if (err.empty() && buf[buflen] != 0x5a)
				err = "copy to buffer wrote past the buffer";
			break;
		}
		case 1:
		case 2: {
			bool zero = kind == 2;
			for (size_t k = 0; k < buflen; k++)
				buf[k] = (u8)pick(0, 255);
			size_t got = zero ? sg_zero_buffer(table.sgl, walk, buflen, skip)
					  : sg_pcopy_from_buffer(table.sgl, walk, buf.data(), buflen, skip);
			if (got != expect)
				err = std::string(zero ? "zero" : "copy from buffer") + ": " + std::to_string(got) +
				      " bytes, model " + std::to_string(expect);
			for (size_t k = 0; k < expect; k++)
				shadow[model[skip + k]] = zero ? 0 : buf[k];
			break;
		}
		case 3: {
			/* The mapping iterator, each piece consumed in part. */
			struct sg_mapping_iter m;
			size_t at = 0;
			sg_miter_start(&m, table.sgl, walk, SGMI_FROM_LIST);
			while (err.empty() && sg_miter_next(&m)) {
				uintptr_t a = (uintptr_t)((u8 *)m.addr - arena);
				if (!m.length || (a & 4095) + m.length > 4096)
					err = "a piece that is empty or crosses a page";
				for (size_t k = 0; k < m.length && err.empty(); k++)
					if (at + k >= total || model[at + k] != a + k)
						err = "a piece at the wrong place: byte " + std::to_string(at + k);
				m.consumed = (size_t)pick(1, m.length ? m.length : 1);
				if (m.consumed > m.length)
					m.consumed = m.length;
				at += m.consumed;
			}
			sg_miter_stop(&m);
			if (err.empty() && at != total)
				err = "the iterator gave " + std::to_string(at) + " bytes, model " + std::to_string(total);
			break;
		}
		case 4: {
			/* A skip, then the next piece starts at the model's byte. */
			struct sg_mapping_iter m;
			sg_miter_start(&m, table.sgl, walk, SGMI_FROM_LIST);
			bool ok = sg_miter_skip(&m, skip);
			if (ok != (skip <= total))
				err = "skip of " + std::to_string(skip) + " over " + std::to_string(total);
			else if (ok && skip < total &&
				 (!sg_miter_next(&m) || (uintptr_t)((u8 *)m.addr - arena) != model[skip]))
				err = "the piece after a skip starts at the wrong byte";
			sg_miter_stop(&m);
			break;
		}
		default: {
			unsigned int pages = 0;
			struct sg_page_iter piter;
			__sg_page_iter_start(&piter, table.sgl, walk, 0);
			while (__sg_page_iter_next(&piter))
				pages++;
			if (pages != model_pages)
				err = "page walk: " + std::to_string(pages) + " pages, model " + std::to_string(model_pages);
			u64 len = (u64)pick(1, total + 1);
			size_t sum = 0;
			int want = -EINVAL;
			for (unsigned int e = 0; e < nents; e++) {
				sum += bytes_of[e].size();
				if (sum >= len) {
					want = (int)e + 1;
					break;
				}
			}
			if (err.empty() && sg_nents_for_len(table.sgl, len) != want)
				err = "nents for a length";
			break;
		}
		}
		if (err.empty() && memcmp(arena, shadow.data(), used))
			err = "the arena differs from the model";
	}
	if (err.empty() && memcmp(arena, shadow.data(), arena_size))
		err = "a write past the entries";
	__sg_free_table(&table, max_ents, 0, free_chunk, table.orig_nents);
	free(arena);
	return err;
}

} // namespace sg_model

#endif
