/*
 * The stack depot.
 *
 * Lookups take no lock: bucket heads are published with release stores and
 * read with acquire loads, and records are never changed or freed once
 * linked. Insertion is serialised by depot_lock, a raw spin lock taken with
 * interrupts saved, so saving works in any context. Storage slabs are
 * allocated outside the lock, one ahead, by savers that may allocate; a
 * saver that may not can be left without a handle when a new slab is due.
 */
#include <vatok/init.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/jhash.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/log2.h>
#include <vatok/memblock.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/stackdepot.h>
#include <vatok/stacktrace.h>
#include <vatok/string.h>
#include <vatok/swap.h>

#define STACK_ALLOC_ORDER 2 /* 4 pages per storage slab */
#define STACK_ALLOC_SIZE (1UL << (12 + STACK_ALLOC_ORDER))
#define STACK_ALLOC_ALIGN 4 /* records are rounded to 16 bytes */
#define STACK_ALLOC_OFFSET_BITS 10
#define STACK_ALLOC_INDEX_BITS 16
#define STACK_ALLOC_MAX_SLABS 8192
#define STACK_HASH_SEED 0x9747b28cU
#define STACK_HASH_SCALE 14 /* one bucket per 16 KiB of memory */
#define STACK_HASH_ORDER_MIN 12
#define STACK_HASH_ORDER_MAX 20

static_assert(STACK_ALLOC_SIZE >> STACK_ALLOC_ALIGN == 1U << STACK_ALLOC_OFFSET_BITS, "offsets fit their field");
static_assert(STACK_ALLOC_MAX_SLABS <= 1U << STACK_ALLOC_INDEX_BITS, "slab indexes fit their field");

union handle_parts {
	depot_stack_handle_t handle;
	struct {
		u32 slabindex : STACK_ALLOC_INDEX_BITS;
		u32 offset : STACK_ALLOC_OFFSET_BITS;
		u32 valid : 1;
		u32 extra : STACK_DEPOT_EXTRA_BITS;
	};
};
static_assert(sizeof(union handle_parts) == sizeof(depot_stack_handle_t), "a handle is 32 bits");

struct stack_record {
	struct stack_record *next; /* next in the hash bucket */
	u32 hash;
	u32 size; /* number of entries */
	union handle_parts handle;
	unsigned long entries[];
};

static bool stack_depot_disable;
static bool __stack_depot_want_early_init;
static bool __stack_depot_early_init_passed;

static struct stack_record **stack_table;
static unsigned int stack_hash_mask;

static void *stack_slabs[STACK_ALLOC_MAX_SLABS];
static int depot_index;
static size_t depot_offset;
/* Whether the slab after the current one is already provided. */
static int next_slab_inited;
static raw_spinlock_t depot_lock;
static DEFINE_MUTEX(stack_depot_init_mutex);

int disable_stack_depot(char *str)
{
	bool disable;

	/* A malformed value is ignored; the option never fails. */
	if (!str || kstrtobool(str, &disable))
		return 0;
	stack_depot_disable = disable;
	if (disable) {
		pr_info("Stack Depot is disabled\n");
		stack_table = nullptr;
	}
	return 0;
}
early_param("stack_depot_disable", disable_stack_depot);

void stack_depot_want_early_init(void)
{
	if (WARN_ON(__stack_depot_early_init_passed))
		return;
	__stack_depot_want_early_init = true;
}

int stack_depot_early_init(void)
{
	if (WARN_ON(__stack_depot_early_init_passed))
		return 0;
	__stack_depot_early_init_passed = true;

	if (!__stack_depot_want_early_init || stack_depot_disable)
		return 0;

	stack_table = (struct stack_record **)alloc_large_system_hash(
		"stackdepot", sizeof(struct stack_record *), 0, STACK_HASH_SCALE, HASH_ZERO, nullptr, &stack_hash_mask,
		1UL << STACK_HASH_ORDER_MIN, 1UL << STACK_HASH_ORDER_MAX);
	if (!stack_table) {
		pr_err("Stack Depot hash table allocation failed, disabling\n");
		stack_depot_disable = true;
		return -ENOMEM;
	}
	return 0;
}

