/*
 * Logical port ranges: hosts whose ports are not the processor's own
 * register a range of the 64 KiB logical port space, either mapped into
 * processor memory or served by the host's operations.
 */
#ifndef _VATOK_LOGIC_PIO_H
#define _VATOK_LOGIC_PIO_H

#include <vatok/list.h>
#include <vatok/types.h>

struct fwnode_handle;

enum {
	LOGIC_PIO_INDIRECT,	/* served by the host's operations */
	LOGIC_PIO_CPU_MMIO,	/* mapped into processor memory */
};

struct logic_pio_host_ops {
	u32 (*in)(void *hostdata, unsigned long addr, size_t dwidth);
	void (*out)(void *hostdata, unsigned long addr, u32 val, size_t dwidth);
	u32 (*ins)(void *hostdata, unsigned long addr, void *buffer, size_t dwidth, unsigned int count);
	void (*outs)(void *hostdata, unsigned long addr, const void *buffer, size_t dwidth, unsigned int count);
};

struct logic_pio_hwaddr {
	struct list_head list;
	struct fwnode_handle *fwnode;
	resource_size_t hw_start;
	resource_size_t io_start;
	resource_size_t size;
	unsigned long flags;
	void *hostdata;
	const struct logic_pio_host_ops *ops;
};

/* The end of the logical port space; indirect ranges get none of it here. */
#define IO_SPACE_LIMIT 0xffff
#define MMIO_UPPER_LIMIT IO_SPACE_LIMIT

int logic_pio_register_range(struct logic_pio_hwaddr *new_range);
void logic_pio_unregister_range(struct logic_pio_hwaddr *range);
struct logic_pio_hwaddr *find_io_range_by_fwnode(struct fwnode_handle *fwnode);
resource_size_t logic_pio_to_hwaddr(unsigned long pio);
unsigned long logic_pio_trans_hwaddr(struct fwnode_handle *fwnode, resource_size_t addr, resource_size_t size);
unsigned long logic_pio_trans_cpuaddr(resource_size_t addr);

#endif /* _VATOK_LOGIC_PIO_H */
