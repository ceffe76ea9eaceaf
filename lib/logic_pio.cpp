/*
 * The registry of logical port ranges. Registration and removal hold the
 * registry mutex; lookups walk the list under RCU alone, so a range is
 * linked only once complete and may be freed by its owner only after
 * removal has waited for a grace period.
 */
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/logic_pio.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>
#include <vatok/rcupdate.h>


/* A range of more than the space is cut to this. */
#define LOGIC_PIO_MAX_RANGE 0x10000

static LIST_HEAD(io_range_list);
static DEFINE_MUTEX(io_range_mutex);

#define for_each_range_rcu(range)                                                              \
	for (struct list_head *__pos = rcu_dereference(io_range_list.next);                   \
	     __pos != &io_range_list && ((range) = list_entry(__pos, struct logic_pio_hwaddr, list)); \
	     __pos = rcu_dereference(__pos->next))

int logic_pio_register_range(struct logic_pio_hwaddr *new_range)
{
	struct logic_pio_hwaddr *range;
	resource_size_t start;
	resource_size_t end;
	resource_size_t mmio_end = 0;
	resource_size_t iio_sz = MMIO_UPPER_LIMIT;

	if (!new_range || !new_range->fwnode || !new_range->size ||
	    (new_range->flags == LOGIC_PIO_INDIRECT && !new_range->ops))
		return -EINVAL;

	start = new_range->hw_start;
	end = new_range->hw_start + new_range->size;

	mutex_guard g(&io_range_mutex);
	list_for_each_entry(range, &io_range_list, list) {
		if (range->fwnode == new_range->fwnode)
			return -EEXIST;
		if (range->flags == LOGIC_PIO_CPU_MMIO && new_range->flags == LOGIC_PIO_CPU_MMIO) {
			/* Host ranges must not overlap. */
			if (start < range->hw_start + range->size && end >= range->hw_start)
				return -EFAULT;
			mmio_end = range->io_start + range->size;
		} else if (range->flags == LOGIC_PIO_INDIRECT && new_range->flags == LOGIC_PIO_INDIRECT) {
			iio_sz += range->size;
		}
	}

	if (new_range->flags == LOGIC_PIO_CPU_MMIO) {
		if (mmio_end + new_range->size - 1 > MMIO_UPPER_LIMIT) {
			/* A range too big for the space is cut to 64 KiB when that fits. */
			if (mmio_end + LOGIC_PIO_MAX_RANGE - 1 > MMIO_UPPER_LIMIT)
				return -E2BIG;
			new_range->size = LOGIC_PIO_MAX_RANGE;
			pr_warn("LOGIC PIO: Requested IO range too big, new size set to 64K\n");
		}
		new_range->io_start = mmio_end;
	} else if (new_range->flags == LOGIC_PIO_INDIRECT) {
		if (iio_sz + new_range->size - 1 > IO_SPACE_LIMIT)
			return -E2BIG;
		new_range->io_start = iio_sz;
	} else {
		return -EINVAL;
	}

	/* Published complete: readers that find it see every field. */
	new_range->list.next = &io_range_list;
	new_range->list.prev = io_range_list.prev;
	rcu_assign_pointer(io_range_list.prev->next, &new_range->list);
	io_range_list.prev = &new_range->list;
	return 0;
}

/* May sleep: waits until no reader can still see the range. */
void logic_pio_unregister_range(struct logic_pio_hwaddr *range)
{
	{
		mutex_guard g(&io_range_mutex);
		range->list.next->prev = range->list.prev;
		rcu_assign_pointer(range->list.prev->next, range->list.next);
	}
	synchronize_rcu();
}

struct logic_pio_hwaddr *find_io_range_by_fwnode(struct fwnode_handle *fwnode)
{
	struct logic_pio_hwaddr *range, *found = nullptr;

	rcu_read_guard g;
	for_each_range_rcu(range) {
		if (range->fwnode == fwnode) {
			found = range;
			break;
		}
	}
	return found;
}

resource_size_t logic_pio_to_hwaddr(unsigned long pio)
{
	struct logic_pio_hwaddr *range;

	{
		rcu_read_guard g;
		for_each_range_rcu(range)
			if (range->io_start <= pio && pio < range->io_start + range->size)
				return range->hw_start + pio - range->io_start;
	}
	pr_err("LOGIC PIO: PIO entry token 0x%lx invalid\n", pio);
	return (resource_size_t)~0;
}

unsigned long logic_pio_trans_hwaddr(struct fwnode_handle *fwnode, resource_size_t addr, resource_size_t size)
{
	struct logic_pio_hwaddr *range = find_io_range_by_fwnode(fwnode);

	if (!range || range->flags == LOGIC_PIO_CPU_MMIO) {
		pr_err("LOGIC PIO: IO range not found or invalid\n");
		return ~0UL;
	}
	if (range->size < size) {
		pr_err("LOGIC PIO: resource size %pa cannot fit in IO range size %pa\n", &size, &range->size);
		return ~0UL;
	}
	return addr - range->hw_start + range->io_start;
}

unsigned long logic_pio_trans_cpuaddr(resource_size_t addr)
{
	struct logic_pio_hwaddr *range;

	{
		rcu_read_guard g;
		for_each_range_rcu(range) {
			if (range->flags != LOGIC_PIO_CPU_MMIO)
				continue;
			if (range->hw_start <= addr && addr < range->hw_start + range->size)
				return addr - range->hw_start + range->io_start;
		}
	}
	pr_err("LOGIC PIO: addr %pa not registered in io_range_list\n", &addr);
	return ~0UL;
}