int stack_depot_init(void)
{
	int ret = 0;
	mutex_guard g(&stack_depot_init_mutex);

	if (!stack_depot_disable && !stack_table) {
		unsigned long entries = roundup_pow_of_two(nr_free_buffer_pages());

		/* Pages are 4 KiB: one bucket per four of them. */
		entries >>= STACK_HASH_SCALE - 12;
		entries = clamp(entries, 1UL << STACK_HASH_ORDER_MIN, 1UL << STACK_HASH_ORDER_MAX);

		pr_info("Stack Depot allocating hash table of %lu entries with kvcalloc\n", entries);
		stack_table = (struct stack_record **)kvcalloc(entries, sizeof(struct stack_record *), GFP_KERNEL);
		if (!stack_table) {
			pr_err("Stack Depot hash table allocation failed, disabling\n");
			stack_depot_disable = true;
			ret = -ENOMEM;
		}
		stack_hash_mask = entries - 1;
	}
	return ret;
}

/*
 * Offer a spare slab to the store; depot_lock held. The spare fills the
 * current slab when it is missing, else the next one (which also tells
 * savers that no more allocation is needed for now).
 */
static bool init_stack_slab(void **prealloc)
{
	if (!*prealloc)
		return false;
	if (smp_load_acquire(&next_slab_inited))
		return true;
	if (!stack_slabs[depot_index]) {
		stack_slabs[depot_index] = *prealloc;
		*prealloc = nullptr;
	} else {
		/* The last slab has no successor. */
		if (depot_index + 1 < STACK_ALLOC_MAX_SLABS) {
			stack_slabs[depot_index + 1] = *prealloc;
			*prealloc = nullptr;
		}
		smp_store_release(&next_slab_inited, 1);
	}
	return true;
}

/* Append a record to the current slab; depot_lock held. */
static struct stack_record *depot_alloc_stack(unsigned long *entries, unsigned int size, u32 hash, void **prealloc)
{
	size_t required = ALIGN(offsetof(struct stack_record, entries) + size * sizeof(unsigned long),
				1UL << STACK_ALLOC_ALIGN);
	struct stack_record *stack;

	/* A stack larger than a whole slab can never be stored. */
	if (required > STACK_ALLOC_SIZE)
		return nullptr;

	if (unlikely(depot_offset + required > STACK_ALLOC_SIZE)) {
		if (unlikely(depot_index + 1 >= STACK_ALLOC_MAX_SLABS)) {
			WARN_ONCE(1, "Stack depot reached limit capacity");
			return nullptr;
		}
		WRITE_ONCE(depot_index, depot_index + 1);
		depot_offset = 0;
		/* Savers provide the slab after the new one, unless there is none. */
		if (depot_index + 1 < STACK_ALLOC_MAX_SLABS)
			smp_store_release(&next_slab_inited, 0);
	}
	init_stack_slab(prealloc);
	if (!stack_slabs[depot_index])
		return nullptr;

	stack = (struct stack_record *)((char *)stack_slabs[depot_index] + depot_offset);
	stack->hash = hash;
	stack->size = size;
	stack->handle.handle = 0;
	stack->handle.slabindex = depot_index;
	stack->handle.offset = depot_offset >> STACK_ALLOC_ALIGN;
	stack->handle.valid = 1;
	memcpy(stack->entries, entries, size * sizeof(unsigned long));
	depot_offset += required;
	return stack;
}

static u32 hash_stack(unsigned long *entries, unsigned int size)
{
	return jhash2((u32 *)entries, size * sizeof(unsigned long) / sizeof(u32), STACK_HASH_SEED);
}

static struct stack_record *find_stack(struct stack_record *bucket, unsigned long *entries, unsigned int size,
				       u32 hash)
{
	for (struct stack_record *found = bucket; found; found = found->next) {
		if (found->hash == hash && found->size == size &&
		    !memcmp(entries, found->entries, size * sizeof(unsigned long)))
			return found;
	}
	return nullptr;
}

