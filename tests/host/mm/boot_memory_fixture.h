/*
 * A clean boot-memory state for each test: empty memblock arrays, an arena
 * of host memory standing in for physical [kArenaBase, kArenaBase +
 * kArenaSize) through the direct-map offset, empty firmware-map tables and
 * empty resource trees.
 */
#ifndef VATOK_TESTS_BOOT_MEMORY_FIXTURE_H
#define VATOK_TESTS_BOOT_MEMORY_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include <asm/e820.h>
#include <asm/setup.h>
#include <vatok/ioport.h>
#include <vatok/memblock.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok_host/shim.h>

extern unsigned long page_offset_base;

namespace boot_memory_test {

constexpr int kMaxNumnodes = 1024;
constexpr phys_addr_t kArenaBase = 0x100000;
constexpr phys_addr_t kArenaSize = 0x100000;

class BootMemory : public ::testing::Test {
protected:
	static inline struct memblock pristine;
	static inline bool saved;
	void *arena = nullptr;

	void SetUp() override
	{
		if (!saved) {
			pristine = memblock;
			saved = true;
		}
		memblock = pristine;
		for (memblock_type *t : {&memblock.memory, &memblock.reserved}) {
			t->cnt = 1;
			t->total_size = 0;
			t->regions[0] = {0, 0, MEMBLOCK_NONE, kMaxNumnodes};
		}
		arena = std::aligned_alloc(4096, kArenaSize);
		memset(arena, 0, kArenaSize);
		page_offset_base = (unsigned long)arena - kArenaBase;

		e820_table->nr_entries = 0;
		e820_table_kexec->nr_entries = 0;
		e820_table_firmware->nr_entries = 0;
		memset(&boot_params, 0, sizeof(boot_params));
		iomem_resource.child = nullptr;
		ioport_resource.child = nullptr;

		vatok_host::reset_warnings();
		(void)vatok_host::take_log();
	}

	/* Nodes the test made itself; every other node outside the arena came from kmalloc. */
	std::set<const void *> caller_nodes;

	bool in_arena(const void *p) const
	{
		return (const char *)p >= (const char *)arena && (const char *)p < (const char *)arena + kArenaSize;
	}

	void free_nodes(struct resource *r)
	{
		while (r) {
			struct resource *next = r->sibling;
			free_nodes(r->child);
			if (!in_arena(r) && !caller_nodes.count(r))
				kfree(r);
			r = next;
		}
	}

	void TearDown() override
	{
		free_nodes(iomem_resource.child);
		free_nodes(ioport_resource.child);
		iomem_resource.child = nullptr;
		ioport_resource.child = nullptr;
		std::free(arena);
		memblock = pristine;
	}

	/* Host address of a physical address inside the arena. */
	template <class T> T *phys(phys_addr_t pa)
	{
		EXPECT_GE(pa, kArenaBase);
		EXPECT_LT(pa, kArenaBase + kArenaSize);
		return (T *)((char *)arena + (pa - kArenaBase));
	}
};

} // namespace boot_memory_test

#endif
