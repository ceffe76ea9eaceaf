/*
 * The registry of the legacy ISA DMA channels: which of the 8 channels is
 * claimed by which driver.
 */
#ifndef _ASM_X86_DMA_H
#define _ASM_X86_DMA_H

#include <vatok/spinlock_types.h>

#define MAX_DMA_CHANNELS 8

/* Held by code that programs the ISA DMA controller; the registry does not take it. */
extern spinlock_t dma_spin_lock;

[[nodiscard]] int request_dma(unsigned int dmanr, const char *device_id);
void free_dma(unsigned int dmanr);

struct seq_file;
/* The text of /proc/dma: one "%2d: %s" line per claimed channel. */
int proc_dma_show(struct seq_file *m, void *v);

#endif
