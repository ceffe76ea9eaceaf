/*
 * Per-processor hardware state the kernel keeps: the task-state segment
 * with its stack pointers, interrupt-stack table and I/O permission
 * bitmap, and the hot per-CPU block the entry code reads.
 */
#ifndef _ASM_X86_PROCESSOR_H
#define _ASM_X86_PROCESSOR_H

#include <vatok/percpu.h>
#include <vatok/types.h>

/* The hardware part of the task-state segment (104 bytes). */
struct x86_hw_tss {
	u32 reserved1;
	u64 sp0;
	u64 sp1;
	u64 sp2;
	u64 reserved2;
	u64 ist[7];
	u32 reserved3;
	u32 reserved4;
	u16 reserved5;
	u16 io_bitmap_base;
} __attribute__((packed));
static_assert(sizeof(struct x86_hw_tss) == 0x68, "hardware task-state segment");

#define IO_BITMAP_BITS 65536
#define IO_BITMAP_BYTES (IO_BITMAP_BITS / 8)
#define IO_BITMAP_LONGS (IO_BITMAP_BYTES / sizeof(long))

struct x86_io_bitmap {
	u64 prev_sequence;		/* sequence number of the last bitmap installed */
	unsigned int prev_max;		/* its highest byte in use */
	/* One bit per port plus a long of ones the processor may read past the end. */
	unsigned long bitmap[IO_BITMAP_LONGS + 1];
	/* The map with every port denied, for tasks without permissions. */
	unsigned long mapall[IO_BITMAP_LONGS + 1];
};

struct tss_struct {
	struct x86_hw_tss x86_tss;
	struct x86_io_bitmap io_bitmap;
} __aligned(4096);

#define IO_BITMAP_OFFSET_VALID_MAP (offsetof(struct tss_struct, io_bitmap.bitmap) - offsetof(struct tss_struct, x86_tss))
#define IO_BITMAP_OFFSET_VALID_ALL (offsetof(struct tss_struct, io_bitmap.mapall) - offsetof(struct tss_struct, x86_tss))
/* One past the segment's limit: no bitmap, every port denied. */
#define IO_BITMAP_OFFSET_INVALID (IO_BITMAP_OFFSET_VALID_ALL + IO_BITMAP_LONGS * sizeof(long) + sizeof(long))
#define __KERNEL_TSS_LIMIT (IO_BITMAP_OFFSET_INVALID - 1)
static_assert(IO_BITMAP_OFFSET_INVALID == 0x4088, "I/O bitmap offset");

DECLARE_PER_CPU(struct tss_struct, cpu_tss_rw);

/*
 * The top of the running task's kernel stack, where frames from user mode
 * go; the entry code reads it at offset 0 of the per-CPU area.
 */
DECLARE_PER_CPU(unsigned long, cpu_current_top_of_stack);

/* The CR4 shadow of this processor: every CR4 change goes through it, interrupts off. */
unsigned long cr4_read_shadow(void);
void cr4_update_irqsoff(unsigned long set, unsigned long clear);
void cr4_set_bits(unsigned long mask);
void cr4_clear_bits(unsigned long mask);
void cr4_init(void);
void setup_cr_pinning(void);

void cpu_init_exception_handling(void);
void cpu_init(void);
void cet_disable(void);

static inline unsigned long current_top_of_stack(void)
{
	return this_cpu_read(cpu_current_top_of_stack);
}

#endif
