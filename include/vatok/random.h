/* The kernel's random-number generator: what other code calls. */
#ifndef _VATOK_RANDOM_H
#define _VATOK_RANDOM_H

#include <vatok/types.h>

struct notifier_block;
struct iov_iter;

/* Entropy sources. Only the boot-loader and hardware-generator inputs credit directly. */
void add_device_randomness(const void *buf, size_t len);
void add_bootloader_randomness(const void *buf, size_t len);
void add_vmfork_randomness(const void *unique_vm_id, size_t len);
void add_interrupt_randomness(int irq);
void add_input_randomness(unsigned int type, unsigned int code, unsigned int value);
void add_hwgenerator_randomness(const void *buf, size_t len, size_t entropy);
int register_random_vmfork_notifier(struct notifier_block *nb);
int unregister_random_vmfork_notifier(struct notifier_block *nb);

/* Output: never blocks, never fails, also before the generator is seeded. */
void get_random_bytes(void *buf, size_t len);
u8 get_random_u8(void);
u16 get_random_u16(void);
u32 get_random_u32(void);
u64 get_random_u64(void);
/* A uniformly distributed number below ceil; ceil 0 gives a raw 32-bit value. */
u32 __get_random_u32_below(u32 ceil);

static inline u32 get_random_u32_below(u32 ceil)
{
	return __get_random_u32_below(ceil);
}

static inline unsigned long get_random_long(void)
{
	return (unsigned long)get_random_u64();
}

/* Bytes copied into the iterator, 0 for an empty one, -EFAULT when none could be. */
ssize_t get_random_bytes_user(struct iov_iter *iter);
/* Sleeps until the generator is seeded: 0, or -ERESTARTSYS when a signal came first. */
int wait_for_random_bytes(void);
bool rng_is_initialized(void);

/* Start-up: before time keeping, and after it. */
int random_init_early(const char *command_line);
void random_init(void);
int random_prepare_cpu(unsigned int cpu);
int random_online_cpu(unsigned int cpu);

#endif /* _VATOK_RANDOM_H */
