/*
 * The ISA DMA channel registry. Claiming swaps 1 into a channel's lock
 * atomically and looks at the old value, so two claimants never both
 * succeed. Channel 4 cascades the two controllers and is never free.
 */
#include <asm/dma.h>
#include <vatok/atomic.h>
#include <vatok/errno.h>
#include <vatok/printk.h>
#include <vatok/seq_file.h>
#include <vatok/spinlock.h>

DEFINE_SPINLOCK(dma_spin_lock);

struct dma_chan {
	int lock;
	const char *device_id;
};

static struct dma_chan dma_chan_busy[MAX_DMA_CHANNELS] = {
	{ 0, nullptr }, { 0, nullptr }, { 0, nullptr }, { 0, nullptr },
	{ 1, "cascade" }, { 0, nullptr }, { 0, nullptr }, { 0, nullptr },
};

int request_dma(unsigned int dmanr, const char *device_id)
{
	if (dmanr >= MAX_DMA_CHANNELS)
		return -EINVAL;
	if (xchg(&dma_chan_busy[dmanr].lock, 1) != 0)
		return -EBUSY;
	dma_chan_busy[dmanr].device_id = device_id;
	return 0;
}

void free_dma(unsigned int dmanr)
{
	if (dmanr >= MAX_DMA_CHANNELS) {
		pr_warn("Trying to free DMA%d\n", dmanr);
		return;
	}
	if (xchg(&dma_chan_busy[dmanr].lock, 0) == 0) {
		pr_warn("Trying to free free DMA%d\n", dmanr);
		return;
	}
}

int proc_dma_show(struct seq_file *m, void *v)
{
	(void)v;
	for (int i = 0; i < MAX_DMA_CHANNELS; i++) {
		if (READ_ONCE(dma_chan_busy[i].lock))
			seq_printf(m, "%2d: %s\n", i, dma_chan_busy[i].device_id);
	}
	return 0;
}