depot_stack_handle_t __stack_depot_save(unsigned long *entries, unsigned int nr_entries, unsigned int extra_bits,
					gfp_t alloc_flags, bool can_alloc)
{
	struct stack_record *found = nullptr, **bucket;
	union handle_parts retval = {.handle = 0};
	void *prealloc = nullptr;
	u32 hash;

	/* The interrupted context below an interrupt entry is not worth keeping. */
	nr_entries = filter_irq_stacks(entries, nr_entries);

	/* A depot that was never initialised has nowhere to look: treat it as disabled. */
	if (unlikely(nr_entries == 0) || stack_depot_disable || !READ_ONCE(stack_table))
		goto fast_exit;

	hash = hash_stack(entries, nr_entries);
	bucket = &stack_table[hash & stack_hash_mask];

	found = find_stack(smp_load_acquire(bucket), entries, nr_entries, hash);
	if (found)
		goto exit;

	/* Allocate the next slab outside the lock, while we may. */
	if (unlikely(can_alloc && !smp_load_acquire(&next_slab_inited))) {
		alloc_flags &= ~GFP_ZONEMASK;
		alloc_flags &= (GFP_ATOMIC | GFP_KERNEL);
		alloc_flags |= __GFP_NOWARN;
		prealloc = (void *)__get_free_pages(alloc_flags, STACK_ALLOC_ORDER);
	}

	{
		raw_spin_guard_irqsave g(&depot_lock);

		found = find_stack(*bucket, entries, nr_entries, hash);
		if (!found) {
			struct stack_record *rec = depot_alloc_stack(entries, nr_entries, hash, &prealloc);

			if (rec) {
				rec->next = *bucket;
				smp_store_release(bucket, rec);
				found = rec;
			}
		} else if (prealloc) {
			/* Someone stored it meanwhile; keep the spare slab if the store can use it. */
			WARN_ON(!init_stack_slab(&prealloc));
		}
	}

exit:
	if (prealloc)
		free_pages((unsigned long)prealloc, STACK_ALLOC_ORDER);
	if (found)
		retval.handle = found->handle.handle;
fast_exit:
	retval.extra = extra_bits;
	return retval.handle;
}

depot_stack_handle_t stack_depot_save(unsigned long *entries, unsigned int nr_entries, gfp_t alloc_flags)
{
	return __stack_depot_save(entries, nr_entries, 0, alloc_flags, true);
}

unsigned int stack_depot_fetch(depot_stack_handle_t handle, unsigned long **entries)
{
	union handle_parts parts = {.handle = handle};
	int index = READ_ONCE(depot_index);
	struct stack_record *stack;
	void *slab;

	*entries = nullptr;
	/*
	 * Only handles with the valid bit name a record; one that carries
	 * nothing but extra bits (a save that got no record) must not read
	 * whatever lies at slab 0, offset 0.
	 */
	if (!handle || !parts.valid)
		return 0;

	if ((int)parts.slabindex > index) {
		WARN(1, "slab index %d out of bounds (%d) for stack id %08x\n", (int)parts.slabindex, index, handle);
		return 0;
	}
	slab = READ_ONCE(stack_slabs[parts.slabindex]);
	if (!slab)
		return 0;
	stack = (struct stack_record *)((char *)slab + ((size_t)parts.offset << STACK_ALLOC_ALIGN));
	*entries = stack->entries;
	return stack->size;
}

void stack_depot_print(depot_stack_handle_t stack)
{
	unsigned long *entries;
	unsigned int nr_entries = stack_depot_fetch(stack, &entries);

	if (nr_entries > 0)
		stack_trace_print(entries, nr_entries, 0);
}

int stack_depot_snprint(depot_stack_handle_t handle, char *buf, size_t size, int spaces)
{
	unsigned long *entries;
	unsigned int nr_entries = stack_depot_fetch(handle, &entries);

	return nr_entries ? stack_trace_snprint(buf, size, entries, nr_entries, spaces) : 0;
}

unsigned int stack_depot_get_extra_bits(depot_stack_handle_t handle)
{
	union handle_parts parts = {.handle = handle};

	return parts.extra;
}
